#include "design/Veskreg.h"

#include "design/VeskAbout.h"

extern "C" __attribute__((visibility("default"))) void Register() {
  vcl::RegisterComponents(kVeskPalettePage, {&TVesk::StaticClassInfo()});
  vcl::RegisterComponentEditor(TVesk::StaticClassInfo(), vcl::EditorClass<TVeskEditor>("TVeskEditor"));
  // The about box is this package's; make sure the component uses it even
  // when the designer loaded nothing else of ours.
  InstallVeskAbout();
}
