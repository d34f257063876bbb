#include "openpgp/Digest.h"

#include <botan/ffi.h>

#include <cstdint>
#include <stdexcept>

namespace vesk::openpgp {

// Botan's C interface, as librnp uses it: no C++ type of Botan's reaches
// our binaries' symbol tables.
std::string UserIdHash(std::string_view userId) {
    botan_hash_t h = nullptr;
    if (botan_hash_init(&h, "RIPEMD-160", 0) != 0) throw std::runtime_error("RIPEMD-160 is not available");
    std::uint8_t digest[20];
    const bool ok = botan_hash_update(h, reinterpret_cast<const std::uint8_t*>(userId.data()), userId.size()) == 0 &&
                    botan_hash_final(h, digest) == 0;
    botan_hash_destroy(h);
    if (!ok) throw std::runtime_error("RIPEMD-160 failed");
    std::string out(2 * sizeof digest, '\0');
    if (botan_hex_encode(digest, sizeof digest, out.data(), 0) != 0) throw std::runtime_error("hex encoding failed");
    return out;
}

}  // namespace vesk::openpgp
