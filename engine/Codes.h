// The engine's result codes, and the tables that turn librnp's failures (in
// decryption) and the core's statuses (in encryption) into them.
#pragma once

#include "openpgp/Rnp.h"
#include "openpgp/Status.h"

#include <cstdint>

#include "contract/PgpLib.h"

namespace pgpengine {

// The codes of the contract, by their short names.
using pgplib::Code;
using enum pgplib::Code;

// What a failed librnp execute means for decryption. Signature outcomes
// that need more context are sorted out by the caller.
int32_t MapRnpError(rnp_result_t err);

// What the core's encryption status means as an engine code.
int32_t EncryptCode(const vesk::openpgp::Status& st);

} // namespace pgpengine
