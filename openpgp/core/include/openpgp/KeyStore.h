// Certificates and secret keys, loaded from files or bytes (binary, armoured,
// keyrings, keybox) into one store that the operations use. Each loaded key
// remembers the input it came from, so that results can name it.
#pragma once

#include "openpgp/Io.h"
#include "openpgp/Status.h"

#include <cstddef>
#include <cstdint>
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
    bool secret = false; // secret material is present
    bool locked = false; // the secret material is protected and not unlocked
    std::vector<std::string> userIds;
    std::vector<std::string> origins; // the inputs the key came from, in load order
    std::string algorithm;            // librnp's name of its public-key algorithm ("EDDSA")
};

// The key ID a fingerprint (upper- or lower-case hex) gives: the last 16
// digits of a version 4 fingerprint (40 digits), the first 16 of a version 6
// one (64 digits); anything else as it is.
std::string KeyIdOf(std::string_view fingerprint);

// Whether a fingerprint (hex) is a version 6 key's: 64 digits, not 40.
inline bool IsV6Fingerprint(std::string_view fingerprint) { return fingerprint.size() == 64; }
// Why a v6 key does not sign: librnp 0.18.1 writes a v6 key's signatures
// without the salt their hash must start with, so no peer could verify them.
inline constexpr char kNoV6Signing[] = "a v6 key cannot sign here yet";

// A key an input held that the store could not take, and why.
struct SkippedKey {
    std::string origin;
    std::string reason;
};

// Which key an identifier names: a fingerprint or key ID (spaces and "0x"
// ignored), an e-mail address, a whole user ID, or part of one (any case),
// best kind of match first, and only through the user IDs a key binds.
enum class Purpose { Encrypt, Sign, Decrypt };
// The keys an identifier is looked for among: the certificates loaded (as
// Want::Certs), or the keys with secret material.
enum class Among { Public, Secret };
enum class Lookup { Found, NotFound, Ambiguous };

struct Resolved {
    Lookup result = Lookup::NotFound;
    std::string primaryFpr;
    std::string useFpr; // the key (primary or subkey) that does the work
};

// How a user ID (or user attribute) is tied to its primary key. Only a bound
// one names the key: anyone can put any user ID next to a key, and only the
// key's own valid, unexpired self-signature says it belongs there.
enum class UidBinding { Bound, Revoked, Expired, BadSignature };

struct UserId {
    std::string text;
    UidBinding binding = UidBinding::BadSignature;
    std::size_t position = 0;  // among the key's user IDs
    std::uint32_t created = 0; // of its newest self-certification that verifies; 0: none
};

// One key (primary or subkey) as listed.
enum class KeyState { Usable, Expired, Revoked, Invalid };
// What the key's signatures allow it to do (whether it still may is its state).
struct Capabilities {
    bool sign = false, certify = false, encrypt = false, authenticate = false;
};
struct KeyDetails {
    std::string fingerprint;
    std::string algorithm; // librnp's name: "RSA", "EDDSA", "ECDH", ...
    std::uint32_t bits = 0;
    std::string curve; // empty unless elliptic
    std::uint32_t created = 0;
    std::uint32_t expires = 0; // absolute; 0: never
    Capabilities caps;
    KeyState state = KeyState::Invalid;
    bool secret = false;       // its own secret material is present
    std::uint32_t revoked = 0; // when its revocation was made; 0: not revoked (or not known)
    std::string grip;          // its keygrip, upper-case hex, as gpg's secret listing names it
};

// The most key data one input may hold (a file or a stream of keys to
// import, a revocation certificate): many times the largest real
// certificate (a few MiB, with thousands of signatures on it), and little
// enough to hold in memory at once. Keyrings are the user's own regular
// files and are not held to it.
constexpr std::size_t kMaxKeyData = std::size_t(64) << 20;
// "more than 64 MiB of key data: not a key file", for an input over the limit.
std::string TooMuchKeyData();

// What reading keys one by one found (KeyStore::LoadEach).
struct EachReport {
    std::size_t keys = 0;                // keys read, readable or not
    std::vector<std::size_t> unreadable; // their positions (from 1) where librnp took nothing
    std::vector<std::size_t> version6;   // those of them that are OpenPGP v6 keys
    bool stopped = false;                // it stopped at data that holds no key
    bool cutShort = false;               // binary key data that ends inside a packet
};

// The words for a key of OpenPGP version 6 (RFC 9580), which librnp 0.16 cannot read.
inline constexpr const char* kVersion6Key = "an OpenPGP v6 key (RFC 9580), not supported";

// One key or subkey revocation a revocation certificate holds, as checked
// against the key of a store it revokes (KeyStore::ImportRevocations).
struct RevocationCheck {
    enum class Result {
        Applied, // verified, and new to the key
        Known,   // verified; the key had it already
        NoKey,   // the key it revokes is not in the store
    };
    Result result = Result::NoKey;
    std::string key;     // the key revoked: the primary, or the subkey of a subkey revocation
    std::string primary; // its primary key
};

// What an input must hold.
enum class Want {
    Certs, // certificates (secret keys are taken as their certificates)
    Keys,  // transferable secret keys: one without secret material is BadData
    Any,   // whatever it holds, none of it counted as a certificate (a secret keyring)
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
    // The same for a file's bytes, read already (ReadKeyringFile); `name`
    // stands for the file in the key origins and the details.
    Status LoadFileBytes(std::string_view bytes, const std::string& name, Want want,
                         std::vector<std::string>* primaries = nullptr);

    // A key by fingerprint (40 or 64 hex digits) or key ID (16), either case,
    // with or without 0x and spaces.
    std::optional<KeyInfo> Find(std::string_view id) const;
    // The primary fingerprints an identifier names, best kind of match first.
    std::vector<std::string> Match(std::string_view ident, Among among) const;
    // The one key an identifier names with a usable key for the purpose
    // (encryption among the certificates, the rest among secret keys).
    // Revoked or expired keys that share a name with a good one do not make
    // it ambiguous.
    Resolved Resolve(std::string_view ident, Purpose purpose) const;
    // Whether the primary `fpr` came in as a certificate (Among::Public).
    bool IsCertificate(const std::string& fpr) const;
    // Whether a key with secret material (of the primary `onlyPrimary`, when
    // set) has this 16-digit key ID.
    bool HasSecretKeyId(const std::string& keyId, const std::string& onlyPrimary = {}) const;
    // The key (primary or subkey) of the primary `fpr` that does the work for
    // the purpose: for signing the primary when it signs, else the newest
    // usable subkey; empty when none can.
    std::string UsableKey(const std::string& fpr, Purpose purpose) const;
    // The user IDs of the primary `fpr`, in its order, each with its binding.
    std::vector<UserId> UserIds(const std::string& fpr) const;
    // The key's primary user ID as librnp picks it (the one marked primary,
    // else the first valid one); empty when it has none.
    std::string PrimaryUserId(const std::string& fpr) const;
    // Removes from the key (in this store only) the user IDs no valid
    // self-signature binds, and returns them. Revoked and expired ones stay.
    std::vector<std::string> DropUnboundUserIds(const std::string& fpr);

    // A keyring's bytes ("GPG" packets, armoured, or with !secret a "KBX"
    // keybox), read as the engine reads keyrings: keys librnp cannot parse
    // are passed over. With !secret its keys count as certificates
    // (Among::Public); `name` is the origin its keys note. Unsupported when
    // it is no such keyring; BadData when it holds no key librnp can parse.
    Status LoadKeyring(std::string_view bytes, bool secret, const std::string& name);
    // Reads keys one transferable key at a time, taking public and secret
    // parts; what librnp cannot read is reported, not loaded.
    EachReport LoadEach(std::string_view bytes);
    // Adds the keys the bytes hold, or merges them into those held (secret
    // parts only with `secret`). BadData naming librnp's reason.
    Status Merge(std::string_view bytes, bool secret);
    // Removes the key with its subkeys; its secret parts too with `secret`.
    Status Remove(const std::string& fpr, bool secret);
    // Removes only the secret parts of the key and its subkeys: the key
    // keeps its place, and secret parts merged in later take it again.
    Status RemoveSecret(const std::string& fpr);
    // Adds the key and subkey revocations a revocation certificate holds
    // (armoured or not: a bare key revocation as gpg writes one, or a
    // certificate with revocations in it) to the keys of this store they
    // revoke; nothing else in it is taken, neither keys nor user IDs nor
    // other signatures. Each must verify against the key it revokes, made by
    // that key itself (librnp 0.16 applies no revocation by a designated
    // revoker, so none is taken). With `onlyKey` (a primary fingerprint) it
    // must revoke that key or a subkey of it. Either all of them that revoke
    // a key held are taken, or BadData names the first that cannot be and
    // why, and nothing changes. `found` gets one entry per revocation.
    Status ImportRevocations(std::string_view bytes, const std::string& onlyKey, std::vector<RevocationCheck>& found);

    std::optional<KeyDetails> Details(const std::string& fpr) const;
    // The subkeys' fingerprints of the primary `fpr`, in its order.
    std::vector<std::string> Subkeys(const std::string& fpr) const;
    // How many signatures the primary `fpr` carries: on itself, on its user
    // IDs and on its subkeys (what an update of the key can add to).
    std::size_t SignatureCount(const std::string& fpr) const;
    // Until when the key was or is valid (seconds since the epoch); 0: never valid.
    std::uint32_t ValidTill(const std::string& fpr) const;
    // Whether the key, or one of its subkeys, holds secret material.
    bool HasSecret(const std::string& fpr) const;

    // Every primary key held, in the store's own order (a keyring's after a load).
    std::vector<std::string> AllPrimaries() const;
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
    // `secret` the whole transferable secret key (BadData when neither the
    // key nor a subkey has secret material).
    Status Export(const std::string& fpr, bool secret, Sink& out) const;

    struct Impl;
    Impl& impl() { return *impl_; }
    const Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace vesk::openpgp
