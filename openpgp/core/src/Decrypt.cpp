#include "openpgp/Operations.h"

#include "Judge.h"
#include "MessageArmor.h"

#include <cstring>

namespace vesk::openpgp {

namespace {

// Hands librnp the one password of this attempt when it asks for the
// message's own (it asks once per reading); secret keys were unlocked
// before, so it gets nothing for those.
struct Attempt {
    const std::string* password = nullptr;
};

bool GivePassword(rnp_ffi_t, void* ctx, rnp_key_handle_t, const char* why, char buf[], size_t len) noexcept
{
    const std::string* pw = static_cast<Attempt*>(ctx)->password;
    if (!why || std::strcmp(why, "decrypt (symmetric)") != 0 || !pw) return false;
    // librnp takes an empty answer for giving up.
    if (pw->empty() || pw->size() + 1 > len) return false;
    std::memcpy(buf, pw->c_str(), pw->size() + 1);
    return true;
}

struct Reading {
    rnp::VerifyOp op;
    rnp_result_t result = RNP_SUCCESS;
    bool encrypted = false;
    bool armorSound = true;
};

Reading Read(rnp_ffi_t ffi, Source& in, Sink& out)
{
    Reading run;
    MessageInput input(in);
    rnp::Output output = rnp::OutputOf(out);
    rnp_op_verify_t raw = nullptr;
    run.result = rnp_op_verify_create(&raw, ffi, input.get(), output.get());
    if (run.result != RNP_SUCCESS) return run;
    run.op.reset(raw);
    run.result = rnp_op_verify_execute(raw);
    run.armorSound = input.Sound();
    size_t recipients = 0, symencs = 0;
    rnp_op_verify_get_recipient_count(raw, &recipients);
    rnp_op_verify_get_symenc_count(raw, &symencs);
    run.encrypted = recipients > 0 || symencs > 0;
    return run;
}

} // namespace

Status Decrypt(KeyStore& store, const DecryptOptions& opt, Source& in, Sink& out, DecryptResult& result)
{
    std::string_view head;
    if (Status st = in.Peek(64, head); !st) return st;
    if (!LooksLikeOpenPgp(head)) return {Code::BadData, in.Name() + ": not an OpenPGP message"};
    rnp_ffi_t ffi = rnp::FfiOf(store);
    Attempt attempt;
    rnp_ffi_set_pass_provider(ffi, GivePassword, &attempt);
    struct Restore {
        rnp_ffi_t ffi;
        ~Restore() { rnp_ffi_set_pass_provider(ffi, rnp::NoPassword, nullptr); }
    } restore{ffi};

    // Each password needs a reading of its own: a stream is kept to read again.
    const std::vector<std::string> none;
    const std::vector<std::string>& passwords = opt.passwords ? opt.passwords->Items() : none;
    Source spooled;
    Source* src = &in;
    if (passwords.size() > 1 && !in.Rewind()) {
        if (Status st = Source::Spooled(in, spooled); !st) return st;
        src = &spooled;
    }
    Reading run;
    for (std::size_t i = 0;; ++i) {
        attempt.password = i < passwords.size() ? &passwords[i] : nullptr;
        run = Read(ffi, *src, out);
        // A wrong password may also decrypt a session key packet's key into
        // nonsense, which librnp reports as an unsupported algorithm.
        bool again = !ReadWhole(run.result) && run.encrypted && i + 1 < passwords.size();
        if (!again) break;
        if (!src->Rewind() || !out.Reset()) return {Code::Io, in.Name() + ": cannot be read again"};
    }
    rnp_result_t r = run.result;
    if (!run.op) return {Code::Internal, "decrypt: " + rnp::Reason(r)};
    const bool encrypted = run.encrypted;
    if (!ReadWhole(r)) {
        if (r == RNP_ERROR_WRITE) return {Code::Io, "writing the plaintext"};
        if (!encrypted) return {Code::BadData, in.Name() + ": " + rnp::Reason(r)};
        return {Code::CannotDecrypt, in.Name() + ": " + rnp::Reason(r)};
    }
    if (!run.armorSound) return {Code::BadData, in.Name() + ": damaged armour (checksum or end line)"};
    char* mode = nullptr;
    bool valid = false;
    if (rnp_op_verify_get_protection_info(run.op.get(), &mode, nullptr, &valid) != RNP_SUCCESS)
        return {Code::CannotDecrypt, in.Name() + ": no protection information"};
    std::string prot = rnp::Take(mode);
    if (prot == "none" || !encrypted) return {Code::BadData, in.Name() + ": not an encrypted message"};
    // Encrypted data without a checked integrity protection is never handed out.
    if (!valid || !(prot == "cfb-mdc" || prot.rfind("aead", 0) == 0))
        return {Code::CannotDecrypt, in.Name() + ": integrity protection " + (valid ? "missing" : "failed")};
    result.signatures = Judge(run.op.get(), opt.verify);
    return {};
}

} // namespace vesk::openpgp
