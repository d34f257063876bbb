// Designer registration of TVesk and its component editor (TVeskEditor,
// declared beside the component in Vesk_Unit).
#pragma once

#include <string>

#include "component/Vesk_Unit.h"

inline constexpr const char* kVeskPalettePage = "Arveno_Components";

// Called by the designer when it loads the package: TVesk goes on the
// palette page, TVeskEditor becomes its editor.
extern "C" void Register();
