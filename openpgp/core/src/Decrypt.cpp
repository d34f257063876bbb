#include "openpgp/Operations.h"

#include "Judge.h"

#include <cstring>

namespace vesk::openpgp {

namespace {

// Hands librnp the passwords in turn when it asks for the message's own;
// secret keys were unlocked before, so it gets nothing for those.
struct PasswordTurns {
    const Secrets* passwords;
    std::size_t next = 0;
};

bool GivePassword(rnp_ffi_t, void* ctx, rnp_key_handle_t, const char* why, char buf[], size_t len) noexcept
{
    auto* turns = static_cast<PasswordTurns*>(ctx);
    if (!why || std::strcmp(why, "decrypt (symmetric)") != 0 || !turns->passwords) return false;
    const auto& items = turns->passwords->Items();
    while (turns->next < items.size()) {
        const std::string& pw = items[turns->next++];
        // librnp takes an empty answer for giving up.
        if (pw.empty() || pw.size() + 1 > len) continue;
        std::memcpy(buf, pw.c_str(), pw.size() + 1);
        return true;
    }
    return false;
}

} // namespace

Status Decrypt(KeyStore& store, const DecryptOptions& opt, Source& in, Sink& out, DecryptResult& result)
{
    std::string_view head;
    if (Status st = in.Peek(64, head); !st) return st;
    if (!LooksLikeOpenPgp(head)) return {Code::BadData, in.Name() + ": not an OpenPGP message"};
    rnp_ffi_t ffi = rnp::FfiOf(store);
    PasswordTurns turns{opt.passwords};
    rnp_ffi_set_pass_provider(ffi, GivePassword, &turns);
    struct Restore {
        rnp_ffi_t ffi;
        ~Restore() { rnp_ffi_set_pass_provider(ffi, rnp::NoPassword, nullptr); }
    } restore{ffi};

    rnp::Input input = rnp::InputOf(in);
    rnp::Output output = rnp::OutputOf(out);
    rnp_op_verify_t raw = nullptr;
    if (rnp_op_verify_create(&raw, ffi, input.get(), output.get()) != RNP_SUCCESS) return {Code::Internal, "decrypt"};
    rnp::VerifyOp op(raw);
    rnp_result_t r = rnp_op_verify_execute(op.get());

    size_t recipients = 0, symencs = 0;
    rnp_op_verify_get_recipient_count(op.get(), &recipients);
    rnp_op_verify_get_symenc_count(op.get(), &symencs);
    const bool encrypted = recipients > 0 || symencs > 0;
    if (!ReadWhole(r)) {
        if (r == RNP_ERROR_WRITE) return {Code::Io, "writing the plaintext"};
        if (!encrypted) return {Code::BadData, in.Name() + ": " + rnp::Reason(r)};
        return {Code::CannotDecrypt, in.Name() + ": " + rnp::Reason(r)};
    }
    char* mode = nullptr;
    bool valid = false;
    if (rnp_op_verify_get_protection_info(op.get(), &mode, nullptr, &valid) != RNP_SUCCESS)
        return {Code::CannotDecrypt, in.Name() + ": no protection information"};
    std::string prot = rnp::Take(mode);
    if (prot == "none" || !encrypted) return {Code::BadData, in.Name() + ": not an encrypted message"};
    // Encrypted data without a checked integrity protection is never handed out.
    if (!valid || !(prot == "cfb-mdc" || prot.rfind("aead", 0) == 0))
        return {Code::CannotDecrypt, in.Name() + ": integrity protection " + (valid ? "missing" : "failed")};
    result.signatures = Judge(op.get(), opt.verify);
    return {};
}

} // namespace vesk::openpgp
