#include "openpgp/Operations.h"

#include "Judge.h"
#include "MessageArmor.h"
#include "StoreImpl.h"

#include "base/Secure.h"

#include <cstring>
#include <map>

namespace vesk::openpgp {

namespace {

// Hands librnp the one password of this attempt when it asks for the
// message's own (it asks once per reading), and, through the caller's
// providers, the pass phrases of locked keys and passwords asked for.
struct Attempt {
    const std::string* password = nullptr;
    const DecryptOptions* opt = nullptr;
    const KeyStore* store = nullptr;
    std::map<std::string, std::size_t> keyAsks; // per key fingerprint
    std::size_t messageAsks = 0;
    bool answered = false; // a provider answered during this reading
    bool keyAsked = false;
};

bool Copy(const std::string& pw, char buf[], size_t len)
{
    // librnp takes an empty answer for giving up.
    if (pw.empty() || pw.size() + 1 > len) return false;
    std::memcpy(buf, pw.c_str(), pw.size() + 1);
    return true;
}

bool GivePassword(rnp_ffi_t, void* ctx, rnp_key_handle_t key, const char* why, char buf[], size_t len) noexcept
{
    auto* a = static_cast<Attempt*>(ctx);
    if (!why) return false;
    try {
        if (std::strcmp(why, "decrypt (symmetric)") == 0) {
            if (a->password) return Copy(*a->password, buf, len);
            if (!a->opt->messagePassword) return false;
            vesk::win::SecretString pw;
            if (!a->opt->messagePassword(a->messageAsks++, pw.value)) return false;
            a->answered = true;
            return Copy(pw.value, buf, len);
        }
        if (std::strcmp(why, "decrypt") == 0 && key && a->opt->keyPassword) {
            KeyInfo info = a->store->impl().Info(key);
            a->keyAsked = true;
            vesk::win::SecretString pw;
            if (!a->opt->keyPassword(info, a->keyAsks[info.fingerprint]++, pw.value)) return false;
            a->answered = true;
            return Copy(pw.value, buf, len);
        }
    } catch (...) {
    }
    return false;
}

struct Reading {
    rnp::VerifyOp op;
    rnp_result_t result = RNP_SUCCESS;
    bool encrypted = false;
    bool opened = false; // a key or password gave the session key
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
    rnp_recipient_handle_t used = nullptr;
    rnp_symenc_handle_t usedSym = nullptr;
    run.opened = (rnp_op_verify_get_used_recipient(raw, &used) == RNP_SUCCESS && used) ||
                 (rnp_op_verify_get_used_symenc(raw, &usedSym) == RNP_SUCCESS && usedSym);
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
    attempt.opt = &opt;
    attempt.store = &store;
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
        attempt.answered = false;
        run = Read(ffi, *src, out);
        // A wrong password may also decrypt a session key packet's key into
        // nonsense, which librnp reports as an unsupported algorithm.
        const bool failed = !ReadWhole(run.result) && run.encrypted;
        bool again = failed && i + 1 < passwords.size();
        // An answer a provider gave was wrong: ask again where the input allows.
        if (failed && !again && attempt.answered && !run.opened) {
            if (!src->Rewind()) break;
            again = true;
        }
        if (!again) break;
        if (!src->Rewind() || !out.Reset()) return {Code::Io, in.Name() + ": cannot be read again"};
    }
    result.keyAsked = attempt.keyAsked;
    result.opened = run.opened;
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
    if (prot == "none" || !encrypted) {
        size_t sigs = 0;
        rnp_op_verify_get_signature_count(run.op.get(), &sigs);
        if (!opt.signedOnly || sigs == 0) return {Code::BadData, in.Name() + ": not an encrypted message"};
        result.encrypted = false;
        result.signatures = Judge(run.op.get(), opt.verify);
        return {};
    }
    // Encrypted data without a checked integrity protection is never handed out.
    if (!valid || !(prot == "cfb-mdc" || prot.rfind("aead", 0) == 0))
        return {Code::CannotDecrypt, in.Name() + ": integrity protection " + (valid ? "missing" : "failed")};
    result.signatures = Judge(run.op.get(), opt.verify);
    return {};
}

} // namespace vesk::openpgp
