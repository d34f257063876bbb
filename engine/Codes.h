// The engine's result codes, and the one table that turns librnp failures into them.
#pragma once

#include "openpgp/Rnp.h"

#include <cstdint>

#include "contract/PgpLib.h"

namespace pgpengine {

// The codes of the contract, by their short names.
using pgplib::Code;
using enum pgplib::Code;

enum class Op { Encrypt, Decrypt };

// What a failed librnp execute means for each operation. Decryption and
// signature outcomes that need more context are sorted out by the caller.
int32_t MapRnpError(rnp_result_t err, Op op);

} // namespace pgpengine
