// vesk-sop against itself and against the Stateless OpenPGP commands of
// Debian (sqop, pgpainless-cli), in both directions: one implementation
// makes keys, messages and signatures, another reads them. The two peers are
// also run against each other, as the measure of what interop means today.
// A peer that is not installed is skipped, saying so.
#include "ProcessRun.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>

using vesk_test::Describe;
using vesk_test::ReadFile;
using vesk_test::RunOptions;
using vesk_test::RunResult;
using vesk_test::WriteFile;

namespace {

struct Impl {
    std::string name;
    std::string program;
};

const std::vector<Impl>& Impls()
{
    static const std::vector<Impl> impls = {
        {"vesk", VESK_SOP_BIN}, {"sqop", "sqop"}, {"pgpainless", "pgpainless-cli"}};
    return impls;
}

bool Installed(const std::string& program)
{
    if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
    return vesk_test::Run({"sh", "-c", "command -v " + vesk_test::ShellQuote(program)}).exitCode == 0;
}

const Impl& Get(const std::string& name)
{
    for (const Impl& i : Impls())
        if (i.name == name) return i;
    throw std::runtime_error("no implementation " + name);
}

RunResult Sop(const Impl& impl, std::vector<std::string> args, const std::string& input = {})
{
    args.insert(args.begin(), impl.program);
    RunOptions o;
    o.input = input;
    return vesk_test::Run(args, o);
}

// Each implementation's own key (plain and password-protected), its
// certificate and its primary fingerprint, made once for the whole run in a
// folder the tests work in (file names in VERIFICATIONS are relative).
struct Party {
    std::string key, cert, lockedKey, lockedCert, fpr;
};

class World {
public:
    static World& Get()
    {
        static World w;
        return w;
    }
    const std::string& Dir() const { return dir_; }
    // The party of an implementation, made on first use; nullopt (and a
    // reason) when the implementation is not installed or cannot make keys.
    const Party* PartyOf(const Impl& impl, std::string& why)
    {
        auto it = parties_.find(impl.name);
        if (it == parties_.end()) it = parties_.emplace(impl.name, Make(impl)).first;
        why = reasons_[impl.name];
        return it->second ? &*it->second : nullptr;
    }

private:
    World()
    {
        char tmpl[] = "/tmp/vesk-sop-interop-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
        dir_ = tmpl;
        if (chdir(dir_.c_str()) != 0) throw std::runtime_error("chdir failed");
        WriteFile("pw", "correct horse battery staple\n");
    }
    ~World() { vesk_test::Run({"rm", "-rf", dir_}); }

    std::optional<Party> Make(const Impl& impl)
    {
        if (!Installed(impl.program)) {
            reasons_[impl.name] = impl.program + " is not installed (scripts/deps.sh installs it)";
            return std::nullopt;
        }
        Party p;
        p.key = impl.name + ".key";
        p.cert = impl.name + ".cert";
        p.lockedKey = impl.name + "-locked.key";
        p.lockedCert = impl.name + "-locked.cert";
        RunResult k = Sop(impl, {"generate-key", impl.name + " <" + impl.name + "@example.org>"});
        RunResult c = Sop(impl, {"extract-cert"}, k.out);
        RunResult lk = Sop(impl, {"generate-key", "--with-key-password=pw", "Locked <locked@example.org>"});
        RunResult lc = Sop(impl, {"extract-cert"}, lk.out);
        if (k.exitCode || c.exitCode || lk.exitCode || lc.exitCode) {
            reasons_[impl.name] = impl.name + " could not make its keys: " + Describe(k) + Describe(c);
            return std::nullopt;
        }
        WriteFile(p.key, k.out);
        WriteFile(p.cert, c.out);
        WriteFile(p.lockedKey, lk.out);
        WriteFile(p.lockedCert, lc.out);
        // Its fingerprint as our verify reads it from a signature of its own;
        // the consumers' VERIFICATIONS lines are checked against it.
        RunResult sig = Sop(impl, {"sign", p.key}, "x");
        WriteFile(impl.name + ".x.sig", sig.out);
        RunResult v = Sop(Impls().front(), {"verify", impl.name + ".x.sig", p.cert}, "x");
        std::istringstream fields(v.out);
        std::string when, signer;
        fields >> when >> signer >> p.fpr;
        return p;
    }

    std::string dir_;
    std::map<std::string, std::optional<Party>> parties_;
    std::map<std::string, std::string> reasons_;
};

const std::string kText = "Line one\nline two, with a trailing blank \nlast line\n";
// Text whose text signature librnp can make (no line ends in blanks).
const std::string kCleanText = "Line one\nline two\n\nlast line, without a line break";
const std::string kBinary = std::string("\x00\x01\xff\xfe binary\r\n\x80", 14) + std::string(3000, '\x7f');

// One VERIFICATIONS line naming `fpr` as the primary key, with a well-formed
// time, and `mode` when the implementation writes one.
void ExpectVerification(const std::string& lines, const std::string& fpr, const std::string& mode)
{
    static const std::regex line(R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ) ([0-9A-Fa-f]{40,64}) ([0-9A-Fa-f]{40,64})( mode:(binary|text))?( .*)?$)");
    std::istringstream in(lines);
    std::string l;
    int found = 0;
    while (std::getline(in, l)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << "not a VERIFICATIONS line: " << l;
        std::string primary = m[3];
        for (char& c : primary) c = char(toupper(static_cast<unsigned char>(c)));
        if (primary != fpr) continue;
        ++found;
        if (m[5].matched) {
            EXPECT_EQ(m[5], mode) << l;
        }
    }
    EXPECT_EQ(found, 1) << "expected one line for " << fpr << " in:\n" << lines;
}

// A case: `p` makes, `c` reads. Parties of both are there.
struct Ctx {
    const Impl& p;
    const Impl& c;
    const Party& pp;
    const Party& cp;
    const std::string& tag; // a prefix for this case's files
};

using CaseFn = std::function<void(const Ctx&)>;

// What vesk-sop cannot do over librnp 0.16 (text signatures over lines
// ending in blanks) it refuses with 37 and no output: only our side is
// checked there.
bool RefusedByUs(const Ctx& x, const RunResult& r)
{
    if (x.p.name != "vesk") return false;
    EXPECT_EQ(r.exitCode, 37) << Describe(r);
    EXPECT_TRUE(r.out.empty());
    return true;
}

#define RUN_OK(r) ASSERT_EQ((r).exitCode, 0) << Describe(r)

// The maker encrypts `data` to the reader and signs it (`as`: "" or
// "--as=text"); the reader decrypts it and checks the one signature's mode.
void EncryptSignedRoundTrip(const Ctx& x, const std::string& as, const std::string& data, const std::string& mode,
                            bool mayBeRefused = false)
{
    std::vector<std::string> args = {"encrypt", "--sign-with", x.pp.key, x.cp.cert};
    if (!as.empty()) args.insert(args.begin() + 1, as);
    RunResult ct = Sop(x.p, args, data);
    if (mayBeRefused && RefusedByUs(x, ct)) return;
    RUN_OK(ct);
    std::string out = x.tag + "verifications";
    RunResult pt = Sop(x.c, {"decrypt", "--verify-with", x.pp.cert, "--verifications-out", out, x.cp.key}, ct.out);
    RUN_OK(pt);
    EXPECT_EQ(pt.out, data);
    ExpectVerification(ReadFile(out), x.pp.fpr, mode);
}

// The maker signs `data` inline (`as`: "" or "--as=text") into armour; the
// reader verifies it, gets `data` back and the one signature's mode.
void InlineSignRoundTrip(const Ctx& x, const std::string& as, const std::string& data, const std::string& mode,
                         bool mayBeRefused = false)
{
    std::vector<std::string> args = {"inline-sign", x.pp.key};
    if (!as.empty()) args.insert(args.begin() + 1, as);
    RunResult msg = Sop(x.p, args, data);
    if (mayBeRefused && RefusedByUs(x, msg)) return;
    RUN_OK(msg);
    EXPECT_EQ(msg.out.rfind("-----BEGIN PGP MESSAGE-----", 0), 0u);
    std::string out = x.tag + "verifications";
    RunResult v = Sop(x.c, {"inline-verify", "--verifications-out", out, x.pp.cert}, msg.out);
    RUN_OK(v);
    EXPECT_EQ(v.out, data);
    ExpectVerification(ReadFile(out), x.pp.fpr, mode);
}

const std::map<std::string, CaseFn>& Cases()
{
    static const std::map<std::string, CaseFn> cases = {
        {"GenerateKeyExtractCert",
         [](const Ctx& x) {
             // The reader takes the maker's key apart and verifies the maker's signature with it.
             RunResult cert = Sop(x.c, {"extract-cert"}, ReadFile(x.pp.key));
             RUN_OK(cert);
             EXPECT_EQ(cert.out.rfind("-----BEGIN PGP PUBLIC KEY BLOCK-----", 0), 0u) << cert.out;
             WriteFile(x.tag + "cert", cert.out);
             RunResult sig = Sop(x.p, {"sign", x.pp.key}, kText);
             RUN_OK(sig);
             WriteFile(x.tag + "sig", sig.out);
             RunResult v = Sop(x.c, {"verify", x.tag + "sig", x.tag + "cert"}, kText);
             RUN_OK(v);
             ExpectVerification(v.out, x.pp.fpr, "binary");
         }},
        {"EncryptBinary",
         [](const Ctx& x) {
             RunResult ct = Sop(x.p, {"encrypt", "--no-armor", x.cp.cert}, kBinary);
             RUN_OK(ct);
             ASSERT_FALSE(ct.out.empty());
             EXPECT_TRUE(static_cast<unsigned char>(ct.out[0]) & 0x80);
             RunResult pt = Sop(x.c, {"decrypt", x.cp.key}, ct.out);
             RUN_OK(pt);
             EXPECT_EQ(pt.out, kBinary);
         }},
        {"EncryptArmored",
         [](const Ctx& x) {
             RunResult ct = Sop(x.p, {"encrypt", x.cp.cert}, kText);
             RUN_OK(ct);
             EXPECT_EQ(ct.out.rfind("-----BEGIN PGP MESSAGE-----", 0), 0u);
             RunResult pt = Sop(x.c, {"decrypt", x.cp.key}, ct.out);
             RUN_OK(pt);
             EXPECT_EQ(pt.out, kText);
         }},
        {"EncryptAsText",
         [](const Ctx& x) {
             RunResult ct = Sop(x.p, {"encrypt", "--as=text", x.cp.cert}, kText);
             RUN_OK(ct);
             RunResult pt = Sop(x.c, {"decrypt", x.cp.key}, ct.out);
             RUN_OK(pt);
             EXPECT_EQ(pt.out, kText);
         }},
        {"EncryptAsTextSigned", [](const Ctx& x) { EncryptSignedRoundTrip(x, "--as=text", kCleanText, "text"); }},
        // librnp's text signatures leave trailing blanks out: we refuse those.
        {"EncryptAsTextSignedTrailingBlanks",
         [](const Ctx& x) { EncryptSignedRoundTrip(x, "--as=text", kText, "text", true); }},
        {"EncryptSigned", [](const Ctx& x) { EncryptSignedRoundTrip(x, "", kBinary, "binary"); }},
        {"EncryptTwoRecipients",
         [](const Ctx& x) {
             RunResult ct = Sop(x.p, {"encrypt", x.cp.cert, x.pp.cert}, kText);
             RUN_OK(ct);
             RunResult theirs = Sop(x.c, {"decrypt", x.cp.key}, ct.out);
             RUN_OK(theirs);
             EXPECT_EQ(theirs.out, kText);
             RunResult ours = Sop(x.p, {"decrypt", x.pp.key}, ct.out);
             RUN_OK(ours);
             EXPECT_EQ(ours.out, kText);
         }},
        {"EncryptPassword",
         [](const Ctx& x) {
             RunResult ct = Sop(x.p, {"encrypt", "--with-password", "pw"}, kBinary);
             RUN_OK(ct);
             RunResult pt = Sop(x.c, {"decrypt", "--with-password", "pw"}, ct.out);
             RUN_OK(pt);
             EXPECT_EQ(pt.out, kBinary);
         }},
        {"SignBinary",
         [](const Ctx& x) {
             RunResult sig = Sop(x.p, {"sign", x.pp.key}, kBinary);
             RUN_OK(sig);
             EXPECT_EQ(sig.out.rfind("-----BEGIN PGP SIGNATURE-----", 0), 0u);
             WriteFile(x.tag + "sig", sig.out);
             RunResult v = Sop(x.c, {"verify", x.tag + "sig", x.pp.cert}, kBinary);
             RUN_OK(v);
             ExpectVerification(v.out, x.pp.fpr, "binary");
         }},
        {"SignText",
         [](const Ctx& x) {
             // Text signatures hash line ends as CR LF: the same text with
             // CR LF line ends verifies too.
             const std::string text = "first\nsecond\n";
             RunResult sig = Sop(x.p, {"sign", "--as=text", x.pp.key}, text);
             RUN_OK(sig);
             WriteFile(x.tag + "sig", sig.out);
             RunResult v = Sop(x.c, {"verify", x.tag + "sig", x.pp.cert}, text);
             RUN_OK(v);
             ExpectVerification(v.out, x.pp.fpr, "text");
             RunResult crlf = Sop(x.c, {"verify", x.tag + "sig", x.pp.cert}, "first\r\nsecond\r\n");
             RUN_OK(crlf);
         }},
        {"SignTampered",
         [](const Ctx& x) {
             RunResult sig = Sop(x.p, {"sign", x.pp.key}, kBinary);
             RUN_OK(sig);
             WriteFile(x.tag + "sig", sig.out);
             std::string changed = kBinary;
             changed[5] ^= 1;
             RunResult v = Sop(x.c, {"verify", x.tag + "sig", x.pp.cert}, changed);
             EXPECT_EQ(v.exitCode, 3) << Describe(v);
             EXPECT_TRUE(v.out.empty());
         }},
        {"InlineSignBinary", [](const Ctx& x) { InlineSignRoundTrip(x, "", kBinary, "binary"); }},
        {"InlineSignText", [](const Ctx& x) { InlineSignRoundTrip(x, "--as=text", kCleanText, "text"); }},
        // librnp's text signatures leave trailing blanks out: we refuse those.
        {"InlineSignTextTrailingBlanks", [](const Ctx& x) { InlineSignRoundTrip(x, "--as=text", kText, "text", true); }},
        {"InlineSignClearsigned",
         [](const Ctx& x) {
             RunResult msg = Sop(x.p, {"inline-sign", "--as=clearsigned", x.pp.key}, kText);
             RUN_OK(msg);
             EXPECT_EQ(msg.out.rfind("-----BEGIN PGP SIGNED MESSAGE-----", 0), 0u) << msg.out;
             RunResult v = Sop(x.c, {"inline-verify", x.pp.cert}, msg.out);
             if (x.p.name == "pgpainless") {
                 // pgpainless-cli 1.3.16 hashes the trailing blanks of a line,
                 // which a cleartext signature leaves out: sqop refuses its
                 // signature as well. The reader must find no good signature.
                 EXPECT_EQ(v.exitCode, 3) << Describe(v);
                 EXPECT_TRUE(v.out.empty());
                 return;
             }
             RUN_OK(v);
             // The last line break is not signed: sqop and we give it back,
             // pgpainless-cli drops it; trailing blanks are not signed either.
             std::string want = kText, got = v.out;
             auto norm = [](std::string s) {
                 s = std::regex_replace(s, std::regex("[ \t]+\n"), "\n");
                 if (!s.empty() && s.back() == '\n') s.pop_back();
                 return s;
             };
             EXPECT_EQ(norm(got), norm(want)) << got;
         }},
        {"InlineDetach",
         [](const Ctx& x) {
             // The reader takes the signatures out of the maker's signed
             // message (pgpainless-cli compresses its own); they verify, by
             // the maker, over the content.
             RunResult msg = Sop(x.p, {"inline-sign", x.pp.key}, kBinary);
             RUN_OK(msg);
             const std::string sigs = x.tag + "sigs";
             RunResult d = Sop(x.c, {"inline-detach", "--signatures-out", sigs}, msg.out);
             RUN_OK(d);
             EXPECT_EQ(d.out, kBinary);
             RunResult v = Sop(x.p, {"verify", sigs, x.pp.cert}, kBinary);
             RUN_OK(v);
             ExpectVerification(v.out, x.pp.fpr, "binary");
         }},
        {"InlineDetachText",
         [](const Ctx& x) {
             RunResult msg = Sop(x.p, {"inline-sign", "--as=text", x.pp.key}, kCleanText);
             RUN_OK(msg);
             const std::string sigs = x.tag + "sigs";
             RunResult d = Sop(x.c, {"inline-detach", "--signatures-out", sigs}, msg.out);
             RUN_OK(d);
             EXPECT_EQ(d.out, kCleanText);
             for (const Impl* who : {&x.p, &x.c}) {
                 RunResult v = Sop(*who, {"verify", sigs, x.pp.cert}, kCleanText);
                 RUN_OK(v);
                 ExpectVerification(v.out, x.pp.fpr, "text");
             }
         }},
        {"ArmorDearmor",
         [](const Ctx& x) {
             RunResult bin = Sop(x.p, {"dearmor"}, ReadFile(x.cp.cert));
             RUN_OK(bin);
             ASSERT_FALSE(bin.out.empty());
             EXPECT_TRUE(static_cast<unsigned char>(bin.out[0]) & 0x80);
             RunResult arm = Sop(x.c, {"armor"}, bin.out);
             RUN_OK(arm);
             EXPECT_EQ(arm.out.rfind("-----BEGIN PGP PUBLIC KEY BLOCK-----", 0), 0u) << arm.out;
             RunResult back = Sop(x.p, {"dearmor"}, arm.out);
             RUN_OK(back);
             EXPECT_EQ(back.out, bin.out);
         }},
        {"LockedKey",
         [](const Ctx& x) {
             // The reader unlocks the maker's protected key to sign; the maker verifies.
             RunResult sig = Sop(x.c, {"sign", "--with-key-password", "pw", x.pp.lockedKey}, kText);
             RUN_OK(sig);
             WriteFile(x.tag + "sig", sig.out);
             RunResult v = Sop(x.p, {"verify", x.tag + "sig", x.pp.lockedCert}, kText);
             RUN_OK(v);
         }},
    };
    return cases;
}

using Pair = std::pair<std::string, std::string>;

class SopInterop : public ::testing::TestWithParam<std::tuple<Pair, std::string>> {};

TEST_P(SopInterop, Case)
{
    const auto& [pair, name] = GetParam();
    const Impl& p = Get(pair.first);
    const Impl& c = Get(pair.second);
    std::string whyP, whyC;
    const Party* pp = World::Get().PartyOf(p, whyP);
    const Party* cp = World::Get().PartyOf(c, whyC);
    if (!pp) GTEST_SKIP() << whyP;
    if (!cp) GTEST_SKIP() << whyC;
    const std::string tag = p.name + "-" + c.name + "-" + name + ".";
    Cases().at(name)(Ctx{p, c, *pp, *cp, tag});
}

std::vector<std::string> CaseNames()
{
    std::vector<std::string> names;
    for (const auto& [n, fn] : Cases()) names.push_back(n);
    return names;
}

std::string TestName(const ::testing::TestParamInfo<SopInterop::ParamType>& info)
{
    const Pair& pair = std::get<0>(info.param);
    return pair.first + "_to_" + pair.second + "_" + std::get<1>(info.param);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, SopInterop,
    ::testing::Combine(::testing::Values(Pair{"vesk", "vesk"}, Pair{"vesk", "sqop"}, Pair{"sqop", "vesk"},
                                         Pair{"vesk", "pgpainless"}, Pair{"pgpainless", "vesk"},
                                         Pair{"sqop", "pgpainless"}, Pair{"pgpainless", "sqop"}),
                       ::testing::ValuesIn(CaseNames())),
    TestName);

} // namespace
