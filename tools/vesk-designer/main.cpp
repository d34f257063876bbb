// vesk-designer PACKAGE [COMMAND ARGS...]...: see Designer::Usage.
#include <iostream>
#include <string>
#include <vector>

#include "tools/vesk-designer/Designer.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "-h" || args[0] == "--help") {
    (args.empty() ? std::cerr : std::cout) << Designer::Usage();
    return args.empty() ? kExitUsage : kExitOk;
  }
  // Check the whole command line before loading anything.
  for (std::size_t i = 1; i < args.size();) {
    // With "pkg set Edit1 Text hi props Edit1", set stands at 1 and takes 3, so the next command
    // is at 5; props takes 1 and i ends at 7, the number of arguments.
    int n = Designer::Arity(args[i]);
    // Must come before the conversion below, where -1 would turn into a huge unsigned number.
    if (n < 0) {
      std::cerr << "vesk-designer: unknown command: " << args[i] << "\n" << Designer::Usage();
      return kExitUsage;
    }
    if (i + 1 + std::size_t(n) > args.size()) {
      std::cerr << "vesk-designer: " << args[i] << " takes " << n << " argument(s)\n" << Designer::Usage();
      return kExitUsage;
    }
    i += 1 + std::size_t(n);
  }
  try {
    Designer d(std::cout);
    d.LoadPackage(args[0]);
    for (std::size_t i = 1; i < args.size();) {
      int n = Designer::Arity(args[i]);
      // Stays in range because the loop above has checked the same counts. Commands run in order,
      // and the first failure stops the rest.
      std::vector<std::string> a(args.begin() + long(i) + 1, args.begin() + long(i) + 1 + n);
      d.Run(args[i], a);
      i += 1 + std::size_t(n);
    }
  } catch (const DesignerError& e) {
    // DesignerError is itself a std::exception, so it has to be caught first for its own exit code
    // to be used.
    std::cerr << "vesk-designer: " << e.what() << "\n";
    return e.ExitCode;
  } catch (const std::exception& e) {
    std::cerr << "vesk-designer: " << e.what() << "\n";
    return kExitCommand;
  }
  return kExitOk;
}
