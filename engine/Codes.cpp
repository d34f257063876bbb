#include "engine/Codes.h"

namespace pgpengine {

namespace {

// Why the core's reading of a message stopped early. Those that need more
// context (a refused pass phrase, no key) are sorted out by the caller.
struct FailureRow {
    vesk::openpgp::ReadFailure failure;
    int32_t code;
};

constexpr FailureRow kDecryptTable[] = {
    {vesk::openpgp::ReadFailure::None, kOk},
    // Reading fails when the data ends early or does not decode; the input
    // file itself was checked before.
    {vesk::openpgp::ReadFailure::Malformed, kCorrupt},
    {vesk::openpgp::ReadFailure::Truncated, kCorrupt},
    {vesk::openpgp::ReadFailure::Armour, kCorrupt},
    {vesk::openpgp::ReadFailure::Access, kInputError},
    {vesk::openpgp::ReadFailure::BadPassword, kWrongPassPhrase},
    {vesk::openpgp::ReadFailure::NoSuitableKey, kSecKeyNotFound},
    {vesk::openpgp::ReadFailure::KeyNotFound, kSecKeyNotFound},
    {vesk::openpgp::ReadFailure::SigningFailed, kWrongSignature},
    {vesk::openpgp::ReadFailure::SessionKey, kSessionKey},
    {vesk::openpgp::ReadFailure::NotSupported, kWrongSignature},
};

// The core's statuses for encryption: the recipients' keys and the signer's
// were resolved by the engine first, so what is left names one of them.
struct StatusRow {
    vesk::openpgp::Code status;
    int32_t code;
};

constexpr StatusRow kEncryptTable[] = {
    {vesk::openpgp::Code::Ok, kOk},
    {vesk::openpgp::Code::KeyLocked, kWrongPassPhrase},
    {vesk::openpgp::Code::KeyNotFound, kPubKeyNotFound},
    {vesk::openpgp::Code::CertCannotEncrypt, kPubKeyNotFound},
    {vesk::openpgp::Code::UnsupportedAlgorithm, kPubKeyNotFound},
    {vesk::openpgp::Code::KeyCannotSign, kSecKeyNotFound},
    {vesk::openpgp::Code::BadData, kSecKeyNotFound}, // a signer without secret material
};

} // namespace

int32_t EncryptCode(const vesk::openpgp::Status& st)
{
    for (const StatusRow& r : kEncryptTable)
        if (r.status == st.code) return r.code;
    // Reading, writing, a refused setting: the data could not be made.
    return kInputError;
}

int32_t DecryptCode(vesk::openpgp::ReadFailure failure)
{
    for (const FailureRow& r : kDecryptTable)
        if (r.failure == failure) return r.code;
    // Anything else went wrong with the data itself.
    return kCorrupt;
}

} // namespace pgpengine
