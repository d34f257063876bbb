// Decryption and verification over the core's: which keys to unlock, when
// to read again, and how failures and signatures become the engine's codes.
#include "engine/Operations.h"

#include "engine/Callback.h"
#include "engine/Codes.h"
#include "engine/Detail.h"
#include "engine/Io.h"
#include "engine/Keyrings.h"
#include "engine/Packets.h"
#include "engine/Signer.h"

#include "openpgp/KeyProblem.h"
#include "openpgp/Operations.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pgpengine {
namespace {

namespace core = vesk::openpgp;

// What the pass-phrase providers saw during one reading.
struct Asked {
    std::string onlyPrimary;
    std::vector<std::pair<std::string, std::string>> wanted; // locked keys asked for: (key, primary)
    bool failed = false; // a provider ran out of memory: the reading's outcome is not to be trusted
};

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

// One signature as the engine reports it. Only the public keyring's keys
// vouch for a signer (the accept rule below), so with that ring unread
// every signature the core could place is unknown.
int32_t SignatureCode(const core::SignatureResult& s, bool pubOk)
{
    using Outcome = core::SignatureResult::Outcome;
    switch (s.outcome) {
    case Outcome::Good: return kGoodSignature;
    case Outcome::Bad: return kBadSignature;
    case Outcome::UnknownKey: return pubOk ? kPubKeyNotFound : kPubRingError;
    case Outcome::Unsupported: // of an algorithm or version librnp cannot check, whoever signed it
    case Outcome::KeyInvalid:  // by a retired key, or one not valid when it signed
    case Outcome::OutOfWindow: break;
    }
    return kWrongSignature;
}

// The worst outcome among the signatures; `who` gets the first good one's signer.
int32_t JudgeSignatures(KeyringSet& set, const std::vector<core::SignatureResult>& sigs, Signer* who)
{
    if (sigs.empty()) return kOk;
    bool pubOk = set.PubStatus() == RingStatus::Ok;
    int32_t worst = kGoodSignature;
    for (const core::SignatureResult& s : sigs) {
        int32_t code = SignatureCode(s, pubOk);
        if (code == kGoodSignature && who && who->fingerprint.empty()) {
            who->fingerprint = s.primaryFingerprint;
            who->userId = set.Store().PrimaryUserId(s.primaryFingerprint);
            who->time = s.created;
        }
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
        std::optional<core::KeyInfo> key = set.Store().Find(id);
        if (!key || !key->secret) continue;
        if (!onlyPrimary.empty() && key->primaryFingerprint != onlyPrimary) continue;
        keys.emplace_back(key->fingerprint, key->primaryFingerprint);
    }
    return keys;
}

// Whether a secret key of ours (the named one, when one is named) is among the recipients librnp listed.
bool HaveRecipientKey(const KeyringSet& set, const core::DecryptResult& res, const std::string& onlyPrimary)
{
    return std::any_of(res.recipientKeyIds.begin(), res.recipientKeyIds.end(),
                       [&](const std::string& id) { return set.HasSecretKeyId(id, onlyPrimary); });
}

// Why no secret key opens the message: the keys it is for, which the secret
// keyring (or the key named) does not hold.
std::string NoKeyForMessage(const KeyringSet& set, const core::DecryptResult& res, const std::string& onlyPrimary)
{
    std::string ids;
    for (const std::string& id : res.recipientKeyIds) ids += (ids.empty() ? "" : ", ") + id;
    if (ids.empty()) return "the message names no key it is for, and no secret key of '" + set.SecPath() + "' opens it";
    if (!onlyPrimary.empty()) return "the message is for " + ids + ", none of them the secret key " + onlyPrimary;
    return "the message is for " + ids + ", and '" + set.SecPath() + "' holds the secret key of none of them";
}

} // namespace

int32_t Decrypt(const Call& c, int32_t* outLen)
{
    Sink sink{c.out, c.capacity};
    sink.file = c.file;
    Source src(c);
    if (!src.Check()) return Finish(c, sink, kInputError, outLen);
    if (!vesk::openpgp::LooksLikeMessage(src.Head())) return Finish(c, sink, kNotPgp, outLen);

    std::shared_ptr<KeyringSet> set = AcquireSet(c.pubRing, c.secRing);
    std::lock_guard<std::mutex> hold(set->mu);
    // The secret keyring is read only for a message encrypted to a key (or
    // one whose opening packets do not tell); the public one only when a
    // signature needs its signer, through the core's certificatesWanted.
    // One read before is kept current.
    SessionKeyScan scan = ScanMessage(src);
    bool needSec = scan.publicKey || scan.next == -1;
    set->Prepare(false, needSec, set->PubStatus() != RingStatus::NotNeeded, false);

    Asked asked;
    if (needSec && !Trim(c.privateKey).empty()) {
        if (set->SecStatus() != RingStatus::Ok) return Finish(c, sink, kSecRingError, outLen);
        Resolved k = set->Resolve(c.privateKey, Purpose::Decrypt);
        if (k.result != Lookup::Found) {
            NoteFault(kSecKeyNotFound, vesk::openpgp::KeyProblem(set->Store(), "secret key", Trim(c.privateKey),
                                                                 Purpose::Decrypt, set->SecPath()));
            return Finish(c, sink, kSecKeyNotFound, outLen);
        }
        asked.onlyPrimary = k.primaryFpr;
    }
    if (scan.next == 18 && scan.nextVersion == 2 && !scan.v6Keys) {
        // AEAD-protected data of the newer format (SEIPD version 2) with
        // version 3 session keys (a v4 key's), which librnp does not read: no
        // key of ours could open it when the message names only others', and
        // it is of a format we do not read otherwise. With version 6 session
        // keys (a v6 key's) librnp reads it.
        if (scan.publicKey && !scan.symmetric && !scan.hidden) {
            if (set->SecStatus() != RingStatus::Ok) return Finish(c, sink, kSecRingError, outLen);
            if (RecipientSecretKeys(*set, scan, asked.onlyPrimary).empty())
                return Finish(c, sink, kSecKeyNotFound, outLen);
        }
        // OpenPGP data all the same, only of a format librnp lacks: not -8.
        return Finish(c, sink, kCorrupt, outLen);
    }
    set->LockOthers(PassDigest(c.pass), asked.onlyPrimary);
    // Unlock the key the message is for before reading it, so that it is read
    // once; what this misses (hidden recipients) the second reading below
    // still finds.
    std::vector<std::string> refused;
    const std::vector<std::pair<std::string, std::string>> named = RecipientSecretKeys(*set, scan, asked.onlyPrimary);
    bool unlockedOne = false; // a key of ours the message is for took this pass phrase
    for (const auto& [fpr, primary] : named) {
        if (set->Unlock(fpr, primary, c.pass)) {
            unlockedOne = true;
            break;
        }
        refused.push_back(fpr);
    }

    core::DecryptOptions opt;
    // Keys are unlocked here, into the idle-key cache, never by librnp for
    // one reading: the provider only notes which locked keys were wanted.
    opt.keyPassword = [&asked](const core::KeyInfo& key, std::size_t, std::string&) {
        CallbackScope scope;
        try {
            if (asked.onlyPrimary.empty() || key.primaryFingerprint == asked.onlyPrimary)
                asked.wanted.emplace_back(key.fingerprint, key.primaryFingerprint);
        } catch (...) {
            asked.failed = true;
        }
        return false;
    };
    // The message's own password: the call's pass phrase (an empty one is none).
    core::Secrets pass;
    pass.Add(c.pass);
    opt.passwords = &pass;
    opt.certificatesWanted = [&set] {
        // Key loading is librnp's work, which leaks when an allocation fails
        // inside it: not where the tests make allocations fail.
        CallbackScope::Suspend librnp;
        set->LoadPubLate();
    };
    opt.verify.accept = [&set](const std::string& primary) {
        return set->PubStatus() == RingStatus::Ok && set->InPubRing(primary);
    };
    opt.verify.retiredInvalid = true; // a revoked or expired key signs nothing we accept
    opt.plainToo = true;

    core::DecryptResult res;
    core::Status st;
    auto read = [&] {
        res = core::DecryptResult();
        {
            core::Source in;
            if (src.Open(in)) {
                core::Sink output = core::Sink::ToWriter(sink);
                st = core::DecryptOnce(set->Store(), opt, in, output, res);
            } else {
                res.failure = core::ReadFailure::NotStarted;
                st = core::Status(core::Code::Internal, "the input could not be opened");
            }
        }
        if (asked.failed) throw std::bad_alloc();
    };
    read();
    if (res.failure != core::ReadFailure::None && !asked.wanted.empty()) {
        // A secret key was needed but locked: unlock it once and go again.
        bool unlocked = false;
        for (const auto& [fpr, primary] : asked.wanted)
            if (std::find(refused.begin(), refused.end(), fpr) == refused.end() && set->Unlock(fpr, primary, c.pass)) {
                unlocked = true;
                break;
            }
        if (!unlocked) return Finish(c, sink, kWrongPassPhrase, outLen);
        // A stream read past what is kept of it cannot be read again.
        if (!src.Rereadable()) return Finish(c, sink, kInputError, outLen);
        unlockedOne = true;
        sink.Wipe();
        sink.total = 0;
        if (sink.file) sink.file->Restart();
        asked.wanted.clear();
        read();
    }
    if (res.failure == core::ReadFailure::NotStarted) return Finish(c, sink, kCorrupt, outLen);
    if (!src.ArmorSound()) {
        NoteFault(kCorrupt, vesk::openpgp::ArmorFaultText(src.ArmorFault()));
        return Finish(c, sink, kCorrupt, outLen);
    }

    if (res.failure != core::ReadFailure::None) {
        int32_t code = DecryptCode(res.failure);
        if (res.failure == core::ReadFailure::Truncated) NoteFault(code, core::kCutShort);
        if (res.failure == core::ReadFailure::NoSuitableKey || res.failure == core::ReadFailure::BadPassword) {
            // A pass phrase is wrong only where one was asked for: our
            // locked key's, or the message's own. Session keys for keys of
            // algorithms librnp lacks are not even listed as recipients.
            // A session key packet for a key of ours that took the pass phrase
            // (or needs none), yet gave no session key, is damaged: it is not
            // the pass phrase's fault.
            bool ours = !named.empty() || HaveRecipientKey(*set, res, asked.onlyPrimary);
            bool passRefused = !refused.empty() || !asked.wanted.empty();
            if (ours && (unlockedOne || !passRefused))
                code = kSessionKey;
            else if (passRefused || res.passwordPackets > 0 || scan.symmetric)
                code = kWrongPassPhrase;
            else if (set->SecStatus() != RingStatus::Ok)
                code = kSecRingError;
            else
                code = kSecKeyNotFound;
            if (code == kSecKeyNotFound) NoteFault(code, NoKeyForMessage(*set, res, asked.onlyPrimary));
        }
        return Finish(c, sink, code, outLen);
    }
    // Read whole, yet refused: encrypted data without a checked integrity
    // protection is never handed out.
    if (!st.ok()) return Finish(c, sink, kCorrupt, outLen);

    return Finish(c, sink, JudgeSignatures(*set, res.signatures, c.signer), outLen);
}

} // namespace pgpengine
