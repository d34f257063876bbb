// Why an identifier names no one key that can do the work, in the words the
// front ends show their users (the command's notes, the component's
// ErrorDetail), so that every front end gives the same cause.
#pragma once

#include "openpgp/KeyStore.h"

#include <string>
#include <string_view>

namespace vesk::openpgp {

// For an identifier that KeyStore::Resolve did not find: that no key in
// `ring` matches it, that it matches several usable keys (listed, to name one
// by its fingerprint), or, per key it matches, that the key is revoked, has
// expired, is not valid, or has no (sub)key that can do the work (among
// the secret keys for signing and decryption). `role` names what the identifier was given as
// ("recipient", "signer", "secret key").
std::string KeyProblem(const KeyStore& store, std::string_view role, std::string_view ident, Purpose purpose,
                       std::string_view ring);

} // namespace vesk::openpgp
