#include "openpgp/Digest.h"

#include <botan/hash.h>
#include <botan/hex.h>

namespace vesk::openpgp {

std::string UserIdHash(std::string_view userId) {
    auto h = Botan::HashFunction::create_or_throw("RIPEMD-160");
    h->update(reinterpret_cast<const std::uint8_t*>(userId.data()), userId.size());
    return Botan::hex_encode(h->final(), true);
}

}  // namespace vesk::openpgp
