#include "Verdict.h"

namespace vesk_cli {

namespace {

using Outcome = vesk::openpgp::SignatureResult::Outcome;
using Reason = vesk::openpgp::SignatureResult::Reason;

struct ReasonRow {
    Reason reason;
    const char* word;
};

constexpr ReasonRow kReasons[] = {
    {Reason::None, "NONE"},
    {Reason::Mismatch, "MISMATCH"},
    {Reason::Structure, "STRUCTURE"},
    {Reason::NoKey, "NO_KEY"},
    {Reason::Algorithm, "ALGORITHM"},
    {Reason::V6Signature, "V6_SIGNATURE"},
    {Reason::WeakHash, "WEAK_HASH"},
    {Reason::KeyExpired, "KEY_EXPIRED"},
    {Reason::KeyRevoked, "KEY_REVOKED"},
    {Reason::KeyCannotSign, "KEY_CANNOT_SIGN"},
    {Reason::BeforeKey, "BEFORE_KEY"},
    {Reason::Future, "FUTURE"},
    {Reason::KeyNotValid, "KEY_NOT_VALID"},
    {Reason::Window, "WINDOW"},
    {Reason::Expired, "SIG_EXPIRED"},
};

bool IsMismatch(Reason r) { return r == Reason::Mismatch || r == Reason::Structure; }

}  // namespace

std::string_view ReasonWord(Reason r) {
    for (const ReasonRow& row : kReasons)
        if (row.reason == r) return row.word;
    return "KEY_NOT_VALID";
}

SignatureVerdict Judge(const vesk::openpgp::SignatureResult& s) {
    switch (s.outcome) {
    case Outcome::Good: return {Verdict::Good, Reason::None, "GOOD"};
    case Outcome::UnknownKey: return {Verdict::NotChecked, Reason::NoKey, "UNKNOWN"};
    case Outcome::Unsupported:
        return {Verdict::NotChecked, s.reason == Reason::V6Signature ? Reason::V6Signature : Reason::Algorithm,
                "UNKNOWN"};
    case Outcome::Bad:
        // Only a signature that does not match its data is a forgery's
        // mark; "bad" for another reason is a refusal of a good one.
        if (IsMismatch(s.reason) || s.reason == Reason::None) {
            return {Verdict::Bad, s.reason == Reason::Structure ? Reason::Structure : Reason::Mismatch, "BAD"};
        }
        return {Verdict::Refused, s.reason, "REFUSED"};
    case Outcome::OutOfWindow:
    case Outcome::KeyInvalid: {
        // A refusal always names why, also where no finer reason came with it.
        Reason r = s.reason;
        if (IsMismatch(r) || r == Reason::None || r == Reason::NoKey || r == Reason::Algorithm ||
            r == Reason::V6Signature)
            r = s.outcome == Outcome::OutOfWindow ? Reason::Window : Reason::KeyNotValid;
        return {Verdict::Refused, r, "REFUSED"};
    }
    }
    return {Verdict::Bad, Reason::Mismatch, "BAD"};
}

std::string RefusalLine(const SignatureVerdict& v, const std::string& key, const std::string& uid) {
    const std::string who = (key.empty() ? std::string("(unnamed)") : key) + (uid.empty() ? "" : " \"" + uid + "\"");
    const std::string why(vesk::openpgp::ReasonText(v.reason));
    switch (v.verdict) {
    case Verdict::Good: return {};
    case Verdict::Bad:
        return "BAD signature by key " + who + (v.reason == Reason::Structure ? ": " + why : std::string());
    case Verdict::Refused: return "signature by key " + who + ": not accepted: " + why;
    case Verdict::NotChecked:
        // gpg's words for a key we lack, which scripts match.
        if (v.reason == Reason::NoKey) return "signature by key " + who + ": Can't check signature: No public key";
        return "signature by key " + who + ": Can't check signature: " + why;
    }
    return {};
}

Result Overall(const Tally& t) {
    if (t.signerDemanded && !t.goodBySigner) return t.bad ? Result::BadSignature : Result::SignerMissing;
    if (t.bad && !t.good) return Result::BadSignature;
    if (t.good) return Result::GoodSignature;
    if (t.refused) return Result::SignatureRefused;
    if (t.notChecked) return Result::NotChecked;
    return Result::Ok;
}

namespace {

struct Numbered {
    const char* name;
    int number;
};

constexpr Numbered kKeyAlgorithms[] = {
    {"RSA", 1}, {"ELGAMAL", 16}, {"DSA", 17}, {"ECDH", 18}, {"ECDSA", 19}, {"EDDSA", 22},
    {"ED25519", 27}, {"X25519", 25}, {"ED448", 28}, {"X448", 26},
};

constexpr Numbered kHashes[] = {
    {"MD5", 1}, {"SHA1", 2}, {"RIPEMD160", 3}, {"SHA256", 8}, {"SHA384", 9}, {"SHA512", 10}, {"SHA224", 11},
    {"SHA3-256", 12}, {"SHA3-512", 14},
};

constexpr Numbered kCiphers[] = {
    {"IDEA", 1}, {"TRIPLEDES", 2}, {"CAST5", 3}, {"BLOWFISH", 4}, {"AES128", 7}, {"AES192", 8}, {"AES256", 9},
    {"TWOFISH", 10}, {"CAMELLIA128", 11}, {"CAMELLIA192", 12}, {"CAMELLIA256", 13},
};

template <std::size_t N>
int Lookup(const Numbered (&table)[N], std::string_view name) {
    for (const Numbered& row : table)
        if (name == row.name) return row.number;
    return 0;
}

}  // namespace

int GpgKeyAlgorithm(std::string_view name) { return Lookup(kKeyAlgorithms, name); }
int GpgHashAlgorithm(std::string_view name) { return Lookup(kHashes, name); }
int GpgCipherAlgorithm(std::string_view name) { return Lookup(kCiphers, name); }

}  // namespace vesk_cli
