// A key's expiry time, changed in a store.
#pragma once

#include "openpgp/KeyStore.h"
#include "openpgp/Status.h"

#include <cstdint>
#include <string>

namespace vesk::openpgp {

// Makes the primary `fpr` and each of its subkeys that is not revoked expire
// `seconds` after the primary key's creation (0: never), with new
// self-signatures by the primary key, whose secret part must be unlocked.
// KeyLocked when it is not; KeyNotFound when the store has no such key.
Status SetKeyExpiry(KeyStore& store, const std::string& fpr, std::uint32_t seconds);

} // namespace vesk::openpgp
