// The engine's names for the core's librnp owners and helpers (one copy of
// each, in the core).
#pragma once

#include "engine/Callback.h"

#include "openpgp/raw/Rnp.h"

#include <string>
#include <vector>

namespace pgpengine {

namespace rnpx = vesk::openpgp::rnp;

template <typename T, rnp_result_t (*Destroy)(T)>
using RnpPtr = vesk::rnp::Ptr<T, Destroy>;

using FfiPtr = rnpx::Ffi;
using InputPtr = rnpx::Input;
using OutputPtr = rnpx::Output;
using KeyPtr = rnpx::Key;
using UidPtr = rnpx::Uid;
using EncryptPtr = rnpx::EncryptOp;
using VerifyPtr = rnpx::VerifyOp;
using IdIterPtr = rnpx::IdIter;

// Takes a string librnp allocated and hands back a std::string, freeing the original.
inline std::string TakeString(char* s) { return rnpx::Take(s); }
inline std::string KeyFingerprint(rnp_key_handle_t k) { return rnpx::Fingerprint(k); }
inline std::string KeyPrimaryFingerprint(rnp_key_handle_t k) { return rnpx::PrimaryFingerprint(k); }
inline bool KeyFlag(rnp_result_t (*query)(rnp_key_handle_t, bool*), rnp_key_handle_t k)
{
    return rnpx::Flag(query, k);
}
// A key's subkeys, in the key's order; one librnp cannot hand out is left out.
inline std::vector<KeyPtr> Subkeys(rnp_key_handle_t k) { return rnpx::Subkeys(k); }
inline KeyPtr LocateKey(rnp_ffi_t ffi, const std::string& fpr) { return rnpx::Locate(ffi, fpr); }

} // namespace pgpengine
