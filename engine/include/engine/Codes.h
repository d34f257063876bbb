// The engine's result codes, and the tables that turn the core's outcomes
// (a decryption's failure, an encryption's status) into them.
#pragma once

#include "openpgp/Operations.h"
#include "openpgp/Status.h"

#include <cstdint>

#include "contract/PgpLib.h"

namespace pgpengine {

// The codes of the contract, by their short names.
using pgplib::Code;
using enum pgplib::Code;

// What a decryption that stopped early means. Failures that need more
// context are sorted out by the caller.
int32_t DecryptCode(vesk::openpgp::ReadFailure failure);

// What the core's encryption status means as an engine code.
int32_t EncryptCode(const vesk::openpgp::Status& st);

} // namespace pgpengine
