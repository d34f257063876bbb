// A design session: one loaded package and one form being designed.
// Every command writes its result to out and returns normally, or throws
// DesignerError with a message for the user.
#pragma once

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/vcl/DesignIntf.h"
#include "platform/vcl/Forms.h"
#include "platform/win/WinTypes.h"

class DesignerError : public std::runtime_error {
public:
  DesignerError(const std::string& msg, int exitCode) : std::runtime_error(msg), ExitCode(exitCode) {}
  int ExitCode;
};

// Exit codes of the tool.
enum : int {
  kExitOk = 0,
  kExitCommand = 1,     // a command failed (unknown component, bad value, ...)
  kExitUsage = 2,       // the command line is wrong
  kExitNoPackage = 3,   // the package is missing or cannot be loaded
  kExitNoRegister = 4,  // the package exports no Register
  kExitRegister = 5,    // Register failed
};

class Designer : public vcl::IDesigner {
public:
  explicit Designer(std::ostream& out);
  ~Designer() override;

  // Loads the package through the library loader and calls its Register.
  void LoadPackage(const std::string& path);

  // Runs one command with its arguments; see Usage().
  void Run(const std::string& command, const std::vector<std::string>& args);
  // How many arguments a command takes, -1 for an unknown command.
  static int Arity(const std::string& command);
  static const char* Usage();

  vcl::TForm& Form() { return *FForm; }
  bool IsModified() const { return FModified; }
  void Modified() override { FModified = true; }

private:
  vcl::TComponent& Find(const std::string& name);
  void Info();
  void Drop(const std::string& className);
  void Components();
  void Props(const std::string& name);
  void Set(const std::string& name, const std::string& prop, const std::string& value);
  void Verbs(const std::string& name);
  void Verb(const std::string& name, const std::string& index);
  void Save(const std::string& file);
  void Load(const std::string& file);

  std::ostream& FOut;
  vesk::win::HMODULE FPackage = nullptr;
  const vcl::TPackageInfo* FInfo = nullptr;
  std::unique_ptr<vcl::TForm> FForm;
  bool FModified = false;
};
