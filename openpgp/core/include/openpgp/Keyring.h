// Keyring files while they are rewritten: keys that did not change go back
// byte for byte in their place, keys librnp cannot parse (newer versions,
// algorithms it lacks) are kept as they were instead of being lost, changed
// keys are written as librnp exports them, and new keys go at the end.
#pragma once

#include "openpgp/KeyStore.h"
#include "openpgp/Status.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::openpgp {

// The format librnp sees in the first bytes of a keyring: "GPG" (OpenPGP
// packets or armour), "KBX" (a keybox), "G10", or empty.
std::string KeyringFormat(std::string_view head);

class KeyringImage {
public:
    KeyringImage();
    ~KeyringImage();
    KeyringImage(const KeyringImage&) = delete;
    KeyringImage& operator=(const KeyringImage&) = delete;

    // Loads the keyring's bytes (empty: no keys) into `store`, which must be
    // empty, remembering them key by key. Unsupported when they are not a
    // "GPG" keyring; BadData naming librnp's reason when armoured bytes, or
    // packets whose framing cannot be followed, do not all load.
    Status Read(KeyStore& store, std::string_view bytes, bool secret);
    // The keyring as the store now holds it: the secret keyring's keys with
    // their secret parts (a public-only key there as it is).
    Status Write(const KeyStore& store, std::string& out) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace vesk::openpgp
