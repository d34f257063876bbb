// One owner per librnp handle, and the few string helpers every engine file needs.
#pragma once

#include "engine/Callback.h"

#include "openpgp/RnpOwners.h"

#include <memory>
#include <string>
#include <vector>

namespace pgpengine {

template <typename T, rnp_result_t (*Destroy)(T)>
using RnpPtr = vesk::rnp::Ptr<T, Destroy>;

using FfiPtr = RnpPtr<rnp_ffi_t, rnp_ffi_destroy>;
using InputPtr = RnpPtr<rnp_input_t, rnp_input_destroy>;
using OutputPtr = RnpPtr<rnp_output_t, rnp_output_destroy>;
using KeyPtr = RnpPtr<rnp_key_handle_t, rnp_key_handle_destroy>;
using UidPtr = RnpPtr<rnp_uid_handle_t, rnp_uid_handle_destroy>;
using EncryptPtr = RnpPtr<rnp_op_encrypt_t, rnp_op_encrypt_destroy>;
using VerifyPtr = RnpPtr<rnp_op_verify_t, rnp_op_verify_destroy>;
using IdIterPtr = RnpPtr<rnp_identifier_iterator_t, rnp_identifier_iterator_destroy>;

// Takes a string librnp allocated and hands back a std::string, freeing the original.
inline std::string TakeString(char* s)
{
    // Freed even when the copy cannot be made.
    std::unique_ptr<char, void (*)(void*)> owned(s, rnp_buffer_destroy);
    return s ? std::string(s) : std::string();
}

// librnp's own calls are not where tests make allocations fail (it leaks
// there); the copies we make of what they give are.
inline std::string KeyFingerprint(rnp_key_handle_t k)
{
    char* s = nullptr;
    rnp_result_t r;
    {
        CallbackScope::Suspend librnp;
        r = rnp_key_get_fprint(k, &s);
    }
    if (r != RNP_SUCCESS) return {};
    return TakeString(s);
}

inline std::string KeyPrimaryFingerprint(rnp_key_handle_t k)
{
    bool sub = false;
    if (rnp_key_is_sub(k, &sub) != RNP_SUCCESS || !sub) return KeyFingerprint(k);
    char* s = nullptr;
    rnp_result_t r;
    {
        CallbackScope::Suspend librnp;
        r = rnp_key_get_primary_fprint(k, &s);
    }
    if (r != RNP_SUCCESS) return {};
    return TakeString(s);
}

inline bool KeyFlag(rnp_result_t (*query)(rnp_key_handle_t, bool*), rnp_key_handle_t k)
{
    bool v = false;
    return query(k, &v) == RNP_SUCCESS && v;
}

// A key's subkeys, in the key's order; one librnp cannot hand out is left out.
inline std::vector<KeyPtr> Subkeys(rnp_key_handle_t k)
{
    std::vector<KeyPtr> subs;
    size_t n = 0;
    if (rnp_key_get_subkey_count(k, &n) != RNP_SUCCESS) return subs;
    subs.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        rnp_key_handle_t s = nullptr;
        if (rnp_key_get_subkey_at(k, i, &s) == RNP_SUCCESS && s) subs.emplace_back(s);
    }
    return subs;
}

} // namespace pgpengine
