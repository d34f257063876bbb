// Designer registration of TVesk and its component editor, TVeskEditor.
// Both are design time: the component's run time knows neither.
#pragma once

#include <string>

#include "component/Vesk_Unit.h"
#include "platform/vcl/DesignIntf.h"

// The editor of TVesk: one verb, "About.....", which calls the component's
// virtual About. Keeps nothing but the component the designer hands it.
class TVeskEditor : public vcl::TComponentEditor {
public:
  using vcl::TComponentEditor::TComponentEditor;

  // Verb 0 calls the component's About.
  void ExecuteVerb(int Index) override;
  // "About....." for verb 0.
  std::string GetVerb(int Index) override;
  // One verb.
  int GetVerbCount() override;
};

inline constexpr const char* kVeskPalettePage = "Arveno_Components";

// Called by the designer when it loads the package: TVesk goes on the
// palette page, TVeskEditor becomes its editor.
extern "C" void Register();
