// Which key an identifier names, over a librnp ffi: the one implementation
// of the identifier rules, used by the key store and by the engine's cached
// keyrings, so "alice@example.org" means the same key everywhere.
#pragma once

#include "openpgp/KeyStore.h"
#include "openpgp/raw/Rnp.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vesk::openpgp {

class KeyIndex {
public:
    // Indexes the primary keys of `ffi` as it stands now. With
    // `pubJustLoaded`, every key present came from the public keyring.
    void Rebuild(rnp_ffi_t ffi, bool pubJustLoaded);
    // Records that a primary key is in the public keyring.
    void MarkPublic(const std::string& primaryFpr) { pubFprs_[primaryFpr] = true; }

    // The primary fingerprints an identifier names, best kind of match first:
    // fingerprint or key ID (spaces and "0x" ignored), e-mail address, whole
    // user ID, then part of a user ID (any case).
    std::vector<std::string> Match(std::string_view ident, Among among) const;
    // The one key an identifier names with a usable key for the purpose.
    // Revoked or expired keys that share a name with a good one do not make it ambiguous.
    Resolved Resolve(std::string_view ident, Purpose purpose) const;

    bool InPubRing(const std::string& primaryFpr) const { return pubFprs_.count(primaryFpr) != 0; }
    // Whether a key with secret material (of `onlyPrimary`, when set) has this 16-digit key ID.
    bool HasSecretKeyId(const std::string& keyId, const std::string& onlyPrimary) const;

    // The key (primary or subkey) that does the work for the purpose, or empty.
    static std::string UsableKey(rnp_ffi_t ffi, const std::string& primaryFpr, Purpose purpose);

private:
    struct Entry {
        std::string fpr;
        std::vector<std::string> uidsLower;
        bool inPub = false, hasSecret = false;
    };
    std::vector<size_t> Candidates(std::string_view ident, Among among) const;

    rnp_ffi_t ffi_ = nullptr;
    std::vector<Entry> entries_;
    std::unordered_map<std::string, size_t> byFpr_;
    std::unordered_map<std::string, std::vector<size_t>> byId_, byEmail_, byUid_;
    std::unordered_map<std::string, bool> pubFprs_;
};

// The user IDs of a primary key, in its order.
std::vector<UserId> UserIdsOf(rnp_key_handle_t primary);

// Removes from the key (in its ffi only) the user IDs that no valid
// self-signature binds, and returns them. Revoked and expired ones stay:
// their signatures are real, and others need the revocation.
std::vector<std::string> DropUnboundUserIds(rnp_key_handle_t primary);

} // namespace vesk::openpgp
