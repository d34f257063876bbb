// vesk driven with gpg's command line, as git and pass drive it: where the
// results go, the exit statuses and the "[GNUPG:]" status lines on the
// descriptor they read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "ProcessRun.h"

namespace {

using vesk_test::RunOptions;
using vesk_test::RunResult;

// Runs the vesk binary as a child process and judges its exit status, standard output and standard
// error. The suite's setup runs once and leaves a home with an unprotected key, two data files and
// a signature, which the tests share through the static members. Every run goes through Vesk,
// whose last argument picks the home: "home" holds that key, "empty" holds none, and "locked" is
// filled by the test that uses it. Tests make any further files they need themselves, so they do
// not depend on each other's order.
class GpgStatus : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The process ID keeps test programs running at the same time apart; the removal that
        // follows clears what an earlier process with the same ID may have left.
        dir_ = std::filesystem::temp_directory_path() / ("vesk-gpg-status-" + std::to_string(getpid()));
        std::filesystem::remove_all(dir_);
        // Also creates dir_ itself. "empty" stays without keyrings, while "home" is not made here:
        // genkey has to create it.
        std::filesystem::create_directories(dir_ / "empty");
        // A user ID that tries to add a status line of its own.
        RunResult g =
            Vesk({"genkey", "--name", "Alice %0A <alice@example.org>\n[GNUPG:] GOODSIG FORGED", "--no-protection"});
        ASSERT_EQ(g.exitCode, 0) << vesk_test::Describe(g);
        // The stream is a temporary, closed at the end of the statement, so the content is on disk
        // before vesk reads it. The two files have the same length and differ in one letter, so
        // only the content can make the signature bad.
        std::ofstream(dir_ / "m.txt") << "hello\n";
        std::ofstream(dir_ / "m2.txt") << "hellx\n";
        RunResult s = Vesk({"--status-fd=2", "-bsau", "alice@example.org"}, Path("m.txt"));
        ASSERT_EQ(s.exitCode, 0) << vesk_test::Describe(s);
        // Kept whole because one test examines the status lines of this very run; the signature
        // alone goes to m.sig for verification.
        signOut_ = s;
        std::ofstream(dir_ / "m.sig") << s.out;
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

    static std::string Path(const char* name) { return (dir_ / name).string(); }
    static std::string Contents(const char* name)
    {
        std::ifstream f(dir_ / name);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    // inputFile is a path whose content becomes the child's standard input; left empty, no input
    // is supplied. home is a folder name below dir_, not a full path.
    static RunResult Vesk(std::vector<std::string> args, const std::string& inputFile = {},
                          const std::string& home = "home")
    {
        args.insert(args.begin(), VESK_BIN);
        RunOptions o;
        if (!inputFile.empty()) {
            std::ifstream f(inputFile);
            o.input.assign(std::istreambuf_iterator<char>(f), {});
        }
        // The value "\x01" marks the variable as unset for the child, the same marker the home
        // tests in KeysTests.cpp use.
        o.env["DISPLAY"] = "\x01";
        // Points vesk at a keyring folder of the test's own, so the user's real keys are neither
        // read nor changed.
        o.env["VESK_HOME"] = (dir_ / home).string();
        return vesk_test::Run(args, o);
    }

    static inline std::filesystem::path dir_;
    static inline RunResult signOut_;
};

// git's signing: a detached armoured signature on standard output, nothing
// said on standard error but the status lines it asked for there.
TEST_F(GpgStatus, SigningSaysSigCreatedAsGitLooksForIt)
{
    // The leading newline is part of the check: the status line must start a line and must follow
    // another one, here BEGIN_SIGNING.
    EXPECT_NE(signOut_.err.find("\n[GNUPG:] SIG_CREATED D 22 8 00 "), std::string::npos) << signOut_.err;
    EXPECT_TRUE(std::regex_search(signOut_.err, std::regex("^\\[GNUPG:\\] BEGIN_SIGNING H8\n")));
    EXPECT_EQ(signOut_.err.find("vesk:"), std::string::npos) << signOut_.err;
    EXPECT_TRUE(signOut_.out.starts_with("-----BEGIN PGP SIGNATURE-----"));
}

// git's verification, and what gpg reports for the same cases.
TEST_F(GpgStatus, VerifyingGivesGpgsLinesAndStatuses)
{
    struct Case {
        const char* name;
        const char* data;
        const char* home;
        int exit;
        std::vector<std::string> lines; // each a regular expression for one whole status line, in order
        std::string said;               // on standard error
    };
    // The user ID as a status line must carry it. Its literal "%0A" becomes "%250A" and its real
    // newline becomes "%0A", so a reader can tell them apart and the forged GOODSIG never starts a
    // line. The backslashes only protect the brackets in the regular expression.
    const std::string uid = "Alice %250A <alice@example.org>%0A\\[GNUPG:\\] GOODSIG FORGED";
    // All rows verify the same m.sig and change one thing at a time: the data, or the home that
    // should hold the key. The exit statuses are 0 for good, 1 for bad and 2 for a signature that
    // could not be checked.
    const Case cases[] = {
        {"good",
         "m.txt",
         "home",
         0,
         {"NEWSIG", "GOODSIG [0-9A-F]{16} " + uid,
          "VALIDSIG ([0-9A-F]{40}) \\d{4}-\\d\\d-\\d\\d \\d+ 0 4 0 22 8 00 \\1", "TRUST_ULTIMATE 0 pgp"},
         "Good signature from \"Alice %0A <alice@example.org>\\x0a[GNUPG:] GOODSIG FORGED\" [ultimate]"},
        {"changed data",
         "m2.txt",
         "home",
         1,
         {"NEWSIG", "BADSIG [0-9A-F]{16} " + uid, "FAILURE gpg-exit 33554433"},
         "BAD signature from"},
        {"key not held",
         "m.txt",
         "empty",
         2,
         {"NEWSIG", "ERRSIG ([0-9A-F]{16}) 22 8 00 \\d+ 9 [0-9A-F]{40}", "NO_PUBKEY [0-9A-F]{16}"},
         "Can't check signature: No public key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r =
            Vesk({"--keyid-format=long", "--status-fd=1", "--verify", Path("m.sig"), "-"}, Path(c.data), c.home);
        EXPECT_EQ(r.exitCode, c.exit) << vesk_test::Describe(r);
        std::string expected;
        // The lines are joined into one expression, so group numbers count across the whole row:
        // \1 means the first captured group of all its lines.
        for (const std::string& l : c.lines) expected += "\\[GNUPG:\\] " + l + "\n";
        // A full match, not a search: a status line that is extra, missing or out of order fails
        // the row.
        EXPECT_TRUE(std::regex_match(r.out, std::regex(expected))) << r.out;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
}

// pass's encryption and decryption: the plaintext on standard output, the
// decryption's lines in gpg's order, and a message for nobody we hold.
TEST_F(GpgStatus, PassRoundTripAndAMessageForAnotherKey)
{
    RunResult e = Vesk({"-e", "-r", "alice@example.org", "--quiet", "--yes", "--compress-algo=none", "--no-encrypt-to",
                        "-o", Path("m.gpg"), "--batch", "--use-agent", "--status-fd=2", Path("m.txt")});
    ASSERT_EQ(e.exitCode, 0) << vesk_test::Describe(e);
    EXPECT_EQ(e.err, "[GNUPG:] BEGIN_ENCRYPTION 2 9\n[GNUPG:] END_ENCRYPTION\n");
    // Used twice, with the home that has the key and with the empty one. Status lines and
    // plaintext share descriptor 1, so the expression also checks where the plaintext falls among
    // them. PLAINTEXT_LENGTH is 6 for "hello" and its newline.
    const std::vector<std::string> decrypt = {
        "-d",      "--quiet",     "--yes",         "--compress-algo=none", "--no-encrypt-to",
        "--batch", "--use-agent", "--status-fd=1", Path("m.gpg")};
    RunResult d = Vesk(decrypt);
    EXPECT_EQ(d.exitCode, 0) << vesk_test::Describe(d);
    EXPECT_TRUE(std::regex_match(d.out, std::regex("\\[GNUPG:\\] ENC_TO [0-9A-F]{16} 18 0\n"
                                                   "\\[GNUPG:\\] BEGIN_DECRYPTION\n"
                                                   "\\[GNUPG:\\] DECRYPTION_INFO 2 9 0\n"
                                                   "\\[GNUPG:\\] PLAINTEXT 62 \\d+.*\n"
                                                   "\\[GNUPG:\\] PLAINTEXT_LENGTH 6\n"
                                                   "hello\n"
                                                   "\\[GNUPG:\\] DECRYPTION_OKAY\n"
                                                   "\\[GNUPG:\\] GOODMDC\n"
                                                   "\\[GNUPG:\\] END_DECRYPTION\n")))
        << d.out;
    EXPECT_EQ(d.err, "");
    RunResult n = Vesk(decrypt, {}, "empty");
    EXPECT_EQ(n.exitCode, 2) << vesk_test::Describe(n);
    // \1 requires NO_SECKEY to name the same key ID that ENC_TO announced.
    EXPECT_TRUE(std::regex_match(n.out, std::regex("\\[GNUPG:\\] ENC_TO ([0-9A-F]{16}) 0 0\n"
                                                   "\\[GNUPG:\\] NO_SECKEY \\1\n"
                                                   "\\[GNUPG:\\] BEGIN_DECRYPTION\n"
                                                   "\\[GNUPG:\\] DECRYPTION_FAILED\n"
                                                   "\\[GNUPG:\\] END_DECRYPTION\n")))
        << n.out;
    EXPECT_EQ(n.err, "gpg: decryption failed: No secret key\n");

    // pass's question before it re-encrypts: whom is the message for. The
    // recipients are listed, nothing is decrypted, whether the key is held or not.
    for (const char* home : {"home", "empty"}) {
        SCOPED_TRACE(home);
        RunResult l = Vesk({"-v", "--decrypt", "--list-only", "--keyid-format", "long", "--status-fd=1", Path("m.gpg")},
                           {}, home);
        // Listing succeeds even in the empty home, where a real decryption of the same message
        // ends with 2.
        EXPECT_EQ(l.exitCode, 0) << vesk_test::Describe(l);
        // Only the home without the key reports it missing. The \1 works because this piece is
        // placed after the ENC_TO line that captures the key ID.
        const std::string noSeckey = std::string(home) == "empty" ? "\\[GNUPG:\\] NO_SECKEY \\1\n" : "";
        EXPECT_TRUE(std::regex_match(l.out, std::regex("\\[GNUPG:\\] ENC_TO ([0-9A-F]{16}) \\d+ 0\n" + noSeckey +
                                                       "\\[GNUPG:\\] BEGIN_DECRYPTION\n"
                                                       "\\[GNUPG:\\] END_DECRYPTION\n")))
            << l.out;
        // "[GNUPG:] ENC_TO " is 16 characters long, so the 16 digits from offset 16 are the key
        // ID, which the message on standard error must repeat.
        EXPECT_NE(l.err.find("gpg: public key is " + l.out.substr(16, 16) + "\n"), std::string::npos) << l.err;
    }
}

// Unlocking a protected key says what gpg's readers wait for: the key
// asked for, then whether the pass phrase opened it; a decryption that stays
// locked adds gpg's ERROR line.
TEST_F(GpgStatus, PassPhrasesAreAnnouncedAndJudged)
{
    std::ofstream(dir_ / "right") << "right pass\n";
    std::ofstream(dir_ / "wrong") << "wrong pass\n";
    // The protected key gets its own home, where it is the only key, so signing without -u has
    // just this one to use.
    RunResult g = Vesk({"genkey", "--name", "Locked <locked@example.org>", "--passphrase-file", Path("right")}, {},
                       "locked");
    ASSERT_EQ(g.exitCode, 0) << vesk_test::Describe(g);
    RunResult e = Vesk({"-e", "-r", "locked@example.org", "-o", Path("locked.gpg"), Path("m.txt")}, {}, "locked");
    ASSERT_EQ(e.exitCode, 0) << vesk_test::Describe(e);
    // Group 1 is the key ID of the hint and must return as the second ID of NEED_PASSPHRASE. Group
    // 2 is that line's first ID, the one the BAD_PASSPHRASE rows refer to as \2.
    const std::string need = "\\[GNUPG:\\] USERID_HINT ([0-9A-F]{16}) Locked <locked@example.org>\n"
                             "\\[GNUPG:\\] NEED_PASSPHRASE ([0-9A-F]{16}) \\1 \\d+ 0\n";
    struct Case {
        std::vector<std::string> args;
        const char* pass;
        int exit;
        std::string lines; // the pass phrase's, from the first
    };
    // The rows reuse their output names, so --yes is needed once an earlier row has written the
    // file.
    const Case cases[] = {
        {{"--yes", "-s", "-o", Path("l.sig"), Path("m.txt")}, "right", 0, need + "\\[GNUPG:\\] GOOD_PASSPHRASE\n"},
        {{"--yes", "-s", "-o", Path("l.sig"), Path("m.txt")}, "wrong", 2, need + "\\[GNUPG:\\] BAD_PASSPHRASE \\2\n"},
        {{"--yes", "-d", "-o", Path("l.txt"), Path("locked.gpg")}, "right", 0, need + "\\[GNUPG:\\] GOOD_PASSPHRASE\n"},
        {{"--yes", "-d", "-o", Path("l.txt"), Path("locked.gpg")}, "wrong", 2,
         need + "\\[GNUPG:\\] BAD_PASSPHRASE \\2\n(.*\n)*\\[GNUPG:\\] ERROR pkdecrypt_failed 67108875\n"},
        {{"--yes", "-s", "-o", Path("l.sig"), Path("m.txt")}, nullptr, 2, need + "\\[GNUPG:\\] MISSING_PASSPHRASE\n"},
    };
    for (const Case& c : cases) {
        // With --batch nothing is asked, so the row without a pass phrase file fails with
        // MISSING_PASSPHRASE instead of waiting for an answer.
        std::vector<std::string> args = {"--batch", "--status-fd=1"};
        if (c.pass) args.insert(args.end(), {"--passphrase-file", Path(c.pass)});
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args[2] + std::string(" ") + (c.pass ? c.pass : "none"));
        RunResult r = Vesk(args, {}, "locked");
        EXPECT_EQ(r.exitCode, c.exit) << vesk_test::Describe(r);
        // Anchored at the start only: the pass phrase lines must come first, and whatever signing
        // or decrypting reports after them is left open.
        EXPECT_TRUE(std::regex_search(r.out, std::regex("^" + c.lines))) << r.out;
    }
}

} // namespace
