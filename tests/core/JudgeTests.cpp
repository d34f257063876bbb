// How the core judges a signature, through every way a signature reaches it:
// detached, inline, a signed message read by Decrypt, and the same inside
// a password-encrypted message. Keys and signatures are forged at test time
// (tests/forge) so that each case differs from a good one in one respect.
#include "Forge.h"

#include "openpgp/Io.h"
#include "openpgp/KeyStore.h"
#include "openpgp/Operations.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>

namespace op = vesk::openpgp;
namespace fg = vesk::test::forge;
using Outcome = op::SignatureResult::Outcome;
using Reason = op::SignatureResult::Reason;

namespace {

const std::uint32_t kNow = std::uint32_t(std::time(nullptr));
const std::string kData = "the signed data\n";

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where a signature is read from.
enum class Path { Detached, Inline, SignedRead, Encrypted };
const Path kPaths[] = {Path::Detached, Path::Inline, Path::SignedRead, Path::Encrypted};
const char* Name(Path p)
{
    switch (p) {
    case Path::Detached: return "detached";
    case Path::Inline: return "inline";
    case Path::SignedRead: return "signed, read by decrypt";
    case Path::Encrypted: return "encrypted and signed";
    }
    return "?";
}

struct Verdict {
    op::Code code = op::Code::Ok;
    std::vector<op::SignatureResult> sigs;
    std::string content;
    std::string detail;
};

// Reads `message` (for Detached: `sig` over kData) with `cert` accepted.
Verdict Read(Path path, const std::string& cert, const std::string& sig, const std::string& message,
             const op::VerifyOptions* options = nullptr)
{
    op::KeyStore store;
    op::Source keys = op::Source::FromMemory(cert, "cert");
    std::vector<std::string> fprs;
    EXPECT_TRUE(store.Load(keys, op::Want::Certs, &fprs).ok());
    op::VerifyOptions vo;
    if (options) vo = *options;
    vo.accepted.insert(fprs.begin(), fprs.end());
    Verdict v;
    op::Sink out = op::Sink::ToMemory(v.content);
    op::Status st;
    if (path == Path::Detached) {
        op::Source data = op::Source::FromMemory(kData, "data");
        op::Source sigs = op::Source::FromMemory(sig, "sig");
        st = op::VerifyDetached(store, vo, data, sigs, v.sigs);
    } else if (path == Path::Inline) {
        op::Source in = op::Source::FromMemory(message, "message");
        st = op::VerifyInline(store, vo, in, out, v.sigs);
    } else {
        op::DecryptOptions opt;
        opt.verify = vo;
        opt.signedOnly = true;
        op::Secrets pw;
        pw.Add("pw");
        opt.passwords = &pw;
        const std::string bytes = path == Path::Encrypted ? fg::EncryptWithPassword(message, "pw") : message;
        op::Source in = op::Source::FromMemory(bytes, "message");
        op::DecryptResult r;
        st = op::Decrypt(store, opt, in, out, r);
        v.sigs = r.signatures;
    }
    v.code = st.code;
    v.detail = st.detail;
    return v;
}

// A signature by `signer` at `created` with `hash`, as each path wants it.
struct Signed {
    std::string sig, message;
};
Signed Make(const fg::Key& signer, std::uint32_t created, std::uint8_t hash = fg::kSha256,
            const std::vector<fg::Subpacket>& extra = {})
{
    fg::SigSpec s;
    s.created = created;
    s.hash = hash;
    s.hashed = extra;
    Signed out;
    out.sig = fg::Signature(signer, s, kData);
    out.message = fg::OnePass(signer, fg::kBinary, hash, true) + fg::Literal(kData) + out.sig;
    return out;
}

void Expect(const Verdict& v, Outcome outcome, Reason reason)
{
    ASSERT_EQ(v.sigs.size(), 1u) << "status " << int(v.code);
    EXPECT_EQ(v.sigs[0].outcome, outcome);
    EXPECT_EQ(v.sigs[0].reason, reason) << "reason: " << op::ReasonText(v.sigs[0].reason);
    // A signature that does not count leaves the verification failing.
    if (outcome != Outcome::Good && v.code == op::Code::Ok) {
        EXPECT_FALSE(op::AnyGood(v.sigs));
    }
}

// One forged certificate and the key of it that signs.
struct Case {
    const char* name;
    std::optional<std::uint8_t> primaryFlags;
    bool bySubkey;
    fg::SubkeySpec subkey;
    Outcome outcome;
    Reason reason;
};

TEST(CoreJudge, SigningNeedsTheSignFlagOfTheCurrentBinding)
{
    const std::uint32_t made = kNow - 10000;
    const Case cases[] = {
        {"primary, certify and sign", fg::kCertify | fg::kSign, false, {}, Outcome::Good, Reason::None},
        {"primary, certify only", fg::kCertify, false, {}, Outcome::KeyInvalid, Reason::KeyCannotSign},
        {"primary, no key flags", std::nullopt, false, {}, Outcome::KeyInvalid, Reason::KeyCannotSign},
        {"subkey, sign, back-signed", fg::kCertify, true, {fg::kSign, true}, Outcome::Good, Reason::None},
        {"subkey, encryption only, back-signed",
         fg::kCertify,
         true,
         {fg::kEncryptComms | fg::kEncryptStorage, true},
         Outcome::KeyInvalid,
         Reason::KeyCannotSign},
        {"subkey, sign, no back-signature",
         fg::kCertify,
         true,
         {fg::kSign, false},
         Outcome::KeyInvalid,
         Reason::KeyCannotSign},
        {"subkey, no key flags, back-signed",
         fg::kCertify,
         true,
         {std::nullopt, true},
         Outcome::KeyInvalid,
         Reason::KeyCannotSign},
        {"subkey, no key flags, no back-signature",
         fg::kCertify,
         true,
         {std::nullopt, false},
         Outcome::KeyInvalid,
         Reason::KeyCannotSign},
        // The primary's flags do not reach its subkeys.
        {"subkey, encryption only, primary may sign",
         fg::kCertify | fg::kSign,
         true,
         {fg::kEncryptComms, true},
         Outcome::KeyInvalid,
         Reason::KeyCannotSign},
    };
    for (const Case& c : cases) {
        fg::Cert cert(made, c.primaryFlags);
        const fg::Key* signer = &cert.primary();
        if (c.bySubkey) signer = &cert.subkey(cert.AddSubkey(made + 10, c.subkey));
        const Signed s = Make(*signer, kNow - 100);
        for (Path p : kPaths) {
            SCOPED_TRACE(std::string(c.name) + ", " + Name(p));
            Expect(Read(p, cert.Public(), s.sig, s.message), c.outcome, c.reason);
        }
    }
}

TEST(CoreJudge, RevocationReasonsDecideWhichSignaturesStayGood)
{
    const std::uint32_t made = kNow - 10000, revoked = kNow - 1000;
    struct Rev {
        const char* name;
        bool primary; // the primary revoked, else the signing subkey
        std::optional<std::uint8_t> reason;
        std::uint32_t signedAt;
        Outcome outcome;
        Reason why;
        bool byPrimary = false; // the primary signs, else the subkey
    };
    const Rev cases[] = {
        {"no reason subpacket, signed before", false, std::nullopt, revoked - 500, Outcome::KeyInvalid,
         Reason::KeyRevoked},
        {"no reason given, signed before", false, 0, revoked - 500, Outcome::KeyInvalid, Reason::KeyRevoked},
        {"compromised, signed before", false, 2, revoked - 500, Outcome::KeyInvalid, Reason::KeyRevoked},
        {"superseded, signed before", false, 1, revoked - 500, Outcome::Good, Reason::None},
        {"retired, signed before", false, 3, revoked - 500, Outcome::Good, Reason::None},
        {"superseded, signed after", false, 1, revoked + 500, Outcome::KeyInvalid, Reason::KeyRevoked},
        {"retired, signed after", false, 3, revoked + 500, Outcome::KeyInvalid, Reason::KeyRevoked},
        {"primary, no reason subpacket, by it before", true, std::nullopt, revoked - 500, Outcome::KeyInvalid,
         Reason::KeyRevoked, true},
        {"primary, compromised, by its subkey before", true, 2, revoked - 500, Outcome::KeyInvalid, Reason::KeyRevoked},
        {"primary, retired, by it before", true, 3, revoked - 500, Outcome::Good, Reason::None, true},
        {"primary, superseded, by it after", true, 1, revoked + 500, Outcome::KeyInvalid, Reason::KeyRevoked, true},
        // librnp takes a subkey of a revoked primary for invalid whatever the
        // reason, and checks no signature by it: not good, though retired.
        {"primary, retired, by its subkey before", true, 3, revoked - 500, Outcome::KeyInvalid, Reason::KeyRevoked},
    };
    for (const Rev& c : cases) {
        fg::Cert cert(made, fg::kCertify | fg::kSign);
        std::size_t sub = cert.AddSubkey(made + 10);
        if (c.primary)
            cert.RevokePrimary({c.reason, revoked});
        else
            cert.RevokeSubkey(sub, {c.reason, revoked});
        const Signed s = Make(c.byPrimary ? cert.primary() : cert.subkey(sub), c.signedAt);
        for (Path p : kPaths) {
            SCOPED_TRACE(std::string(c.name) + ", " + Name(p));
            Expect(Read(p, cert.Public(), s.sig, s.message), c.outcome, c.why);
        }
    }
}

TEST(CoreJudge, RefusalsSayWhy)
{
    const std::uint32_t made = kNow - 10000;
    fg::Cert cert(made, fg::kCertify);
    const fg::Key& sub = cert.subkey(cert.AddSubkey(made + 10));
    // A subkey that expired 1000 s after it was made.
    fg::SubkeySpec expiring;
    expiring.expires = 1000;
    const fg::Key& old = cert.subkey(cert.AddSubkey(made + 10, expiring));
    fg::Cert stranger(made);

    struct Refusal {
        const char* name;
        Signed s;
        Outcome outcome;
        Reason why;
    };
    Signed tampered = Make(sub, kNow - 100);
    tampered.message = fg::OnePass(sub, fg::kBinary, fg::kSha256, true) + fg::Literal("other data\n") + tampered.sig;
    tampered.sig = Make(sub, kNow - 100, fg::kSha256).sig;
    tampered.sig[tampered.sig.size() - 5] ^= 1; // the signature's own octets
    const Refusal cases[] = {
        {"good", Make(sub, kNow - 100), Outcome::Good, Reason::None},
        {"SHA-1", Make(sub, kNow - 100, fg::kSha1), Outcome::KeyInvalid, Reason::WeakHash},
        {"MD5", Make(sub, kNow - 100, fg::kMd5), Outcome::KeyInvalid, Reason::WeakHash},
        {"by an expired subkey, after its expiry", Make(old, made + 5000), Outcome::KeyInvalid, Reason::KeyExpired},
        {"made before the key", Make(sub, made - 5000), Outcome::KeyInvalid, Reason::BeforeKey},
        {"made in the future", Make(sub, kNow + 86400), Outcome::KeyInvalid, Reason::Future},
        {"past its own expiry", Make(sub, kNow - 1000, fg::kSha256, {fg::SignatureExpiration(10)}), Outcome::KeyInvalid,
         Reason::Expired},
        {"altered", tampered, Outcome::Bad, Reason::Mismatch},
        {"by a key not in the store", Make(stranger.primary(), kNow - 100), Outcome::UnknownKey, Reason::NoKey},
    };
    for (const Refusal& c : cases) {
        for (Path p : kPaths) {
            SCOPED_TRACE(std::string(c.name) + ", " + Name(p));
            Expect(Read(p, cert.Public(), c.s.sig, c.s.message), c.outcome, c.why);
        }
    }
    // Outside the caller's window, by an expired subkey before its expiry (good).
    op::VerifyOptions window;
    window.notAfter = kNow - 200;
    SCOPED_TRACE("window");
    Expect(Read(Path::Inline, cert.Public(), "", Make(sub, kNow - 100).message, &window), Outcome::OutOfWindow,
           Reason::Window);
    Expect(Read(Path::Inline, cert.Public(), "", Make(old, made + 500).message), Outcome::Good, Reason::None);
}

} // namespace

namespace {

// Decrypts `inner`, encrypted with a password, with the octet `back` from
// its end changed.
op::Code DecryptAltered(const std::string& inner, std::size_t back)
{
    std::string sealed = fg::EncryptWithPassword(inner, "pw");
    sealed[sealed.size() - back] ^= 1;
    op::KeyStore store;
    op::DecryptOptions opt;
    op::Secrets pw;
    pw.Add("pw");
    opt.passwords = &pw;
    op::Source in = op::Source::FromMemory(sealed, "message");
    std::string out;
    op::Sink sink = op::Sink::ToMemory(out);
    op::DecryptResult r;
    return op::Decrypt(store, opt, in, sink, r).code;
}

// A message holding data outside its one signed message: every signature
// of it is bad, however it is read; text after an armour's end that starts
// no other block (a list's footer) is not such data.
TEST(CoreStructure, DataOutsideTheSignedMessageMakesItBad)
{
    fg::Cert cert(kNow - 10000, fg::kCertify | fg::kSign);
    const fg::Key& k = cert.primary();
    const std::string a = fg::SignedMessage(k, "A\n", kNow - 10);
    const std::string b = fg::SignedMessage(k, "B\n", kNow - 10);
    std::string altered = fg::ClearSigned(k, "B", kNow - 10);
    altered[altered.find("\n\nB") + 2] = 'C';
    struct Shape {
        const char* name;
        std::string message;
        bool bad;
        bool packets = false; // bare packets, to be read inside encrypted data too
    };
    const Shape cases[] = {
        {"one signed message", a, false, true},
        {"literal data after it", a + fg::Literal("B\n"), true, true},
        {"two signed messages", a + b, true, true},
        // More than librnp reads ahead, so the signatures are read before the end of the data.
        {"much literal data after it", a + fg::Literal(std::string(200000, 'B')), true, true},
        {"a v6-signed message after it",
         a + fg::V6OnePass(std::string(32, 'x'), true) + fg::Literal("B\n") +
             fg::V6Signature(std::string(32, 'x'), kNow),
         true, true},
        {"armoured, literal data after it inside", fg::Armor(a + fg::Literal("B\n")), true},
        {"two armour blocks", fg::Armor(a) + fg::Armor(b), true},
        {"armoured, a footer after it", fg::Armor(a) + "\n-- \nlist footer\n", false},
        {"clear-signed, an altered block after it", fg::ClearSigned(k, "A", kNow - 10) + altered, true},
        {"clear-signed, a footer after it", fg::ClearSigned(k, "A", kNow - 10) + "\n-- \nfooter\n", false},
    };
    for (const Shape& c : cases) {
        for (Path p : {Path::Inline, Path::SignedRead, Path::Encrypted}) {
            if (p == Path::Encrypted && !c.packets) continue;
            SCOPED_TRACE(std::string(c.name) + ", " + Name(p));
            const Verdict v = Read(p, cert.Public(), "", c.message);
            ASSERT_FALSE(v.sigs.empty()) << v.detail;
            for (const op::SignatureResult& s : v.sigs) {
                EXPECT_EQ(s.outcome, c.bad ? Outcome::Bad : Outcome::Good);
                EXPECT_EQ(s.reason, c.bad ? Reason::Structure : Reason::None);
            }
            EXPECT_EQ(v.content.substr(0, 1), "A");
        }
    }
    // What follows is read to its end, so encrypted data is still held to its
    // integrity check: a changed octet in it is no bad structure but damage.
    SCOPED_TRACE("altered inside the data after it");
    EXPECT_EQ(DecryptAltered(cases[3].message, 100000), op::Code::CannotDecrypt);
}

// A forged version 6 signature (random octets, by a key nobody has) never
// counts, and the message around it is read: its plaintext comes out, and a
// good version 4 signature beside it still counts. Detached, it is hashed
// with its own salt and its key is unknown; inline, its one-pass packet's
// salt is not its own, so nothing hashed it: it is listed as not checked.
TEST(CoreV6, ForgedVersion6SignaturesNeverCountAndTheMessageIsRead)
{
    fg::Cert cert(kNow - 10000, fg::kCertify | fg::kSign);
    const std::string v6Issuer(32, '\x5a');
    const std::string v6Sig = fg::V6Signature(v6Issuer, kNow - 10);
    const Signed v4 = Make(cert.primary(), kNow - 10);
    struct Shape {
        const char* name;
        std::string sig, message;
        std::vector<Outcome> outcomes; // in the order librnp lists them
    };
    const Shape cases[] = {
        {"v6 alone", v6Sig, fg::V6OnePass(v6Issuer, true) + fg::Literal(kData) + v6Sig, {Outcome::Unsupported}},
        {"v4 and v6",
         v4.sig + v6Sig,
         fg::V6OnePass(v6Issuer, false) + fg::OnePass(cert.primary(), fg::kBinary, fg::kSha256, true) +
             fg::Literal(kData) + v4.sig + v6Sig,
         {Outcome::Good, Outcome::Unsupported}},
    };
    for (const Shape& c : cases) {
        for (Path p : kPaths) {
            SCOPED_TRACE(std::string(c.name) + ", " + Name(p));
            const Verdict v = Read(p, cert.Public(), c.sig, c.message);
            ASSERT_EQ(v.sigs.size(), c.outcomes.size()) << "status " << int(v.code) << ": " << v.detail;
            for (size_t i = 0; i < v.sigs.size(); ++i) {
                const bool v6 = c.outcomes[i] != Outcome::Good;
                EXPECT_EQ(v.sigs[i].outcome,
                          v6 ? (p == Path::Detached ? Outcome::UnknownKey : Outcome::Unsupported) : Outcome::Good);
                EXPECT_EQ(v.sigs[i].reason,
                          v6 ? (p == Path::Detached ? Reason::NoKey : Reason::V6Signature) : Reason::None);
            }
            const bool good = c.outcomes.front() == Outcome::Good;
            if (p == Path::Detached || p == Path::Inline) {
                EXPECT_EQ(v.code, good ? op::Code::Ok : op::Code::NoSignature);
            } else {
                EXPECT_EQ(v.code, op::Code::Ok);
            }
            if (p != Path::Detached) {
                EXPECT_EQ(v.content, kData);
            }
        }
    }
    // Still held to the integrity check.
    EXPECT_EQ(DecryptAltered(cases[0].message, 30), op::Code::CannotDecrypt);
}

// RFC 9580's inline-signed sample (A.7) verifies against its v6 key (A.3),
// read alone or by decrypt; a changed octet of its text makes it bad, and
// without the key its signer is unknown. Its clear-signed sample (A.6) gives
// the salt only after the text: listed as not checked, the text still out.
TEST(CoreV6, SignaturesOfTheRfcSamplesAreChecked)
{
    const std::string dir = RFC9580_DIR;
    const std::string v6Cert = Slurp(dir + "/A.3.transferable-pubkey-v6.asc");
    const std::string inlineSigned = Slurp(dir + "/A.7.-sample-inline-signed-message.asc");
    const std::string clearSigned = Slurp(dir + "/A.6.-sample-cleartext-signed-message.asc");
    ASSERT_FALSE(v6Cert.empty() || inlineSigned.empty() || clearSigned.empty());
    std::string altered = inlineSigned;
    const size_t at = altered.find("Z3JvY2VyeS"); // "grocery"
    ASSERT_NE(at, std::string::npos);
    altered[at + 2] = 'n';
    const std::string other = fg::Cert(kNow - 10000).Public();
    struct Case {
        const char* name;
        std::string cert, message;
        Outcome outcome;
        Reason reason;
    };
    const Case cases[] = {
        {"inline", v6Cert, inlineSigned, Outcome::Good, Reason::None},
        {"inline, a changed octet", v6Cert, altered, Outcome::Bad, Reason::Mismatch},
        {"inline, without its key", other, inlineSigned, Outcome::UnknownKey, Reason::NoKey},
        {"clear-signed", v6Cert, clearSigned, Outcome::Unsupported, Reason::V6Signature},
    };
    for (const Case& c : cases) {
        for (Path p : {Path::Inline, Path::SignedRead}) {
            SCOPED_TRACE(std::string(c.name) + ", " + Name(p));
            const Verdict v = Read(p, c.cert, "", c.message);
            Expect(v, c.outcome, c.reason);
            EXPECT_EQ(v.content.substr(0, 12), "What we need") << v.detail;
        }
    }
}

// RFC 9580's own samples: a version 6 public-key session key to a v6 key
// with SEIPD version 2 (OCB) decrypts, and nothing opens it without the key;
// what librnp does not read (version 6 password session keys, with EAX or
// OCB; a password with Argon2) is named as such, not taken for data of no
// OpenPGP.
TEST(CoreV6, NewerEncryptionOfTheRfcSamples)
{
    const std::string dir = RFC9580_DIR;
    struct Sample {
        const char* name;
        bool key;             // the v6 secret key of the samples is loaded
        const char* password; // offered
        op::Code code;
        const char* detail; // in the status, when it fails
    };
    const Sample samples[] = {
        {"A.8.5-v6pkesk-v2seipd", true, nullptr, op::Code::Ok, ""},
        {"A.8.5-v6pkesk-v2seipd", false, nullptr, op::Code::CannotDecrypt, ""},
        {"A.9.5.v6_skesk_eax.asc", false, "password", op::Code::Unsupported, "version 6 password"},
        {"A.10.5.v6_skesk_ocb.asc", false, "password", op::Code::Unsupported, "version 6 password"},
        {"A.12.1.v4-skesk-argon2-aes128.asc", false, "password", op::Code::Unsupported, "Argon2"},
    };
    for (const Sample& c : samples) {
        SCOPED_TRACE(std::string(c.name) + (c.key ? ", with the key" : "") + (c.password ? ", " : "") +
                     (c.password ? c.password : ""));
        op::KeyStore store;
        if (c.key) {
            op::Source keys;
            ASSERT_TRUE(op::Source::FromFile(dir + "/A.4.transferable-seckey-v6.asc", keys).ok());
            ASSERT_TRUE(store.Load(keys, op::Want::Keys).ok());
        }
        op::Source in;
        ASSERT_TRUE(op::Source::FromFile(dir + "/" + c.name, in).ok());
        op::DecryptOptions opt;
        op::Secrets pw;
        if (c.password) pw.Add(c.password);
        opt.passwords = &pw;
        std::string out;
        op::Sink sink = op::Sink::ToMemory(out);
        op::DecryptResult r;
        op::Status st = op::Decrypt(store, opt, in, sink, r);
        EXPECT_EQ(st.code, c.code) << st.detail;
        EXPECT_EQ(out, c.code == op::Code::Ok ? "Hello, world!" : "");
        EXPECT_NE(st.detail.find(c.detail), std::string::npos) << st.detail;
    }
    // Version 4 session keys and SEIPD version 1 still decrypt.
    fg::Cert cert(kNow - 10000);
    op::KeyStore store;
    op::DecryptOptions opt;
    op::Secrets pw;
    pw.Add("pw");
    opt.passwords = &pw;
    op::Source in = op::Source::FromMemory(fg::EncryptWithPassword(fg::Literal("hello\n"), "pw"), "message");
    std::string out;
    op::Sink sink = op::Sink::ToMemory(out);
    op::DecryptResult r;
    EXPECT_TRUE(op::Decrypt(store, opt, in, sink, r).ok());
    EXPECT_EQ(out, "hello\n");
}

} // namespace
