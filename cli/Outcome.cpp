#include "Outcome.h"

#include <cctype>
#include <ctime>

#include "Printable.h"
#include "Verdict.h"

namespace vesk_cli {

namespace {

std::string When(std::int64_t t) {
    std::time_t tt = std::time_t(t);
    std::tm tm {};
    char when[32] = "";
    if (gmtime_r(&tt, &tm)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return when;
}

std::string Day(std::int64_t t) {
    std::time_t tt = std::time_t(t);
    std::tm tm {};
    char day[16] = "";
    if (gmtime_r(&tt, &tm)) std::strftime(day, sizeof day, "%Y-%m-%d", &tm);
    return day;
}

// The long key ID gpg names a signature's key by: of the key that made it,
// else the issuer the signature names.
std::string LongId(const pgp::SignatureResult& s) {
    if (!s.signingFingerprint.empty()) return pgp::KeyIdOf(s.signingFingerprint);
    return s.issuerKeyId.empty() ? std::string("0000000000000000") : s.issuerKeyId;
}

// One signature as gpg reports it: its lines on standard error and its
// status lines.
void SayAsGpg(Session& session, const pgp::KeyStore& store, const pgp::SignatureResult& s,
              const SignatureVerdict& v, const std::string& uid) {
    using Reason = pgp::SignatureResult::Reason;
    const std::string id = LongId(s);
    const std::string pk = std::to_string(GpgKeyAlgorithm(s.keyAlgorithm));
    const std::string hash = std::to_string(GpgHashAlgorithm(s.hashAlgorithm));
    const std::string sigClass = s.mode == pgp::DataMode::Text ? "01" : "00";
    const std::optional<pgp::KeyInfo> primary = store.Find(s.primaryFingerprint);
    const bool own = primary && primary->secret;
    session.GpgStatus("NEWSIG");
    std::tm tm {};
    std::time_t tt = std::time_t(s.created);
    char made[64] = "";
    if (gmtime_r(&tt, &tm)) std::strftime(made, sizeof made, "%a %b %e %H:%M:%S %Y UTC", &tm);
    session.Inform(std::string("Signature made ") + made);
    session.Inform("               using " + (s.keyAlgorithm.empty() ? std::string("unknown") : s.keyAlgorithm) +
                   " key " + (s.signingFingerprint.empty() ? id : s.signingFingerprint));
    const std::string who = "\"" + uid + "\"" + (own ? " [ultimate]" : " [unknown]");
    auto errsig = [&](int rc) {
        session.GpgStatus("ERRSIG", id + " " + pk + " " + hash + " " + sigClass + " " + std::to_string(s.created) + " " +
                                        std::to_string(rc) + " " +
                                        (s.signingFingerprint.empty() ? std::string("-") : s.signingFingerprint));
    };
    switch (v.verdict) {
    case Verdict::Good:
        session.GpgStatus("GOODSIG", id + " " + uid);
        session.Note("Good signature from " + who);
        session.GpgStatus("VALIDSIG", s.signingFingerprint + " " + Day(s.created) + " " + std::to_string(s.created) +
                                          " " + std::to_string(s.expires) + " 4 0 " + pk + " " + hash + " " +
                                          sigClass + " " + s.primaryFingerprint);
        session.GpgStatus(own ? "TRUST_ULTIMATE" : "TRUST_UNDEFINED", "0 pgp");
        return;
    case Verdict::Bad:
        session.GpgStatus("BADSIG", id + " " + uid);
        session.Note("BAD signature from " + who);
        return;
    case Verdict::NotChecked:
        if (v.reason == Reason::NoKey) {
            errsig(9);
            session.GpgStatus("NO_PUBKEY", id);
            session.Note("Can't check signature: No public key");
        } else {
            errsig(4);
            session.Note("Can't check signature: " + std::string(pgp::ReasonText(v.reason)));
        }
        return;
    case Verdict::Refused:
        // gpg's words for a good signature by a key or of a date that does
        // not count; this command does not count it either (status 2).
        if (v.reason == Reason::KeyExpired) session.GpgStatus("EXPKEYSIG", id + " " + uid);
        else if (v.reason == Reason::KeyRevoked) session.GpgStatus("REVKEYSIG", id + " " + uid);
        else if (v.reason == Reason::Expired) session.GpgStatus("EXPSIG", id + " " + uid);
        else errsig(v.reason == Reason::WeakHash ? 5 : 4);
        session.Note("signature from " + who + " not accepted: " + std::string(pgp::ReasonText(v.reason)));
        return;
    }
}

}  // namespace

Result JudgeSignatures(Session& session, const pgp::KeyStore& store, const std::vector<pgp::SignatureResult>& sigs,
                       const std::set<std::string>& required) {
    Tally tally;
    tally.signerDemanded = !required.empty();
    for (const pgp::SignatureResult& s : sigs) {
        const SignatureVerdict v = Judge(s);
        switch (v.verdict) {
        case Verdict::Good:
            tally.good = true;
            if (required.count(s.primaryFingerprint)) tally.goodBySigner = true;
            break;
        case Verdict::Bad: tally.bad = true; break;
        case Verdict::Refused: tally.refused = true; break;
        case Verdict::NotChecked: tally.notChecked = true; break;
        }
        std::string uid;
        if (auto k = store.Find(s.primaryFingerprint.empty() ? s.signingFingerprint : s.primaryFingerprint);
            k && !k->userIds.empty())
            uid = k->userIds.front();
        if (session.Gpg()) {
            SayAsGpg(session, store, s, v, uid);
            continue;
        }
        session.StatusLine("SIG", v.status);
        if (v.verdict != Verdict::Good) session.StatusLine("SIG_REASON", std::string(ReasonWord(v.reason)));
        if (!s.signingFingerprint.empty()) session.StatusLine("SIG_KEY", s.signingFingerprint);
        if (!s.primaryFingerprint.empty()) session.StatusLine("SIG_PRIMARY", s.primaryFingerprint);
        if (!uid.empty()) session.StatusLine("SIG_UID", uid);
        if (s.created) session.StatusLine("SIG_TIME", std::to_string(s.created));
        if (v.verdict == Verdict::Good)
            session.Inform("signed by " + s.primaryFingerprint + " \"" + uid + "\" at " + When(s.created));
        else
            session.Note(RefusalLine(v, pgp::KeyIdOf(s.signingFingerprint), v.verdict == Verdict::NotChecked ? std::string() : uid));
    }
    if (tally.signerDemanded && !tally.goodBySigner) session.Note("no good signature by a key --signer names");
    return Overall(tally);
}

void SigCreated(Session& s, const pgp::KeyStore& store, const std::string& signer, char type, pgp::DataMode mode,
                const std::string& micalg, std::int64_t made) {
    const pgp::Resolved key = store.Resolve(signer, pgp::Purpose::Sign);
    const std::string fpr = key.useFpr.empty() ? signer : key.useFpr;
    const std::optional<pgp::KeyInfo> info = store.Find(fpr);
    std::string hash = micalg.starts_with("pgp-") ? micalg.substr(4) : micalg;
    for (char& c : hash) c = char(std::toupper(static_cast<unsigned char>(c)));
    s.GpgStatus("SIG_CREATED", std::string(1, type) + " " + std::to_string(GpgKeyAlgorithm(info ? info->algorithm : "")) +
                                   " " + std::to_string(GpgHashAlgorithm(hash)) + " " +
                                   (mode == pgp::DataMode::Text ? "01" : "00") + " " + std::to_string(made) + " " + fpr);
}

Result ForStatus(Session& s, const pgp::Status& st) {
    const Result r = ResultFor(st.code);
    // A failure without a result of its own is said in the core's words.
    if (r == Result::Failed && !st.detail.empty()) s.Note(st.detail);
    return r;
}

}  // namespace vesk_cli
