// vesk's signatures, verification, password encryption, revocation and the
// checks a script asks for (--signer, --status-fd), and the same messages
// going between vesk, gpg and sq both ways.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ProcessRun.h"

using vesk_test::Describe;
using vesk_test::ReadFile;
using vesk_test::RunOptions;
using vesk_test::RunResult;
using vesk_test::TempDir;
using vesk_test::WriteFile;

namespace {

RunResult Vesk(const std::string& home, std::vector<std::string> args, RunOptions o = {}) {
    args.insert(args.begin(), VESK_BIN);
    return vesk_test::RunAt(home, std::move(args), std::move(o));
}

std::string FirstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

// Alice's home holds her key and Bob's certificate; Bob's his key alone;
// Carol's key is in no one's keyring but hers.
class VeskOperations : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        WriteFile(F("pass"), "operations pass\n");
        WriteFile(F("wrong"), "not it\n");
        for (const char* who : {"alice", "bob", "carol"}) {
            const std::string name = std::string(who) + " <" + who + "@ops.example>";
            RunResult g = Vesk(Home(who), {"genkey", "--name", name, "--passphrase-file", F("pass")});
            ASSERT_EQ(g.exitCode, 0) << Describe(g);
        }
        RunResult e = Vesk(Home("bob"), {"export", "-a", "-o", F("bob.asc")});
        ASSERT_EQ(e.exitCode, 0) << Describe(e);
        ASSERT_EQ(Vesk(Home("alice"), {"import", F("bob.asc")}).exitCode, 0);
        e = Vesk(Home("alice"), {"export", "-a", "-o", F("alice.asc")});
        ASSERT_EQ(Vesk(Home("bob"), {"import", F("alice.asc")}).exitCode, 0);
        WriteFile(F("data.txt"), "signed data\n");
    }
    static void TearDownTestSuite() { dir_.reset(); }
    static std::string F(const std::string& name) { return *dir_ / name; }
    static std::string Home(const std::string& who) { return *dir_ / (who + "-home"); }
    static std::unique_ptr<TempDir> dir_;
};
std::unique_ptr<TempDir> VeskOperations::dir_;

// Each row makes something with a first command and checks it with a second:
// the status, the first line of standard error and the output of the check.
TEST_F(VeskOperations, SignVerifyAndPasswordsEndWithTheirOwnStatus) {
    struct Row {
        std::string what;
        std::string makerHome;
        std::vector<std::string> make;  // its output goes to F("made")
        std::string checkerHome;
        std::vector<std::string> check;  // "MADE" stands for F("made")
        int status;
        std::string firstLine;  // of the check's standard error; empty: not checked
        std::string out;        // of the check
    };
    const std::string pass = F("pass");
    const Row rows[] = {
        {"inline signature", "alice", {"sign", "--passphrase-file", pass, "--text", "hello"}, "bob",
         {"verify", "MADE"}, 0, "vesk: signed by ", ""},
        {"inline signature, armoured, content kept", "alice", {"sign", "-a", "--passphrase-file", pass, "--text", "hello"},
         "bob", {"verify", "-o", "-", "MADE"}, 0, "vesk: signed by ", "hello"},
        {"clear signature", "alice", {"sign", "--clear", "--passphrase-file", pass, "--text", "clear\n"}, "bob",
         {"verify", "MADE"}, 0, "vesk: signed by ", ""},
        {"detached signature", "alice", {"sign", "--detach", "--passphrase-file", pass, F("data.txt")}, "bob",
         {"verify", "MADE", F("data.txt")}, 0, "vesk: signed by ", ""},
        {"detached signature over other data", "alice", {"sign", "--detach", "--passphrase-file", pass, F("data.txt")},
         "bob", {"verify", "MADE", F("pass")}, 1, "vesk: BAD signature by key ", ""},
        {"signed by a key we lack", "carol", {"sign", "--passphrase-file", pass, "--text", "from carol"}, "bob",
         {"decrypt", "-o", "-", "MADE"}, 3, "vesk: signature by key ", "from carol"},
        {"signed and encrypted by a key we lack", "carol",
         {"crypt", "-c", "-s", "--passphrase-file", pass, "--text", "secret from carol"}, "bob",
         {"decrypt", "-o", "-", "--passphrase-file", pass, "MADE"}, 3, "vesk: signature by key ", "secret from carol"},
        {"--signer met", "alice", {"crypt", "-r", "bob@ops.example", "-s", "--passphrase-file", pass, "--text", "m"},
         "bob", {"decrypt", "-o", "-", "--passphrase-file", pass, "--signer", "alice@ops.example", "MADE"}, 0, "vesk: signed by ", "m"},
        {"--signer not met", "alice", {"crypt", "-r", "bob@ops.example", "-s", "--passphrase-file", pass, "--text", "m"},
         "bob", {"decrypt", "-o", "-", "--passphrase-file", pass, "--signer", "bob@ops.example", "MADE"}, 4, "vesk: signed by ", ""},
        {"--signer with no signature", "alice", {"crypt", "-r", "bob@ops.example", "--text", "m"}, "bob",
         {"decrypt", "-o", "-", "--passphrase-file", pass, "--signer", "alice", "MADE"}, 4,
         "vesk: no good signature by a key --signer names", ""},
        {"password only", "alice", {"crypt", "-c", "--passphrase-file", pass, "--text", "by password"}, "carol",
         {"decrypt", "-o", "-", "--passphrase-file", pass, "MADE"}, 0, "vesk: 0 Ok", "by password"},
        {"password only, a wrong one", "alice", {"crypt", "-c", "--passphrase-file", pass, "--text", "by password"},
         "carol", {"decrypt", "-o", "-", "--passphrase-file", F("wrong"), "MADE"}, 2, "vesk: -10 Wrong Password Phrase", ""},
        {"password and a key: the key opens it", "alice",
         {"crypt", "-c", "-r", "bob@ops.example", "--passphrase-file", pass, "--text", "either"}, "bob",
         {"decrypt", "-o", "-", "--passphrase-file", pass, "MADE"}, 0, "vesk: 0 Ok", "either"},
        {"password and a key: the password opens it", "alice",
         {"crypt", "-c", "-r", "bob@ops.example", "--passphrase-file", pass, "--text", "either"}, "carol",
         {"decrypt", "-o", "-", "--passphrase-file", pass, "MADE"}, 0, "vesk: 0 Ok", "either"},
        {"verify of a message not signed", "alice", {"crypt", "-r", "bob@ops.example", "--text", "m"}, "bob",
         {"verify", "MADE"}, 2, "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<std::string> make = r.make;
        make.insert(make.end(), {"-o", F("made"), "--yes"});
        RunResult m = Vesk(Home(r.makerHome), make);
        ASSERT_EQ(m.exitCode, 0) << Describe(m);
        std::vector<std::string> check = r.check;
        for (std::string& a : check)
            if (a == "MADE") a = F("made");
        RunResult c = Vesk(Home(r.checkerHome), check);
        EXPECT_EQ(c.exitCode, r.status) << Describe(c);
        if (!r.firstLine.empty()) {
            EXPECT_EQ(FirstLine(c.err).substr(0, r.firstLine.size()), r.firstLine) << c.err;
        }
        EXPECT_EQ(c.out, r.out);
    }
}

// What a mail or a paste does to a message: text above a clear-signed block
// is skipped and not released as signed; armour or binary data cut short is
// damaged OpenPGP data (-9) and said to end early, not something else (-8,
// no secret key).
TEST_F(VeskOperations, TextBeforeAClearSignatureIsSkippedAndCutDataIsCorrupt) {
    const std::string pass = F("pass");
    RunResult c = Vesk(Home("alice"), {"sign", "--clear", "--passphrase-file", pass, "--text", "clear\n", "-o",
                                       F("clear.asc"), "--yes"});
    ASSERT_EQ(c.exitCode, 0) << Describe(c);
    WriteFile(F("noted.asc"), "Forwarded note, not signed.\n\n" + ReadFile(F("clear.asc")));
    RunResult v = Vesk(Home("bob"), {"verify", "-o", "-", F("noted.asc")});
    EXPECT_EQ(v.exitCode, 0) << Describe(v);
    EXPECT_EQ(v.out, "clear\n");

    RunResult e = Vesk(Home("alice"), {"crypt", "-a", "-r", "bob@ops.example", "--text", "whole message\n", "-o",
                                       F("whole.asc"), "--yes"});
    ASSERT_EQ(e.exitCode, 0) << Describe(e);
    const std::string armour = ReadFile(F("whole.asc"));
    for (std::size_t keep : {armour.size() / 2, armour.size() - 10}) {
        SCOPED_TRACE(keep);
        WriteFile(F("cut.asc"), armour.substr(0, keep));
        RunResult d = Vesk(Home("bob"), {"decrypt", "-o", "-", "--passphrase-file", pass, F("cut.asc")});
        EXPECT_EQ(d.exitCode, 2) << Describe(d);
        EXPECT_NE(d.err.find("vesk: -9 PGP corrupt"), std::string::npos) << d.err;
        EXPECT_NE(d.err.find("cut short"), std::string::npos) << d.err;
        EXPECT_EQ(d.out, "");
    }
    const std::string signedArmour = ReadFile(F("clear.asc"));
    WriteFile(F("cut.asc"), signedArmour.substr(0, signedArmour.size() - 30));
    RunResult v2 = Vesk(Home("bob"), {"verify", "-o", "-", F("cut.asc")});
    EXPECT_EQ(v2.exitCode, 2) << Describe(v2);
    EXPECT_NE(v2.err.find("vesk: -9 PGP corrupt"), std::string::npos) << v2.err;
    EXPECT_EQ(v2.out, "");

    // Binary messages cut in their first packet, in the encrypted data, in a signed message's data.
    const std::string big(3000, 'b');
    ASSERT_EQ(Vesk(Home("alice"), {"crypt", "-r", "bob@ops.example", "--text", big, "-o", F("whole.gpg"), "--yes"})
                  .exitCode,
              0);
    ASSERT_EQ(Vesk(Home("alice"), {"sign", "--passphrase-file", pass, "--text", big, "-o", F("signed.gpg"), "--yes"})
                  .exitCode,
              0);
    const std::string encrypted = ReadFile(F("whole.gpg")), signedData = ReadFile(F("signed.gpg"));
    struct Cut {
        const char* what;
        std::string data;
        std::vector<std::string> args;
    };
    const std::vector<std::string> decrypt = {"decrypt", "--passphrase-file", pass, "-o", "-"};
    const Cut cuts[] = {
        {"session key packet", encrypted.substr(0, 20), decrypt},
        {"encrypted data", encrypted.substr(0, encrypted.size() / 2), decrypt},
        {"signed data", signedData.substr(0, signedData.size() / 2), {"verify", "-o", "-"}},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.what);
        WriteFile(F("cut.gpg"), cut.data);
        std::vector<std::string> args = cut.args;
        args.push_back(F("cut.gpg"));
        RunResult d = Vesk(Home("bob"), args);
        EXPECT_EQ(d.exitCode, 2) << Describe(d);
        EXPECT_EQ(d.err, "vesk: " + F("cut.gpg") + ": unexpected end of data\nvesk: -9 PGP corrupt\n");
        EXPECT_EQ(d.out, "");
    }
}

TEST_F(VeskOperations, StatusLinesTellTheSignerAndTheOutcome) {
    RunResult m = Vesk(Home("alice"), {"sign", "--passphrase-file", F("pass"), "--text", "s", "-o", F("st.gpg"), "--yes"});
    ASSERT_EQ(m.exitCode, 0) << Describe(m);
    RunResult c = vesk_test::Run({"sh", "-c", vesk_test::ShellQuote(VESK_BIN) + " verify --status-fd 1 " +
                                                  vesk_test::ShellQuote(F("st.gpg")) + " 2>/dev/null"},
                                 RunOptions{"", {}, {{"VESK_HOME", Home("bob")}}});
    EXPECT_EQ(c.exitCode, 0) << Describe(c);
    for (const char* line : {"[VESK:] SIG GOOD\n", "[VESK:] SIG_UID alice <alice@ops.example>\n", "[VESK:] RESULT 1 0\n"})
        EXPECT_NE(c.out.find(line), std::string::npos) << line << c.out;
    EXPECT_NE(c.out.find("[VESK:] SIG_PRIMARY "), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("[VESK:] SIG_TIME "), std::string::npos) << c.out;
}

TEST_F(VeskOperations, GenkeyOptionsAndRevocation) {
    TempDir t;
    const std::string home = t / "home";
    RunResult g = Vesk(home, {"genkey", "--name", "Auto <auto@ops.example>", "--no-protection", "--expire", "never"});
    ASSERT_EQ(g.exitCode, 0) << Describe(g);
    // Unprotected: it signs without a pass phrase; it never expires.
    RunResult s = Vesk(home, {"sign", "--batch", "--text", "no pass", "-o", t / "np.gpg"});
    EXPECT_EQ(s.exitCode, 0) << Describe(s);
    RunResult l = Vesk(home, {"list-keys"});
    EXPECT_EQ(l.out.find("expires"), std::string::npos) << l.out;
    RunResult e = Vesk(home, {"genkey", "--name", "Later <later@ops.example>", "--no-protection", "--expire", "30d"});
    ASSERT_EQ(e.exitCode, 0) << Describe(e);
    EXPECT_NE(Vesk(home, {"list-keys", "later"}).out.find("[expires: "), std::string::npos);
    EXPECT_EQ(Vesk(home, {"genkey", "--name", "X <x@x>", "--expire", "soon"}).exitCode, 64);

    // The certificate genkey kept revokes the key; encryption to it then fails.
    RunResult r = Vesk(home, {"revoke", "auto@ops.example"});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    RunResult c = Vesk(home, {"crypt", "-r", "auto@ops.example", "--text", "x"});
    EXPECT_EQ(c.exitCode, 2);
    EXPECT_NE(c.err.find(" is revoked\n"), std::string::npos) << c.err;
    RunResult again = Vesk(home, {"revoke", "auto@ops.example"});
    EXPECT_EQ(again.exitCode, 0) << Describe(again);
    EXPECT_EQ(again.err, "vesk: the key was revoked already; nothing changed\nvesk: 0 Ok\n");
}

// decrypt FILE.gpg (.pgp, .asc) without -o writes FILE beside it; an
// existing FILE only with --yes; another suffix needs -o. Each row runs in a
// folder of its own holding "msg" (a message for Bob) under the names the
// row gives, and "a.txt" when `existing`.
TEST_F(VeskOperations, DecryptOfANamedFileWritesThePlainTextBesideIt) {
    ASSERT_EQ(Vesk(Home("alice"), {"crypt", "-r", "bob@ops.example", "-o", F("beside.gpg"), "--yes", "--text", "plain"})
                  .exitCode,
              0);
    ASSERT_EQ(Vesk(Home("alice"), {"crypt", "-a", "-r", "bob@ops.example", "-o", F("beside.asc"), "--yes", "--text",
                                   "plain"})
                  .exitCode,
              0);
    struct Row {
        std::string what;
        std::string message;            // the name the message has in the row's folder
        std::vector<std::string> args;  // after "decrypt --passphrase-file PASS"; "DIR/" stands for the folder
        bool existing;                  // DIR/a.txt holds "old" before
        bool fromStdin;
        int status;
        std::string firstLine;  // of standard error
        std::string out;        // standard output
        std::string written;    // what DIR/a.txt holds after; "-": no such file
    };
    const std::string usage = " (see 'vesk decrypt --help')";
    const Row rows[] = {
        {".gpg", "a.txt.gpg", {"DIR/a.txt.gpg"}, false, false, 0, "vesk: 0 Ok", "", "plain"},
        {".pgp", "a.txt.pgp", {"DIR/a.txt.pgp"}, false, false, 0, "vesk: 0 Ok", "", "plain"},
        {".asc, armoured", "a.txt.asc", {"DIR/a.txt.asc"}, false, false, 0, "vesk: 0 Ok", "", "plain"},
        {"FILE exists", "a.txt.gpg", {"DIR/a.txt.gpg"}, true, false, 2,
         "vesk: 'DIR/a.txt' exists: give --yes to overwrite it", "", "old"},
        {"FILE exists, --yes", "a.txt.gpg", {"--yes", "DIR/a.txt.gpg"}, true, false, 0, "vesk: 0 Ok", "", "plain"},
        {"another suffix", "a.txt.msg", {"DIR/a.txt.msg"}, false, false, 64,
         "vesk: 'DIR/a.txt.msg' does not end in .gpg, .pgp or .asc: give -o FILE, or -o - for standard output" + usage,
         "", "-"},
        {"a suffix alone", ".gpg", {"DIR/.gpg"}, false, false, 64,
         "vesk: 'DIR/.gpg' does not end in .gpg, .pgp or .asc: give -o FILE, or -o - for standard output" + usage, "",
         "-"},
        {"a wrong pass phrase leaves no FILE", "a.txt.gpg", {"--passphrase-file", "WRONG", "DIR/a.txt.gpg"}, false,
         false, 2, "vesk: -10 Wrong Password Phrase", "", "-"},
        {"-o - still goes to standard output", "a.txt.gpg", {"-o", "-", "DIR/a.txt.gpg"}, false, false, 0, "vesk: 0 Ok",
         "plain", "-"},
        {"standard input goes to standard output", "a.txt.gpg", {}, false, true, 0, "vesk: 0 Ok", "plain", "-"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir t;
        const std::string dir = t.path();
        const bool armoured = r.message.ends_with(".asc");
        const std::string message = ReadFile(F(armoured ? "beside.asc" : "beside.gpg"));
        WriteFile(t / r.message, message);
        if (r.existing) WriteFile(t / "a.txt", "old");
        auto expand = [&](std::string a) {
            if (a.rfind("DIR/", 0) == 0) a = dir + a.substr(3);
            if (a == "WRONG") a = F("wrong");
            return a;
        };
        std::vector<std::string> args = {"decrypt", "--passphrase-file", F("pass")};
        for (const std::string& a : r.args) args.push_back(expand(a));
        // A second --passphrase-file is the row's own.
        if (std::find(r.args.begin(), r.args.end(), "--passphrase-file") != r.args.end())
            args.erase(args.begin() + 1, args.begin() + 3);
        RunResult d = Vesk(Home("bob"), args, RunOptions{r.fromStdin ? message : "", {}, {}});
        EXPECT_EQ(d.exitCode, r.status) << Describe(d);
        std::string first = r.firstLine;
        for (std::size_t at; (at = first.find("DIR/")) != std::string::npos;) first.replace(at, 3, dir);
        EXPECT_EQ(FirstLine(d.err), first) << d.err;
        EXPECT_EQ(d.out, r.out);
        const bool there = std::filesystem::exists(t / "a.txt");
        EXPECT_EQ(there ? ReadFile(t / "a.txt") : std::string("-"), r.written);
    }
}

// Results wait in an unnamed spool in TMPDIR (decrypted data until its
// integrity check, signed content until its signature counts, files until
// they are complete). Here TMPDIR is a tmpfs far smaller than the result,
// mounted in a mount namespace of the command's own: the failure names the
// folder and the reason, and nothing is delivered.
TEST_F(VeskOperations, AFullSpoolSaysNoSpaceLeftAndNamesTheFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs in a private mount namespace needs root";
    TempDir t;
    const std::string tiny = t / "tiny";
    ASSERT_TRUE(std::filesystem::create_directory(tiny));
    const std::string mount = "mount -t tmpfs -o size=256k tmpfs \"$0\" && exec \"$@\"";
    RunResult probe = vesk_test::Run({"unshare", "-m", "sh", "-c", mount, tiny, "true"});
    if (probe.exitCode != 0) GTEST_SKIP() << "cannot mount a tmpfs in a private mount namespace: " << probe.err;
    {
        std::string big(2 << 20, '\0');
        for (std::size_t i = 0; i < big.size(); ++i) big[i] = char((i * 2654435761u) >> 11);
        WriteFile(t / "big", big);
    }
    ASSERT_EQ(Vesk(Home("alice"), {"crypt", "-r", "bob@ops.example", "-o", t / "big.gpg", t / "big"}).exitCode, 0);
    ASSERT_EQ(Vesk(Home("alice"), {"sign", "--passphrase-file", F("pass"), "-o", t / "signed.gpg", t / "big"}).exitCode, 0);
    struct Row {
        std::string what;
        std::vector<std::string> args;  // Bob's; "OUT" stands for a file in the full folder
        std::string input;              // a file for standard input; empty: none
    };
    // Output to standard output is held in the spool; a named file is
    // written straight into its own folder, which is the one that is full.
    const std::string pass = F("pass"), out = tiny + "/out";
    const std::string spoolFull =
        "vesk: cannot write the spool in '" + tiny + "': No space left on device (TMPDIR chooses the folder)";
    const std::string fileFull = "vesk: cannot write output file '" + out + "': No space left on device";
    const struct {
        Row row;
        std::string firstLine;
    } rows[] = {
        {{"decrypt to standard output", {"decrypt", "--passphrase-file", pass, "-o", "-", t / "big.gpg"}, ""}, spoolFull},
        {{"decrypt of standard input", {"decrypt", "--passphrase-file", pass}, t / "big.gpg"}, spoolFull},
        {{"verify, the content kept", {"verify", "-o", "-", t / "signed.gpg"}, ""}, spoolFull},
        {{"decrypt to a file", {"decrypt", "--passphrase-file", pass, "-o", "OUT", t / "big.gpg"}, ""}, fileFull},
        {{"crypt to a file", {"crypt", "-r", "alice@ops.example", "-o", "OUT", t / "big"}, ""}, fileFull},
        {{"sign to a file", {"sign", "--passphrase-file", pass, "-o", "OUT", t / "big"}, ""}, fileFull},
    };
    for (const auto& [r, firstLine] : rows) {
        SCOPED_TRACE(r.what);
        std::string command = vesk_test::ShellQuote(VESK_BIN);
        for (std::string a : r.args) command += " " + vesk_test::ShellQuote(a == "OUT" ? out : a);
        if (!r.input.empty()) command += " < " + vesk_test::ShellQuote(r.input);
        // What the full folder holds afterwards is listed on standard output:
        // nothing may be left there, and nothing may have been delivered.
        command += "; s=$?; ls -A " + vesk_test::ShellQuote(tiny) + "; exit $s";
        RunResult v = vesk_test::Run({"unshare", "-m", "sh", "-c", mount, tiny, "sh", "-c", command},
                                     RunOptions{"", {}, {{"VESK_HOME", Home("bob")}, {"TMPDIR", tiny}, {"DISPLAY", "\x01"}}});
        EXPECT_EQ(v.exitCode, 2) << Describe(v);
        EXPECT_EQ(FirstLine(v.err), firstLine) << v.err;
        EXPECT_EQ(v.out, "");
    }
}

// passwd: each row changes (or fails to change) the pass phrase of a fresh
// key made under "old", a second key beside it; then the key must open with
// the pass phrase the row names (none: unprotected) and no other, for
// signing (the primary key) and for a message sent to it before (the
// subkey), and both keys stay listed as they were.
TEST_F(VeskOperations, PasswdChangesThePassPhraseOrLeavesTheKeyAsItWas) {
    WriteFile(F("old"), "the old one\n");
    WriteFile(F("new"), "the new one\n");
    WriteFile(F("empty"), "\n");
    struct Row {
        std::string what;
        std::vector<std::string> args;  // after "passwd"
        std::string input;
        int status;
        std::string firstLine;  // of standard error, a prefix
        std::string opensWith;  // "old", "new" or "" (no pass phrase)
    };
    const std::string old = F("old"), fresh = F("new");
    const Row rows[] = {
        {"from files", {"--passphrase-file", old, "--new-passphrase-file", fresh, "pw@ops.example"}, "", 0,
         "vesk: key ", "new"},
        {"both lines from one descriptor", {"--passphrase-fd", "0", "--new-passphrase-fd", "0", "pw@ops.example"},
         "the old one\nthe new one\n", 0, "vesk: key ", "new"},
        {"protection removed", {"--passphrase-file", old, "--no-protection", "pw@ops.example"}, "", 0,
         "vesk: key ", ""},
        {"a wrong old pass phrase", {"--passphrase-file", fresh, "--new-passphrase-file", fresh, "pw@ops.example"}, "", 2,
         "vesk: -10 Wrong Password Phrase", "old"},
        {"an empty new one", {"--passphrase-file", old, "--new-passphrase-file", F("empty"), "pw@ops.example"}, "", 2,
         "vesk: an empty pass phrase protects nothing: give --no-protection to remove it", "old"},
        {"no new one and no terminal", {"--passphrase-file", old, "pw@ops.example"}, "", 2,
         "vesk: passwd needs the new pass phrase: give --new-passphrase-file", "old"},
        {"a key we lack", {"--passphrase-file", old, "--no-protection", "nobody@ops.example"}, "", 2,
         "vesk: no key in '", "old"},
        {"two new ones", {"--new-passphrase-file", fresh, "--no-protection", "pw@ops.example"}, "", 64,
         "vesk: give one of --new-passphrase-file, --new-passphrase-fd and --no-protection", "old"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir t;
        const std::string home = t / "home";
        for (const char* uid : {"Other <other@ops.example>", "Pw <pw@ops.example>"})
            ASSERT_EQ(Vesk(home, {"genkey", "--name", uid, "--passphrase-file", old}).exitCode, 0);
        ASSERT_EQ(Vesk(home, {"crypt", "-r", "pw@ops.example", "-o", t / "m.gpg", "--text", "to pw"}).exitCode, 0);
        const std::string listed = Vesk(home, {"list-keys", "--secret", "--with-colons"}).out;
        std::vector<std::string> args = r.args;
        args.insert(args.begin(), "passwd");
        RunResult p = Vesk(home, args, RunOptions{r.input, {}, {}});
        EXPECT_EQ(p.exitCode, r.status) << Describe(p);
        EXPECT_EQ(FirstLine(p.err).substr(0, r.firstLine.size()), r.firstLine) << p.err;
        EXPECT_EQ(p.out, "");
        EXPECT_EQ(Vesk(home, {"list-keys", "--secret", "--with-colons"}).out, listed);
        for (const std::string& with : {std::string("old"), std::string("new"), std::string()}) {
            std::vector<std::string> pass = {"--batch"};
            if (!with.empty()) pass = {"--batch", "--passphrase-file", F(with)};
            std::vector<std::string> sign = {"sign", "-u", "pw@ops.example", "--text", "s", "-o", t / "s.gpg", "--yes"};
            std::vector<std::string> decrypt = {"decrypt", "-o", "-", t / "m.gpg"};
            sign.insert(sign.end(), pass.begin(), pass.end());
            decrypt.insert(decrypt.end(), pass.begin(), pass.end());
            // An unprotected key opens whatever pass phrase is given.
            const bool opens = with == r.opensWith || r.opensWith.empty();
            EXPECT_EQ(Vesk(home, sign).exitCode == 0, opens) << "sign with '" << with << "'";
            RunResult d = Vesk(home, decrypt);
            EXPECT_EQ(d.exitCode == 0, opens) << "decrypt with '" << with << "'" << Describe(d);
            EXPECT_EQ(d.out, opens ? "to pw" : "");
        }
        // The other key keeps the old pass phrase.
        EXPECT_EQ(Vesk(home, {"sign", "-u", "other", "--passphrase-file", old, "--text", "o", "-o", t / "o.gpg"}).exitCode, 0);
    }
}

// Signatures and password messages between vesk and gpg, both ways.
// verify -o releases the signed content only when a signature over it is
// good: not when it was not checked, does not match, was refused or lacks
// the --signer demanded. Nothing is created, an existing file stays as it
// was even with --yes, standard output gets nothing, and it says so.
TEST_F(VeskOperations, VerifyReleasesContentOnlyWhenASignatureIsGood)
{
    const std::string pass = F("pass");
    ASSERT_EQ(
        Vesk(Home("alice"), {"sign", "--passphrase-file", pass, "--text", "hello world", "-o", F("good.gpg"), "--yes"})
            .exitCode,
        0);
    ASSERT_EQ(
        Vesk(Home("carol"), {"sign", "--passphrase-file", pass, "--text", "hello world", "-o", F("carol.gpg"), "--yes"})
            .exitCode,
        0);
    std::string tampered = ReadFile(F("good.gpg"));
    const std::size_t at = tampered.find("hello world");
    ASSERT_NE(at, std::string::npos);
    tampered[at] = 'j';
    WriteFile(F("tampered.gpg"), tampered);
    struct Row {
        std::string what, input;
        std::vector<std::string> extra;
        int status;
        std::string why; // after "nothing written to ...: "; empty: written
    };
    const Row rows[] = {
        {"good", F("good.gpg"), {}, 0, ""},
        {"by a key we lack", F("carol.gpg"), {}, 3, "no good signature"},
        {"altered", F("tampered.gpg"), {}, 1, "no good signature"},
        {"not by the --signer",
         F("good.gpg"),
         {"--signer", "bob@ops.example"},
         4,
         "no good signature by a key --signer names"},
    };
    for (const Row& r : rows)
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(r.what + (existing ? ", over an existing file" : ", to a new file"));
            const std::string out = F("released.txt");
            std::filesystem::remove(out);
            if (existing) WriteFile(out, "what was there\n");
            std::vector<std::string> args = {"verify", "-o", out, "--yes", r.input};
            args.insert(args.end(), r.extra.begin(), r.extra.end());
            RunResult v = Vesk(Home("bob"), args);
            EXPECT_EQ(v.exitCode, r.status) << Describe(v);
            if (r.why.empty()) {
                EXPECT_EQ(ReadFile(out), "hello world");
                continue;
            }
            EXPECT_NE(v.err.find("vesk: nothing written to '" + out + "': " + r.why + "\n"), std::string::npos)
                << v.err;
            if (existing)
                EXPECT_EQ(ReadFile(out), "what was there\n");
            else
                EXPECT_FALSE(std::filesystem::exists(out));
            // The same to standard output.
            args[2] = "-";
            RunResult so = Vesk(Home("bob"), args);
            EXPECT_EQ(so.exitCode, r.status) << Describe(so);
            EXPECT_EQ(so.out, "");
            EXPECT_NE(so.err.find("vesk: nothing written to standard output: " + r.why + "\n"), std::string::npos)
                << so.err;
        }
}

// What a signature that is not good says, on standard error and in the
// status lines, and the exit status it gives: 1 only for one that does not
// match its data; 2 for one refused (here dated in the future), with why;
// 3 for one by a key we lack. Nothing of a refused message is delivered.
TEST_F(VeskOperations, SignaturesThatAreNotGoodSayWhy)
{
    TempDir g;
    ::chmod(g.path().c_str(), 0700);
    RunOptions env{"", {}, {{"GNUPGHOME", g.path()}}};
    auto gpg = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"gpg", "--batch", "--yes", "--pinentry-mode", "loopback", "--passphrase", ""});
        return vesk_test::Run(args, env);
    };
    ASSERT_EQ(gpg({"--quick-gen-key", "Later <later@ops.example>", "ed25519", "sign", "never"}).exitCode, 0);
    WriteFile(F("later.asc"), gpg({"--armor", "--export", "later@ops.example"}).out);
    const std::string home = *dir_ / "judge-home";
    ASSERT_EQ(Vesk(home, {"import", F("later.asc"), F("alice.asc")}).exitCode, 0);
    // gpg dates it as told: a signature from the future.
    ASSERT_EQ(gpg({"--faked-system-time", "20900101T000000!", "-u", "later@ops.example", "-o", F("future.sig"),
                   "--detach-sign", F("data.txt")})
                  .exitCode,
              0);
    ASSERT_EQ(gpg({"--faked-system-time", "20900101T000000!", "-u", "later@ops.example", "-o", F("future.gpg"),
                   "--sign", F("data.txt")})
                  .exitCode,
              0);
    ASSERT_EQ(Vesk(Home("alice"),
                   {"sign", "--detach", "--passphrase-file", F("pass"), "-o", F("alice.sig"), "--yes", F("data.txt")})
                  .exitCode,
              0);
    ASSERT_EQ(Vesk(Home("carol"),
                   {"sign", "--detach", "--passphrase-file", F("pass"), "-o", F("carol.sig"), "--yes", F("data.txt")})
                  .exitCode,
              0);
    struct Row {
        std::string what;
        std::vector<std::string> args;
        int status;
        std::string line;   // the start of the signature's line on standard error
        std::string result; // the result line
        std::string sig;    // the SIG status line
        std::string reason; // the SIG_REASON status line; empty: none
    };
    const Row rows[] = {
        {"good",
         {"verify", F("alice.sig"), F("data.txt")},
         0,
         "vesk: signed by ",
         "vesk: 1 Good Signature\n",
         "SIG GOOD",
         ""},
        {"over other data",
         {"verify", F("alice.sig"), F("pass")},
         1,
         "vesk: BAD signature by key ",
         "vesk: 2 Bad Signature\n",
         "SIG BAD",
         "SIG_REASON MISMATCH"},
        {"by a key we lack",
         {"verify", F("carol.sig"), F("data.txt")},
         3,
         "vesk: signature by key ",
         "vesk: 3 Signature Not Checked\n",
         "SIG UNKNOWN",
         "SIG_REASON NO_KEY"},
        {"from the future",
         {"verify", F("future.sig"), F("data.txt")},
         2,
         "vesk: signature by key ",
         "vesk: 6 Signature Refused\n",
         "SIG REFUSED",
         "SIG_REASON "},
        {"from the future, decrypted",
         {"decrypt", "-o", "-", F("future.gpg")},
         2,
         "vesk: signature by key ",
         "vesk: 6 Signature Refused\n",
         "SIG REFUSED",
         "SIG_REASON "},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string cmd = vesk_test::ShellQuote(VESK_BIN);
        for (const std::string& a : r.args) cmd += " " + vesk_test::ShellQuote(a);
        RunResult v = vesk_test::Run({"sh", "-c", cmd + " --status-fd 3 3>" + vesk_test::ShellQuote(F("status"))},
                                     RunOptions{"", {}, {{"VESK_HOME", home}}});
        EXPECT_EQ(v.exitCode, r.status) << Describe(v);
        EXPECT_EQ(v.out, "") << "nothing delivered";
        EXPECT_EQ(FirstLine(v.err).substr(0, r.line.size()), r.line) << v.err;
        EXPECT_TRUE(v.err.ends_with(r.result)) << v.err;
        const std::string status = ReadFile(F("status"));
        EXPECT_NE(status.find("[VESK:] " + r.sig + "\n"), std::string::npos) << status;
        if (r.reason.empty())
            EXPECT_EQ(status.find("SIG_REASON"), std::string::npos) << status;
        else
            EXPECT_NE(status.find("[VESK:] " + r.reason), std::string::npos) << status;
        if (r.sig == "SIG REFUSED") {
            // Why, in words: the core's reason, after the signer's user ID.
            EXPECT_NE(v.err.find(" \"Later <later@ops.example>\": not accepted: "), std::string::npos) << v.err;
        }
    }
}

// A user ID is what its key's maker chose: line ends, escapes and other
// controls in it come out as \xNN in the listing, the status lines, genkey's
// line and the messages, so that none fakes a line or acts on a terminal.
TEST_F(VeskOperations, HostileUserIdsAreEscapedWhereverTheyAreShown)
{
    const std::string home = *dir_ / "hostile-home";
    const std::string uid = "Eve\nvesk: 1 Good Signature\r\x1b[2J\xc2\x9b <eve@ops.example>";
    const std::string shown = "Eve\\x0avesk: 1 Good Signature\\x0d\\x1b[2J\\xc2\\x9b <eve@ops.example>";
    RunResult g = Vesk(home, {"genkey", "--no-protection", "--name", uid});
    ASSERT_EQ(g.exitCode, 0) << Describe(g);
    EXPECT_TRUE(g.out.ends_with(" " + shown + "\n")) << g.out;
    RunResult l = Vesk(home, {"list-keys"});
    EXPECT_NE(l.out.find("\nuid   " + shown + "\n"), std::string::npos) << l.out;
    RunResult c = Vesk(home, {"list-keys", "--with-colons"});
    EXPECT_NE(c.out.find("::Eve\\x0avesk\\x3a 1 Good Signature\\x0d\\x1b[2J"), std::string::npos) << c.out;
    for (const RunResult* r : {&g, &l, &c}) EXPECT_EQ(r->out.find_first_of("\r\x1b"), std::string::npos) << r->out;
    ASSERT_EQ(Vesk(home, {"sign", "--text", "x", "-o", F("eve.gpg"), "--yes"}).exitCode, 0);
    RunResult v = vesk_test::Run(
        {"sh", "-c", vesk_test::ShellQuote(VESK_BIN) + " verify --status-fd 1 " + vesk_test::ShellQuote(F("eve.gpg"))},
        RunOptions{"", {}, {{"VESK_HOME", home}}});
    EXPECT_EQ(v.exitCode, 0) << Describe(v);
    EXPECT_NE(v.out.find("[VESK:] SIG_UID " + shown + "\n"), std::string::npos) << v.out;
    EXPECT_NE(v.err.find(" \"" + shown + "\" at "), std::string::npos) << v.err;
    EXPECT_EQ(v.out.find_first_of("\r\x1b"), std::string::npos) << v.out;
    EXPECT_EQ(v.err.find_first_of("\r\x1b"), std::string::npos) << v.err;
    // Only the lines vesk means: three status lines and the RESULT, two on standard error.
    EXPECT_EQ(std::count(v.err.begin(), v.err.end(), '\n'), 2) << v.err;
}

TEST_F(VeskOperations, GpgChecksWhatVeskMakesAndTheOtherWay) {
    TempDir g;
    RunOptions env{"", {}, {{"GNUPGHOME", g.path()}}};
    auto gpg = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"gpg", "--batch", "--yes", "--pinentry-mode", "loopback", "--passphrase-file", F("pass")});
        return vesk_test::Run(args, env);
    };
    ::chmod(g.path().c_str(), 0700);
    ASSERT_EQ(gpg({"--import", F("alice.asc")}).exitCode, 0);
    // vesk signs, gpg verifies: inline, clear and detached.
    for (std::vector<std::string> form : std::vector<std::vector<std::string>>{{}, {"--clear"}, {"--detach"}}) {
        std::vector<std::string> args = {"sign", "--passphrase-file", F("pass"), "-o", F("to-gpg"), "--yes"};
        args.insert(args.end(), form.begin(), form.end());
        args.push_back(F("data.txt"));
        ASSERT_EQ(Vesk(Home("alice"), args).exitCode, 0);
        RunResult v = form == std::vector<std::string>{"--detach"} ? gpg({"--verify", F("to-gpg"), F("data.txt")})
                                                                   : gpg({"--verify", F("to-gpg")});
        EXPECT_EQ(v.exitCode, 0) << Describe(v);
        EXPECT_NE(v.err.find("Good signature from \"alice <alice@ops.example>\""), std::string::npos) << v.err;
    }
    // vesk encrypts for a password, gpg decrypts; and back.
    ASSERT_EQ(Vesk(Home("alice"), {"crypt", "-c", "--passphrase-file", F("pass"), "-o", F("sym.gpg"), "--yes",
                                   "--text", "shared"})
                  .exitCode,
              0);
    RunResult d = gpg({"--decrypt", F("sym.gpg")});
    EXPECT_EQ(d.out, "shared") << Describe(d);
    // gpg signs with a key of its own, which vesk has once imported.
    ASSERT_EQ(gpg({"--quick-gen-key", "Gpg Signer <gs@ops.example>", "ed25519", "sign", "never"}).exitCode, 0);
    RunResult ex = gpg({"--armor", "--export", "gs@ops.example"});
    WriteFile(F("gs.asc"), ex.out);
    ASSERT_EQ(Vesk(Home("bob"), {"import", F("gs.asc")}).exitCode, 0);
    ASSERT_EQ(gpg({"--local-user", "gs@ops.example", "--output", F("gs.sig"), "--detach-sign", F("data.txt")}).exitCode, 0);
    ASSERT_EQ(gpg({"--local-user", "gs@ops.example", "--output", F("gs.asc.txt"), "--clearsign", F("data.txt")}).exitCode, 0);
    EXPECT_EQ(Vesk(Home("bob"), {"verify", F("gs.sig"), F("data.txt")}).exitCode, 0);
    EXPECT_EQ(Vesk(Home("bob"), {"verify", F("gs.asc.txt")}).exitCode, 0);
    // Carol lacks it: not checked, its own status.
    EXPECT_EQ(Vesk(Home("carol"), {"verify", F("gs.sig"), F("data.txt")}).exitCode, 3);
    ASSERT_EQ(gpg({"--symmetric", "--output", F("gsym.gpg"), F("data.txt")}).exitCode, 0);
    RunResult vd = Vesk(Home("carol"), {"decrypt", "-o", "-", "--passphrase-file", F("pass"), F("gsym.gpg")});
    EXPECT_EQ(vd.out, "signed data\n") << Describe(vd);
}

// The same with sq.
TEST_F(VeskOperations, SqChecksWhatVeskMakesAndTheOtherWay) {
    TempDir t;
    RunOptions env{"", {}, {{"HOME", t.path()}}};
    auto sq = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "sq");
        return vesk_test::Run(args, env);
    };
    ASSERT_EQ(Vesk(Home("alice"), {"sign", "--passphrase-file", F("pass"), "--detach", "-o", F("sq.sig"), "--yes",
                                   F("data.txt")})
                  .exitCode,
              0);
    RunResult v = sq({"verify", "--signer-cert", F("alice.asc"), "--detached", F("sq.sig"), F("data.txt")});
    EXPECT_EQ(v.exitCode, 0) << Describe(v);
    ASSERT_EQ(sq({"key", "generate", "--userid", "Sq Signer <ss@ops.example>", "--export", t / "ss.key"}).exitCode, 0);
    ASSERT_EQ(sq({"key", "extract-cert", "--output", t / "ss.cert", t / "ss.key"}).exitCode, 0);
    ASSERT_EQ(Vesk(Home("bob"), {"import", t / "ss.cert"}).exitCode, 0);
    ASSERT_EQ(sq({"sign", "--signer-key", t / "ss.key", "--output", t / "ss.gpg", F("data.txt")}).exitCode, 0);
    RunResult vv = Vesk(Home("bob"), {"verify", "-o", "-", t / "ss.gpg"});
    EXPECT_EQ(vv.exitCode, 0) << Describe(vv);
    EXPECT_EQ(vv.out, "signed data\n");
    ASSERT_EQ(sq({"sign", "--detached", "--signer-key", t / "ss.key", "--output", t / "ss.sig", F("data.txt")}).exitCode, 0);
    EXPECT_EQ(Vesk(Home("bob"), {"verify", t / "ss.sig", F("data.txt")}).exitCode, 0);

    // Revocations both ways, in a home of their own: sq's certificate
    // revokes sq's key for vesk, and the one vesk genkey keeps revokes
    // vesk's key for sq.
    ASSERT_EQ(sq({"key", "generate", "--userid", "Sq Gone <sg@ops.example>", "--export", t / "sg.key"}).exitCode, 0);
    ASSERT_EQ(sq({"key", "extract-cert", "--output", t / "sg.cert", t / "sg.key"}).exitCode, 0);
    RunResult rev = sq({"revoke", "certificate", "--certificate", t / "sg.key", "retired", "gone"});
    ASSERT_EQ(rev.exitCode, 0) << Describe(rev);
    WriteFile(t / "sg.rev", rev.out);
    const std::string revHome = t / "rev-home";
    ASSERT_EQ(Vesk(revHome, {"import", t / "sg.cert"}).exitCode, 0);
    RunResult applied = Vesk(revHome, {"revoke", t / "sg.rev"});
    EXPECT_EQ(applied.exitCode, 0) << Describe(applied);
    EXPECT_EQ(Vesk(revHome, {"list-keys", "--with-colons", "sg@ops.example"}).out.rfind("pub:r:", 0), 0u);
    RunResult g = Vesk(revHome, {"genkey", "--name", "Vesk Gone <vg@ops.example>", "--no-protection"});
    ASSERT_EQ(g.exitCode, 0) << Describe(g);
    const std::string fpr = g.out.substr(0, g.out.find(' '));
    RunResult inspect = sq({"inspect", revHome + "/openpgp-revocs.d/" + fpr + ".rev"});
    EXPECT_EQ(inspect.exitCode, 0) << Describe(inspect);
    EXPECT_NE(inspect.out.find("Revoked"), std::string::npos) << inspect.out;

    // Password encryption both ways with Sequoia's sop (sq 0.27 asks for
    // passwords only on a terminal).
    WriteFile(t / "pw", "sym ops pass");
    RunResult sealed = vesk_test::Run({"sqop", "encrypt", "--with-password=" + (t / "pw")},
                                      RunOptions{"to vesk by password\n", {}, {}});
    ASSERT_EQ(sealed.exitCode, 0) << Describe(sealed);
    WriteFile(t / "sq.sym", sealed.out);
    RunResult opened = Vesk(revHome, {"decrypt", "--passphrase-file", t / "pw", "-o", "-", t / "sq.sym"});
    EXPECT_EQ(opened.exitCode, 0) << Describe(opened);
    EXPECT_EQ(opened.out, "to vesk by password\n");
    ASSERT_EQ(Vesk(revHome, {"crypt", "-c", "--passphrase-file", t / "pw", "-o", t / "v.sym", "--text",
                             "to sq by password"})
                  .exitCode,
              0);
    RunResult back = vesk_test::Run({"sqop", "decrypt", "--with-password=" + (t / "pw")},
                                    RunOptions{ReadFile(t / "v.sym"), {}, {}});
    EXPECT_EQ(back.exitCode, 0) << Describe(back);
    EXPECT_EQ(back.out, "to sq by password");
}

}  // namespace
