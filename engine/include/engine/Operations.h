// The two operations behind both entries. Each sends its output to the
// call's buffer or file and returns the engine's code; either may throw,
// which the entries turn into a code.
#pragma once

#include "engine/Call.h"

#include <cstdint>

namespace pgpengine {

int32_t Encrypt(const Call& c, int32_t* outLen);
int32_t Decrypt(const Call& c, int32_t* outLen);

} // namespace pgpengine
