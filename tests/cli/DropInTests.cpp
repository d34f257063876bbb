// vesk standing in for gpg: its listings beside gpg's own on the same keys,
// git and pass driving it as their gpg, status lines and exit statuses
// beside gpg's, and a user ID that tries to forge a status line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "GpgHome.h"
#include "ProcessRun.h"

using vesk_test::Describe;
using vesk_test::GpgHome;
using vesk_test::ReadFile;
using vesk_test::Run;
using vesk_test::RunOptions;
using vesk_test::RunResult;
using vesk_test::TempDir;
using vesk_test::WriteFile;

namespace {

const std::string kVesk = VESK_BIN;

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> r;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) r.push_back(line);
    return r;
}

// gpg as it is run by a driver (no --trust-model), in `home`.
RunResult Gpg(const std::string& home, std::vector<std::string> args, RunOptions o = {})
{
    args.insert(args.begin(), {"gpg", "--homedir", home, "--batch", "--no-tty"});
    o.env["GNUPGHOME"] = home;
    o.env["DISPLAY"] = "\x01";
    return Run(args, o);
}

RunResult Vesk(const std::string& home, std::vector<std::string> args, RunOptions o = {})
{
    args.insert(args.begin(), kVesk);
    return vesk_test::RunAt(home, std::move(args), std::move(o));
}

// Keys made by gpg, held by gpg and by vesk alike: Ann's own (secret held)
// with an encryption and a signing subkey and a user ID gpg must escape,
// Rob's own RSA key, and Pat's public key only (made in another home).
class SameKeys : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gpg_ = new GpgHome;
        other_ = new GpgHome;
        home_ = gpg_->File("vesk-home");
        auto gen = [](const GpgHome& g, std::vector<std::string> args) {
            args.insert(args.begin(), {"--passphrase", "", "--pinentry-mode", "loopback"});
            RunResult r = Gpg(g.home(), args);
            if (r.exitCode != 0) throw std::runtime_error(Describe(r));
        };
        gen(*gpg_, {"--quick-gen-key", "Ann: Colon \\ back\ttab <ann@x.example>", "ed25519", "cert", "2y"});
        ann_ = gpg_->Fingerprint("ann@x.example");
        gen(*gpg_, {"--quick-add-key", ann_, "cv25519", "encr", "2y"});
        gen(*gpg_, {"--quick-add-key", ann_, "ed25519", "sign", "1y"});
        gen(*gpg_, {"--quick-gen-key", "Rob <rob@x.example>", "rsa2048", "default", "never"});
        gen(*other_, {"--quick-gen-key", "Pat <pat@x.example>", "future-default", "default", "1y"});
        RunResult pat = Gpg(other_->home(), {"--armor", "--export", "pat@x.example"});
        WriteFile(gpg_->File("pat.asc"), pat.out);
        Gpg(gpg_->home(), {"--import", gpg_->File("pat.asc")});
        WriteFile(gpg_->File("all.pub"), Gpg(gpg_->home(), {"--armor", "--export"}).out);
        WriteFile(gpg_->File("own.sec"), Gpg(gpg_->home(), {"--armor", "--pinentry-mode", "loopback", "--passphrase",
                                                            "", "--export-secret-keys", ann_, "rob@x.example"})
                                             .out);
        for (const char* f : {"all.pub", "own.sec"}) {
            RunResult r = Vesk(home_, {"import", gpg_->File(f)});
            if (r.exitCode != 0) throw std::runtime_error(Describe(r));
        }
    }
    static void TearDownTestSuite()
    {
        delete gpg_;
        delete other_;
    }

    static GpgHome* gpg_;
    static GpgHome* other_;
    static std::string home_, ann_;
};
GpgHome* SameKeys::gpg_ = nullptr;
GpgHome* SameKeys::other_ = nullptr;
std::string SameKeys::home_, SameKeys::ann_;

// Line by line as gpg prints it; only what stands for gpg's own trust
// database (the dates of the "tru" record) and the keyring's name in the
// heading may differ.
TEST_F(SameKeys, ListingsAreGpgsLineForLine)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--with-colons", "--list-keys"},
        {"--with-colons", "-K"},
        {"--with-colons", "--fingerprint", "pat@x.example"},
        {"-k"},
        {"-K", "--keyid-format", "long"},
        {"--list-keys", "--keyid-format=0xlong", "--with-fingerprint", "ann@x.example"},
        {"--fingerprint", "--keyid-format", "short"},
        {"--keyid-format", "none", "-k", "Rob"},
    };
    auto normal = [](std::vector<std::string> lines) {
        for (size_t i = 0; i < lines.size(); ++i) {
            std::string& l = lines[i];
            if (l.rfind("tru:", 0) == 0)
                l = std::regex_replace(l, std::regex("^tru:[^:]*:([^:]*):[0-9]*:[0-9]*:"), "tru:S:$1:D:D:");
            // The heading: a keyring's name underlined.
            if (i + 1 < lines.size() && !lines[i + 1].empty() &&
                lines[i + 1].find_first_not_of('-') == std::string::npos && lines[i + 1].size() == l.size()) {
                l = "RING";
                lines[i + 1] = "----";
            }
        }
        return lines;
    };
    for (const auto& args : cases) {
        std::string what;
        for (const auto& a : args) what += a + " ";
        RunResult theirs = Gpg(gpg_->home(), args);
        RunResult ours = Vesk(home_, args);
        ASSERT_EQ(theirs.exitCode, 0) << what << Describe(theirs);
        EXPECT_EQ(ours.exitCode, 0) << what << Describe(ours);
        const std::vector<std::string> a = normal(Lines(ours.out)), b = normal(Lines(theirs.out));
        for (size_t i = 0; i < std::max(a.size(), b.size()); ++i)
            EXPECT_EQ(i < a.size() ? a[i] : "(none)", i < b.size() ? b[i] : "(none)") << what << "line " << i + 1;
    }
}

// pass finds the keys to encrypt to in the "sub" records; its own
// expression finds the same subkeys in vesk's listing as in gpg's.
TEST_F(SameKeys, PassFindsTheEncryptionSubkeysAsInGpgs)
{
    const std::string passSed =
        "s/^sub:[^idr:]*:[^:]*:[^:]*:\\([^:]*\\):[^:]*:[^:]*:[^:]*:[^:]*:[^:]*:[^:]*:[a-zA-Z]*e[a-zA-Z]*:.*/\\1/p";
    auto found = [&](const RunResult& listing) {
        RunOptions o;
        o.input = listing.out;
        return vesk_test::Run({"sed", "-n", passSed}, o).out;
    };
    const std::vector<std::string> ids = {"ann@x.example", "pat@x.example", "rob@x.example"};
    std::vector<std::string> args = {"--list-keys", "--with-colons"};
    args.insert(args.end(), ids.begin(), ids.end());
    const std::string ours = found(Vesk(home_, args)), theirs = found(Gpg(gpg_->home(), args));
    EXPECT_EQ(Lines(ours).size(), 2u) << ours; // Ann's and Pat's; Rob's key has no encryption subkey
    EXPECT_EQ(ours, theirs);
}

// The keywords of the status lines the drivers read, for comparing runs.
std::set<std::string> Keywords(const std::string& status)
{
    static const std::set<std::string> read = {
        "NEWSIG",           "GOODSIG",        "BADSIG",           "ERRSIG",          "NO_PUBKEY",
        "EXPSIG",           "EXPKEYSIG",      "REVKEYSIG",        "VALIDSIG",        "TRUST_ULTIMATE",
        "TRUST_UNDEFINED",  "ENC_TO",         "BEGIN_DECRYPTION", "DECRYPTION_OKAY", "DECRYPTION_FAILED",
        "GOODMDC",          "NO_SECKEY",      "END_DECRYPTION",   "BEGIN_SIGNING",   "SIG_CREATED",
        "BEGIN_ENCRYPTION", "END_ENCRYPTION", "INV_RECP",         "NO_RECP",         "PLAINTEXT",
        "FAILURE"};
    std::set<std::string> r;
    for (const std::string& l : Lines(status)) {
        if (l.rfind("[GNUPG:] ", 0) != 0) continue;
        const std::string word = l.substr(9, l.find(' ', 9) - 9);
        if (read.count(word)) r.insert(word);
    }
    return r;
}

// The same inputs give the same status lines and exit status from both.
TEST_F(SameKeys, StatusLinesAndExitStatusesAreGpgs)
{
    WriteFile(gpg_->File("m.txt"), "a message\n");
    WriteFile(gpg_->File("changed.txt"), "a massage\n");
    RunResult sig =
        Gpg(gpg_->home(), {"--armor", "-u", ann_, "--detach-sign", "-o", gpg_->File("m.sig"), gpg_->File("m.txt")});
    ASSERT_EQ(sig.exitCode, 0) << Describe(sig);
    Gpg(other_->home(),
        {"--armor", "-u", "pat@x.example", "--detach-sign", "-o", gpg_->File("pat.sig"), gpg_->File("m.txt")});
    Gpg(gpg_->home(), {"--armor", "--trust-model", "always", "-r", "pat@x.example", "-r", ann_, "-e", "-o",
                       gpg_->File("both.asc"), gpg_->File("m.txt")});
    Gpg(gpg_->home(), {"--armor", "--trust-model", "always", "-r", "pat@x.example", "-e", "-o",
                       gpg_->File("pat.asc.gpg"), gpg_->File("m.txt")});
    struct Case {
        std::vector<std::string> args;
        int exit;
    };
    const std::vector<Case> cases = {
        {{"--verify", gpg_->File("m.sig"), gpg_->File("m.txt")}, 0},
        {{"--verify", gpg_->File("m.sig"), gpg_->File("changed.txt")}, 1},
        {{"--verify", gpg_->File("pat.sig"), gpg_->File("m.txt")}, 0}, // Pat's key is held, not Pat's secret
        {{"-d", gpg_->File("both.asc")}, 0},
        {{"-d", gpg_->File("pat.asc.gpg")}, 2},
        {{"-e", "-o", gpg_->File("nobody.gpg"), gpg_->File("m.txt")}, 2}, // no recipient at all
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--status-fd", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string what;
        for (const auto& a : c.args) what += a + " ";
        RunResult theirs = Gpg(gpg_->home(), args), ours = Vesk(home_, args);
        EXPECT_EQ(theirs.exitCode, c.exit) << what << Describe(theirs);
        EXPECT_EQ(ours.exitCode, theirs.exitCode) << what << Describe(ours);
        EXPECT_EQ(Keywords(ours.out), Keywords(theirs.out)) << what << "\nours:\n"
                                                            << ours.out << "theirs:\n"
                                                            << theirs.out;
    }
    // A signature by a key neither holds.
    GpgHome stranger;
    RunResult ours =
        Vesk(stranger.File("empty"), {"--status-fd", "1", "--verify", gpg_->File("m.sig"), gpg_->File("m.txt")});
    RunResult theirs = Gpg(stranger.home(), {"--status-fd", "1", "--verify", gpg_->File("m.sig"), gpg_->File("m.txt")});
    EXPECT_EQ(theirs.exitCode, 2) << Describe(theirs);
    EXPECT_EQ(ours.exitCode, 2) << Describe(ours);
    EXPECT_EQ(Keywords(ours.out), Keywords(theirs.out)) << ours.out << theirs.out;
}

// Importing into empty keyrings, step by step, names each key and counts
// what it added as gpg does: a new key, the same again, an update with a
// new subkey and a certification, then its secret key twice. Status lines
// are compared whole, in any order; on standard error the key and total
// lines (gpg's other lines are about its trust database).
TEST(GpgImport, NamesEachKeyAndCountsWhatChangedAsGpgDoes)
{
    GpgHome source, theirs;
    const std::string ours = source.File("vesk-home");
    auto gpg = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--passphrase", "", "--pinentry-mode", "loopback"});
        RunResult r = Gpg(source.home(), args);
        if (r.exitCode != 0) throw std::runtime_error(Describe(r));
        return r.out;
    };
    gpg({"--quick-gen-key", "Kai <kai@x.example>", "ed25519", "default", "never"});
    gpg({"--quick-gen-key", "Lee <lee@x.example>", "ed25519", "default", "never"});
    const std::string kai = source.Fingerprint("kai@x.example");
    WriteFile(source.File("kai1.pub"), gpg({"--armor", "--export", kai}));
    WriteFile(source.File("kai.sec"), gpg({"--armor", "--export-secret-keys", kai}));
    WriteFile(source.File("lee.pub"), gpg({"--armor", "--export", "lee@x.example"}));
    gpg({"--quick-add-key", kai, "cv25519", "encr", "never"});
    gpg({"-u", "lee@x.example", "--quick-sign-key", kai});
    WriteFile(source.File("kai2.pub"), gpg({"--armor", "--export", kai}));

    auto keep = [](const std::string& err) {
        static const std::regex line("^gpg: (key [0-9A-F]{16}: .*|[ A-Za-z/]+: [0-9]+)$");
        std::vector<std::string> r;
        for (const std::string& l : Lines(err))
            if (std::regex_match(l, line))
                // gpg 2.2 says "imported" of a secret key it held already (its totals say unchanged).
                r.push_back(std::regex_replace(l, std::regex("secret key unchanged$"), "secret key imported"));
        return r;
    };
    // KEY_CONSIDERED once per key: gpg repeats it each time it looks a key up (a certifier's too).
    auto status = [](const std::string& out) {
        std::multiset<std::string> r;
        for (const std::string& l : Lines(out))
            if (l.rfind("[GNUPG:] ", 0) == 0 && !(l.rfind("[GNUPG:] KEY_CONSIDERED", 0) == 0 && r.count(l)))
                r.insert(l);
        return r;
    };
    const std::vector<std::vector<std::string>> steps = {
        {"kai1.pub"}, {"kai1.pub"}, {"lee.pub", "kai2.pub"}, {"kai.sec"}, {"kai.sec"},
    };
    for (const auto& files : steps) {
        std::vector<std::string> args = {"--status-fd", "1", "--import"};
        for (const std::string& f : files) args.push_back(source.File(f));
        SCOPED_TRACE(files.back());
        RunResult a = Gpg(theirs.home(), args), b = Vesk(ours, args);
        ASSERT_EQ(a.exitCode, 0) << Describe(a);
        EXPECT_EQ(b.exitCode, 0) << Describe(b);
        EXPECT_EQ(status(b.out), status(a.out)) << "ours:\n" << b.out << "theirs:\n" << a.out;
        EXPECT_EQ(keep(b.err), keep(a.err)) << "ours:\n" << b.err << "theirs:\n" << a.err;
    }
    // The vesk form keeps its own line.
    RunResult again = Vesk(ours, {"import", source.File("kai2.pub")});
    EXPECT_EQ(again.exitCode, 0) << Describe(again);
    EXPECT_EQ(again.err, "vesk: 0 new, 0 changed, 1 unchanged, 0 skipped\n");
}

// Drivers run "gpg": a folder first on PATH where gpg and gpg2 are vesk.
class AsGpg : public ::testing::Test {
protected:
    void SetUp() override
    {
        mkdir((dir_ / "bin").c_str(), 0700);
        for (const char* name : {"gpg", "gpg2"}) ASSERT_EQ(symlink(kVesk.c_str(), (dir_ / "bin/" + name).c_str()), 0);
        env_ = {{"PATH", dir_ / "bin" + ":/usr/bin:/bin"},
                {"VESK_HOME", dir_ / "vesk"},
                {"HOME", dir_.path()},
                {"GNUPGHOME", "\x01"},
                {"DISPLAY", "\x01"},
                {"GIT_CONFIG_NOSYSTEM", "1"},
                {"PASSWORD_STORE_DIR", dir_ / "store"},
                {"LC_ALL", "C"}};
    }
    RunResult In(const std::vector<std::string>& argv, const std::string& input = "")
    {
        RunOptions o;
        o.env = env_;
        o.input = input;
        return vesk_test::Run(argv, o);
    }
    std::string MakeKey(const std::string& uid)
    {
        RunResult g = In({kVesk, "genkey", "--no-protection", "--name", uid});
        if (g.exitCode != 0) throw std::runtime_error(Describe(g));
        return g.out.substr(0, 40);
    }
    TempDir dir_;
    std::map<std::string, std::string> env_;
};

TEST_F(AsGpg, GitSignsAndVerifiesCommitsAndTagsAndRefusesAChangedCommit)
{
    MakeKey("Committer <c@x.example>");
    const std::string repo = dir_ / "repo";
    ASSERT_EQ(In({"git", "init", "-q", repo}).exitCode, 0);
    for (std::vector<std::string> set : {std::vector<std::string>{"user.name", "Committer"},
                                         {"user.email", "c@x.example"},
                                         {"user.signingkey", "c@x.example"},
                                         {"gpg.program", kVesk}})
        ASSERT_EQ(In({"git", "-C", repo, "config", set[0], set[1]}).exitCode, 0);
    WriteFile(repo + "/f", "content\n");
    In({"git", "-C", repo, "add", "f"});
    RunResult commit = In({"git", "-C", repo, "commit", "-q", "-S", "-m", "signed"});
    ASSERT_EQ(commit.exitCode, 0) << Describe(commit);
    RunResult tag = In({"git", "-C", repo, "tag", "-s", "-m", "a tag", "v1"});
    ASSERT_EQ(tag.exitCode, 0) << Describe(tag);
    RunResult vc = In({"git", "-C", repo, "verify-commit", "HEAD"});
    EXPECT_EQ(vc.exitCode, 0) << Describe(vc);
    EXPECT_NE(vc.err.find("Good signature from \"Committer <c@x.example>\""), std::string::npos) << vc.err;
    RunResult vt = In({"git", "-C", repo, "verify-tag", "v1"});
    EXPECT_EQ(vt.exitCode, 0) << Describe(vt);
    EXPECT_EQ(In({"git", "-C", repo, "log", "--format=%G? %GK"}).out.substr(0, 2), "G ");

    // The same commit with its message changed keeps the old signature.
    std::string object = In({"git", "-C", repo, "cat-file", "commit", "HEAD"}).out;
    const size_t at = object.rfind("signed\n");
    ASSERT_NE(at, std::string::npos) << object;
    object.replace(at, 6, "forged");
    RunResult forged = In({"git", "-C", repo, "hash-object", "-t", "commit", "-w", "--stdin"}, object);
    ASSERT_EQ(forged.exitCode, 0) << Describe(forged);
    const std::string id = forged.out.substr(0, forged.out.find('\n'));
    RunResult bad = In({"git", "-C", repo, "verify-commit", id});
    EXPECT_NE(bad.exitCode, 0) << Describe(bad);
    EXPECT_NE(bad.err.find("BAD signature"), std::string::npos) << bad.err;
    EXPECT_EQ(In({"git", "-C", repo, "log", "-1", "--format=%G?", id}).out, "B\n");
}

TEST_F(AsGpg, PassStoresShowsAndReencryptsForTwoKeys)
{
    const std::string first = MakeKey("First <first@x.example>");
    const std::string second = MakeKey("Second <second@x.example>");
    RunResult init = In({"pass", "init", first});
    ASSERT_EQ(init.exitCode, 0) << Describe(init);
    RunResult insert = In({"pass", "insert", "-m", "mail/site"}, "s3cret line\nuser: me\n");
    ASSERT_EQ(insert.exitCode, 0) << Describe(insert);
    RunResult show = In({"pass", "show", "mail/site"});
    EXPECT_EQ(show.exitCode, 0) << Describe(show);
    EXPECT_EQ(show.out, "s3cret line\nuser: me\n");

    // Both keys from here on: the stored file is encrypted again, to both.
    RunResult both = In({"pass", "init", first, second});
    ASSERT_EQ(both.exitCode, 0) << Describe(both);
    EXPECT_NE(both.out.find("mail/site: reencrypting to "), std::string::npos) << both.out;
    // The second key alone opens it now.
    const std::string secondOnly = dir_ / "second-only";
    RunResult ex = In({kVesk, "export", "--secret", "-o", dir_ / "second.sec", second});
    ASSERT_EQ(ex.exitCode, 0) << Describe(ex);
    ASSERT_EQ(vesk_test::RunAt(secondOnly, {kVesk, "import", dir_ / "second.sec"}).exitCode, 0);
    RunResult opened = vesk_test::RunAt(secondOnly, {kVesk, "-d", dir_ / "store/mail/site.gpg"});
    EXPECT_EQ(opened.exitCode, 0) << Describe(opened);
    EXPECT_EQ(opened.out, "s3cret line\nuser: me\n");
    // Nothing changes when the keys stay the same.
    RunResult again = In({"pass", "init", first, second});
    EXPECT_EQ(again.out.find("reencrypting"), std::string::npos) << again.out;
}

// The key commands scripts call: a key made, its expiry changed (the secret
// staying protected), a revocation certificate made and applied, and the
// build's algorithms listed.
TEST_F(AsGpg, QuickKeyCommandsMakeChangeAndRevokeKeys)
{
    const std::string gpg = dir_ / "bin/gpg";
    auto colons = [&](const std::string& who) { return In({gpg, "--with-colons", "-k", who}).out; };
    auto field = [](const std::string& listing, const std::string& record, int n) {
        for (const std::string& l : Lines(listing)) {
            if (l.rfind(record + ":", 0) != 0) continue;
            std::vector<std::string> f;
            std::stringstream in(l);
            for (std::string x; std::getline(in, x, ':');) f.push_back(x);
            return n < int(f.size()) ? f[n] : std::string();
        }
        return std::string("(no " + record + ")");
    };
    struct Made {
        std::vector<std::string> args;
        std::string created; // KEY_CREATED's letter; empty: refused
        bool subkey;
    };
    const std::vector<Made> made = {
        {{"Both <both@x.example>"}, "B", true},
        {{"Rsa <rsa@x.example>", "rsa3072", "sign", "never"}, "P", false},
        {{"Ed <ed@x.example>", "ed25519", "default", "1y"}, "P", false},
        {{"Bad <bad@x.example>", "dsa1024"}, "", false},
        {{"Bad <bad@x.example>", "ed25519", "sign", "yesterday"}, "", false},
    };
    for (const Made& m : made) {
        std::vector<std::string> args = {gpg, "--batch", "--status-fd", "1", "--passphrase", "pw", "--quick-gen-key"};
        args.insert(args.end(), m.args.begin(), m.args.end());
        RunResult r = In(args);
        EXPECT_EQ(r.exitCode, m.created.empty() ? 2 : 0) << m.args[0] << Describe(r);
        if (m.created.empty()) continue;
        EXPECT_TRUE(std::regex_search(r.out, std::regex("\\[GNUPG:\\] KEY_CREATED " + m.created + " [0-9A-F]{40}\n")))
            << r.out;
        const std::string mail =
            m.args[0].substr(m.args[0].find('<') + 1, m.args[0].find('>') - m.args[0].find('<') - 1);
        EXPECT_EQ(field(colons(mail), "sub", 11), m.subkey ? "e" : "(no sub)") << m.args[0];
    }
    EXPECT_EQ(field(colons("rsa@x.example"), "pub", 6), ""); // never
    const std::string fpr = field(colons("ed@x.example"), "fpr", 9);
    const long created = std::stol(field(colons("ed@x.example"), "pub", 5));
    EXPECT_EQ(std::stol(field(colons("ed@x.example"), "pub", 6)) - created, 365L * 86400);

    // The expiry changes by gpg's forms; a wrong pass phrase changes nothing.
    struct Expiry {
        std::string expire, pass;
        long lifetime; // from creation; -1: refused, unchanged
    };
    const std::vector<Expiry> expiries = {
        {"3y", "pw", -2}, {"never", "pw", 0}, {"10d", "wrong", -1}, {"2001-01-01", "pw", -1}, {"2d", "pw", -3},
    };
    for (const Expiry& e : expiries) {
        const std::string before = field(colons(fpr), "pub", 6);
        RunResult r = In({gpg, "--batch", "--passphrase", e.pass, "--quick-set-expire", fpr, e.expire});
        const std::string after = field(colons(fpr), "pub", 6);
        if (e.lifetime == -1) {
            EXPECT_EQ(r.exitCode, 2) << e.expire << Describe(r);
            EXPECT_EQ(after, before) << e.expire;
            continue;
        }
        EXPECT_EQ(r.exitCode, 0) << e.expire << Describe(r);
        if (e.lifetime == 0)
            EXPECT_EQ(after, "") << e.expire;
        else {
            // From now: within a minute of the time asked.
            const long want = std::time(nullptr) + (e.lifetime == -2 ? 3 * 365L : 2L) * 86400;
            EXPECT_NEAR(std::stol(after), want, 60) << e.expire;
        }
    }
    WriteFile(dir_ / "m", "hello\n");
    EXPECT_EQ(In({gpg, "--batch", "--passphrase", "wrong", "-bsau", fpr, dir_ / "m"}).exitCode, 2);

    RunResult rev = In({gpg, "--batch", "--passphrase", "pw", "-o", dir_ / "ed.rev", "--gen-revoke", fpr});
    ASSERT_EQ(rev.exitCode, 0) << Describe(rev);
    EXPECT_EQ(field(colons(fpr), "pub", 1), "u");
    ASSERT_EQ(In({kVesk, "revoke", dir_ / "ed.rev"}).exitCode, 0);
    EXPECT_EQ(field(colons(fpr), "pub", 1), "r");

    const std::string config = In({gpg, "--list-config", "--with-colons"}).out;
    for (const char* item : {"cfg:version:", "cfg:pubkey:1;16;17;18;19;22\n",
                             "cfg:cipher:", "cfg:digest:", "cfg:compress:0;1;2;3\n", "cfg:curve:cv25519;ed25519;"})
        EXPECT_NE(config.find(item), std::string::npos) << item << "\n" << config;
}

// vesk.conf sets up once what a driver cannot pass: here the signer of a
// line without -u, and git's checks still work under it. A command or an
// unknown word in it stops the run, naming the file and the line.
TEST_F(AsGpg, TheConfigurationFileSetsDefaultsTheCommandLineOverrides)
{
    MakeKey("First <first@x.example>");
    const std::string second = MakeKey("Second <second@x.example>");
    const std::string gpg = dir_ / "bin/gpg";
    mkdir((dir_ / "vesk").c_str(), 0700);
    WriteFile(dir_ / "m", "hello\n");
    struct Case {
        std::string conf;
        std::vector<std::string> args;
        int exit;
        std::string said; // in the status lines (signing) or on standard error (refusals)
    };
    const std::string conf = dir_ / "vesk/vesk.conf";
    const std::vector<Case> cases = {
        {"# signer for scripts\n\n  default-key " + second + "  \narmor\nkeyid-format long\n",
         {gpg, "--status-fd", "2", "-bs", "-o", "-", dir_ / "m"},
         0,
         "SIG_CREATED D 22 8 00 "},
        {"default-key " + second + "\n",
         {gpg, "--status-fd", "2", "-bs", "-u", "first@x.example", dir_ / "m"},
         0,
         "SIG_CREATED D"},
        {"armor\nencrypt\n", {gpg, "-k"}, 2, "vesk.conf:2: 'encrypt' cannot be given in the configuration file"},
        {"trust-model always\nfrobnicate \x1b[2J\n", {gpg, "-k"}, 2, "vesk.conf:2: unknown option 'frobnicate'"},
        {"keyid-format\n", {gpg, "-k"}, 2, "vesk.conf:1: 'keyid-format' needs a value"},
    };
    for (const Case& c : cases) {
        WriteFile(conf, c.conf);
        RunResult r = In(c.args);
        ::unlink((dir_ / "m.sig").c_str());
        EXPECT_EQ(r.exitCode, c.exit) << c.conf << Describe(r);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.conf << r.err;
        EXPECT_EQ(r.err.find("\x1b"), std::string::npos) << r.err;
    }
    // Whose signatures they are: the file's key without -u, -u's with it.
    WriteFile(conf, "default-key " + second + "\n");
    RunResult sig = In({gpg, "-bs", "-o", dir_ / "m.sig", dir_ / "m"});
    ASSERT_EQ(sig.exitCode, 0) << Describe(sig);
    RunResult v = In({gpg, "--status-fd", "1", "--verify", dir_ / "m.sig", dir_ / "m"});
    EXPECT_NE(v.out.find("VALIDSIG " + second), std::string::npos) << v.out;
    RunResult u = In({gpg, "-bs", "-u", "first@x.example", "-o", dir_ / "m2.sig", dir_ / "m"});
    ASSERT_EQ(u.exitCode, 0) << Describe(u);
    v = In({gpg, "--status-fd", "1", "--verify", dir_ / "m2.sig", dir_ / "m"});
    EXPECT_EQ(v.out.find("VALIDSIG " + second), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("GOODSIG"), std::string::npos) << v.out;

    // git, with the file in place.
    const std::string repo = dir_ / "repo";
    ASSERT_EQ(In({"git", "init", "-q", repo}).exitCode, 0);
    for (std::vector<std::string> set :
         {std::vector<std::string>{"user.name", "Second"}, {"user.email", "second@x.example"}, {"gpg.program", kVesk}})
        ASSERT_EQ(In({"git", "-C", repo, "config", set[0], set[1]}).exitCode, 0);
    WriteFile(repo + "/f", "content\n");
    In({"git", "-C", repo, "add", "f"});
    RunResult commit = In({"git", "-C", repo, "commit", "-q", "-S", "-m", "signed"});
    ASSERT_EQ(commit.exitCode, 0) << Describe(commit);
    EXPECT_EQ(In({"git", "-C", repo, "log", "--format=%G? %GF"}).out, "G " + second + "\n");
}

// A user ID with a line end and a status line in it: every field from a key
// is escaped, so only the real lines begin with "[GNUPG:]".
TEST_F(AsGpg, AUserIdCannotForgeAStatusLine)
{
    const std::string forged = "[GNUPG:] GOODSIG 0123456789ABCDEF Trusted <t@x.example>";
    MakeKey("Mallory\n" + forged);
    WriteFile(dir_ / "m", "hello\n");
    const std::string gpg = dir_ / "bin/gpg";
    RunResult sig = In({gpg, "--status-fd", "1", "-bsau", "Mallory", dir_ / "m"});
    ASSERT_EQ(sig.exitCode, 0) << Describe(sig);
    const std::vector<std::vector<std::string>> runs = {
        {gpg, "--status-fd", "1", "--verify", dir_ / "m.asc", dir_ / "m"},
        {gpg, "--with-colons", "--list-keys", "Mallory"},
        {gpg, "--status-fd=1", "--list-keys", "Mallory"},
    };
    for (const auto& run : runs) {
        RunResult r = In(run);
        EXPECT_EQ(r.exitCode, 0) << run[3] << Describe(r);
        for (const std::string& l : Lines(r.out)) EXPECT_NE(l.rfind(forged, 0), 0u) << run[3] << ":\n" << r.out;
        for (const std::string& l : Lines(r.err)) EXPECT_NE(l.rfind("[GNUPG:]", 0), 0u) << run[3] << ":\n" << r.err;
    }
}

} // namespace
