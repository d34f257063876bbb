// A set of certificates and secret keys, loaded from keyring files or
// armoured keys, that the operations use.
//
// Thread safety: one KeyStore may be shared by any number of threads, each
// looking keys up or running operations with it; the store serialises
// them internally (one at a time), since the engine's key data is not safe
// for concurrent use. Threads that must work in parallel use stores of
// their own (Copy()). A pass phrase callback runs while the store is held:
// it must not call into the same store.
#pragma once

#include "vesk/openpgp/Data.h"
#include "vesk/openpgp/Error.h"
#include "vesk/openpgp/Export.h"
#include "vesk/openpgp/Key.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::pgp {

// What the pass phrase callback is given.
struct PassphraseRequest {
    Key key;                 // the key (certificate) it belongs to
    std::string fingerprint; // the primary or subkey being unlocked
    std::string description; // Key::Description(), for the prompt
    std::size_t attempt = 0; // 0 first; more after a wrong answer
};
// Puts the pass phrase in `passphrase` and returns true, or returns false to
// give up. The buffer is wiped once it has been used.
using PassphraseCallback = std::function<bool(const PassphraseRequest& request, std::string& passphrase)>;

enum class KeyType {
    Ed25519, // an Ed25519 signing primary key and a Cv25519 encryption subkey
    Rsa3072, // an RSA 3072-bit signing primary key and an encryption subkey
};

struct GenerateOptions {
    std::vector<std::string> userIds; // the first becomes the primary user ID; UTF-8
    KeyType type = KeyType::Ed25519;
    std::int64_t expiresAfter = 0; // seconds from creation; 0: never
    std::string passphrase;        // protects every secret key; empty: unprotected
    bool signingOnly = false;      // no encryption subkey
    ~GenerateOptions() { Wipe(passphrase); }
};

class VESK_PGP_API KeyStore {
public:
    KeyStore();
    ~KeyStore();
    KeyStore(KeyStore&&) noexcept;
    KeyStore& operator=(KeyStore&&) noexcept;
    KeyStore(const KeyStore&) = delete;
    KeyStore& operator=(const KeyStore&) = delete;

    // A store holding the same keys, independent of this one from now on.
    Error Copy(KeyStore& out) const;

    // Every key a keyring file (OpenPGP packets, armoured, or a keybox)
    // holds, public and secret. `loaded`, when given, gets the keys it held.
    Error LoadFile(const std::string& path, std::vector<Key>* loaded = nullptr);
    // Certificates or secret keys, binary or armoured, from any input; keys
    // already held are merged with what the input holds about them.
    Error Import(Input& in, std::vector<Key>* imported = nullptr);

    // Every key held, in load order.
    std::vector<Key> Keys() const;
    // By fingerprint (40 or 64 hex digits) or key ID (16), any case, with or
    // without "0x" and spaces; a subkey's names its certificate.
    std::optional<Key> Find(std::string_view fingerprintOrKeyId) const;
    // Every key an identifier names, best kind of match first: a
    // fingerprint or key ID, "<addr>" or an e-mail address, a whole user
    // ID, or else part of one in any case (only user IDs the key binds).
    std::vector<Key> Search(std::string_view identifier, bool secretOnly = false) const;
    // The one key the identifier names that can encrypt (or with `sign`
    // that can sign): KeyNotFound or AmbiguousKey naming the candidates.
    Error Resolve(std::string_view identifier, bool sign, Key& out) const;

    // The certificate, or with `secret` the transferable secret key (its
    // protection as it is), armoured or binary.
    Error Export(const Key& key, Output& out, bool secret = false, bool armor = true) const;
    // Removes the key with its subkeys (its secret parts too).
    Error Remove(const Key& key);

    // Makes a key, adds it to the store and hands it out in `made`.
    Error Generate(const GenerateOptions& options, Key* made = nullptr);
    // Opens every secret part with the old pass phrase (asked through
    // `old`) and protects it again with `newPassphrase`; empty: unprotected.
    Error ChangePassphrase(const Key& key, const PassphraseCallback& old, std::string_view newPassphrase);
    // Revokes the key (its primary must have secret material, unlocked
    // through `passphrase`); the revocation certificate, when `certificate`
    // is given, goes there armoured.
    Error Revoke(const Key& key, const PassphraseCallback& passphrase, Output* certificate = nullptr);
    // Sets when the primary key and its subkeys expire, `seconds` after the
    // primary key's creation (0: never).
    Error SetExpiry(const Key& key, std::int64_t seconds, const PassphraseCallback& passphrase);

    struct Impl;
    Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace vesk::pgp
