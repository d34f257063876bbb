#include "design/Veskreg.h"

#include "design/VeskAbout.h"

extern "C" __attribute__((visibility("default"))) void Register() {
  vcl::RegisterComponents(kVeskPalettePage, {&TVesk::StaticClassInfo()});
  vcl::RegisterComponentEditor(TVesk::StaticClassInfo(), vcl::EditorClass<TVeskEditor>("TVeskEditor"));
  // The about box is this package's; make sure the component uses it even
  // when the designer loaded nothing else of ours.
  InstallVeskAbout();
}

void TVeskEditor::ExecuteVerb(int Index) {
  if (Index != 0) return;
  if (auto* vesk = dynamic_cast<TVesk*>(Component())) vesk->About();
}

std::string TVeskEditor::GetVerb(int Index) { return Index == 0 ? "About....." : std::string(); }

int TVeskEditor::GetVerbCount() { return 1; }
