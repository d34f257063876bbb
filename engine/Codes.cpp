#include "engine/Codes.h"

namespace pgpengine {

namespace {

struct Row {
    rnp_result_t rnp;
    int32_t code;
};

constexpr Row kTable[] = {
    // Reading fails when the data ends early or does not decode; the input
    // file itself was checked before.
    {RNP_ERROR_READ, kCorrupt},
    {RNP_ERROR_ACCESS, kInputError},
    {RNP_ERROR_BAD_PASSWORD, kWrongPassPhrase},
    {RNP_ERROR_NO_SUITABLE_KEY, kSecKeyNotFound},
    {RNP_ERROR_KEY_NOT_FOUND, kSecKeyNotFound},
    {RNP_ERROR_SIGNING_FAILED, kWrongSignature},
    {RNP_ERROR_DECRYPT_FAILED, kSessionKey},
    {RNP_ERROR_BAD_FORMAT, kCorrupt},
    {RNP_ERROR_NOT_ENOUGH_DATA, kCorrupt},
    {RNP_ERROR_UNKNOWN_TAG, kCorrupt},
    {RNP_ERROR_PACKET_NOT_CONSUMED, kCorrupt},
    {RNP_ERROR_EOF, kCorrupt},
    {RNP_ERROR_MAC_INVALID, kCorrupt},
    {RNP_ERROR_BAD_STATE, kCorrupt},
    {RNP_ERROR_NOT_SUPPORTED, kWrongSignature},
    {RNP_ERROR_SIGNATURE_INVALID, kBadSignature},
    {RNP_ERROR_SIGNATURE_EXPIRED, kWrongSignature},
    {RNP_ERROR_VERIFICATION_FAILED, kWrongSignature},
    {RNP_ERROR_SIGNATURE_UNKNOWN, kWrongSignature},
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

int32_t MapRnpError(rnp_result_t err)
{
    for (const Row& r : kTable)
        if (r.rnp == err) return r.code;
    // Anything else went wrong with the data itself.
    return kCorrupt;
}

} // namespace pgpengine
