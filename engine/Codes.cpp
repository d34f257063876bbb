#include "engine/Codes.h"

namespace pgpengine {

namespace {

struct Row {
    rnp_result_t rnp;
    int32_t encrypt;
    int32_t decrypt;
};

constexpr Row kTable[] = {
    // Reading fails when the data ends early or does not decode; the input
    // file itself was checked before.
    {RNP_ERROR_READ, kInputError, kCorrupt},
    {RNP_ERROR_ACCESS, kInputError, kInputError},
    {RNP_ERROR_BAD_PASSWORD, kWrongPassPhrase, kWrongPassPhrase},
    {RNP_ERROR_NO_SUITABLE_KEY, kPubKeyNotFound, kSecKeyNotFound},
    {RNP_ERROR_KEY_NOT_FOUND, kPubKeyNotFound, kSecKeyNotFound},
    {RNP_ERROR_SIGNING_FAILED, kSecKeyNotFound, kWrongSignature},
    {RNP_ERROR_DECRYPT_FAILED, kInputError, kSessionKey},
    {RNP_ERROR_BAD_FORMAT, kInputError, kCorrupt},
    {RNP_ERROR_NOT_ENOUGH_DATA, kInputError, kCorrupt},
    {RNP_ERROR_UNKNOWN_TAG, kInputError, kCorrupt},
    {RNP_ERROR_PACKET_NOT_CONSUMED, kInputError, kCorrupt},
    {RNP_ERROR_EOF, kInputError, kCorrupt},
    {RNP_ERROR_MAC_INVALID, kInputError, kCorrupt},
    {RNP_ERROR_BAD_STATE, kInputError, kCorrupt},
    {RNP_ERROR_NOT_SUPPORTED, kInputError, kWrongSignature},
    {RNP_ERROR_SIGNATURE_INVALID, kInputError, kBadSignature},
    {RNP_ERROR_SIGNATURE_EXPIRED, kInputError, kWrongSignature},
    {RNP_ERROR_VERIFICATION_FAILED, kInputError, kWrongSignature},
    {RNP_ERROR_SIGNATURE_UNKNOWN, kInputError, kWrongSignature},
};

} // namespace

int32_t MapRnpError(rnp_result_t err, Op op)
{
    for (const Row& r : kTable)
        if (r.rnp == err) return op == Op::Encrypt ? r.encrypt : r.decrypt;
    // Anything else went wrong with the data itself.
    return op == Op::Encrypt ? kInputError : kCorrupt;
}

} // namespace pgpengine
