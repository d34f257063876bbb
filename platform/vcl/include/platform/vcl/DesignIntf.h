// Designer registration: palette pages, component editors, and the identity
// a design-time package shows the designer.
//
// A package's Register calls RegisterComponents and RegisterComponentEditor;
// a designer (tools/vesk-designer) reads the registry back with
// PaletteEntries and CreateComponentEditor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Classes.h"

namespace vcl {

// What a component editor may tell the designer that hosts it.
class IDesigner {
public:
  virtual ~IDesigner() = default;
  // The edited component (or its form) changed.
  virtual void Modified() = 0;
};

// Base of component editors: offers verbs for the component's context menu.
// The base has no verbs; Edit (a double click) runs verb 0 when there is
// one, and Copy adds nothing to what the designer copies itself.
class TComponentEditor {
public:
  TComponentEditor(TComponent* AComponent, IDesigner* ADesigner);
  virtual ~TComponentEditor();
  TComponentEditor(const TComponentEditor&) = delete;
  TComponentEditor& operator=(const TComponentEditor&) = delete;

  virtual void Edit();
  virtual void ExecuteVerb(int Index);
  virtual std::string GetVerb(int Index);
  virtual int GetVerbCount();
  virtual void Copy();

  TComponent* Component() const { return FComponent; }
  IDesigner* Designer() const { return FDesigner; }

private:
  TComponent* FComponent;
  IDesigner* FDesigner;
};

// An editor class: its name (as a designer shows it) and how to make one.
struct TComponentEditorClass {
  std::string Name;
  std::function<TComponentEditor*(TComponent*, IDesigner*)> Create;
};

template <class E>
TComponentEditorClass EditorClass(std::string name) {
  return {std::move(name), [](TComponent* c, IDesigner* d) -> TComponentEditor* { return new E(c, d); }};
}

// Puts the classes on a palette page (and registers them with the class
// registry, so form files can name them). A class registered again moves
// to the new page.
void RegisterComponents(const std::string& Page, const std::vector<const TClassInfo*>& ComponentClasses);

// The editor of ComponentClass and of its descendants that have none of
// their own; a second registration replaces the first.
void RegisterComponentEditor(const TClassInfo& ComponentClass, TComponentEditorClass EditorClass);

struct TPaletteEntry {
  std::string Page;
  const TClassInfo* ComponentClass = nullptr;
};
// In registration order.
std::vector<TPaletteEntry> PaletteEntries();
// Distinct pages in order of first registration.
std::vector<std::string> PalettePages();

// Name of the editor registered for the class or its nearest ancestor,
// empty when there is none.
std::string ComponentEditorName(const TClassInfo& ComponentClass);
// The registered editor for the component, or a base TComponentEditor.
std::unique_ptr<TComponentEditor> CreateComponentEditor(TComponent* component, IDesigner* designer);

// Forgets all palette entries and editors (a designer unloading packages).
void ClearDesignRegistry();

// ---------------------------------------------------------------------------
// Package identity

struct TVersionInfo {
  std::uint16_t FileVersion[4] = {0, 0, 0, 0};
  std::uint16_t ProductVersion[4] = {0, 0, 0, 0};
  std::uint16_t Language = 0;  // e.g. 0x0410
  std::uint16_t CodePage = 0;  // e.g. 1252
  // The string table, name and value; names listed with empty values are
  // present but empty.
  std::vector<std::pair<std::string, std::string>> Strings;
};

std::string FormatVersion(const std::uint16_t (&v)[4]);

struct TPackageResource {
  std::string Name;  // e.g. "TVesk"
  std::string Type;  // "BITMAP"
  const unsigned char* Data = nullptr;
  std::size_t Size = 0;
};

struct TPackageInfo {
  std::string Name;
  std::string Description;
  bool DesignOnly = false;
  bool RunOnly = false;
  std::vector<std::string> Requires;
  std::vector<std::string> Contains;  // units; the package's main unit last
  TVersionInfo Version;
  std::vector<TPackageResource> Resources;

  const TPackageResource* FindResource(const std::string& name, const std::string& type) const;
};

// The C entries a design-time package exports and a designer looks up.
using TPackageRegisterProc = void (*)();
using TPackageInfoProc = const TPackageInfo* (*)();
inline constexpr const char* kPackageRegisterEntry = "Register";
inline constexpr const char* kPackageInfoEntry = "GetPackageInfo";

}  // namespace vcl
