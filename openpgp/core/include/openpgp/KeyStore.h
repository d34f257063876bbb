// Certificates and secret keys, loaded from files or bytes (binary, armoured,
// keyrings, keybox) into one store that the operations use. Each loaded key
// remembers the input it came from, so that results can name it.
#pragma once

#include "openpgp/Io.h"
#include "openpgp/Status.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::openpgp {

struct KeyInfo {
    std::string fingerprint;        // upper-case hex
    std::string keyId;              // upper-case hex, 16 digits
    std::string primaryFingerprint; // the same as fingerprint for a primary key
    bool primary = false;
    bool secret = false;            // secret material is present
    bool locked = false;            // the secret material is protected and not unlocked
    std::vector<std::string> userIds;
    std::vector<std::string> origins; // the inputs the key came from, in load order
};

// A key an input held that the store could not take, and why.
struct SkippedKey {
    std::string origin;
    std::string reason;
};

// What an input must hold.
enum class Want {
    Certs,   // certificates (secret keys are taken as their certificates)
    Keys,    // transferable secret keys: one without secret material is BadData
};

class KeyStore {
public:
    KeyStore();
    ~KeyStore();
    KeyStore(const KeyStore&) = delete;
    KeyStore& operator=(const KeyStore&) = delete;

    // Loads every key the source holds, in order; `primaries`, when given,
    // gets the primary fingerprints it held. BadData naming the source when
    // it holds no usable key, or (Want::Keys) a key without secret material.
    // Keys that cannot be read are skipped and listed in Skipped().
    Status Load(Source& src, Want want, std::vector<std::string>* primaries = nullptr);
    // A keyring file of any supported format (OpenPGP packets, armoured, keybox).
    Status LoadFile(const std::string& path, Want want, std::vector<std::string>* primaries = nullptr);

    // A key by fingerprint (40 or 64 hex digits) or key ID (16), either case,
    // with or without 0x and spaces.
    std::optional<KeyInfo> Find(std::string_view id) const;
    // Primary keys in the order they were first loaded.
    std::vector<std::string> Primaries() const;
    const std::vector<SkippedKey>& Skipped() const;

    // Hands out candidate pass phrases for a locked key, one per `attempt`
    // (0, 1, ...) until it returns false.
    using PassProvider = std::function<bool(const KeyInfo& key, std::size_t attempt, std::string& out)>;
    // What a key is unlocked for: only the parts that can do it are, since
    // each costs a key derivation.
    enum class Usage { Any, Decrypt, Sign, Certify };
    // Unlocks the secret parts of the primary key `fpr` and its subkeys that
    // serve `usage`. KeyLocked naming the key that no candidate opened.
    Status Unlock(const std::string& fpr, const PassProvider& provider, Usage usage = Usage::Any);

    // The key (with its subkeys) as binary packets: the certificate, or with
    // `secret` the whole transferable secret key.
    Status Export(const std::string& fpr, bool secret, Sink& out) const;

    struct Impl;
    Impl& impl() { return *impl_; }
    const Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::openpgp
