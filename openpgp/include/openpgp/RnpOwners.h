// What every caller of librnp shares: one owner per librnp handle, and which
// of librnp's results mean a verifying read went through the whole message.
#pragma once

#include "openpgp/Rnp.h"

#include <memory>
#include <type_traits>

namespace vesk::rnp {

template <typename T, rnp_result_t (*Destroy)(T)> struct Deleter {
    void operator()(T h) const noexcept
    {
        if (h) Destroy(h);
    }
};

template <typename T, rnp_result_t (*Destroy)(T)>
using Ptr = std::unique_ptr<std::remove_pointer_t<T>, Deleter<T, Destroy>>;

// The outcomes of a verifying read that reached the end of the message,
// whatever its signatures say: anything else stopped the read itself.
inline bool IsSignatureOutcome(rnp_result_t r)
{
    switch (r) {
    case RNP_SUCCESS:
    case RNP_ERROR_SIGNATURE_INVALID:
    case RNP_ERROR_KEY_NOT_FOUND:
    case RNP_ERROR_SIGNATURE_EXPIRED:
    case RNP_ERROR_VERIFICATION_FAILED:
    case RNP_ERROR_SIGNATURE_UNKNOWN:
    case RNP_ERROR_NO_SIGNATURES_FOUND:
        return true;
    default:
        return false;
    }
}

} // namespace vesk::rnp
