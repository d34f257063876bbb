// The engine marks its librnp callbacks with the core's scope: one depth
// counter for the engine and the core it runs on.
#pragma once

#include "openpgp/CallbackScope.h"

namespace pgpengine {
using vesk::openpgp::CallbackScope;
} // namespace pgpengine
