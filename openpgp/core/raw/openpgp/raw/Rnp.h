// One owner per librnp handle, and the adapters between librnp's streams and
// the core's Sources and Sinks. The core's librnp-facing side: the public
// headers (include/) hold no librnp type; only the core includes this.
#pragma once

#include "openpgp/Io.h"
#include "openpgp/KeyStore.h"

#include "openpgp/RnpOwners.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::openpgp::rnp {

template <typename T, rnp_result_t (*Destroy)(T)> using Ptr = vesk::rnp::Ptr<T, Destroy>;

using Ffi = Ptr<rnp_ffi_t, rnp_ffi_destroy>;
using Input = Ptr<rnp_input_t, rnp_input_destroy>;
using Output = Ptr<rnp_output_t, rnp_output_destroy>;
using Key = Ptr<rnp_key_handle_t, rnp_key_handle_destroy>;
using Uid = Ptr<rnp_uid_handle_t, rnp_uid_handle_destroy>;
using Signature = Ptr<rnp_signature_handle_t, rnp_signature_handle_destroy>;
using EncryptOp = Ptr<rnp_op_encrypt_t, rnp_op_encrypt_destroy>;
using SignOp = Ptr<rnp_op_sign_t, rnp_op_sign_destroy>;
using VerifyOp = Ptr<rnp_op_verify_t, rnp_op_verify_destroy>;
using GenerateOp = Ptr<rnp_op_generate_t, rnp_op_generate_destroy>;
using IdIter = Ptr<rnp_identifier_iterator_t, rnp_identifier_iterator_destroy>;

// Takes a string librnp allocated, freeing it.
std::string Take(char* s);
// The same for a secret string, wiped before it is freed.
std::string TakeSecret(char* s);

Ffi NewFfi();
// librnp reads the source through a callback (a view of the caller's
// bytes: as memory, in place).
Input InputOf(Source& src);
// librnp writes into the sink through a callback; a failed write fails librnp's.
Output OutputOf(Sink& sink);
Input InputOfMemory(std::string_view bytes);

Key Locate(rnp_ffi_t ffi, const std::string& fpr);
std::string Fingerprint(rnp_key_handle_t k);
std::string PrimaryFingerprint(rnp_key_handle_t k);
// The key ID a signature names, upper-case hex: its issuer key ID, or that of
// its issuer fingerprint when it names none (a v6 signature names only the
// fingerprint); empty when it names neither.
std::string IssuerKeyId(rnp_signature_handle_t sig);
bool Flag(rnp_result_t (*query)(rnp_key_handle_t, bool*), rnp_key_handle_t k);
// Whether the key can do nothing now: revoked, expired or not valid.
bool Retired(rnp_key_handle_t k);
std::vector<Key> Subkeys(rnp_key_handle_t k);
// Secret material: protected by a pass phrase; locked now.
bool Protected(rnp_key_handle_t k);
bool Locked(rnp_key_handle_t k);
void Lock(rnp_key_handle_t k);
// False: the pass phrase does not open it.
bool Unlock(rnp_key_handle_t k, const char* pass);

// The keys (primaries and subkeys) the ffi holds, with secret material or all.
size_t KeyCount(rnp_ffi_t ffi, bool secret);
// Makes and drops one ffi, so that the process-wide state of librnp's crypto
// library exists from now on (and outlives what is made after it).
void WarmUp() noexcept;

// librnp's result as a short reason for a Status detail.
std::string Reason(rnp_result_t r);

// A pass provider that never answers: keys are unlocked before use.
bool NoPassword(rnp_ffi_t, void*, rnp_key_handle_t, const char*, char[], size_t) noexcept;

// The store's ffi (the store keeps it).
rnp_ffi_t FfiOf(KeyStore& store);
rnp_ffi_t FfiOf(const KeyStore& store);

} // namespace vesk::openpgp::rnp
