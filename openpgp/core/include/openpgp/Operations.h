// The OpenPGP operations of the core, over a KeyStore, Sources and Sinks.
// Every one returns a Status; on failure what a sink received is to be
// discarded by the caller.
#pragma once

#include "openpgp/Io.h"
#include "openpgp/KeyStore.h"
#include "openpgp/Status.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::openpgp {

enum class DataMode { Binary, Text };

// One signature of a message, as judged.
struct SignatureResult {
    enum class Outcome {
        Good,        // verifies, by an accepted key, inside the time window
        Bad,         // does not verify over the data
        UnknownKey,  // made by a key the store does not have (or one not accepted)
        Unsupported, // of an algorithm or version librnp cannot check
        OutOfWindow, // good, but made outside the accepted time window
        KeyInvalid,  // made by a key that was not valid for signing then
    };
    // Why a signature that is not Good is not, finer than the outcome; a
    // front end words it with ReasonText and keeps its "bad signature" exit
    // for Mismatch and Structure alone.
    enum class Reason {
        None,          // Good
        Mismatch,      // Bad: does not verify over the data
        Structure,     // Bad: the message holds data outside what was signed
        NoKey,         // UnknownKey: no such key in the store, or not accepted
        Algorithm,     // Unsupported: an algorithm librnp cannot check
        V6Signature,   // Unsupported: an OpenPGP v6 signature
        WeakHash,      // KeyInvalid: made with a hash too weak to trust (MD5, SHA-1)
        KeyExpired,    // KeyInvalid: the key had expired when it signed
        KeyRevoked,    // KeyInvalid: the key (or its primary) is revoked
        KeyCannotSign, // KeyInvalid: its binding does not allow signing
        BeforeKey,     // KeyInvalid: dated before the key existed
        Future,        // KeyInvalid: dated in the future
        KeyNotValid,   // KeyInvalid: the key is not valid for another reason
        Window,        // OutOfWindow: outside the caller's time window
        Expired,       // KeyInvalid: the signature's own expiry time has passed
    };
    Outcome outcome = Outcome::Bad;
    Reason reason = Reason::Mismatch;
    std::string signingFingerprint; // the key (primary or subkey) that made it
    std::string primaryFingerprint; // its certificate's primary key
    std::int64_t created = 0;       // seconds since the epoch, UTC
    DataMode mode = DataMode::Binary;
    // What the signature packet says of itself, for front ends that report
    // it field by field: librnp's names ("EDDSA", "SHA256"), the issuer's
    // key ID (16 hex digits, also when the key is not held) and its own
    // expiry time (0: none).
    std::string keyAlgorithm;
    std::string hashAlgorithm;
    std::string issuerKeyId;
    std::int64_t expires = 0;
};

struct VerifyOptions {
    // Primary fingerprints whose signatures count; empty: none does.
    std::set<std::string> accepted;
    std::int64_t notBefore = std::numeric_limits<std::int64_t>::min();
    std::int64_t notAfter = std::numeric_limits<std::int64_t>::max();
    // When set, asked instead of `accepted`, at judging time (a front end
    // that reads its certificates late).
    std::function<bool(const std::string& primaryFpr)> accept;
    // A signature by a key that is retired now (revoked, expired or not
    // valid), or whose primary is, counts as KeyInvalid whatever it says.
    bool retiredInvalid = false;
};

// Whether any signature counts.
bool AnyGood(const std::vector<SignatureResult>& sigs);

// Short English words for a reason ("key may not sign"), for messages.
std::string_view ReasonText(SignatureResult::Reason r);

// --- encryption -----------------------------------------------------------

enum class Compression { None, Zip, Zlib, Bzip2 };

struct EncryptOptions {
    std::vector<std::string> recipients; // primary fingerprints in the store
    const Secrets* passwords = nullptr;   // each may open the message too
    std::vector<std::string> signers;    // primary fingerprints of unlocked secret keys
    bool armor = true;
    DataMode mode = DataMode::Binary;
    Compression compression = Compression::None;
    std::string profile;                 // an EncryptProfiles() name; empty: the first
};

struct Profile {
    std::string name;
    std::string description;
};
std::vector<Profile> EncryptProfiles();
std::vector<Profile> GenerateProfiles();

Status Encrypt(KeyStore& store, const EncryptOptions& opt, Source& in, Sink& out);

// --- decryption -----------------------------------------------------------

// Every unlocked secret key of the store may open the message.
struct DecryptOptions {
    const Secrets* passwords = nullptr;   // tried in order
    VerifyOptions verify;
    // Asked, when librnp needs it, for the pass phrase of a locked secret key
    // the message is for; `attempt` counts that key's askings. When an
    // answer fails and the input can be read again, the message is read
    // again and the provider asked once more, until it declines.
    KeyStore::PassProvider keyPassword;
    // The same for the message's own password, once `passwords` are used up.
    std::function<bool(std::size_t attempt, std::string& out)> messagePassword;
    // A message that is signed but not encrypted (or clear-signed) is read
    // too: its content delivered, its signatures judged.
    bool signedOnly = false;
    // A message neither encrypted nor signed (bare literal data) is read
    // too, and with it signed ones, as signedOnly reads them.
    bool plainToo = false;
    // Called when librnp looks for a certificate the store lacks (a
    // signer's), and before the signatures are judged: a front end that
    // reads its certificates only when needed reads them then.
    std::function<void()> certificatesWanted;
};

// Why a reading stopped before the message's end, finer than a Status, for
// a front end whose codes tell these apart.
enum class ReadFailure {
    None,          // read to its end
    NotStarted,    // the input could not be opened, or the reading not set up
    Malformed,     // packets that do not decode
    Truncated,     // the data ends inside a packet: cut short
    Armour,        // its armour is cut short or damaged
    Access,        // the input could not be read
    BadPassword,   // a password or pass phrase was refused
    NoSuitableKey, // no key or password given opens it
    KeyNotFound,   // a key it needs is not there
    SessionKey,    // a session key was found but does not decrypt the data
    SigningFailed, // a signature could not be processed
    NotSupported,  // a feature of the message librnp lacks
    Write,         // the output refused the plaintext
    Other,
};

// The words for a message or key data that ends inside a packet.
inline constexpr const char* kCutShort = "unexpected end of data";

struct DecryptResult {
    std::vector<SignatureResult> signatures; // one per signature, in message order
    std::string sessionKey;                  // "ALGO:HEX" when librnp gives it out (0.16 does not)
    bool encrypted = true;                   // false: a signed message read with signedOnly
    bool keyAsked = false;                   // keyPassword was asked for some key
    bool opened = false;                     // a key or password gave the session key (even when it failed later)
    ReadFailure failure = ReadFailure::None; // why the (last) reading stopped early
    std::vector<std::string> recipientKeyIds; // of the public-key session keys librnp listed, 16 hex digits
    std::size_t passwordPackets = 0;          // password session keys librnp listed
    std::string protection;                   // librnp's words: "cfb-mdc", "aead-ocb"...; "none"
    std::string cipher;                       // librnp's name of the cipher ("AES256"); empty: not encrypted
    std::string literalName;                  // the file name the literal data carries
    std::int64_t literalTime = 0;             // and its date
};

// CannotDecrypt when nothing opens it or its integrity protection is missing
// or fails; BadData when it is not an encrypted message.
Status Decrypt(KeyStore& store, const DecryptOptions& opt, Source& in, Sink& out, DecryptResult& result);

// One reading of a message, judged as Decrypt judges it, for a front end
// that checks the message itself, removes its armour itself and decides
// when to read it again (the engine): the input goes to librnp as it is,
// only the first of `passwords` is given, and a provider that answers
// wrongly is not asked again.
Status DecryptOnce(KeyStore& store, const DecryptOptions& opt, Source& in, Sink& out, DecryptResult& result);

// --- signatures -----------------------------------------------------------

enum class SignForm { Detached, Inline, Cleartext };

struct SignOptions {
    std::vector<std::string> signers; // primary fingerprints of unlocked secret keys
    SignForm form = SignForm::Detached;
    DataMode mode = DataMode::Binary;
    bool armor = true;                // Cleartext is always armoured
};

// `micalg`, when given, gets "pgp-<hash>" of the signatures made.
Status Sign(KeyStore& store, const SignOptions& opt, Source& in, Sink& out, std::string* micalg = nullptr);

// NoSignature when none counts; BadData when `sigs` holds no signature.
Status VerifyDetached(KeyStore& store, const VerifyOptions& opt, Source& data, Source& sigs,
                      std::vector<SignatureResult>& result);
// A signed message or a cleartext-signed text: its content goes to `content`.
// BadData when it is not a signed message (an encrypted one, say);
// `failure`, when given, tells damaged armour (Armour) from other BadData.
Status VerifyInline(KeyStore& store, const VerifyOptions& opt, Source& in, Sink& content,
                    std::vector<SignatureResult>& result, ReadFailure* failure = nullptr);
// Splits a signed message or a cleartext-signed text into its content and
// its signatures (binary), unchecked. A cleartext's content is the text
// signed, without the line break that ends it. Unsupported for a compressed
// message holding a signature over 2 KiB, which librnp lists only in part.
Status DetachSignatures(Source& in, Sink& content, Sink& signatures);

// --- armour ---------------------------------------------------------------

enum class ArmorLabel { Auto, Message, PublicKey, SecretKey, Signature };

// Binary OpenPGP in, armour out, the label by content unless one is given;
// armoured input passes unchanged. BadData when it is not OpenPGP.
Status Armor(Source& in, Sink& out, ArmorLabel label = ArmorLabel::Auto);
// Armour in, binary out; binary input passes unchanged. BadData when the
// armour is malformed (librnp takes a wrong checksum for a warning only).
Status Dearmor(Source& in, Sink& out);

// --- keys -----------------------------------------------------------------

struct GenerateOptions {
    std::vector<std::string> userIds;  // the first becomes the primary user ID
    const std::string* password = nullptr; // protects every secret key; none: unprotected
    std::string profile;               // a GenerateProfiles() name; empty: the first
    bool signingOnly = false;          // no encryption subkey
    std::uint32_t expirySeconds = 0;   // 0: never
};

// The new transferable secret key, binary, to `out`.
Status GenerateKey(const GenerateOptions& opt, Sink& out);

// Every secret part of the primary `fpr` and its subkeys, opened with the
// candidates of `old` and protected again with `newPassword` (or left
// unprotected without one). KeyLocked naming a part no candidate opened.
Status ChangePassword(KeyStore& store, const std::string& fpr, const KeyStore::PassProvider& old,
                      const std::string* newPassword);

// The certificate of `fpr` with a key revocation made by its primary key
// (which must be unlocked), binary.
Status RevocationCertificate(KeyStore& store, const std::string& fpr, Sink& out);

// "librnp VERSION (BACKEND VERSION)".
std::string BackendVersion();
// Makes librnp's process-wide state (its crypto library's secure allocator)
// exist from now on, so that it outlives whatever is made after this: for a
// front end whose own static objects hold key stores.
void WarmUp() noexcept;
// librnp's words for one of its result codes, for a front end that was
// handed one.
std::string BackendResultText(std::uint32_t result);

// Valid UTF-8 (the whole of it).
bool IsUtf8(std::string_view s);

}  // namespace vesk::openpgp
