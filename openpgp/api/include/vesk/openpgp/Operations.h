// Encryption, signing, decryption and verification over a KeyStore, from an
// Input to an Output. Each is a free function and keeps no state between
// calls; operations on different stores run in parallel, those on one store
// one at a time (KeyStore.h).
#pragma once

#include "vesk/openpgp/Data.h"
#include "vesk/openpgp/Error.h"
#include "vesk/openpgp/Export.h"
#include "vesk/openpgp/Key.h"
#include "vesk/openpgp/KeyStore.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::pgp {

// Binary data is signed byte for byte; text with line ends made canonical.
enum class DataMode { Binary, Text };

enum class SignatureStatus {
    Good,        // verifies, by a key of the store that could sign then
    Bad,         // does not verify over the data
    NoKey,       // made by a key the store does not hold
    Unsupported, // of an algorithm or version that cannot be checked
    KeyInvalid,  // by a key that was expired, revoked or not allowed to sign then
};

// One signature of a message.
struct Signature {
    SignatureStatus status = SignatureStatus::Bad;
    std::string why;          // why it is not good, in a few words; empty when good
    std::string fingerprint;  // the key (primary or subkey) that made it; a key ID when unknown
    Key key;                  // its certificate, when the store holds it (else a null Key)
    std::int64_t created = 0; // seconds since the epoch, UTC
    DataMode mode = DataMode::Binary;
    bool good() const noexcept { return status == SignatureStatus::Good; }
};

struct VESK_PGP_API VerifyResult {
    std::vector<Signature> signatures; // one per signature, in message order
    bool AnyGood() const noexcept;
    bool AllGood() const noexcept; // and there is at least one
};

struct DecryptResult {
    std::vector<Signature> signatures;   // of a signed message, one per signature
    std::vector<std::string> recipients; // key IDs it was encrypted to (16 hex digits)
    std::size_t passwordCount = 0;       // passwords that may open it
    bool signedMessage() const noexcept { return !signatures.empty(); }
};

struct VESK_PGP_API EncryptOptions {
    std::vector<Key> recipients;        // each gets its usable encryption subkey
    std::vector<std::string> passwords; // each opens it too; UTF-8
    std::vector<Key> signers;           // signs it as well, when given
    PassphraseCallback passphrase;      // unlocks the signers' keys
    DataMode mode = DataMode::Binary;
    bool armor = true;
    ~EncryptOptions(); // wipes the passwords
};
// KeyCannotEncrypt naming a recipient with no usable encryption key;
// InvalidArgument when neither a recipient nor a password is given.
VESK_PGP_API Error Encrypt(KeyStore& store, const EncryptOptions& options, Input& in, Output& out);

enum class SignForm {
    Inline,    // a signed message holding the data
    Detached,  // the signatures alone
    Cleartext, // readable text followed by its signatures (always armoured, text mode)
};

struct SignOptions {
    std::vector<Key> signers;      // one signature each, with its signing key
    PassphraseCallback passphrase; // unlocks their keys
    SignForm form = SignForm::Inline;
    DataMode mode = DataMode::Binary;
    bool armor = true;
};
// KeyCannotSign naming a signer with no usable signing key; KeyLocked
// when the callback gave no pass phrase that opens one.
VESK_PGP_API Error Sign(KeyStore& store, const SignOptions& options, Input& in, Output& out);

struct VESK_PGP_API DecryptOptions {
    std::vector<std::string> passwords; // for a password-encrypted message, tried in order
    PassphraseCallback passphrase;      // unlocks the secret key the message is for
    ~DecryptOptions();                  // wipes the passwords
};
// The plaintext to `out`; the signatures of a signed message are judged
// against the store's keys into `result` (they do not make it fail).
// CannotDecrypt when nothing opens it or its integrity check fails; BadData
// when it is not an encrypted message.
VESK_PGP_API Error Decrypt(KeyStore& store, const DecryptOptions& options, Input& in, Output& out,
                           DecryptResult& result);

// A signed message or a cleartext-signed text: its content goes to
// `content`, each signature's judgement to `result`. NoSignature when no
// signature is good (the result still lists them); BadData when it is no
// signed message.
VESK_PGP_API Error Verify(KeyStore& store, Input& in, Output& content, VerifyResult& result);
// Detached signatures over `data`; the same outcomes.
VESK_PGP_API Error VerifyDetached(KeyStore& store, Input& data, Input& signatures, VerifyResult& result);

// "Vesk OpenPGP 1.0.0 (librnp ...)": the library and the engine beneath it.
VESK_PGP_API std::string Version();

} // namespace vesk::pgp
