#include "openpgp/Operations.h"

#include "Judge.h"
#include "MessageArmor.h"
#include "StoreImpl.h"

#include "openpgp/raw/Packets.h"

#include "base/Secure.h"

#include <cstring>
#include <map>
#include <vector>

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
            vesk::base::SecretString pw;
            if (!a->opt->messagePassword(a->messageAsks++, pw.value)) return false;
            a->answered = true;
            return Copy(pw.value, buf, len);
        }
        if (std::strcmp(why, "decrypt") == 0 && key && a->opt->keyPassword) {
            KeyInfo info = a->store->impl().Info(key);
            a->keyAsked = true;
            vesk::base::SecretString pw;
            if (!a->opt->keyPassword(info, a->keyAsks[info.fingerprint]++, pw.value)) return false;
            a->answered = true;
            return Copy(pw.value, buf, len);
        }
    } catch (...) {
    }
    return false;
}

// librnp looks for a key the store lacks: a signer's certificate, which a
// front end that reads its certificates late may read now.
void WantKey(rnp_ffi_t, void* ctx, const char*, const char*, bool secret) noexcept
{
    if (secret) return;
    try {
        static_cast<const DecryptOptions*>(ctx)->certificatesWanted();
    } catch (...) {
        // The signer stays unknown; the signature is judged without it.
    }
}

struct Reading {
    rnp::VerifyOp op;
    rnp_result_t result = RNP_SUCCESS;
    bool encrypted = false;
    bool opened = false; // a key or password gave the session key
    bool armorSound = true;
    bool extra = false; // data outside the one message
    bool cutShort = false; // the data ended inside a packet
    ArmorFault armorFault = ArmorFault::None;
    std::vector<std::string> recipientIds;
    std::size_t symencs = 0;
};

Reading Read(rnp_ffi_t ffi, rnp_input_t input, rnp_output_t output)
{
    Reading run;
    if (!input) {
        run.result = RNP_ERROR_READ;
        return run;
    }
    rnp_op_verify_t raw = nullptr;
    run.result = rnp_op_verify_create(&raw, ffi, input, output);
    if (run.result != RNP_SUCCESS) return run;
    run.op.reset(raw);
    run.result = rnp_op_verify_execute(raw);
    size_t recipients = 0;
    rnp_op_verify_get_recipient_count(raw, &recipients);
    rnp_op_verify_get_symenc_count(raw, &run.symencs);
    for (size_t i = 0; i < recipients; ++i) {
        rnp_recipient_handle_t r = nullptr;
        char* id = nullptr;
        if (rnp_op_verify_get_recipient_at(raw, i, &r) == RNP_SUCCESS && rnp_recipient_get_keyid(r, &id) == RNP_SUCCESS)
            run.recipientIds.push_back(rnp::Take(id));
    }
    run.encrypted = recipients > 0 || run.symencs > 0;
    rnp_recipient_handle_t used = nullptr;
    rnp_symenc_handle_t usedSym = nullptr;
    run.opened = (rnp_op_verify_get_used_recipient(raw, &used) == RNP_SUCCESS && used) ||
                 (rnp_op_verify_get_used_symenc(raw, &usedSym) == RNP_SUCCESS && usedSym);
    return run;
}

Reading Read(rnp_ffi_t ffi, Source& in, Sink& out)
{
    MessageInput input(in);
    rnp::Output output = rnp::OutputOf(out);
    Reading run = Read(ffi, input.get(), output.get());
    if (run.op)
        run.armorSound = input.Sound(), run.extra = input.Extra(), run.armorFault = input.Fault(),
        run.cutShort = input.CutShort();
    return run;
}

ReadFailure FailureOf(rnp_result_t r)
{
    static constexpr struct {
        rnp_result_t rnp;
        ReadFailure failure;
    } kTable[] = {
        {RNP_ERROR_READ, ReadFailure::Malformed}, // the data ended early or does not decode
        {RNP_ERROR_ACCESS, ReadFailure::Access},
        {RNP_ERROR_BAD_PASSWORD, ReadFailure::BadPassword},
        {RNP_ERROR_NO_SUITABLE_KEY, ReadFailure::NoSuitableKey},
        {RNP_ERROR_KEY_NOT_FOUND, ReadFailure::KeyNotFound},
        {RNP_ERROR_SIGNING_FAILED, ReadFailure::SigningFailed},
        {RNP_ERROR_DECRYPT_FAILED, ReadFailure::SessionKey},
        {RNP_ERROR_BAD_FORMAT, ReadFailure::Malformed},
        {RNP_ERROR_NOT_ENOUGH_DATA, ReadFailure::Malformed},
        {RNP_ERROR_UNKNOWN_TAG, ReadFailure::Malformed},
        {RNP_ERROR_PACKET_NOT_CONSUMED, ReadFailure::Malformed},
        {RNP_ERROR_EOF, ReadFailure::Malformed},
        {RNP_ERROR_MAC_INVALID, ReadFailure::Malformed},
        {RNP_ERROR_BAD_STATE, ReadFailure::Malformed},
        {RNP_ERROR_NOT_SUPPORTED, ReadFailure::NotSupported},
        {RNP_ERROR_WRITE, ReadFailure::Write},
    };
    for (const auto& row : kTable)
        if (row.rnp == r) return row.failure;
    return ReadFailure::Other;
}

// Failures that data cut short explains better.
bool CutShortTells(ReadFailure f)
{
    return f == ReadFailure::Malformed || f == ReadFailure::Other || f == ReadFailure::NoSuitableKey ||
           f == ReadFailure::KeyNotFound || f == ReadFailure::SessionKey;
}

// What the last reading tells, as a status and in the result.
Status Conclude(rnp_ffi_t ffi, const DecryptOptions& opt, const std::string& name, const Reading& run,
                DecryptResult& result)
{
    result.opened = run.opened;
    result.recipientKeyIds = run.recipientIds;
    result.passwordPackets = run.symencs;
    rnp_result_t r = run.result;
    if (!run.op) {
        result.failure = ReadFailure::NotStarted;
        return {Code::Internal, "decrypt: " + rnp::Reason(r)};
    }
    const bool encrypted = run.encrypted;
    // Armour cut short stops librnp too: the armour says why.
    if (!run.armorSound && r != RNP_ERROR_WRITE) {
        result.failure = ReadFailure::Armour;
        return {Code::BadData, name + ": " + ArmorFaultText(run.armorFault)};
    }
    if (!ReadWhole(r)) {
        result.failure = FailureOf(r);
        if (r == RNP_ERROR_WRITE) return {Code::Io, "writing the plaintext"};
        // librnp names a message cut short in many ways (a read error, no
        // key for a session key packet it could not read whole, ...).
        if (run.cutShort && CutShortTells(result.failure)) {
            result.failure = ReadFailure::Truncated;
            return {Code::BadData, name + ": " + kCutShort};
        }
        if (!encrypted) return {Code::BadData, name + ": " + rnp::Reason(r)};
        return {Code::CannotDecrypt, name + ": " + rnp::Reason(r)};
    }
    result.failure = ReadFailure::None;
    char* mode = nullptr;
    char* cipher = nullptr;
    bool valid = false;
    if (rnp_op_verify_get_protection_info(run.op.get(), &mode, &cipher, &valid) != RNP_SUCCESS)
        return {Code::CannotDecrypt, name + ": no protection information"};
    std::string prot = rnp::Take(mode);
    result.protection = prot;
    result.cipher = rnp::Take(cipher);
    if (result.cipher == "none" || prot == "none") result.cipher.clear();
    char* literal = nullptr;
    uint32_t mtime = 0;
    if (rnp_op_verify_get_file_info(run.op.get(), &literal, &mtime) == RNP_SUCCESS) {
        result.literalName = rnp::Take(literal);
        result.literalTime = mtime;
    }
    size_t sigs = 0;
    rnp_op_verify_get_signature_count(run.op.get(), &sigs);
    if (prot == "none" || !encrypted) {
        if (!opt.plainToo && (!opt.signedOnly || sigs == 0))
            return {Code::BadData, name + ": not an encrypted message"};
        result.encrypted = false;
    } else if (!valid || !(prot == "cfb-mdc" || prot.rfind("aead", 0) == 0)) {
        // Encrypted data without a checked integrity protection is never handed out.
        return {Code::CannotDecrypt, name + ": integrity protection " + (valid ? "missing" : "failed")};
    }
    if (sigs > 0 && opt.certificatesWanted) opt.certificatesWanted();
    result.signatures = Judge(run.op.get(), opt.verify, ffi);
    if (run.extra) OutsideTheMessage(result.signatures);
    return {};
}

// The providers of one decryption, taken back however it ends.
class Providers {
public:
    Providers(rnp_ffi_t ffi, Attempt& attempt, const DecryptOptions& opt) : ffi_(ffi)
    {
        rnp_ffi_set_pass_provider(ffi, GivePassword, &attempt);
        if (opt.certificatesWanted) rnp_ffi_set_key_provider(ffi, WantKey, const_cast<DecryptOptions*>(&opt));
    }
    ~Providers()
    {
        rnp_ffi_set_key_provider(ffi_, nullptr, nullptr);
        rnp_ffi_set_pass_provider(ffi_, rnp::NoPassword, nullptr);
    }
    Providers(const Providers&) = delete;
    Providers& operator=(const Providers&) = delete;

private:
    rnp_ffi_t ffi_;
};

} // namespace

Status Decrypt(KeyStore& store, const DecryptOptions& opt, Source& in, Sink& out, DecryptResult& result)
{
    std::string_view head;
    if (Status st = in.Peek(kSniffBytes, head); !st) return st;
    if (!LooksLikeOpenPgp(head)) return {Code::BadData, in.Name() + ": not an OpenPGP message"};
    // Parts of the newer encryption librnp does not read, and takes for no OpenPGP at all.
    if (std::string what = packets::NewerEncryptionNotRead(head); !what.empty())
        return {Code::Unsupported, in.Name() + ": an OpenPGP message encrypted with " + what + ", not supported"};
    rnp_ffi_t ffi = rnp::FfiOf(store);
    Attempt attempt;
    attempt.opt = &opt;
    attempt.store = &store;
    Providers providers(ffi, attempt, opt);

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
    return Conclude(ffi, opt, in.Name(), run, result);
}

Status DecryptOnce(KeyStore& store, const DecryptOptions& opt, Source& in, Sink& out, DecryptResult& result)
{
    rnp_ffi_t ffi = rnp::FfiOf(store);
    Attempt attempt;
    attempt.opt = &opt;
    attempt.store = &store;
    const std::vector<std::string> none;
    const std::vector<std::string>& passwords = opt.passwords ? opt.passwords->Items() : none;
    if (!passwords.empty()) attempt.password = &passwords.front();
    Providers providers(ffi, attempt, opt);
    rnp::Input input = rnp::InputOf(in);
    rnp::Output output = rnp::OutputOf(out);
    Reading run = Read(ffi, input.get(), output.get());
    result.keyAsked = attempt.keyAsked;
    return Conclude(ffi, opt, "message", run, result);
}

} // namespace vesk::openpgp
