// Decryption and verification: which keys to unlock, and how the
// integrity protection and the signatures are judged.
#include "engine/Operations.h"

#include "engine/Callback.h"
#include "engine/Codes.h"
#include "engine/Io.h"
#include "engine/Keyrings.h"
#include "engine/Packets.h"
#include "engine/Signer.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pgpengine {
namespace {

// What the pass-phrase callback saw during one decryption attempt.
struct DecryptCtx {
    const char* pass;
    std::string onlyPrimary;
    std::vector<std::pair<std::string, std::string>> wanted; // locked keys asked for: (key, primary)
    bool failed = false; // the callback ran out of memory: the attempt's outcome is not to be trusted
};

bool DecryptPass(rnp_ffi_t, void* ctxRaw, rnp_key_handle_t key, const char* why, char buf[], size_t len) noexcept
{
    CallbackScope scope;
    auto* ctx = static_cast<DecryptCtx*>(ctxRaw);
    std::string_view reason = why ? why : "";
    if (reason == "decrypt (symmetric)") {
        size_t n = strlen(ctx->pass);
        if (n == 0 || n + 1 > len) return false;
        memcpy(buf, ctx->pass, n + 1);
        return true;
    }
    if (reason == "decrypt" && key) {
        // The key is unlocked by us (and kept unlocked) before a second
        // attempt, so the slow key derivation runs once.
        try {
            std::string fpr = KeyFingerprint(key), primary = KeyPrimaryFingerprint(key);
            if (ctx->onlyPrimary.empty() || primary == ctx->onlyPrimary) ctx->wanted.emplace_back(fpr, primary);
        } catch (...) {
            ctx->failed = true;
        }
    }
    return false;
}

struct VerifyRun {
    VerifyPtr op;
    rnp_result_t result = RNP_SUCCESS;
};

VerifyRun RunVerify(rnp_ffi_t ffi, Source& src, Sink& sink)
{
    VerifyRun run;
    InputPtr in = src.Open();
    if (!in) {
        run.result = RNP_ERROR_READ;
        return run;
    }
    OutputPtr output = MakeOutput(sink);
    rnp_op_verify_t v = nullptr;
    run.result = rnp_op_verify_create(&v, ffi, in.get(), output.get());
    if (run.result != RNP_SUCCESS) return run;
    run.op.reset(v);
    run.result = rnp_op_verify_execute(v);
    return run;
}

// Whether a secret key of ours (the named one, when one is named) is among the message's recipients.
bool HaveRecipientKey(const KeyringSet& set, rnp_op_verify_t op, size_t recipients, const std::string& onlyPrimary)
{
    for (size_t i = 0; i < recipients; ++i) {
        rnp_recipient_handle_t r = nullptr;
        char* id = nullptr;
        if (rnp_op_verify_get_recipient_at(op, i, &r) != RNP_SUCCESS || rnp_recipient_get_keyid(r, &id) != RNP_SUCCESS)
            continue;
        if (set.HasSecretKeyId(TakeString(id), onlyPrimary)) return true;
    }
    return false;
}

using vesk::rnp::IsSignatureOutcome;

// Worst signature outcome first: a signature that fails outranks one we cannot judge.
int Severity(int32_t code)
{
    switch (code) {
    case kBadSignature: return 4;
    case kWrongSignature: return 3;
    case kPubRingError: return 2;
    case kPubKeyNotFound: return 1;
    default: return 0;
    }
}

// A key that is revoked or expired, or whose primary is, signs nothing we accept.
bool SignerRetired(KeyringSet& set, rnp_key_handle_t key)
{
    if (!key) return false;
    if (rnpx::Retired(key)) return true;
    std::string primary = KeyPrimaryFingerprint(key);
    rnp_key_handle_t p = nullptr;
    if (primary.empty() || rnp_locate_key(set.Ffi(), "fingerprint", primary.c_str(), &p) != RNP_SUCCESS || !p)
        return false;
    KeyPtr primaryKey(p);
    return rnpx::Retired(primaryKey.get());
}

// The primary key's fingerprint and primary user ID, and the signature's time.
void NoteSigner(KeyringSet& set, rnp_op_verify_signature_t sig, rnp_key_handle_t key, Signer& who)
{
    who.fingerprint = KeyPrimaryFingerprint(key);
    rnp_key_handle_t p = nullptr;
    if (rnp_locate_key(set.Ffi(), "fingerprint", who.fingerprint.c_str(), &p) == RNP_SUCCESS && p) {
        KeyPtr primary(p);
        char* uid = nullptr;
        if (rnp_key_get_primary_uid(primary.get(), &uid) == RNP_SUCCESS) who.userId = TakeString(uid);
    }
    uint32_t created = 0, expires = 0;
    if (rnp_op_verify_signature_get_times(sig, &created, &expires) == RNP_SUCCESS) who.time = int64_t(created);
}

// The worst outcome among the signatures; `who` gets the first good one's signer.
int32_t JudgeSignatures(KeyringSet& set, rnp_op_verify_t op, Signer* who)
{
    size_t count = 0;
    rnp_op_verify_get_signature_count(op, &count);
    if (count == 0) return kOk;
    // A signer found among the secret keyring's keys asked librnp for nothing:
    // the public keyring is read now if it was not, to tell whether it has the key.
    set.LoadPubLate();
    bool pubOk = set.PubStatus() == RingStatus::Ok;
    int32_t worst = kGoodSignature;
    for (size_t i = 0; i < count; ++i) {
        rnp_op_verify_signature_t sig = nullptr;
        if (rnp_op_verify_get_signature_at(op, i, &sig) != RNP_SUCCESS) return kWrongSignature;
        rnp_result_t st = rnp_op_verify_signature_get_status(sig);
        rnp_key_handle_t k = nullptr;
        rnp_op_verify_signature_get_key(sig, &k);
        KeyPtr key(k);
        int32_t code;
        if (st == RNP_ERROR_SIGNATURE_UNKNOWN)
            code = kWrongSignature; // of an algorithm or version librnp cannot check, whoever signed it
        else if (!pubOk)
            code = kPubRingError;
        else if (st == RNP_ERROR_KEY_NOT_FOUND || !key || !set.InPubRing(KeyPrimaryFingerprint(key.get())))
            code = kPubKeyNotFound;
        else if (SignerRetired(set, key.get()))
            code = kWrongSignature;
        else if (st == RNP_SUCCESS)
            code = kGoodSignature;
        else if ((code = MapRnpError(st)) != kBadSignature)
            code = kWrongSignature;
        if (code == kGoodSignature && who && who->fingerprint.empty()) NoteSigner(set, sig, key.get(), *who);
        if (Severity(code) > Severity(worst)) worst = code;
    }
    if (worst != kGoodSignature && who) who->Clear();
    return worst;
}

// The secret keys (key, primary) of ours that the message's session key
// packets name, in message order.
std::vector<std::pair<std::string, std::string>> RecipientSecretKeys(KeyringSet& set, const SessionKeyScan& scan,
                                                                     const std::string& onlyPrimary)
{
    std::vector<std::pair<std::string, std::string>> keys;
    if (set.SecStatus() != RingStatus::Ok) return keys;
    for (const std::string& id : scan.ids) {
        rnp_key_handle_t k = nullptr;
        if (rnp_locate_key(set.Ffi(), "keyid", id.c_str(), &k) != RNP_SUCCESS || !k) continue;
        KeyPtr key(k);
        if (!KeyFlag(rnp_key_have_secret, key.get())) continue;
        std::string primary = KeyPrimaryFingerprint(key.get());
        if (!onlyPrimary.empty() && primary != onlyPrimary) continue;
        keys.emplace_back(KeyFingerprint(key.get()), primary);
    }
    return keys;
}

// librnp asks for a key it does not hold: a signer's is looked for in the
// public keyring, read on this first need.
void ProvideKey(rnp_ffi_t, void* setRaw, const char*, const char*, bool secret) noexcept
{
    CallbackScope scope;
    if (secret) return;
    try {
        // Key loading is librnp's work, which leaks when an allocation fails
        // inside it: not where the tests make allocations fail.
        CallbackScope::Suspend librnp;
        static_cast<KeyringSet*>(setRaw)->LoadPubLate();
    } catch (...) {
        // The signer stays unknown; the signature is judged without it.
    }
}

} // namespace

int32_t Decrypt(const Call& c, int32_t* outLen)
{
    Sink sink{c.out, c.capacity};
    sink.file = c.file;
    Source src(c);
    if (!src.Check()) return Finish(c, sink, kInputError, outLen);
    if (!LooksLikeOpenPgp(src.Head())) return Finish(c, sink, kNotPgp, outLen);

    std::shared_ptr<KeyringSet> set = AcquireSet(c.pubRing, c.secRing);
    std::lock_guard<std::mutex> hold(set->mu);
    // The secret keyring is read only for a message encrypted to a key (or
    // one whose opening packets do not tell); the public one only when a
    // signature needs its signer, through the key provider or JudgeSignatures.
    // One read before is kept current.
    SessionKeyScan scan = ScanMessage(src);
    bool needSec = scan.publicKey || scan.next == -1;
    set->Prepare(false, needSec, set->PubStatus() != RingStatus::NotNeeded, false);
    rnp_ffi_t ffi = set->Ffi();

    DecryptCtx ctx{c.pass, {}, {}, false};
    if (needSec && !Trim(c.privateKey).empty()) {
        if (set->SecStatus() != RingStatus::Ok) return Finish(c, sink, kSecRingError, outLen);
        Resolved k = set->Resolve(c.privateKey, Purpose::Decrypt);
        if (k.result != Lookup::Found) return Finish(c, sink, kSecKeyNotFound, outLen);
        ctx.onlyPrimary = k.primaryFpr;
    }
    // Signatures of the newer version (6) stop librnp before anything is
    // read: a signature it cannot check.
    if ((scan.next == 2 || scan.next == 4) && scan.nextVersion == 6) return Finish(c, sink, kWrongSignature, outLen);
    if (scan.next == 18 && scan.nextVersion == 2) {
        // AEAD-protected data of the newer format (SEIPD version 2), which
        // librnp does not read: no key of ours could open it when the message
        // names only others', and it is of a format we do not read otherwise.
        if (scan.publicKey && !scan.symmetric && !scan.hidden) {
            if (set->SecStatus() != RingStatus::Ok) return Finish(c, sink, kSecRingError, outLen);
            if (RecipientSecretKeys(*set, scan, ctx.onlyPrimary).empty()) return Finish(c, sink, kSecKeyNotFound, outLen);
        }
        return Finish(c, sink, kNotPgp, outLen);
    }
    set->LockOthers(PassDigest(c.pass), ctx.onlyPrimary);
    // Unlock the key the message is for before reading it, so that it is read
    // once; what this misses (hidden recipients) the second attempt below
    // still finds.
    std::vector<std::string> refused;
    const std::vector<std::pair<std::string, std::string>> named = RecipientSecretKeys(*set, scan, ctx.onlyPrimary);
    bool unlockedOne = false; // a key of ours the message is for took this pass phrase
    for (const auto& [fpr, primary] : named) {
        if (set->Unlock(fpr, primary, c.pass)) {
            unlockedOne = true;
            break;
        }
        refused.push_back(fpr);
    }
    rnp_ffi_set_pass_provider(ffi, DecryptPass, &ctx);
    rnp_ffi_set_key_provider(ffi, ProvideKey, set.get());
    // However the call ends, no callback is left holding this call's context.
    struct ProviderOff {
        rnp_ffi_t ffi;
        ~ProviderOff()
        {
            rnp_ffi_set_key_provider(ffi, nullptr, nullptr);
            rnp_ffi_set_pass_provider(ffi, NoPrompt, nullptr);
        }
    } providerOff{ffi};

    VerifyRun run = RunVerify(ffi, src, sink);
    if (ctx.failed) throw std::bad_alloc();
    if (!IsSignatureOutcome(run.result) && !ctx.wanted.empty()) {
        // A secret key was needed but locked: unlock it once and go again.
        bool unlocked = false;
        for (const auto& [fpr, primary] : ctx.wanted)
            if (std::find(refused.begin(), refused.end(), fpr) == refused.end() && set->Unlock(fpr, primary, c.pass)) {
                unlocked = true;
                break;
            }
        rnp_ffi_set_pass_provider(ffi, NoPrompt, nullptr);
        if (!unlocked) return Finish(c, sink, kWrongPassPhrase, outLen);
        // A stream read past what is kept of it cannot be read again.
        if (!src.Rereadable()) return Finish(c, sink, kInputError, outLen);
        unlockedOne = true;
        sink.Wipe();
        sink.total = 0;
        if (sink.file) sink.file->Restart();
        ctx.wanted.clear();
        rnp_ffi_set_pass_provider(ffi, DecryptPass, &ctx);
        run = RunVerify(ffi, src, sink);
        if (ctx.failed) throw std::bad_alloc();
    }
    rnp_ffi_set_pass_provider(ffi, NoPrompt, nullptr);
    if (!run.op) return Finish(c, sink, MapRnpError(run.result), outLen);
    if (!src.ArmorSound()) return Finish(c, sink, kCorrupt, outLen);

    size_t recipients = 0, symencs = 0;
    rnp_op_verify_get_recipient_count(run.op.get(), &recipients);
    rnp_op_verify_get_symenc_count(run.op.get(), &symencs);
    if (!IsSignatureOutcome(run.result)) {
        int32_t code = MapRnpError(run.result);
        if (run.result == RNP_ERROR_NO_SUITABLE_KEY || run.result == RNP_ERROR_BAD_PASSWORD) {
            // A pass phrase is wrong only where one was asked for: our
            // locked key's, or the message's own. Session keys for keys of
            // algorithms librnp lacks are not even listed as recipients.
            // A session key packet for a key of ours that took the pass phrase
            // (or needs none), yet gave no session key, is damaged: it is not
            // the pass phrase's fault.
            bool ours = !named.empty() ||
                        (recipients > 0 && HaveRecipientKey(*set, run.op.get(), recipients, ctx.onlyPrimary));
            bool passRefused = !refused.empty() || !ctx.wanted.empty();
            if (ours && (unlockedOne || !passRefused))
                code = kSessionKey;
            else if (passRefused || symencs > 0 || scan.symmetric)
                code = kWrongPassPhrase;
            else if (set->SecStatus() != RingStatus::Ok)
                code = kSecRingError;
            else
                code = kSecKeyNotFound;
        }
        return Finish(c, sink, code, outLen);
    }

    char* modeRaw = nullptr;
    bool valid = false;
    if (rnp_op_verify_get_protection_info(run.op.get(), &modeRaw, nullptr, &valid) != RNP_SUCCESS)
        return Finish(c, sink, kCorrupt, outLen);
    std::string prot = TakeString(modeRaw);
    // Encrypted data without a checked integrity protection is never handed out.
    bool protectedOk = prot == "none" || ((prot == "cfb-mdc" || prot.rfind("aead", 0) == 0) && valid);
    if (!protectedOk) return Finish(c, sink, kCorrupt, outLen);

    return Finish(c, sink, JudgeSignatures(*set, run.op.get(), c.signer), outLen);
}

} // namespace pgpengine
