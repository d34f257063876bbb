// Reading keyring files into an ffi the same way wherever keys are read: the
// key store, and the engine's cached keyrings.
#pragma once

#include "openpgp/raw/Rnp.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vesk::openpgp {

// Loads a keyring into the ffi, each pass over an input `open` gives from
// the keyring's start. A ring holding keys librnp cannot parse (newer key
// versions, algorithms it lacks) is read again key by key, skipping those,
// as gpg does; a keybox is read whole. False: nothing could be read.
bool LoadKeys(rnp_ffi_t ffi, const std::string& fmt, const std::function<rnp::Input()>& open, uint32_t flags);

// Loads a keyring into the store the same way (its secret keys too with
// `secret`), noting the primary keys it brought as coming from `name`;
// without `secret` they count as certificates (Among::Public). False:
// nothing could be read.
bool LoadKeyring(KeyStore& store, const std::string& fmt, const std::function<rnp::Input()>& open, bool secret,
                 const std::string& name);
// Counts keys the store holds already as certificates too (a public keyring
// read after the secret one).
void MarkCertificates(KeyStore& store, const std::vector<std::string>& primaries);

} // namespace vesk::openpgp
