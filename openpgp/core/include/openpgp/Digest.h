// Digests the listings need that no OpenPGP operation gives out.
#pragma once

#include <string>
#include <string_view>

namespace vesk::openpgp {

// The RIPEMD-160 of a user ID's bytes, upper-case hex: the hash gpg's colon
// listing shows in field 8 of a "uid" record, by which scripts tell user IDs
// apart without parsing them.
std::string UserIdHash(std::string_view userId);

}  // namespace vesk::openpgp
