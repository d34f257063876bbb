// The vesk command as scripts use it: arguments, exit status, what goes to
// standard output and standard error (exactly what vesk writes: librnp's own
// diagnostics never reach it), pass phrases, file faults, genkey and the demo.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "ProcessRun.h"

using vesk_test::ReadFile;
using vesk_test::Run;
using vesk_test::RunOptions;
using vesk_test::Describe;
using vesk_test::RunResult;
using vesk_test::TempDir;
using vesk_test::WriteFile;

namespace {

// Runs the built vesk program as a child process and compares its exit status, standard output and
// standard error, mainly with exact strings. Runs go through Vesk(), through VeskAsUser() where
// file modes must count, or through a shell or script(1) where a redirection or a terminal is
// needed. The VeskCli fixture makes two users' keys once, and its tests share that folder, so a
// file one test writes under Path() is still there for the next. The genkey and demo tests work in
// folders of their own. Standard error that reports a signature goes through Masked() before it is
// compared with GoodSignatureBy().
const std::string kVesk = VESK_BIN;

// A home of the tests' own: a command that names no keyring never reaches the real one.
const std::string& TestHome() {
    // Made at the first call and kept until the test process ends, so later calls get the same
    // folder and commands without a VESK_HOME of their own share one home.
    static TempDir home;
    return home.path();
}

// Both parameters are copies, so the program name and the environment added here do not reach the
// caller's options, and a test can pass the same RunOptions to several runs.
RunResult Vesk(std::vector<std::string> args, RunOptions o = {}) {
    args.insert(args.begin(), kVesk);
    // Set after the caller's options are in, so it replaces any DISPLAY a test passed. The value
    // has no colon and so is no X display name: a command run here cannot put up a window,
    // whatever desktop the tests are started from.
    o.env["DISPLAY"] = "\x01";
    // A VESK_HOME the test set itself is kept; the default applies when there is none.
    if (!o.env.count("VESK_HOME")) o.env["VESK_HOME"] = TestHome() + "/home";
    return vesk_test::Run(args, o);
}

// vesk as a user that file modes apply to: nobody when the tests run as root.
RunResult VeskAsUser(std::vector<std::string> args, RunOptions o = {}) {
    // vesk goes in front first and setpriv in front of that, giving setpriv, its options, --,
    // vesk, the arguments. Swapping the two steps would hand setpriv's words to vesk as arguments.
    args.insert(args.begin(), kVesk);
    // Root reads files whatever their mode, so a file with mode 0 would open and the Permission
    // denied cases would not occur. Clearing the supplementary groups drops any access that root's
    // groups would still give. The final -- ends setpriv's own options, so that vesk's are left
    // for vesk.
    if (geteuid() == 0) args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    o.env["DISPLAY"] = "\x01";
    if (!o.env.count("VESK_HOME")) o.env["VESK_HOME"] = TestHome() + "/home";
    return vesk_test::Run(args, o);
}

// Standard error with the signer's fingerprint and the signature's time,
// which differ from run to run, written as FPR and TIME.
std::string Masked(const std::string& err) {
    // The patterns are compiled once and reused. The first takes 40 to 64 upper-case hex digits
    // between "signed by " and a space, the second a time that ends the line with UTC. Text that
    // fits neither comes back unchanged, so a malformed fingerprint or time is still there to fail
    // the comparison, and a plain "vesk: 0 Ok" line passes through as it is.
    static const std::regex fpr("signed by [0-9A-F]{40,64} "), when(" at [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} UTC\n");
    return std::regex_replace(std::regex_replace(err, fpr, "signed by FPR "), when, " at TIME\n");
}

// The two lines of a decryption that verified `uid`'s signature.
std::string GoodSignatureBy(const std::string& uid) {
    // FPR and TIME are literal words here, so this matches the result of Masked() and not raw
    // standard error. As callers compare for equality, one more line of diagnostics would fail
    // them too.
    return "vesk: signed by FPR \"" + uid + "\" at TIME\nvesk: 1 Good Signature\n";
}

// Each row is a command line that must be refused with one line on standard error, status 64 and
// nothing on standard output. To cover a new option or command, add a row; the loop needs no
// change.
TEST(VeskUsage, AUsageErrorIsOneLineNamingTheProblem) {
    struct Case {
        std::vector<std::string> args;
        // Written without the line end, which the comparison adds.
        std::string line;  // all of standard error
    };
    // The hint at the end depends on how far parsing got: with no known command it names 'vesk
    // --help', after one it names that command's help, under its main name even when an alias was
    // typed (-d gives 'vesk decrypt --help'). Bundled letters are judged one by one: in -sx the s
    // is accepted and -x is reported, and in -ao the a is accepted and -o lacks its value. The
    // pass phrase rows expect the value that was typed to be absent from the message.
    const Case cases[] = {
        {{}, "vesk: no command given (see 'vesk --help')"},
        {{"cryptt"}, "vesk: unknown command 'cryptt' (did you mean 'crypt'?) (see 'vesk --help')"},
        {{"lst-keys"}, "vesk: unknown command 'lst-keys' (did you mean 'list-keys'?) (see 'vesk --help')"},
        {{"frobnicate"}, "vesk: unknown command 'frobnicate' (see 'vesk --help')"},
        // gpg's spellings of the commands are the commands.
        {{"encrypt", "--text", "x"}, "vesk: crypt needs a recipient: give -r ID (see 'vesk crypt --help')"},
        {{"-e", "--text", "x"}, "vesk: crypt needs a recipient: give -r ID (see 'vesk crypt --help')"},
        {{"-d", "-r", "bob"}, "vesk: -r is not an option of 'decrypt' (see 'vesk decrypt --help')"},
        {{"crypt", "--text", "x"}, "vesk: crypt needs a recipient: give -r ID (see 'vesk crypt --help')"},
        {{"crypt", "--armr"}, "vesk: unknown option '--armr' (did you mean '--armor'?) (see 'vesk crypt --help')"},
        {{"crypt", "--recipiant=bob"},
         "vesk: unknown option '--recipiant' (did you mean '--recipient'?) (see 'vesk crypt --help')"},
        {{"list-keys", "--secert"},
         "vesk: unknown option '--secert' (did you mean '--secret'?) (see 'vesk list-keys --help')"},
        {{"--homedir", "x", "list-keys"}, "vesk: a command comes first, not '--homedir' (see 'vesk --help')"},
        {{"crypt", "--bogus"}, "vesk: unknown option '--bogus' (see 'vesk crypt --help')"},
        {{"crypt", "-sx"}, "vesk: unknown option '-x' (see 'vesk crypt --help')"},
        {{"crypt", "--passphrase", "secret"},
         "vesk: a pass phrase is never taken from the command line: use --passphrase-file or --passphrase-fd "
         "(see 'vesk crypt --help')"},
        {{"decrypt", "--passphrase=secret"},
         "vesk: a pass phrase is never taken from the command line: use --passphrase-file or --passphrase-fd "
         "(see 'vesk decrypt --help')"},
        {{"crypt", "--to"}, "vesk: --to needs a value (see 'vesk crypt --help')"},
        {{"crypt", "-ao"}, "vesk: -o needs a value (see 'vesk crypt --help')"},
        {{"crypt", "--text", "x", "--in", "a"}, "vesk: --text cannot be combined with an input file (see 'vesk crypt --help')"},
        {{"crypt", "--text", "x", "a"}, "vesk: --text cannot be combined with an input file (see 'vesk crypt --help')"},
        {{"crypt", "a", "b"}, "vesk: one input file at most, not 'b' too (see 'vesk crypt --help')"},
        {{"crypt", "--in", "a", "b"}, "vesk: give the input file once, as --in FILE or as FILE (see 'vesk crypt --help')"},
        {{"crypt", "--passphrase-file", "f", "--passphrase-fd", "3"},
         "vesk: give either --passphrase-file or --passphrase-fd, not both (see 'vesk crypt --help')"},
        {{"crypt", "--passphrase-fd", "three"}, "vesk: --passphrase-fd needs a file descriptor number (see 'vesk crypt --help')"},
        {{"crypt", "--passphrase-fd", "-1"}, "vesk: --passphrase-fd needs a file descriptor number (see 'vesk crypt --help')"},
        {{"crypt", "-u", "alice"}, "vesk: --from needs --sign when encrypting (see 'vesk crypt --help')"},
        {{"crypt", "--armor=yes"}, "vesk: --armor takes no value (see 'vesk crypt --help')"},
        {{"crypt", "-o", "a", "--output", "b"}, "vesk: --output given twice (see 'vesk crypt --help')"},
        {{"decrypt", "--compress"}, "vesk: --compress is not an option of 'decrypt' (see 'vesk decrypt --help')"},
        {{"decrypt", "-r", "bob"}, "vesk: -r is not an option of 'decrypt' (see 'vesk decrypt --help')"},
        {{"genkey", "--homedir", "h"}, "vesk: genkey needs --name (see 'vesk genkey --help')"},
        {{"genkey", "--name", "  "}, "vesk: genkey needs --name (see 'vesk genkey --help')"},
        {{"genkey", "--name", "A <a@b>", "extra"}, "vesk: genkey takes no argument, not 'extra' (see 'vesk genkey --help')"},
        {{"list-keys", "--rsa"}, "vesk: --rsa is not an option of 'list-keys' (see 'vesk list-keys --help')"},
        {{"import", "--passphrase-file", "p"},
         "vesk: --passphrase-file is not an option of 'import' (see 'vesk import --help')"},
        {{"delete-key"}, "vesk: delete-key needs exactly one key ID (see 'vesk delete-key --help')"},
        {{"delete-key", "a", "b"}, "vesk: delete-key needs exactly one key ID (see 'vesk delete-key --help')"},
        {{"demo", "--armor"}, "vesk: --armor is not an option of 'demo' (see 'vesk demo --help')"},
        {{"--help", "crypt"}, "vesk: '--help' takes nothing more (see 'vesk --help')"},
    };
    for (const Case& c : cases) {
        RunResult r = Vesk(c.args);
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        // Names the row in any failure below; without it the loop's failures would all point at
        // the same lines.
        SCOPED_TRACE(shown);
        // Status 64 is for a command line that was refused, and scripts can tell it from the 2
        // that the later tests expect when a well-formed command fails.
        EXPECT_EQ(r.exitCode, 64) << Describe(r);
        EXPECT_EQ(r.err, c.line + "\n");
        EXPECT_EQ(r.out, "");
    }
}

// What was typed comes back in a usage error with the bytes a terminal acts
// on written as \xNN, and an unknown option comes back without its value.
TEST(VeskUsage, EchoedArgumentsAreShownWithoutControlsOrValues) {
    // The arguments hold raw control bytes, while the expected line holds their written form:
    // "\x1b" in args is one byte, "\\x1b" in line is four characters.
    struct Case {
        std::vector<std::string> args;
        std::string line;  // all of standard error
    };
    // Well-formed UTF-8 such as the euro sign comes back as typed, whereas U+009B is a control
    // although its two bytes are well formed, so both are written out. Its literal is split before
    // "2J" because a hex escape in C++ takes every hex digit that follows and would swallow the 2.
    // The rows with SECRET cut the option at its equals sign, or after the letter for -pSECRET.
    const Case cases[] = {
        {{"crypt\n\x1b[31m"}, "vesk: unknown command 'crypt\\x0a\\x1b[31m' (see 'vesk --help')"},
        {{"crypt", "a", "b\r\t\x7f\x1b]0;title\x07"},
         "vesk: one input file at most, not 'b\\x0d\\x09\\x7f\\x1b]0;title\\x07' too (see 'vesk crypt --help')"},
        // U+009B is CSI on terminals that take 8-bit controls; stray and overlong bytes are not UTF-8.
        {{"genkey", "--name", "A <a@b>", "\xc2\x9b" "2J \xff \xc0\xaf"},
         "vesk: genkey takes no argument, not '\\xc2\\x9b2J \\xff \\xc0\\xaf' (see 'vesk genkey --help')"},
        {{"genkey", "--name", "A <a@b>", "Zo\xc3\xab \xe2\x82\xac \xf0\x9f\x94\x91"},
         "vesk: genkey takes no argument, not 'Zo\xc3\xab \xe2\x82\xac \xf0\x9f\x94\x91' (see 'vesk genkey --help')"},
        {{"crypt", "-\x1b"}, "vesk: unknown option '-\\x1b' (see 'vesk crypt --help')"},
        {{"crypt", "--passphras=SECRET"}, "vesk: unknown option '--passphras' (see 'vesk crypt --help')"},
        {{"decrypt", "--x=SECRET"}, "vesk: unknown option '--x' (see 'vesk decrypt --help')"},
        {{"decrypt", "--pass\x1b[8m=SECRET"}, "vesk: unknown option '--pass\\x1b[8m' (see 'vesk decrypt --help')"},
        {{"--passphras=SECRET", "crypt"}, "vesk: a command comes first, not '--passphras' (see 'vesk --help')"},
        {{"-pSECRET", "crypt"}, "vesk: a command comes first, not '-p' (see 'vesk --help')"},
    };
    for (const Case& c : cases) {
        RunResult r = Vesk(c.args);
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        // PrintToString escapes the control bytes, so a failure report does not send them to the
        // terminal of whoever runs the tests.
        SCOPED_TRACE(::testing::PrintToString(shown));
        EXPECT_EQ(r.exitCode, 64) << Describe(r);
        EXPECT_EQ(r.err, c.line + "\n");
        // Checked apart from the exact match, so that a row whose expected line were edited to
        // contain the value would still fail.
        EXPECT_EQ(r.err.find("SECRET"), std::string::npos);
    }
}

TEST(VeskUsage, HelpAndVersionGoToStandardOutput) {
    for (const char* h : {"help", "--help", "-h"}) {
        RunResult r = Vesk({h});
        EXPECT_EQ(r.exitCode, 0) << h;
        EXPECT_EQ(r.out.rfind("usage: vesk crypt", 0), 0u) << r.out;
        for (const char* cmd : {"vesk genkey", "vesk list-keys", "vesk import", "vesk export", "vesk delete-key"})
            EXPECT_NE(r.out.find(cmd), std::string::npos) << cmd;
        EXPECT_EQ(r.err, "");
    }
    struct Case {
        std::vector<std::string> args;
        std::string start, option;  // how standard output starts, an option it lists
    };
    const Case cases[] = {
        {{"crypt", "--help"}, "usage: vesk crypt ", "-r, --recipient ID"},
        {{"crypt", "-ah"}, "usage: vesk crypt ", "-o, --output FILE"},
        {{"decrypt", "-h"}, "usage: vesk decrypt ", "--passphrase-fd N"},
        {{"genkey", "--help"}, "usage: vesk genkey ", "--name UID"},
        {{"list-keys", "--help"}, "usage: vesk list-keys ", "--with-colons"},
        {{"import", "--help"}, "usage: vesk import ", "--homedir DIR"},
        {{"export", "--help"}, "usage: vesk export ", "-a, --armor"},
        {{"delete-key", "--help"}, "usage: vesk delete-key ", "--yes"},
        {{"--version"}, "vesk 1.", "(librnp 0.18.1, built in)\n"},
        {{"list-keys", "--version"}, "vesk 1.", "vesk "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        RunResult r = Vesk(c.args);
        EXPECT_EQ(r.exitCode, 0) << Describe(r);
        EXPECT_EQ(r.out.rfind(c.start, 0), 0u) << r.out;
        EXPECT_NE(r.out.find(c.option), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

// Two users made with `vesk genkey`: Alice and Bob, both in one public
// keyring, each with a secret keyring of their own.
class VeskCli : public ::testing::Test {
protected:
    // Googletest calls this once, before the first VeskCli test. The folder has to exist before
    // anything else here, because Path() dereferences dir_. Key generation happens once for the
    // suite, and the tests rely on these rings staying as they are made here.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        WriteFile(Path("alice.pass"), "alice's long pass phrase\n");
        WriteFile(Path("bob.pass"), "bob pass phrase\r\n");  // CR LF line end works too
        // Has a well-formed pass phrase that opens neither user's key, for the case that expects
        // code -10.
        WriteFile(Path("wrong.pass"), "not the pass phrase\n");
        // Both runs name all.pub, so the second adds Bob to the ring that the first made for
        // Alice. The secret rings stay apart: alice.sec has no key of Bob's, which the "signer not
        // in secret ring" case depends on.
        for (const char* who : {"alice", "bob"}) {
            std::string name = std::string(who) == "alice" ? "Alice Example <alice@example.org>"
                                                           : "Bob Example <bob@example.org>";
            RunResult r = Vesk({"genkey", "--name", name, "--pubring", Path("all.pub"), "--secring",
                                Path(std::string(who) + ".sec"), "--passphrase-file",
                                Path(std::string(who) + ".pass")});
            ASSERT_EQ(r.exitCode, 0) << Describe(r);
        }
    }
    // Releases the folder when the suite ends instead of leaving it to the destruction of static
    // objects at program exit.
    static void TearDownTestSuite() { dir_.reset(); }

    // Valid between SetUpTestSuite and TearDownTestSuite; outside them dir_ is null and the
    // dereference is undefined.
    static std::string Path(const std::string& name) { return *dir_ / name; }

    // Arguments naming the keyrings of `who`.
    static std::vector<std::string> Rings(const std::string& who) {
        // The public ring is the same for both users, so either can encrypt to the other and check
        // the other's signature. Who a command acts as is decided by the secret ring and the pass
        // phrase file.
        return {"--pubring", Path("all.pub"), "--secring", Path(who + ".sec"), "--passphrase-file",
                Path(who + ".pass")};
    }
    // Takes its first list by value and appends the second, leaving the caller's lists unchanged,
    // so calls can be nested and a shared prefix such as `sign` can be extended several times.
    static std::vector<std::string> Cat(std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    // A pointer, because the folder is made in SetUpTestSuite and not during static
    // initialisation. It is static since googletest creates a new fixture object for each test.
    static std::unique_ptr<TempDir> dir_;
};
std::unique_ptr<TempDir> VeskCli::dir_;

TEST_F(VeskCli, RoundTripsThroughEachWayOfGivingInput) {
    const std::string text = "Meet me at the usual place.\nBring the map.\n";
    // Names no input on purpose: the text, standard input and file cases each add their own, and
    // used as it stands it makes vesk read standard input.
    const auto sign = Cat({"crypt", "--to", "bob@example.org", "--sign", "--from", "alice@example.org", "--armor"},
                          Rings("alice"));

    // --text
    RunResult c1 = Vesk(Cat(sign, {"--text", text}));
    ASSERT_EQ(c1.exitCode, 0) << Describe(c1);
    EXPECT_EQ(c1.err, "vesk: 0 Ok\n");
    // Standard error is a pipe here: no busy indicator, no control characters.
    EXPECT_EQ(c1.err.find_first_of("\r\x1b"), std::string::npos) << c1.err;
    EXPECT_EQ(c1.out.rfind("-----BEGIN PGP MESSAGE-----\n", 0), 0u) << c1.out;
    // Bob's secret key opens the message, and Alice's public key in the shared ring verifies the
    // signature, so this one run covers both halves.
    RunResult d1 = Vesk(Cat({"decrypt", "--text", c1.out}, Rings("bob")));
    EXPECT_EQ(d1.exitCode, 0) << Describe(d1);
    EXPECT_EQ(Masked(d1.err), GoodSignatureBy("Alice Example <alice@example.org>"));
    EXPECT_EQ(d1.out, text);

    // standard input, both ways
    RunOptions in;
    in.input = text;
    // No input argument and no '-': standard input is the default source.
    RunResult c2 = Vesk(sign, in);
    ASSERT_EQ(c2.exitCode, 0) << Describe(c2);
    // The options object is reused, so its input must be replaced by the message before the
    // decryption runs.
    in.input = c2.out;
    RunResult d2 = Vesk(Cat({"decrypt"}, Rings("bob")), in);
    EXPECT_EQ(d2.exitCode, 0) << Describe(d2);
    EXPECT_EQ(Masked(d2.err), GoodSignatureBy("Alice Example <alice@example.org>"));
    EXPECT_EQ(d2.out, text);

    // --in/--out: nothing on standard output, the result in the file
    WriteFile(Path("plain.txt"), text);
    RunResult c3 = Vesk(Cat(sign, {"--in", Path("plain.txt"), "--out", Path("plain.asc")}));
    ASSERT_EQ(c3.exitCode, 0) << Describe(c3);
    // With --out nothing may appear on standard output, or a script that captures it would receive
    // the message twice.
    EXPECT_EQ(c3.out, "");
    EXPECT_EQ(ReadFile(Path("plain.asc")).rfind("-----BEGIN PGP MESSAGE-----", 0), 0u);
    RunResult d3 = Vesk(Cat({"decrypt", "--in", Path("plain.asc"), "--out", Path("plain.out")}, Rings("bob")));
    EXPECT_EQ(d3.exitCode, 0) << Describe(d3);
    EXPECT_EQ(d3.out, "");
    EXPECT_EQ(Masked(d3.err), GoodSignatureBy("Alice Example <alice@example.org>"));
    EXPECT_EQ(ReadFile(Path("plain.out")), text);
}

// gpg's spellings, bundled short options, a positional file, '-' and '--'
// each do what the long options do: the message made decrypts to the text.
TEST_F(VeskCli, EverySpellingOfTheOptionsWorks) {
    const std::string text = "spelled differently\n";
    WriteFile(Path("spell.txt"), text);
    WriteFile(Path("-dash.txt"), text);
    const auto alice = Rings("alice");
    struct Case {
        std::vector<std::string> args;  // after crypt and Alice's rings
        // Decides both where the message is looked for and how it is handed to the decryption
        // below.
        bool toFile;                    // the message is in spell.pgp, else on standard output
        bool fromStdin;
        std::string decryptLine;
    };
    const Case cases[] = {
        {{"-r", "bob@example.org", "-s", "-u", "alice@example.org", "-a", "-z", "-o", Path("spell.pgp"), "--yes",
          Path("spell.txt")},
         true, false, GoodSignatureBy("Alice Example <alice@example.org>")},
        {{"--recipient", "bob@example.org", "--sign", "--local-user", "alice@example.org", "--output", Path("spell.pgp"),
          "--yes", Path("spell.txt")},
         true, false, GoodSignatureBy("Alice Example <alice@example.org>")},
        {{"-r", "bob@example.org", "-sazu", "alice@example.org", "-o", Path("spell.pgp"), "--yes", Path("spell.txt")},
         true, false, GoodSignatureBy("Alice Example <alice@example.org>")},
        {{"-rbob@example.org", "--output=" + Path("spell.pgp"), "--yes", "--in", Path("spell.txt")}, true, false,
         "vesk: 0 Ok\n"},
        {{"-r", "bob@example.org", "-", "-o", "-"}, false, true, "vesk: 0 Ok\n"},
        {{"-r", "bob@example.org", "-a"}, false, true, "vesk: 0 Ok\n"},
        {{"-r", "bob@example.org", "-o", Path("spell.pgp"), "--yes", "--", Path("-dash.txt")}, true, false,
         "vesk: 0 Ok\n"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        std::vector<std::string> args = Cat(Cat({"crypt"}, alice), c.args);
        RunOptions in;
        if (c.fromStdin) in.input = text;
        RunResult e = Vesk(args, in);
        ASSERT_EQ(e.exitCode, 0) << Describe(e);
        EXPECT_EQ(e.err, "vesk: 0 Ok\n");
        // Exactly one of the two must hold: a message on standard output, or an empty standard
        // output when -o named a file. A message written to both places fails here.
        EXPECT_EQ(e.out.empty(), c.toFile);
        RunOptions msg;
        if (!c.toFile) msg.input = e.out;
        // A message in a file is decrypted with -o - and a positional name, one on standard output
        // is piped back with '-'. Either way the text arrives on standard output, so the checks
        // below fit both kinds.
        RunResult d = Vesk(c.toFile ? Cat({"decrypt", "-o", "-", Path("spell.pgp")}, Rings("bob")) : Cat({"decrypt", "-"}, Rings("bob")),
                           msg);
        EXPECT_EQ(d.exitCode, 0) << Describe(d);
        EXPECT_EQ(Masked(d.err), c.decryptLine);
        EXPECT_EQ(d.out, text);
    }
}

TEST_F(VeskCli, BinaryFilesWithNulBytesSurviveEveryOptionMix) {
    std::string data;
    // The values run from 0 to 250 and repeat after 251 bytes: 0, 138, 25 and so on. That covers
    // NUL, line ends and bytes above 127. The largest product, 69999 * 7919 = 554322081, fits in a
    // 32-bit int, so the multiplication does not overflow.
    for (int i = 0; i < 70000; ++i) data += static_cast<char>((i * 7919) % 251);
    // Puts three NULs in a row at offsets 10 to 12. The explicit length is needed: built from the
    // literal alone, the string would end at the first NUL and be empty, and the replace would
    // delete three bytes.
    data.replace(10, 3, std::string("\0\0\0", 3));
    WriteFile(Path("blob.bin"), data);
    struct Case {
        std::vector<std::string> flags;
        std::string decryptLine;
    };
    // One row names the signer by name and another by address, so both ways of selecting a secret
    // key are covered along with the flags.
    const Case cases[] = {
        {{}, "vesk: 0 Ok\n"},
        {{"--compress"}, "vesk: 0 Ok\n"},
        {{"--armor", "--compress"}, "vesk: 0 Ok\n"},
        {{"--sign", "--from", "Alice Example"}, GoodSignatureBy("Alice Example <alice@example.org>")},
        {{"--sign", "--from", "alice@example.org", "--armor", "--compress"}, GoodSignatureBy("Alice Example <alice@example.org>")},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& f : c.flags) shown += f + " ";
        SCOPED_TRACE(shown);
        RunResult e = Vesk(Cat(Cat(Cat({"crypt", "--to", "bob@example.org"}, c.flags), Rings("alice")),
                               {"--in", Path("blob.bin"), "--out", Path("blob.pgp"), "--yes"}));
        ASSERT_EQ(e.exitCode, 0) << Describe(e);
        // A 64-byte stretch of the plain data found in the output would mean that the content was
        // stored without being encrypted.
        EXPECT_EQ(ReadFile(Path("blob.pgp")).find(data.substr(1000, 64)), std::string::npos);
        RunResult d = Vesk(Cat({"decrypt", "--in", Path("blob.pgp"), "--out", Path("blob.out"), "--yes"}, Rings("bob")));
        EXPECT_EQ(d.exitCode, 0) << Describe(d);
        EXPECT_EQ(Masked(d.err), c.decryptLine);
        // EXPECT_TRUE on the comparison instead of EXPECT_EQ, which would print both 70000-byte
        // strings on a failure.
        EXPECT_TRUE(ReadFile(Path("blob.out")) == data) << "decrypted bytes differ";
    }
}

// Ties the number on the code line to the process status: 0 gives 0, the negative codes in this
// table give 2, and a usage error, which has no code line, gives 64.
TEST_F(VeskCli, ExitStatusFollowsTheResultCode) {
    WriteFile(Path("garbage.txt"), "this is not OpenPGP data at all\n");
    struct Case {
        std::string what;
        std::vector<std::string> args;
        std::string input;
        // Holds the complete text with its line ends, unlike the usage tables, because rows here
        // expect no line, one line or two.
        std::string line;  // on standard error
        int exit;
    };
    // Quiet mode drops the "0 Ok" line of a success but keeps both lines of a failure, so the
    // quiet failure row expects the same text as the unknown recipient row. Blank input is judged
    // by where it came from: given with --text it is code -90 for decrypt, while an empty standard
    // input is code -8.
    const Case cases[] = {
        {"encrypt only", Cat({"crypt", "--to", "alice@example.org", "--text", "hi"}, Rings("bob")), "",
         "vesk: 0 Ok\n", 0},
        {"no recipient", Cat({"crypt", "--text", "hi"}, Rings("bob")), "",
         "vesk: crypt needs a recipient: give -r ID (see 'vesk crypt --help')\n", 64},
        {"quiet success", Cat({"crypt", "-q", "--to", "alice@example.org", "--text", "hi"}, Rings("bob")), "", "", 0},
        {"quiet failure", Cat({"crypt", "--quiet", "--to", "carol@example.org", "--text", "hi"}, Rings("bob")), "",
         "vesk: recipient 'carol@example.org': no key in '" + Path("all.pub") + "' matches it\n"
         "vesk: -5 Public Key not found\n", 2},
        {"gpg's spellings", Cat({"-e", "--batch", "-r", "alice@example.org", "--armour", "--text", "hi"}, Rings("bob")),
         "", "vesk: 0 Ok\n", 0},
        // Bob's rings hold one secret key that signs: -s takes it.
        {"sign without -u", Cat({"crypt", "-s", "-r", "alice@example.org", "--text", "hi"}, Rings("bob")),
         "", "vesk: 0 Ok\n", 0},
        {"unknown recipient", Cat({"crypt", "--to", "carol@example.org", "--text", "hi"}, Rings("bob")), "",
         "vesk: recipient 'carol@example.org': no key in '" + Path("all.pub") + "' matches it\n"
         "vesk: -5 Public Key not found\n", 2},
        {"wrong pass phrase",
         {"crypt", "--to", "bob@example.org", "--sign", "--from", "alice@example.org", "--pubring", Path("all.pub"),
          "--secring", Path("alice.sec"), "--passphrase-file", Path("wrong.pass"), "--text", "hi"},
         "", "vesk: -10 Wrong Password Phrase\n", 2},
        {"signer not in secret ring",
         Cat({"crypt", "--to", "bob@example.org", "--sign", "--from", "bob@example.org", "--text", "hi"},
             Rings("alice")),
         "", "vesk: -6 Secret Key not found\n", 2},
        {"not OpenPGP", Cat({"decrypt", "--in", Path("garbage.txt"), "--out", Path("garbage.out")}, Rings("bob")),
         "", "vesk: -8 Not PGP format\n", 2},
        {"blank text", Cat({"decrypt", "--text", "  \t "}, Rings("bob")), "", "vesk: -90 Input string not found\n",
         2},
        // Standard input is a file, whatever it holds: empty or blank
        // input encrypts, and is no message to decrypt.
        {"empty standard input", Cat({"decrypt"}, Rings("bob")), "", "vesk: -8 Not PGP format\n", 2},
        {"empty standard input encrypts", Cat({"crypt", "-r", "alice@example.org"}, Rings("bob")), "", "vesk: 0 Ok\n",
         0},
        {"blank standard input encrypts", Cat({"crypt", "-r", "alice@example.org"}, Rings("bob")), " \t\n",
         "vesk: 0 Ok\n", 0},
        {"missing input file",
         Cat({"decrypt", "--in", Path("no-such-file"), "--out", Path("x.out")}, Rings("bob")), "",
         "vesk: cannot read input file '" + Path("no-such-file") + "': No such file or directory\n"
         "vesk: -91 Input file not found\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions o;
        o.input = c.input;
        RunResult r = Vesk(c.args, o);
        EXPECT_EQ(r.exitCode, c.exit) << Describe(r);
        EXPECT_EQ(r.err, c.line);
        // On success standard output holds a message that differs from run to run, so it is
        // compared only for failures, where nothing may have been written.
        if (c.exit != 0) {
            EXPECT_EQ(r.out, "");
        }
    }
    // The "not OpenPGP" row named this file with --out: a failed decryption must not leave an
    // output file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(Path("garbage.out")));
}

// Each fault in a file a command names: one line naming the file and the
// system's reason, then (where the operation reached the engine) the code
// line, with the exit status the code calls for. Run as a user file modes
// apply to, so that unreadable files are unreadable.
TEST_F(VeskCli, FileFaultsNameTheFileAndTheReason) {
    // A folder apart from the fixture's, since its modes are opened up below and its files are
    // read by another user when the tests run as root.
    TempDir faults;
    const std::string f = faults.path();
    auto at = [&](const std::string& name) { return faults / name; };
    // Copies of the rings, so the modes set below do not touch the ones the other tests share.
    WriteFile(at("all.pub"), ReadFile(Path("all.pub")));
    WriteFile(at("bob.sec"), ReadFile(Path("bob.sec")));
    WriteFile(at("junk"), "not a keyring\n");
    WriteFile(at("plain.txt"), "text\n");
    WriteFile(at("sealed"), "no one may read this\n");
    WriteFile(at("exists.txt"), "keep me\n");
    ASSERT_EQ(mkdir(at("dir").c_str(), 0755), 0);
    // Modes are set outright so that the unprivileged user can read these files whatever the umask
    // was. Without this, rows meant to fail for another reason could fail with Permission denied.
    for (const char* name : {"all.pub", "bob.sec", "junk", "plain.txt", "exists.txt"}) chmod(at(name).c_str(), 0644);
    // Has to come after the file is written. With mode 0 not even its owner may open it, so the
    // rows that use it also work when the tests do not run as root.
    chmod(at("sealed").c_str(), 0);
    // Lets the unprivileged user create files here. A refusal to overwrite exists.txt is then due
    // to the missing --yes, and the absence of `home` at the end is due to vesk not making it, not
    // to a lack of permission.
    chmod(f.c_str(), 0777);
    // Made with Vesk(), so it belongs to the user running the tests; its mode is widened
    // afterwards so that the decrypt rows get past reading the message and reach the fault they
    // are about.
    RunResult sealedMsg = Vesk({"crypt", "--to", "bob@example.org", "--pubring", Path("all.pub"), "--text", "m",
                                "-o", at("msg.pgp")});
    ASSERT_EQ(sealedMsg.exitCode, 0) << Describe(sealedMsg);
    chmod(at("msg.pgp").c_str(), 0644);

    struct Case {
        std::vector<std::string> args;
        // An empty `last` means that the fault was met without an engine result: output files,
        // pass phrase files and key management report one line and no code.
        std::string first, last;  // lines of standard error; `last` empty: only one line
        int exit;
    };
    const std::string pub = at("all.pub");
    // The same fault gets a different code by the role of the file: unreadable as public ring it
    // is -1, as secret ring -2, as input -3. For an input file, a missing name and a directory
    // both give -91, while Permission denied gives -3.
    const Case cases[] = {
        {{"crypt", "-r", "bob", "--pubring", at("none.gpg"), "--text", "x"},
         "vesk: cannot read public keyring '" + at("none.gpg") + "': No such file or directory",
         "vesk: -1 Error in Pubring.pgp", 2},
        {{"crypt", "-r", "bob", "--pubring", at("sealed"), "--text", "x"},
         "vesk: cannot read public keyring '" + at("sealed") + "': Permission denied", "vesk: -1 Error in Pubring.pgp", 2},
        {{"crypt", "-r", "bob", "--pubring", at("junk"), "--text", "x"},
         "vesk: public keyring '" + at("junk") + "' is not an OpenPGP keyring", "vesk: -1 Error in Pubring.pgp", 2},
        {{"crypt", "-r", "bob", "--pubring", at("dir"), "--text", "x"},
         "vesk: cannot read public keyring '" + at("dir") + "': Is a directory", "vesk: -1 Error in Pubring.pgp", 2},
        {{"decrypt", "--pubring", pub, "--secring", at("none.gpg"), at("msg.pgp")},
         "vesk: cannot read secret keyring '" + at("none.gpg") + "': No such file or directory",
         "vesk: -2 Error in Secring.pgp", 2},
        {{"decrypt", "--pubring", pub, "--secring", at("sealed"), at("msg.pgp")},
         "vesk: cannot read secret keyring '" + at("sealed") + "': Permission denied", "vesk: -2 Error in Secring.pgp",
         2},
        {{"crypt", "-r", "bob", "--pubring", pub, at("none")},
         "vesk: cannot read input file '" + at("none") + "': No such file or directory",
         "vesk: -91 Input file not found", 2},
        {{"crypt", "-r", "bob", "--pubring", pub, at("sealed")},
         "vesk: cannot read input file '" + at("sealed") + "': Permission denied", "vesk: -3 Error in Input File", 2},
        {{"crypt", "-r", "bob", "--pubring", pub, at("dir")},
         "vesk: cannot read input file '" + at("dir") + "': Is a directory", "vesk: -91 Input file not found", 2},
        {{"crypt", "-r", "bob", "--pubring", pub, "-o", at("exists.txt"), at("plain.txt")},
         "vesk: '" + at("exists.txt") + "' exists: give --yes to overwrite it", "", 2},
        {{"crypt", "-r", "bob", "--pubring", pub, "-o", at("no-dir/out"), "--text", "x"},
         "vesk: cannot write output file '" + at("no-dir/out") + "': No such file or directory", "", 2},
        {{"crypt", "-r", "bob", "--pubring", pub, "-o", at("dir"), "--text", "x"},
         "vesk: cannot write output file '" + at("dir") + "': Is a directory", "", 2},
        {{"decrypt", "--secring", at("bob.sec"), "--passphrase-file", at("sealed"), at("msg.pgp")},
         "vesk: cannot read pass phrase file '" + at("sealed") + "': Permission denied", "", 2},
        {{"list-keys", "--pubring", at("none.gpg")},
         "vesk: cannot read public keyring '" + at("none.gpg") + "': No such file or directory", "", 2},
        {{"list-keys", "--secret", "--secring", at("junk")},
         "vesk: secret keyring '" + at("junk") + "' is not an OpenPGP keyring", "", 2},
        {{"export", "--pubring", pub, "nobody"}, "vesk: no key in '" + pub + "' matches 'nobody'", "", 2},
        {{"import", "--homedir", at("home"), at("sealed")},
         "vesk: cannot read '" + at("sealed") + "': Permission denied",
         "vesk: 0 new, 0 changed, 0 unchanged, 0 skipped", 2},
        {{"delete-key", "--pubring", pub, "--secring", at("bob.sec"), "nobody"}, "vesk: no key matches 'nobody'", "",
         2},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        RunResult r = VeskAsUser(c.args);
        EXPECT_EQ(r.exitCode, c.exit) << Describe(r);
        // Either "first\n" or "first\nlast\n". The inner parentheses matter, since without them
        // the conditional would take the whole concatenation as its condition.
        std::string expected = c.first + "\n" + (c.last.empty() ? "" : c.last + "\n");
        EXPECT_EQ(r.err, expected);
        EXPECT_EQ(r.out, "");
    }
    // The refused overwrite must leave the old content in place, not a truncated file.
    EXPECT_EQ(ReadFile(at("exists.txt")), "keep me\n");
    // The import row named this as its --homedir: an import that could read none of its files must
    // not create the key folder.
    EXPECT_FALSE(std::filesystem::exists(at("home")));
}

// A file name is repeated on standard error as the other arguments are:
// in the command's own lines, in key management's and in the code line.
TEST_F(VeskCli, FileNamesInFaultsAreShownWithoutControls) {
    TempDir faults;
    const std::string dir = faults.path();
    const std::string name = "no\nsuch\x1b[2J";
    // The folder part is expected unchanged, and in the file name the line end and the escape byte
    // become four characters each. Both variables describe the same path, so a change to `name`
    // needs the same change here.
    const std::string shown = dir + "/no\\x0asuch\\x1b[2J";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Covers the fault lines of rings, input, output, import and pass phrase files. The output row
    // puts the odd name in the middle of the path, as a missing parent folder, to show that the
    // whole path is treated and not just its last part.
    const Case cases[] = {
        {{"crypt", "-r", "bob", "--pubring", dir + "/" + name, "--text", "x"},
         "vesk: cannot read public keyring '" + shown + "': No such file or directory\n"
         "vesk: -1 Error in Pubring.pgp\n"},
        {{"crypt", "-r", "bob", "--pubring", Path("all.pub"), dir + "/" + name},
         "vesk: cannot read input file '" + shown + "': No such file or directory\nvesk: -91 Input file not found\n"},
        {{"crypt", "-r", "bob", "--pubring", Path("all.pub"), "-o", dir + "/" + name + "/out", "--text", "x"},
         "vesk: cannot write output file '" + shown + "/out': No such file or directory\n"},
        {{"import", "--homedir", dir + "/home", dir + "/" + name},
         "vesk: cannot read '" + shown + "': No such file or directory\n"
         "vesk: 0 new, 0 changed, 0 unchanged, 0 skipped\n"},
        {{"crypt", "-r", "bob", "--passphrase-file", dir + "/" + name, "--text", "x"},
         "vesk: cannot read pass phrase file '" + shown + "': No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        RunResult r = Vesk(c.args);
        EXPECT_EQ(r.exitCode, 2) << Describe(r);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(VeskCli, OutputThatCannotBeWrittenIsAFailure) {
    // Writes to /dev/full fail with "No space left on device", as on a full disk. A shell is used
    // because the redirection has to be in place before vesk starts; ShellQuote keeps the paths
    // single words in that command line.
    RunResult r = vesk_test::Run({"sh", "-c", vesk_test::ShellQuote(kVesk) +
                                                  " crypt --to bob@example.org --armor --pubring " +
                                                  vesk_test::ShellQuote(Path("all.pub")) + " --text hi >/dev/full"});
    // The encryption itself succeeds here, so the status can come from nothing but the failed
    // write. A script that looks at the status alone still learns that its file is incomplete.
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
    // No "0 Ok" first: the code line comes once the output is complete.
    EXPECT_EQ(r.err, "vesk: cannot write standard output: No space left on device\nvesk: -4 Error in Output File\n");
}

TEST_F(VeskCli, PassPhraseComesFromADescriptorAndIsNeverShown) {
    const std::string pass = "alice's long pass phrase";
    // From descriptor 3.
    RunOptions fd3;
    // The text is what the child reads from descriptor 3. The line end after it is not part of the
    // pass phrase, just as in a pass phrase file.
    fd3.extraFds[3] = pass + "\n";
    RunResult c = Vesk({"crypt", "--to", "bob@example.org", "--sign", "--from", "alice@example.org", "--armor",
                        "--pubring", Path("all.pub"), "--secring", Path("alice.sec"), "--passphrase-fd", "3",
                        "--text", "by descriptor"},
                       fd3);
    ASSERT_EQ(c.exitCode, 0) << Describe(c);
    RunResult d = Vesk(Cat({"decrypt", "--text", c.out}, Rings("bob")));
    EXPECT_EQ(d.out, "by descriptor");
    EXPECT_EQ(Masked(d.err), GoodSignatureBy("Alice Example <alice@example.org>"));

    // From standard input: the first line is the pass phrase, the rest the message.
    RunOptions sharedStdin;
    sharedStdin.input = pass + "\nline one\nline two\n";
    // Descriptor 0 serves as pass phrase source and as message input at once, since no input is
    // named. vesk must therefore not lose what it read beyond the first line end, or the start of
    // the message would be missing.
    RunResult c2 = Vesk({"crypt", "--to", "bob@example.org", "--sign", "--from", "alice@example.org", "--armor",
                         "--pubring", Path("all.pub"), "--secring", Path("alice.sec"), "--passphrase-fd", "0"},
                        sharedStdin);
    ASSERT_EQ(c2.exitCode, 0) << Describe(c2);
    RunResult d2 = Vesk(Cat({"decrypt", "--text", c2.out}, Rings("bob")));
    // The whole remainder and nothing more: the pass phrase line must not end up inside the
    // encrypted message.
    EXPECT_EQ(d2.out, "line one\nline two\n");

    // A wrong one fails without echoing either.
    RunOptions wrong;
    wrong.extraFds[5] = "guess\n";
    RunResult w = Vesk({"crypt", "--to", "bob@example.org", "--sign", "--from", "alice@example.org", "--pubring",
                        Path("all.pub"), "--secring", Path("alice.sec"), "--passphrase-fd", "5", "--text", "x"},
                       wrong);
    EXPECT_EQ(w.exitCode, 2);
    // Looks at both streams of all five runs, successful ones included, because a pass phrase
    // could slip into a message or a diagnostic in either case.
    for (const RunResult* r : {&c, &d, &c2, &d2, &w}) {
        EXPECT_EQ(r->out.find(pass), std::string::npos);
        EXPECT_EQ(r->err.find(pass), std::string::npos);
        EXPECT_EQ(r->err.find("guess"), std::string::npos);
    }
}

// These commands encrypt without signing, which needs no pass phrase. If vesk skipped over the
// unreadable source they would succeed, so a failure here shows that the source is checked first.
TEST_F(VeskCli, UnreadablePassPhraseSourceStopsBeforeAnyOperation) {
    RunResult f = Vesk({"crypt", "--to", "bob@example.org", "--pubring", Path("all.pub"), "--passphrase-file",
                        Path("no-such.pass"), "--text", "x"});
    EXPECT_EQ(f.exitCode, 2);
    EXPECT_NE(f.err.find("cannot read pass phrase file"), std::string::npos) << f.err;
    // Any line starting with "vesk: 0" would mean that the encryption was carried out after all.
    EXPECT_EQ(f.err.find("vesk: 0"), std::string::npos);
    EXPECT_EQ(f.out, "");

    // The test opens nothing on this descriptor for the child, so reading from it fails; the
    // number has to come back in the message.
    RunResult d = Vesk({"crypt", "--to", "bob@example.org", "--pubring", Path("all.pub"), "--passphrase-fd", "47",
                        "--text", "x"});
    EXPECT_EQ(d.exitCode, 2);
    EXPECT_NE(d.err.find("cannot read pass phrase from descriptor 47"), std::string::npos) << d.err;
}

TEST_F(VeskCli, SeveralRecipientsEachDecrypt) {
    // One recipient is given by address and the other by name, and --to may be repeated, unlike
    // --output, which is refused when given twice.
    RunResult c = Vesk(
        Cat({"crypt", "--to", "alice@example.org", "--to", "Bob Example", "--armor", "--text", "for both"},
            Rings("alice")));
    ASSERT_EQ(c.exitCode, 0) << Describe(c);
    for (const char* who : {"alice", "bob"}) {
        // Each user decrypts with a secret ring that lacks the other's key, so a success shows
        // that the message was encrypted to both.
        RunResult d = Vesk(Cat({"decrypt", "--text", c.out}, Rings(who)));
        EXPECT_EQ(d.exitCode, 0) << who << Describe(d);
        EXPECT_EQ(d.out, "for both") << who;
        EXPECT_EQ(d.err, "vesk: 0 Ok\n") << who;
    }
}

TEST_F(VeskCli, BusyIndicatorAppearsOnlyOnATerminal) {
    // Not a terminal: standard error holds the result line and nothing else
    // (checked exactly throughout these tests). On a terminal, `script`
    // provides one; the spinner is drawn and erased before the result line.
    bool havePty = false;
    // Probes for a usable script(1) first. The run may end with a non-zero status or throw, and
    // both leave havePty false, so the test is skipped and not failed. With -e, script returns the
    // command's own status, which this check and the one further down rely on.
    try {
        havePty = vesk_test::Run({"script", "-qec", "true", "/dev/null"}).exitCode == 0;
    } catch (const std::exception&) {
    }
    if (!havePty) GTEST_SKIP() << "no pseudo-terminal available through script(1)";
    // The message goes to /dev/null, so what reaches the terminal is vesk's standard error alone
    // and the positions compared below are not disturbed by armour.
    std::string cmd = vesk_test::ShellQuote(kVesk) + " crypt --to bob@example.org --armor --pubring " +
                      vesk_test::ShellQuote(Path("all.pub")) + " --text hello >/dev/null";
    RunOptions o;
    // This run does not go through Vesk(), so it sets the same two variables itself; script passes
    // them on to the command.
    o.env["DISPLAY"] = "\x01";
    o.env["VESK_HOME"] = TestHome() + "/home";
    RunResult r = vesk_test::Run({"script", "-qec", cmd, "/dev/null"}, o);
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    // script copies the terminal's output to its own standard output, so vesk's standard error is
    // searched in r.out. The carriage return before the text is what lets each new state of the
    // spinner draw over the last.
    auto spin = r.out.find("\rvesk: working |");
    // A carriage return followed by the terminal sequence that clears to the end of the line.
    auto erase = r.out.find("\r\x1b[K");
    // Searched without its line end, because a terminal turns a line feed into carriage return and
    // line feed.
    auto done = r.out.find("vesk: 0 Ok");
    ASSERT_NE(spin, std::string::npos) << r.out;
    ASSERT_NE(erase, std::string::npos) << r.out;
    ASSERT_NE(done, std::string::npos) << r.out;
    // Drawn, then erased, then the result: in any other order, remains of the spinner would share
    // a line with the result.
    EXPECT_LT(spin, erase);
    EXPECT_LT(erase, done);
}

TEST(VeskGenkey, AppendsToKeyringsAndKeepsTheSecretRingPrivate) {
    TempDir dir;
    WriteFile(dir / "p", "pass one\n");
    // The second round names the rings that the first one created, so it tests adding to them; the
    // loop after the mode checks proves that the first key survived.
    for (const char* name : {"First User <first@example.org>", "Second User <second@example.org>"}) {
        RunResult g = Vesk({"genkey", "--name", name, "--pubring", dir / "pub.gpg", "--secring", dir / "sec.gpg",
                            "--passphrase-file", dir / "p"});
        ASSERT_EQ(g.exitCode, 0) << Describe(g);
        // A revocation certificate beside the secret keyring, private, as gpg keeps one.
        std::smatch m;
        // regex_match has to cover the whole of standard error, so these two lines must be all
        // there is. Group 1 captures the certificate's path, which the checks below open.
        ASSERT_TRUE(std::regex_match(g.err, m, std::regex("vesk: revocation certificate in '(.*/openpgp-revocs\\.d/"
                                                           "[0-9A-F]{40}\\.rev)'\nvesk: 0 Ok\n")))
            << g.err;
        struct stat rev {};
        ASSERT_EQ(stat(m[1].str().c_str(), &rev), 0);
        // The certificate must be readable by its owner alone, since whoever holds it can publish
        // it and revoke the key.
        EXPECT_EQ(rev.st_mode & 0777, 0600u);
        EXPECT_NE(ReadFile(m[1].str()).find("-----BEGIN PGP PUBLIC KEY BLOCK-----"), std::string::npos);
        EXPECT_NE(g.out.find(name), std::string::npos) << g.out;
    }
    struct stat st {};
    ASSERT_EQ(stat((dir / "sec.gpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir / "pub.gpg").c_str(), &st), 0);
    // The public ring is tested more loosely than the secret one: no access for group and others,
    // with the owner's bits left open.
    EXPECT_EQ(st.st_mode & 0077, 0u);

    // Both keys are in both rings: each signs, each decrypts.
    for (const char* who : {"first@example.org", "second@example.org"}) {
        // The same key is recipient and signer, so each round needs its public half in one ring
        // and its secret half in the other, and uses the secret half twice.
        RunResult c = Vesk({"crypt", "--to", who, "--sign", "--from", who, "--pubring", dir / "pub.gpg",
                            "--secring", dir / "sec.gpg", "--passphrase-file", dir / "p", "--text", who});
        ASSERT_EQ(c.exitCode, 0) << Describe(c);
        RunOptions in;
        in.input = c.out;
        RunResult d = Vesk({"decrypt", "--pubring", dir / "pub.gpg", "--secring", dir / "sec.gpg",
                            "--passphrase-file", dir / "p"},
                           in);
        EXPECT_EQ(Masked(d.err), GoodSignatureBy(std::string(who) == "first@example.org"
                                                      ? "First User <first@example.org>"
                                                      : "Second User <second@example.org>"))
            << who;
        EXPECT_EQ(d.out, who);
    }
    // The key is protected: without its pass phrase it does not sign.
    RunResult nopass = Vesk({"crypt", "--to", "first@example.org", "--sign", "--from", "first@example.org",
                             "--pubring", dir / "pub.gpg", "--secring", dir / "sec.gpg", "--text", "x"});
    EXPECT_EQ(nopass.err, "vesk: -10 Wrong Password Phrase\n");
}

TEST(VeskGenkey, RefusesWithoutPassPhraseAndLeavesForeignFilesAlone) {
    TempDir dir;
    WriteFile(dir / "p", "pass\n");
    // Has a first line, but an empty one: it counts as no pass phrase, and genkey refuses it like
    // a missing option.
    WriteFile(dir / "empty", "\n");
    RunResult none = Vesk({"genkey", "--name", "A <a@example.org>", "--pubring", dir / "pub", "--secring",
                           dir / "sec"});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_NE(none.err.find("needs a pass phrase"), std::string::npos) << none.err;
    RunResult empty = Vesk({"genkey", "--name", "A <a@example.org>", "--pubring", dir / "pub", "--secring",
                            dir / "sec", "--passphrase-file", dir / "empty"});
    EXPECT_EQ(empty.exitCode, 2);
    // Neither refusal may leave a ring behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(dir / "pub"));
    EXPECT_FALSE(std::filesystem::exists(dir / "sec"));

    const std::string notes = "my notes, not a keyring\n";
    WriteFile(dir / "notes.txt", notes);
    // The public ring's path names an existing text file. Adding a key to it would spoil the file,
    // so genkey has to recognise that it is no ring before writing.
    RunResult g = Vesk({"genkey", "--name", "A <a@example.org>", "--pubring", dir / "notes.txt", "--secring",
                        dir / "sec", "--passphrase-file", dir / "p"});
    EXPECT_EQ(g.exitCode, 2) << Describe(g);
    EXPECT_NE(g.err.find("not a keyring"), std::string::npos) << g.err;
    EXPECT_EQ(ReadFile(dir / "notes.txt"), notes);

    // One path for both rings would mix secret keys into the file meant to be handed out. It is
    // refused before anything is created.
    RunResult same = Vesk({"genkey", "--name", "A <a@example.org>", "--pubring", dir / "ring", "--secring",
                           dir / "ring", "--passphrase-file", dir / "p"});
    EXPECT_EQ(same.exitCode, 2);
    EXPECT_FALSE(std::filesystem::exists(dir / "ring"));
}

TEST(VeskGenkey, KeepsKeysLibrnpCannotReadInTheRingsItAddsTo) {
    // Rings holding a v6 key and an X448 key (made by OpenPGP.js) beside a readable one.
    TempDir dir;
    WriteFile(dir / "p", "pass\n");
    const std::string data = FIXTURES_DIR;
    // A binary keyring is a plain sequence of packets, so joining files gives one ring. The
    // readable key sits in the middle: the reader has to step over the v6 key to find it, and has
    // an X448 key after it.
    const std::string pub = ReadFile(data + "/v6.pub") + ReadFile(data + "/plain.pub") + ReadFile(data + "/x448.pub");
    const std::string sec = ReadFile(data + "/v6.sec") + ReadFile(data + "/plain.sec") + ReadFile(data + "/x448.sec");
    WriteFile(dir / "pub.gpg", pub);
    WriteFile(dir / "sec.gpg", sec);
    RunResult g = Vesk({"genkey", "--name", "New User <new@example.org>", "--pubring", dir / "pub.gpg", "--secring",
                        dir / "sec.gpg", "--passphrase-file", dir / "p"});
    ASSERT_EQ(g.exitCode, 0) << Describe(g);
    // The old content must be an exact prefix of the new file. If genkey loaded the ring through
    // librnp and wrote it back, the keys that librnp cannot read would be lost and this would
    // fail.
    EXPECT_EQ(ReadFile(dir / "pub.gpg").substr(0, pub.size()), pub);
    EXPECT_EQ(ReadFile(dir / "sec.gpg").substr(0, sec.size()), sec);
    // Uses the new key and the old readable one, to show that both can still be found among keys
    // that librnp cannot read.
    for (const char* who : {"new@example.org", "plain@js.example"}) {
        RunResult c = Vesk({"crypt", "--to", who, "--pubring", dir / "pub.gpg", "--text", who});
        ASSERT_EQ(c.exitCode, 0) << Describe(c);
        RunOptions in;
        in.input = c.out;
        RunResult d = Vesk({"decrypt", "--secring", dir / "sec.gpg", "--passphrase-file", dir / "p"}, in);
        EXPECT_EQ(d.err, "vesk: 0 Ok\n") << who;
        EXPECT_EQ(d.out, who);
    }
}

TEST(VeskDemo, PrintsArmourCodeAndTextAndRemovesItsFolder) {
    TempDir tmp;
    RunOptions o;
    // Points the demo's temporary folder into an empty one of the test's own, so that anything
    // left behind can be seen at the end.
    o.env["TMPDIR"] = tmp.path();
    RunResult r = Vesk({"demo"}, o);
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    auto begin = r.out.find("-----BEGIN PGP MESSAGE-----\n");
    auto end = r.out.find("-----END PGP MESSAGE-----\n");
    // Starts with a line end and has no "vesk: " prefix, so it matches the code printed as a line
    // of its own in the demo's output and not the usual status line.
    auto code = r.out.find("\n1 Good Signature\n");
    auto text = r.out.find("Hello from Vesk");
    ASSERT_NE(begin, std::string::npos) << r.out;
    ASSERT_NE(end, std::string::npos) << r.out;
    ASSERT_NE(code, std::string::npos) << r.out;
    ASSERT_NE(text, std::string::npos) << r.out;
    // The three comparisons fix the order of the output: armour, then the result code, then the
    // decrypted text.
    EXPECT_LT(begin, end);
    EXPECT_LT(end, code);
    EXPECT_LT(code, text);
    EXPECT_EQ(r.err, "vesk: 0 Ok\n");  // the decryption's result is on standard output, once
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "the demo left files behind";
}

}  // namespace
