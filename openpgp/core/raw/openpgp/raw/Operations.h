// The core's operations over librnp streams a front end made itself: for
// the engine's entries, whose input and output (the caller's buffer or
// files opened once, with the message armour in between) are their own.
#pragma once

#include "openpgp/Operations.h"
#include "openpgp/raw/Rnp.h"

namespace vesk::openpgp {

// The detail of an Io status when the input could not be read.
inline constexpr const char* kReadFailed = "read failed";

// Encrypt over a librnp input and output: `opt.armor`, `opt.mode` and
// `opt.profile` are the caller's to honour; recipients and signers may name
// subkeys, which then do the work.
Status Encrypt(KeyStore& store, const EncryptOptions& opt, rnp_input_t input, rnp_output_t output);

// One reading of a message over a librnp input and output, judged as
// Decrypt judges it. The input is the caller's to check (armour included)
// and to read again: only `passwords`' first is given, and a provider that
// answers wrongly is not asked again. `input` may be null: ReadFailure::NotStarted.
Status Decrypt(KeyStore& store, const DecryptOptions& opt, rnp_input_t input, rnp_output_t output,
               DecryptResult& result);

} // namespace vesk::openpgp
