/*
 * Keeps what packages register for the designer: palette entries by page and component editors by
 * class. RegisterComponents also passes each class to RegisterClass, so it can be created by name.
 * Editors are looked up from a class towards its ancestors, and CreateComponentEditor falls back
 * to the plain TComponentEditor, which has no verbs.
 */
#include "platform/vcl/DesignIntf.h"

#include <algorithm>
#include <map>

namespace vcl {

TComponentEditor::TComponentEditor(TComponent* AComponent, IDesigner* ADesigner)
    : FComponent(AComponent), FDesigner(ADesigner) {}
TComponentEditor::~TComponentEditor() = default;

// Runs the first verb, so an editor that overrides only the verb methods already responds to Edit.
void TComponentEditor::Edit() {
  if (GetVerbCount() > 0) ExecuteVerb(0);
}
void TComponentEditor::ExecuteVerb(int) {}
std::string TComponentEditor::GetVerb(int) { return {}; }
int TComponentEditor::GetVerbCount() { return 0; }
void TComponentEditor::Copy() {}

namespace {

struct Registry {
  std::vector<TPaletteEntry> palette;
  std::map<const TClassInfo*, TComponentEditorClass> editors;
};

// Function-local: packages register from code that may run during static
// initialisation of other libraries.
Registry& Reg() {
  static Registry r;
  return r;
}

// The nearest registered class wins, so a class without an editor uses its ancestor's.
const TComponentEditorClass* FindEditor(const TClassInfo& cls) {
  for (const TClassInfo* c = &cls; c; c = c->Parent) {
    auto it = Reg().editors.find(c);
    if (it != Reg().editors.end()) return &it->second;
  }
  return nullptr;
}

}  // namespace

void RegisterComponents(const std::string& Page, const std::vector<const TClassInfo*>& ComponentClasses) {
  auto& pal = Reg().palette;
  for (const TClassInfo* cls : ComponentClasses) {
    if (!cls) continue;
    RegisterClass(*cls);
    // Registering a class again moves it to the end, under the new page, instead of listing it
    // twice.
    std::erase_if(pal, [cls](const TPaletteEntry& e) { return e.ComponentClass == cls; });
    pal.push_back({Page, cls});
  }
}

void RegisterComponentEditor(const TClassInfo& ComponentClass, TComponentEditorClass EditorClass) {
  Reg().editors[&ComponentClass] = std::move(EditorClass);
}

std::vector<TPaletteEntry> PaletteEntries() { return Reg().palette; }

// Pages come in the order of their first remaining entry.
std::vector<std::string> PalettePages() {
  std::vector<std::string> pages;
  for (const auto& e : Reg().palette)
    if (std::find(pages.begin(), pages.end(), e.Page) == pages.end()) pages.push_back(e.Page);
  return pages;
}

std::string ComponentEditorName(const TClassInfo& ComponentClass) {
  const TComponentEditorClass* e = FindEditor(ComponentClass);
  return e ? e->Name : std::string();
}

std::unique_ptr<TComponentEditor> CreateComponentEditor(TComponent* component, IDesigner* designer) {
  if (component)
    if (const TComponentEditorClass* e = FindEditor(component->ClassInfo()); e && e->Create)
      return std::unique_ptr<TComponentEditor>(e->Create(component, designer));
  return std::make_unique<TComponentEditor>(component, designer);
}

// Classes entered through RegisterClass stay registered.
void ClearDesignRegistry() {
  Reg().palette.clear();
  Reg().editors.clear();
}

std::string FormatVersion(const std::uint16_t (&v)[4]) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
         std::to_string(v[3]);
}

// Name and type must match exactly, including case. The pointer leads into Resources and is valid
// only until that list changes.
const TPackageResource* TPackageInfo::FindResource(const std::string& name, const std::string& type) const {
  for (const auto& r : Resources)
    if (r.Name == name && r.Type == type) return &r;
  return nullptr;
}

}  // namespace vcl
