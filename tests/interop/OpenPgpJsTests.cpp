// Interoperability with OpenPGP.js, run by node from a scratch folder under
// the build tree where npm installs it: what vesk writes OpenPGP.js reads and
// verifies, and what OpenPGP.js writes vesk reads and verifies, for keys of
// Curve25519, RSA and NIST P-256 that OpenPGP.js makes, and a key vesk makes.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessRun.h"

using vesk_test::ReadFile;
using vesk_test::RunOptions;
using vesk_test::Describe;
using vesk_test::RunResult;
using vesk_test::TempDir;
using vesk_test::WriteFile;

namespace {

const std::string kVesk = VESK_BIN;
const std::string kScratch = OPENPGPJS_DIR;  // holds node_modules/openpgp and the peer script
const char* const kKinds[] = {"curve25519", "rsa", "p256"};

bool Have(const std::string& command) {
    return vesk_test::Run({"sh", "-c", "command -v " + command + " >/dev/null"}).exitCode == 0;
}

std::string ResultLine(const std::string& err) {
    auto pos = err.rfind("vesk: ");
    return pos == std::string::npos ? "" : err.substr(pos);
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }  // our paths need no escapes

std::string List(const std::vector<std::string>& items) {
    std::string s = "[";
    for (const std::string& i : items) s += (s.size() > 1 ? "," : "") + Quoted(i);
    return s + "]";
}

// One job for the peer script, as a JSON object built field by field.
struct Job {
    std::string json;
    Job(const std::string& id, const std::string& op) { json = "{\"id\":" + Quoted(id) + ",\"op\":" + Quoted(op); }
    Job& S(const std::string& k, const std::string& v) { json += ",\"" + k + "\":" + Quoted(v); return *this; }
    Job& L(const std::string& k, const std::vector<std::string>& v) { json += ",\"" + k + "\":" + List(v); return *this; }
    Job& B(const std::string& k, bool v) { json += ",\"" + k + "\":" + (v ? "true" : "false"); return *this; }
    std::string Done() const { return json + "}"; }
};

class OpenPgpJs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!Have("node") || !Have("npm")) {
            skip_ = "node or npm is not installed: no OpenPGP.js interop";
            return;
        }
        if (ReadFile(kScratch + "/node_modules/openpgp/package.json").empty()) {
            RunResult npm = vesk_test::Run({"npm", "install", "--prefix", kScratch, "--no-audit", "--no-fund",
                                            "--no-save", "--loglevel=error", "--fetch-retries=1",
                                            "--fetch-retry-mintimeout=2000", "--fetch-retry-maxtimeout=5000",
                                            "openpgp@6"});
            if (npm.exitCode != 0) {
                // Say why: a registry out of reach, or a certificate the machine's
                // npm configuration would have vouched for.
                std::string why;
                std::istringstream lines(npm.err);
                for (std::string line; std::getline(lines, line);)
                    if (line.find("reason:") != std::string::npos ||
                        (why.empty() && (line.rfind("npm error", 0) == 0 || line.rfind("npm ERR!", 0) == 0)))
                        why = line;
                skip_ = "npm could not install openpgp (" + (why.empty() ? Describe(npm) : why) +
                        "): no OpenPGP.js interop";
                return;
            }
        }
        dir_ = new TempDir;
        WriteFile(F("js.pass"), "the OpenPGP.js pass phrase");
        WriteFile(F("vesk.pass"), "the vesk pass phrase\n");
        // Per kind: Alice's key stays with OpenPGP.js, Bob's serves vesk.
        std::vector<std::string> jobs;
        for (const char* kind : kKinds) {
            for (const std::string who : {"alice", "bob"}) {
                std::string name = who + "-" + kind;
                jobs.push_back(Job("gen " + name, "genkey")
                                   .S("kind", kind).S("name", name).S("email", name + "@js.example")
                                   .S("passphrase", who == "alice" ? "the OpenPGP.js pass phrase"
                                                                   : "the vesk pass phrase")
                                   .S("pub", F(name + ".pub")).S("sec", F(name + ".sec")).Done());
            }
        }
        auto lines = Peer(jobs);
        for (const auto& [id, line] : lines) ASSERT_EQ(line, "ok") << id;
        ASSERT_EQ(lines.size(), jobs.size());

        RunResult g = Vesk({"genkey", "--name", "Vic Vesk <vic@vesk.example>", "--pubring", F("vic.pub"), "--secring",
                            F("vic.sec"), "--passphrase-file", F("vesk.pass")});
        ASSERT_EQ(g.exitCode, 0) << Describe(g);
        // vesk's keyrings: every public key; Bob's and Vic's secret keys.
        std::string pub, sec;
        for (const char* kind : kKinds) {
            pub += ReadFile(F(std::string("alice-") + kind + ".pub")) + ReadFile(F(std::string("bob-") + kind + ".pub"));
            sec += ReadFile(F(std::string("bob-") + kind + ".sec"));
        }
        WriteFile(F("all.pub"), pub + ReadFile(F("vic.pub")));
        WriteFile(F("vesk.sec"), sec + ReadFile(F("vic.sec")));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
        ASSERT_NE(dir_, nullptr);
    }

    static std::string F(const std::string& name) { return *dir_ / name; }

    static RunResult Vesk(std::vector<std::string> args) {
        args.insert(args.begin(), kVesk);
        RunOptions o;
        o.env["DISPLAY"] = "\x01";
        return vesk_test::Run(args, o);
    }

    // Runs the jobs in one node process; each job's line after its id.
    static std::map<std::string, std::string> Peer(const std::vector<std::string>& jobs) {
        std::string json = "[";
        for (const std::string& j : jobs) json += (json.size() > 1 ? ",\n" : "") + j;
        WriteFile(F("jobs.json"), json + "]");
        RunResult r = vesk_test::Run({"node", kScratch + "/openpgpjs-peer.mjs", F("jobs.json")});
        EXPECT_EQ(r.exitCode, 0) << Describe(r);
        std::map<std::string, std::string> lines;
        std::istringstream in(r.out);
        std::string line;
        while (std::getline(in, line)) {
            auto tab = line.find('\t');
            if (tab != std::string::npos) lines[line.substr(0, tab)] = line.substr(tab + 1);
        }
        return lines;
    }

    static std::string Sample(const std::string& tag) {
        std::string data = "A line for " + tag + " that repeats, so that compression has work to do.\n";
        for (int i = 0; i < 9; ++i) data += data;
        return data + std::string("\0binary\0tail\xff", 13);
    }

    static TempDir* dir_;
    static std::string skip_;
};
TempDir* OpenPgpJs::dir_ = nullptr;
std::string OpenPgpJs::skip_;

TEST_F(OpenPgpJs, ReadsAndVerifiesWhatVeskWrites) {
    struct Case {
        std::string id, kind;
        bool sign, armor, compress;
        std::vector<std::string> to;  // key names; OpenPGP.js opens the message with each
        std::string signer;
    };
    std::vector<Case> cases;
    for (int k = 0; k < 3; ++k) {
        const std::string kind = kKinds[k], other = kKinds[(k + 1) % 3];
        for (int mask = 0; mask < 8; ++mask) {
            const bool sign = mask & 1, armor = mask & 2, compress = mask & 4;
            cases.push_back({kind + (sign ? " signed" : "") + (armor ? " armoured" : " binary") +
                                 (compress ? " compressed" : ""),
                             kind, sign, armor, compress, {"alice-" + kind}, "bob-" + kind});
        }
        cases.push_back({kind + " to two recipients, signed", kind, true, true, false,
                         {"alice-" + kind, "alice-" + other}, "bob-" + kind});
    }
    cases.push_back({"signed by a key vesk made", "curve25519", true, false, true, {"alice-curve25519"}, "vic"});

    std::vector<std::string> jobs;
    std::map<std::string, const Case*> byId;
    for (const Case& c : cases) {
        const std::string in = F(c.id + ".in"), msg = F(c.id + ".pgp");
        WriteFile(in, Sample(c.id));
        std::vector<std::string> args = {"crypt", "--pubring", F("all.pub"), "--in", in, "--out", msg};
        for (const std::string& to : c.to) args.insert(args.end(), {"--to", to + "@js.example"});
        if (c.sign)
            args.insert(args.end(), {"--sign", "--from", c.signer == "vic" ? "vic@vesk.example" : c.signer + "@js.example",
                                     "--secring", F("vesk.sec"), "--passphrase-file", F("vesk.pass")});
        if (c.armor) args.push_back("--armor");
        if (c.compress) args.push_back("--compress");
        RunResult r = Vesk(args);
        ASSERT_EQ(r.exitCode, 0) << c.id << "\n" << Describe(r);
        EXPECT_EQ(ReadFile(msg).rfind("-----BEGIN PGP MESSAGE-----", 0) == 0, c.armor) << c.id;
        const std::string signerPub = c.signer == "vic" ? F("vic.pub") : F(c.signer + ".pub");
        for (const std::string& to : c.to) {
            const std::string id = c.id + " opened by " + to;
            jobs.push_back(Job(id, "decrypt").S("in", msg).S("out", F(id + ".out")).L("keys", {F(to + ".sec")})
                               .S("passphrase", "the OpenPGP.js pass phrase").L("verify", {signerPub}).Done());
            byId[id] = &c;
        }
    }
    auto lines = Peer(jobs);
    EXPECT_EQ(lines.size(), jobs.size());
    for (const auto& [id, c] : byId) {
        SCOPED_TRACE(id);
        EXPECT_EQ(lines[id], std::string("ok\tsignature=") + (c->sign ? "valid" : "none") +
                                 "\tcompressed=" + (c->compress ? "yes" : "no"));
        EXPECT_TRUE(ReadFile(F(id + ".out")) == Sample(c->id)) << "OpenPGP.js's plaintext differs";
    }
}

TEST_F(OpenPgpJs, VeskReadsAndVerifiesWhatItWrites) {
    struct Case {
        std::string id;
        std::vector<std::string> to;  // public key files
        std::string signer;           // secret key file, or none
        bool armor, compress;
    };
    std::vector<Case> cases;
    for (int k = 0; k < 3; ++k) {
        const std::string kind = kKinds[k], other = kKinds[(k + 1) % 3];
        const std::string bob = F("bob-" + kind + ".pub"), alice = F("alice-" + kind + ".sec");
        cases.push_back({kind + " binary", {bob}, "", false, false});
        cases.push_back({kind + " armoured", {bob}, "", true, false});
        cases.push_back({kind + " signed, binary", {bob}, alice, false, false});
        cases.push_back({kind + " signed, armoured, compressed", {bob}, alice, true, true});
        cases.push_back({kind + " compressed", {bob}, "", false, true});
        // vesk's key second: it is found among the others'.
        cases.push_back({kind + " to two recipients, signed", {F("alice-" + other + ".pub"), bob}, alice, true, false});
    }
    cases.push_back({"to a key vesk made, signed", {F("vic.pub")}, F("alice-p256.sec"), true, true});

    std::vector<std::string> jobs;
    for (const Case& c : cases) {
        WriteFile(F(c.id + ".txt"), Sample(c.id));
        Job j(c.id, "encrypt");
        j.S("in", F(c.id + ".txt")).S("out", F(c.id + ".js")).L("to", c.to).B("armor", c.armor).B("compress", c.compress);
        if (!c.signer.empty()) j.L("sign", {c.signer}).S("passphrase", "the OpenPGP.js pass phrase");
        jobs.push_back(j.Done());
    }
    auto lines = Peer(jobs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_EQ(lines[c.id], "ok");
        EXPECT_EQ(ReadFile(F(c.id + ".js")).rfind("-----BEGIN PGP MESSAGE-----", 0) == 0, c.armor);
        RunResult d = Vesk({"decrypt", "--pubring", F("all.pub"), "--secring", F("vesk.sec"), "--passphrase-file",
                            F("vesk.pass"), "--in", F(c.id + ".js"), "--out", F(c.id + ".out")});
        EXPECT_EQ(d.exitCode, 0) << Describe(d);
        EXPECT_EQ(ResultLine(d.err), c.signer.empty() ? "vesk: 0 Ok\n" : "vesk: 1 Good Signature\n");
        EXPECT_TRUE(ReadFile(F(c.id + ".out")) == Sample(c.id)) << "vesk's plaintext differs";
    }
}

// v6 keys of OpenPGP.js, both ways. To v6 keys alone vesk writes version 6
// session keys and SEIPD version 2, otherwise version 3 and SEIPD version 1;
// OpenPGP.js reads both. What OpenPGP.js encrypts to a v6 key vesk reads,
// and the v6 signature inside verifies. vesk does not sign with a v6 key.
TEST_F(OpenPgpJs, V6KeysBothWays) {
    std::vector<std::string> gen;
    for (const std::string who : {"alice", "bob"})
        gen.push_back(Job("gen " + who + "-v6", "genkey").S("kind", "v6").S("name", who + "-v6")
                          .S("email", who + "-v6@js.example")
                          .S("passphrase", who == "alice" ? "the OpenPGP.js pass phrase" : "the vesk pass phrase")
                          .S("pub", F(who + "-v6.pub")).S("sec", F(who + "-v6.sec")).Done());
    for (const auto& [id, line] : Peer(gen)) ASSERT_EQ(line, "ok") << id;
    WriteFile(F("v6.pub"), ReadFile(F("all.pub")) + ReadFile(F("alice-v6.pub")) + ReadFile(F("bob-v6.pub")));
    WriteFile(F("v6.sec"), ReadFile(F("bob-v6.sec")));

    struct Out {
        std::string id;
        std::vector<std::string> to;
        bool armor;
        std::string versions;  // what OpenPGP.js finds in vesk's message
    };
    const Out outs[] = {
        {"to a v6 key", {"alice-v6"}, false, "pkesk=6\tseipd=2"},
        {"to a v6 key, armoured", {"alice-v6"}, true, "pkesk=6\tseipd=2"},
        {"to a v6 key and a v4 one", {"alice-v6", "alice-curve25519"}, false, "pkesk=3,3\tseipd=1"},
    };
    std::vector<std::string> jobs;
    for (const Out& c : outs) {
        WriteFile(F(c.id + ".in"), Sample(c.id));
        std::vector<std::string> args = {"crypt", "--pubring", F("v6.pub"), "--in", F(c.id + ".in"), "--out",
                                         F(c.id + ".pgp")};
        for (const std::string& to : c.to) args.insert(args.end(), {"--to", to + "@js.example"});
        if (c.armor) args.push_back("--armor");
        RunResult r = Vesk(args);
        ASSERT_EQ(r.exitCode, 0) << c.id << "\n" << Describe(r);
        jobs.push_back(Job(c.id, "decrypt").S("in", F(c.id + ".pgp")).S("out", F(c.id + ".out"))
                           .L("keys", {F("alice-v6.sec")}).S("passphrase", "the OpenPGP.js pass phrase")
                           .L("verify", {}).B("versions", true).Done());
    }
    struct In {
        std::string id;
        bool sign;
        std::string result;  // vesk's last line
        int exit;
    };
    const In ins[] = {
        {"from OpenPGP.js to a v6 key", false, "vesk: 0 Ok\n", 0},
        {"from OpenPGP.js to a v6 key, signed by a v6 key", true, "vesk: 1 Good Signature\n", 0},
    };
    for (const In& c : ins) {
        WriteFile(F(c.id + ".txt"), Sample(c.id));
        Job j(c.id, "encrypt");
        j.S("in", F(c.id + ".txt")).S("out", F(c.id + ".js")).L("to", {F("bob-v6.pub")}).B("armor", true).B("compress", false);
        if (c.sign) j.L("sign", {F("alice-v6.sec")}).S("passphrase", "the OpenPGP.js pass phrase");
        jobs.push_back(j.Done());
    }
    // Signing with a v6 key is refused, not done wrong: librnp would leave
    // the salt out of the signature's hash.
    RunResult refused = Vesk({"crypt", "--pubring", F("v6.pub"), "--in", F("to a v6 key.in"), "--out",
                              F("signed.pgp"), "--to", "alice-v6@js.example", "--sign", "--from",
                              "bob-v6@js.example", "--secring", F("v6.sec"), "--passphrase-file", F("vesk.pass")});
    EXPECT_NE(refused.exitCode, 0) << Describe(refused);
    EXPECT_NE(refused.err.find("a v6 key cannot sign here yet"), std::string::npos) << refused.err;
    auto lines = Peer(jobs);
    for (const Out& c : outs) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(lines[c.id], "ok\tsignature=none\tcompressed=no\t" + c.versions);
        EXPECT_TRUE(ReadFile(F(c.id + ".out")) == Sample(c.id)) << "OpenPGP.js's plaintext differs";
    }
    for (const In& c : ins) {
        SCOPED_TRACE(c.id);
        ASSERT_EQ(lines[c.id], "ok");
        RunResult d = Vesk({"decrypt", "--pubring", F("v6.pub"), "--secring", F("v6.sec"), "--passphrase-file",
                            F("vesk.pass"), "--in", F(c.id + ".js"), "--out", F(c.id + ".out")});
        EXPECT_EQ(d.exitCode, c.exit) << Describe(d);
        EXPECT_EQ(ResultLine(d.err), c.result);
        EXPECT_TRUE(ReadFile(F(c.id + ".out")) == Sample(c.id)) << "vesk's plaintext differs";
    }
}

}  // namespace
