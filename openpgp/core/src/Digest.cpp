#include "openpgp/Digest.h"

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace vesk::openpgp {

// OpenSSL's libcrypto, which the engine links anyway: the Botan inside
// libvesk_openpgp is hidden there, and no program of ours links another.
std::string UserIdHash(std::string_view userId)
{
    std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, "RIPEMD160", nullptr), EVP_MD_free);
    if (!md) throw std::runtime_error("RIPEMD-160 is not available");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(userId.data(), userId.size(), digest, &n, md.get(), nullptr) != 1 || n != 20)
        throw std::runtime_error("RIPEMD-160 failed");
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) out += kHex[digest[i] >> 4], out += kHex[digest[i] & 15];
    return out;
}

} // namespace vesk::openpgp
