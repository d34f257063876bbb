// The engine's result codes, and the one table that turns librnp failures into them.
#pragma once

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <cstdint>

namespace pgpengine {

enum Code : int32_t {
    kOk = 0,
    kGoodSignature = 1,
    kBadSignature = 2,
    kPubRingError = -1,
    kSecRingError = -2,
    kInputError = -3,
    kPubKeyNotFound = -5,
    kSecKeyNotFound = -6,
    kKeyMissing = -7,
    kNotPgp = -8,
    kCorrupt = -9,
    kWrongPassPhrase = -10,
    kWrongSignature = -11,
    kSessionKey = -12,
    kBufferTooSmall = -13,
};

enum class Op { Encrypt, Decrypt };

// What a failed librnp execute means for each operation. Decryption and
// signature outcomes that need more context are sorted out by the caller.
int32_t MapRnpError(rnp_result_t err, Op op);

} // namespace pgpengine
