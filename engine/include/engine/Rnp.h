// The engine's names for the core's librnp owners and helpers (one copy of
// each, in the core). The engine calls no librnp function itself: what it
// needs of librnp (its streams over the engine's buffers and files, key
// locking for the idle-key cache) is a helper of the core's raw layer.
#pragma once

#include "engine/Callback.h"

#include "openpgp/raw/Rnp.h"

#include <string>

namespace pgpengine {

namespace rnpx = vesk::openpgp::rnp;

using InputPtr = rnpx::Input;
using OutputPtr = rnpx::Output;
using KeyPtr = rnpx::Key;

inline KeyPtr LocateKey(rnp_ffi_t ffi, const std::string& fpr) { return rnpx::Locate(ffi, fpr); }

} // namespace pgpengine
