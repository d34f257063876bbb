// A key as the store held it when it was looked up: an immutable snapshot,
// cheap to copy, safe to read from any number of threads. A change made
// through the store (revocation, expiry, pass phrase) shows in the Key the
// store hands out afterwards, not in copies taken before.
#pragma once

#include "vesk/openpgp/Export.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesk::pgp {

enum class Validity {
    Valid,   // usable now
    Expired, // its expiry time has passed
    Revoked, // revoked by its owner (a user ID: its certification was revoked)
    Invalid, // no valid self-signature binds it
};

// What a key's signatures allow it to do; whether it still may is its Validity.
struct Capabilities {
    bool sign = false;
    bool certify = false;
    bool encrypt = false;
    bool authenticate = false;
};

struct UserId {
    std::string text;
    Validity validity = Validity::Invalid;
    bool primary = false;
};

// One key (the primary or a subkey) of a certificate.
struct Subkey {
    std::string fingerprint; // upper-case hex
    std::string keyId;       // upper-case hex, 16 digits
    std::string algorithm;   // "RSA", "EDDSA", "ECDH", ...
    std::uint32_t bits = 0;
    std::string curve;        // empty unless elliptic
    std::int64_t created = 0; // seconds since the epoch, UTC
    std::int64_t expires = 0; // absolute; 0: never
    Capabilities capabilities;
    Validity validity = Validity::Invalid;
    bool secret = false; // its secret material is present
    bool locked = false; // that material is protected by a pass phrase
};

class VESK_PGP_API Key {
public:
    Key(); // a null key: every accessor returns empty values
    Key(const Key&);
    Key(Key&&) noexcept;
    Key& operator=(const Key&);
    Key& operator=(Key&&) noexcept;
    ~Key();

    bool IsNull() const noexcept;
    // The primary key's fingerprint and key ID.
    const std::string& Fingerprint() const;
    const std::string& KeyId() const;
    // The primary key itself, with its algorithm, times and capabilities.
    const Subkey& Primary() const;
    // The subkeys, in the key's order (the primary is not among them).
    const std::vector<Subkey>& Subkeys() const;
    // Its user IDs in the key's order, each with its own validity.
    const std::vector<UserId>& UserIds() const;
    // The primary user ID (the one marked primary, else the first valid); empty when none.
    const std::string& PrimaryUserId() const;

    std::int64_t Created() const;
    std::int64_t Expires() const; // 0: never
    Validity State() const;       // of the primary key
    bool IsRevoked() const;
    bool IsExpired() const;
    // Secret material for the primary or a subkey is present.
    bool HasSecret() const;
    // A usable (valid, capable) key among the primary and subkeys can do it now.
    bool CanEncrypt() const;
    bool CanSign() const;
    // "Alice <alice@example.org> (EDDSA key 0x1234..., created 2024-05-01)":
    // what a pass phrase prompt shows.
    std::string Description() const;

    friend bool operator==(const Key& a, const Key& b) { return a.Fingerprint() == b.Fingerprint(); }

    struct Impl;
    explicit Key(std::shared_ptr<const Impl> impl);

private:
    std::shared_ptr<const Impl> impl_;
};

} // namespace vesk::pgp
