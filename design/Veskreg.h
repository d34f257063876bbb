// Designer registration of TVesk, and its component editor.
#pragma once

#include <string>

#include "platform/vcl/DesignIntf.h"

// The editor of TVesk: one verb, "About.....", which calls the component's
// virtual About. Keeps nothing but the component the designer hands it.
class TVeskEditor : public vcl::TComponentEditor {
public:
  using vcl::TComponentEditor::TComponentEditor;

  void ExecuteVerb(int Index) override;
  std::string GetVerb(int Index) override;
  int GetVerbCount() override;
};

inline constexpr const char* kVeskPalettePage = "Arveno_Components";

// Called by the designer when it loads the package: TVesk goes on the
// palette page, TVeskEditor becomes its editor.
extern "C" void Register();
