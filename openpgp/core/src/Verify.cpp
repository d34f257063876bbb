#include "openpgp/Operations.h"

#include "Json.h"
#include "Judge.h"
#include "MessageArmor.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>

namespace vesk::openpgp {

// Separates a failed operation from a verdict on signatures: for a result accepted here, the
// functions below go by the signatures' own statuses and not by r.
bool ReadWhole(rnp_result_t r) { return vesk::rnp::IsSignatureOutcome(r); }

// One good signature is enough, whatever the others are; an empty list gives false.
bool AnyGood(const std::vector<SignatureResult>& sigs)
{
    return std::any_of(sigs.begin(), sigs.end(),
                       [](const SignatureResult& s) { return s.outcome == SignatureResult::Outcome::Good; });
}

std::string_view ReasonText(SignatureResult::Reason r)
{
    using R = SignatureResult::Reason;
    switch (r) {
    case R::None: return "good";
    case R::Mismatch: return "does not verify";
    case R::Structure: return "data outside the signed part of the message";
    case R::NoKey: return "no public key";
    case R::Algorithm: return "unsupported algorithm";
    case R::V6Signature: return "OpenPGP v6 signature, not supported";
    case R::WeakHash: return "weak hash algorithm";
    case R::KeyExpired: return "key expired";
    case R::KeyRevoked: return "key revoked";
    case R::KeyCannotSign: return "key may not sign";
    case R::BeforeKey: return "made before the key existed";
    case R::Future: return "made in the future";
    case R::KeyNotValid: return "key not valid";
    case R::Window: return "outside the accepted time window";
    case R::Expired: return "signature expired";
    }
    return "unknown";
}

namespace {

// What the judging needs of a signature librnp parsed: its hashed key flags
// and whether it says its user ID is the primary one.
struct SigFacts {
    std::optional<std::uint8_t> flags;
    bool primaryUid = false;
};

SigFacts FactsOf(rnp_signature_handle_t sig)
{
    SigFacts f;
    json::ForEachSubpacket(sig, [&](int type, bool hashed, json_object* sub) {
        if (!hashed) return;
        if (json_object* flags = json::Field(sub, "flags"); type == 27 && flags)
            f.flags = std::uint8_t(json_object_get_int(flags));
        if (type == 25) f.primaryUid = json_object_get_boolean(json::Field(sub, "primary"));
    });
    return f;
}

std::string TypeOf(rnp_signature_handle_t sig)
{
    char* t = nullptr;
    return rnp_signature_get_type(sig, &t) == RNP_SUCCESS ? rnp::Take(t) : std::string();
}

std::uint32_t CreatedOf(rnp_signature_handle_t sig)
{
    std::uint32_t t = 0;
    rnp_signature_get_creation(sig, &t);
    return t;
}

// The latest of `sigs` librnp holds valid that `pick` selects, as librnp
// chooses among them (a later one wins a tie).
struct Latest {
    std::uint32_t created = 0;
    std::optional<SigFacts> facts;
    void Offer(rnp_signature_handle_t sig, const SigFacts& f)
    {
        std::uint32_t t = CreatedOf(sig);
        if (facts && t < created) return;
        created = t;
        facts = f;
    }
};

bool ValidSig(rnp_signature_handle_t sig) { return rnp_signature_is_valid(sig, 0) == RNP_SUCCESS; }

// The key flags of the binding that rules the key now: for a subkey its
// latest valid binding (which librnp holds valid with a signing flag only
// when its back-signature verifies); for a primary, as librnp reads them,
// its latest direct-key self-signature, then the latest self-certification
// of its primary user ID, then its latest self-certification, the first of
// them that has key flags. None: no key-flags subpacket there at all
// (librnp then assumes what the algorithm can do, which is not a grant).
std::optional<std::uint8_t> CurrentFlags(rnp_key_handle_t key)
{
    size_t n = 0;
    if (rnp::Flag(rnp_key_is_sub, key)) {
        Latest binding;
        rnp_key_get_signature_count(key, &n);
        for (size_t i = 0; i < n; ++i) {
            rnp_signature_handle_t h = nullptr;
            if (rnp_key_get_signature_at(key, i, &h) != RNP_SUCCESS || !h) continue;
            rnp::Signature sig(h);
            if (TypeOf(h) == "subkey binding" && ValidSig(h)) binding.Offer(h, FactsOf(h));
        }
        return binding.facts ? binding.facts->flags : std::nullopt;
    }
    char* id = nullptr;
    if (rnp_key_get_keyid(key, &id) != RNP_SUCCESS) return std::nullopt;
    const std::string keyId = rnp::Take(id);
    auto bySelf = [&](rnp_signature_handle_t h) { return rnp::IssuerKeyId(h) == keyId; };
    Latest direct, primaryUid, any;
    rnp_key_get_signature_count(key, &n);
    for (size_t i = 0; i < n; ++i) {
        rnp_signature_handle_t h = nullptr;
        if (rnp_key_get_signature_at(key, i, &h) != RNP_SUCCESS || !h) continue;
        rnp::Signature sig(h);
        if (TypeOf(h) == "direct" && bySelf(h) && ValidSig(h)) direct.Offer(h, FactsOf(h));
    }
    size_t uids = 0;
    rnp_key_get_uid_count(key, &uids);
    for (size_t u = 0; u < uids; ++u) {
        rnp_uid_handle_t uh = nullptr;
        if (rnp_key_get_uid_handle_at(key, u, &uh) != RNP_SUCCESS || !uh) continue;
        rnp::Uid uid(uh);
        size_t m = 0;
        rnp_uid_get_signature_count(uh, &m);
        for (size_t i = 0; i < m; ++i) {
            rnp_signature_handle_t h = nullptr;
            if (rnp_uid_get_signature_at(uh, i, &h) != RNP_SUCCESS || !h) continue;
            rnp::Signature sig(h);
            if (TypeOf(h).rfind("certification (", 0) != 0 || !bySelf(h) || !ValidSig(h)) continue;
            SigFacts f = FactsOf(h);
            if (f.primaryUid) primaryUid.Offer(h, f);
            any.Offer(h, f);
        }
    }
    for (const Latest* l : {&direct, &primaryUid, &any})
        if (l->facts && l->facts->flags) return l->facts->flags;
    return std::nullopt;
}

// The key, or its primary, can do nothing now.
bool SignerRetired(rnp_ffi_t ffi, rnp_key_handle_t key, const std::string& primaryFpr)
{
    if (rnp::Retired(key)) return true;
    // Without a store or a primary fingerprint the key alone decides; a primary that cannot be
    // found does not count as retired.
    if (!ffi || primaryFpr.empty()) return false;
    rnp::Key primary = rnp::Locate(ffi, primaryFpr);
    return primary && rnp::Retired(primary.get());
}

constexpr std::uint8_t kSignFlag = 0x02;

// Whether a revocation of `key` takes signatures made at `created`: one for
// no reason, or because the key was compromised, takes every signature; one
// because the key was superseded or retired only those made from its date on.
bool RevokedAt(rnp_key_handle_t key, std::int64_t created)
{
    if (!rnp::Flag(rnp_key_is_revoked, key)) return false;
    if (!rnp::Flag(rnp_key_is_superseded, key) && !rnp::Flag(rnp_key_is_retired, key)) return true;
    rnp_signature_handle_t h = nullptr;
    if (rnp_key_get_revocation_signature(key, &h) != RNP_SUCCESS || !h) return true;
    rnp::Signature rev(h);
    return created >= std::int64_t(CreatedOf(h));
}

std::uint32_t CreationOf(rnp_key_handle_t key)
{
    std::uint32_t t = 0;
    rnp_key_get_creation(key, &t);
    return t;
}

bool ExpiredAt(rnp_key_handle_t key, std::int64_t created)
{
    std::uint32_t exp = 0;
    return rnp_key_get_expiration(key, &exp) == RNP_SUCCESS && exp != 0 &&
           std::int64_t(CreationOf(key)) + exp < created;
}

bool ValidAt(rnp_key_handle_t key, std::int64_t created)
{
    std::uint64_t till = 0;
    return rnp_key_valid_till64(key, &till) == RNP_SUCCESS && till != 0 && std::uint64_t(created) <= till;
}

// The signing key and, for a subkey, its primary.
struct Signer {
    rnp_key_handle_t key = nullptr;
    rnp::Key primary;
    template <typename F> bool Either(F f) const { return f(key) || (primary && f(primary.get())); }
};

// Why a signature by an accepted key does not count, before librnp's word
// on it: what the key's revocations and flags say.
std::optional<SignatureResult::Reason> KeyRefusal(const Signer& s, std::int64_t created)
{
    using R = SignatureResult::Reason;
    if (s.Either([&](rnp_key_handle_t k) { return RevokedAt(k, created); })) return R::KeyRevoked;
    std::optional<std::uint8_t> flags = CurrentFlags(s.key);
    if (!flags || !(*flags & kSignFlag)) return R::KeyCannotSign;
    return std::nullopt;
}

// What librnp refused in a signature it held invalid, as far as the key and
// the signature tell; a mismatch when nothing else explains it.
SignatureResult::Reason Refusal(const Signer& s, const std::string& hash, std::int64_t created)
{
    using R = SignatureResult::Reason;
    if (hash == "MD5" || hash == "SHA1") return R::WeakHash;
    if (s.Either([&](rnp_key_handle_t k) { return std::int64_t(CreationOf(k)) > created; })) return R::BeforeKey;
    if (s.Either([&](rnp_key_handle_t k) { return ExpiredAt(k, created); })) return R::KeyExpired;
    // librnp holds a subkey of a revoked primary invalid whatever the reason.
    if (!ValidAt(s.key, created) && s.Either([](rnp_key_handle_t k) { return rnp::Flag(rnp_key_is_revoked, k); }))
        return R::KeyRevoked;
    if (!ValidAt(s.key, created)) return R::KeyNotValid;
    return R::Mismatch;
}

// Why a key retired now does not count.
SignatureResult::Reason RetiredReason(const Signer& s)
{
    using R = SignatureResult::Reason;
    if (s.Either([](rnp_key_handle_t k) { return rnp::Flag(rnp_key_is_revoked, k); })) return R::KeyRevoked;
    if (s.Either([](rnp_key_handle_t k) { return rnp::Flag(rnp_key_is_expired, k); })) return R::KeyExpired;
    return R::KeyNotValid;
}

} // namespace

std::vector<SignatureResult> Judge(rnp_op_verify_t op, const VerifyOptions& opt, rnp_ffi_t ffi)
{
    using Outcome = SignatureResult::Outcome;
    using R = SignatureResult::Reason;
    std::vector<SignatureResult> out;
    size_t count = 0;
    if (rnp_op_verify_get_signature_count(op, &count) != RNP_SUCCESS) return out;
    const std::int64_t now = std::time(nullptr);
    for (size_t i = 0; i < count; ++i) {
        rnp_op_verify_signature_t sig = nullptr;
        if (rnp_op_verify_get_signature_at(op, i, &sig) != RNP_SUCCESS) continue;
        SignatureResult res;
        rnp_result_t st = rnp_op_verify_signature_get_status(sig);
        uint32_t created = 0, expires = 0;
        if (rnp_op_verify_signature_get_times(sig, &created, &expires) == RNP_SUCCESS) {
            res.created = created;
            res.expires = expires ? std::int64_t(created) + expires : 0;
        }
        std::string hash;
        rnp_signature_handle_t h = nullptr;
        if (rnp_op_verify_signature_get_handle(sig, &h) == RNP_SUCCESS && h) {
            rnp::Signature handle(h);
            char* type = nullptr;
            if (rnp_signature_get_type(h, &type) == RNP_SUCCESS && rnp::Take(type) == "text") res.mode = DataMode::Text;
            if (char* fpr = nullptr; rnp_signature_get_key_fprint(h, &fpr) == RNP_SUCCESS)
                res.signingFingerprint = rnp::Take(fpr);
            if (char* alg = nullptr; rnp_signature_get_hash_alg(h, &alg) == RNP_SUCCESS) hash = rnp::Take(alg);
            res.hashAlgorithm = hash;
            if (char* alg = nullptr; rnp_signature_get_alg(h, &alg) == RNP_SUCCESS) res.keyAlgorithm = rnp::Take(alg);
            res.issuerKeyId = rnp::IssuerKeyId(h);
        }
        rnp_key_handle_t k = nullptr;
        rnp_op_verify_signature_get_key(sig, &k);
        rnp::Key key(k);
        Signer signer;
        if (key) {
            res.signingFingerprint = rnp::Fingerprint(key.get());
            res.primaryFingerprint = rnp::PrimaryFingerprint(key.get());
            signer.key = key.get();
            if (rnp::Flag(rnp_key_is_sub, key.get()) && ffi) signer.primary = rnp::Locate(ffi, res.primaryFingerprint);
        }
        auto set = [&res](Outcome o, R r) { res.outcome = o, res.reason = r; };
        std::optional<R> refused;
        if (st == RNP_ERROR_BAD_FORMAT) // our librnp's word for data after the signed message
            set(Outcome::Bad, R::Structure);
        else if (st == RNP_ERROR_NOT_SUPPORTED) // our librnp's word for a version 6 signature
            set(Outcome::Unsupported, R::V6Signature);
        else if (st == RNP_ERROR_SIGNATURE_UNKNOWN)
            set(Outcome::Unsupported, R::Algorithm);
        else if (st == RNP_ERROR_KEY_NOT_FOUND || !key ||
                 !(opt.accept ? opt.accept(res.primaryFingerprint) : opt.accepted.count(res.primaryFingerprint) != 0))
            set(Outcome::UnknownKey, R::NoKey);
        else if ((refused = KeyRefusal(signer, res.created)))
            set(Outcome::KeyInvalid, *refused);
        else if (opt.retiredInvalid && SignerRetired(ffi, key.get(), res.primaryFingerprint))
            set(Outcome::KeyInvalid, RetiredReason(signer));
        else if (st == RNP_ERROR_SIGNATURE_EXPIRED)
            // librnp says so of a signature from the future and of one past its own expiry.
            set(Outcome::KeyInvalid, res.created > now ? R::Future : R::Expired);
        else if (st != RNP_SUCCESS) {
            R why = Refusal(signer, hash, res.created);
            set(why == R::Mismatch ? Outcome::Bad : Outcome::KeyInvalid, why);
        } else if (res.created < opt.notBefore || res.created > opt.notAfter)
            set(Outcome::OutOfWindow, R::Window);
        else
            set(Outcome::Good, R::None);
        out.push_back(std::move(res));
    }
    return out;
}

void OutsideTheMessage(std::vector<SignatureResult>& sigs)
{
    for (SignatureResult& s : sigs)
        s.outcome = SignatureResult::Outcome::Bad, s.reason = SignatureResult::Reason::Structure;
}

Status VerifyDetached(KeyStore& store, const VerifyOptions& opt, Source& data, Source& sigs,
                      std::vector<SignatureResult>& result)
{
    std::string_view head;
    if (Status st = sigs.Peek(kSniffBytes, head); !st) return st;
    if (!LooksLikeOpenPgp(head)) return {Code::BadData, sigs.Name() + ": not OpenPGP signatures"};
    rnp::Input in = rnp::InputOf(data);
    rnp::Input sig = rnp::InputOf(sigs);
    rnp_op_verify_t raw = nullptr;
    if (rnp_op_verify_detached_create(&raw, rnp::FfiOf(store), in.get(), sig.get()) != RNP_SUCCESS)
        return {Code::Internal, "verify"};
    rnp::VerifyOp op(raw);
    rnp_result_t r = rnp_op_verify_execute(op.get());
    result = Judge(op.get(), opt, rnp::FfiOf(store));
    if (result.empty()) return {Code::BadData, sigs.Name() + ": no signature in it"};
    if (!ReadWhole(r) && r != RNP_ERROR_BAD_FORMAT) return {Code::Io, rnp::Reason(r)};
    return AnyGood(result) ? Status() : Status(Code::NoSignature);
}

Status VerifyInline(KeyStore& store, const VerifyOptions& opt, Source& in, Sink& content,
                    std::vector<SignatureResult>& result, ReadFailure* failure)
{
    ReadFailure ignored = ReadFailure::None;
    ReadFailure& why = failure ? *failure : ignored;
    why = ReadFailure::None;
    std::string_view head;
    if (Status st = in.Peek(kSniffBytes, head); !st) return st;
    if (!LooksLikeOpenPgp(head)) return {Code::BadData, in.Name() + ": not an OpenPGP message"};
    const bool clear = KindOf(head) == InputKind::ClearSigned;
    MessageInput input(in);
    rnp::Output output = rnp::OutputOf(content);
    rnp_op_verify_t raw = nullptr;
    if (rnp_op_verify_create(&raw, rnp::FfiOf(store), input.get(), output.get()) != RNP_SUCCESS)
        return {Code::Internal, "verify"};
    rnp::VerifyOp op(raw);
    rnp_result_t r = rnp_op_verify_execute(op.get());
    const bool sound = input.Sound();
    size_t recipients = 0, symencs = 0;
    rnp_op_verify_get_recipient_count(op.get(), &recipients);
    rnp_op_verify_get_symenc_count(op.get(), &symencs);
    if (recipients > 0 || symencs > 0) return {Code::BadData, in.Name() + ": an encrypted message, not a signed one"};
    if (r == RNP_ERROR_WRITE) return {Code::Io, "writing the content"};
    // Damaged armour is why librnp stopped, when it did: say that.
    if (!sound) {
        why = ReadFailure::Armour;
        return {Code::BadData, in.Name() + ": " + ArmorFaultText(input.Fault())};
    }
    if (!ReadWhole(r) && input.CutShort()) {
        why = ReadFailure::Truncated;
        return {Code::BadData, in.Name() + ": " + kCutShort};
    }
    if (!ReadWhole(r)) {
        // A clear-signed block that librnp could not read to its end is
        // OpenPGP data cut short or damaged, as broken armour is.
        if (clear) why = ReadFailure::Armour;
        return {Code::BadData,
                in.Name() + ": " + (clear ? "clear-signed block cut short or damaged: " : "") + rnp::Reason(r)};
    }
    result = Judge(op.get(), opt, rnp::FfiOf(store));
    if (input.Extra()) OutsideTheMessage(result);
    return AnyGood(result) ? Status() : Status(Code::NoSignature, in.Name());
}

} // namespace vesk::openpgp
