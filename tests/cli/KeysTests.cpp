// The vesk command's keys: where the home is, list-keys, import, export and
// delete-key, writers running at the same time, keys going to and coming
// from gpg and sq, and the questions it asks on a terminal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProcessRun.h"
#include "PtyRun.h"
#include "GpgHome.h"

using vesk_test::GpgHome;
using vesk_test::PtySession;
using vesk_test::ReadFile;
using vesk_test::RunOptions;
using vesk_test::Describe;
using vesk_test::RunResult;
using vesk_test::TempDir;
using vesk_test::WriteFile;

namespace {

// The tests run vesk as a child process, so what they check is its exit code, its two output
// streams and the files it leaves, not its internals.
const std::string kVesk = VESK_BIN;
const std::string kData = FIXTURES_DIR;

// vesk with `home` as its home ($VESK_HOME), never the real one.
RunResult Vesk(const std::string& home, std::vector<std::string> args, RunOptions o = {}) {
    args.insert(args.begin(), kVesk);
    return vesk_test::RunAt(home, std::move(args), std::move(o));
}

// The mask 07777 keeps the permission bits and drops the file type. A path that cannot be read
// gives 0xffff, which is above the largest masked value (07777), so comparing a missing file with
// 0600 or 0700 fails instead of passing by accident.
unsigned Mode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0xffffu;
}

// The primary fingerprints in a list-keys --with-colons listing, in order.
std::vector<std::string> Fingerprints(const std::string& colons) {
    // `primary` is the whole state: a pub or sec record sets it, the next fpr record is taken and
    // clears it, and a record of another kind clears it as well. The fingerprint after a sub or
    // ssb record is therefore passed over, and the result has one entry per key.
    std::vector<std::string> r;
    std::istringstream lines(colons);
    std::string line;
    bool primary = false;
    while (std::getline(lines, line)) {
        // `rfind(x, 0) == 0` asks whether the line starts with x: the search may match at position
        // 0 alone, so it does not scan the rest. The tests below use the same form.
        if (line.rfind("pub:", 0) == 0 || line.rfind("sec:", 0) == 0) primary = true;
        else if (line.rfind("fpr:", 0) == 0 && primary) {
            // The value is field 10, behind "fpr" and nine colons, which make 12 characters; one
            // more colon ends the line. A 40-digit fingerprint gives a line of 53 characters, and
            // 53 - 13 = 40 are kept.
            r.push_back(line.substr(12, line.size() - 13));
            primary = false;
        } else if (line.rfind("fpr:", 0) != 0) {
            primary = false;
        }
    }
    return r;
}

// A key made by genkey in a home of its own: its fingerprint.
std::string MakeKey(const std::string& home, const std::string& uid, const std::string& passFile) {
    // Failure is thrown, not asserted, because gtest's ASSERT macros return without a value and so
    // do not fit a function that returns a string. The exception ends the calling test with
    // genkey's output in the message.
    RunResult g = Vesk(home, {"genkey", "--name", uid, "--passphrase-file", passFile});
    if (g.exitCode != 0) throw std::runtime_error("genkey failed: " + Describe(g));
    // genkey prints the fingerprint first and a space after it, so the text before the first space
    // is the key's name for later commands.
    return g.out.substr(0, g.out.find(' '));
}

// Each case makes one key and then looks at the disk: the two rings must be where the case says,
// the places that lost must not have been created, and a listing with the same settings must find
// the key. Checking the losers shows that a lower choice is not touched on the way to the winner.
TEST(VeskHome, KeyringsGoWhereTheEnvironmentAndOptionsSay) {
    struct Case {
        std::string what;
        std::map<std::string, std::string> env;  // relative to the test folder; "\x01": unset
        std::vector<std::string> args;           // likewise
        std::string pub, sec;                    // where the keyrings must be
    };
    const std::string unset = "\x01";
    // The cases go down the order of precedence by unsetting one variable after another while the
    // lower ones stay set, so a wrong order shows as files in the wrong folder. The last two name
    // a single ring and expect the other ring to stay in the home.
    const Case cases[] = {
        {"VESK_HOME first", {{"VESK_HOME", "vh"}, {"XDG_DATA_HOME", "xdg"}, {"HOME", "h"}}, {}, "vh/pubring.gpg",
         "vh/secring.gpg"},
        {"then XDG_DATA_HOME", {{"VESK_HOME", unset}, {"XDG_DATA_HOME", "xdg"}, {"HOME", "h"}}, {},
         "xdg/vesk/pubring.gpg", "xdg/vesk/secring.gpg"},
        {"then HOME", {{"VESK_HOME", unset}, {"XDG_DATA_HOME", unset}, {"HOME", "h"}}, {},
         "h/.local/share/vesk/pubring.gpg", "h/.local/share/vesk/secring.gpg"},
        {"a relative XDG_DATA_HOME is ignored", {{"VESK_HOME", unset}, {"XDG_DATA_HOME", "relative"}, {"HOME", "h"}},
         {}, "h/.local/share/vesk/pubring.gpg", "h/.local/share/vesk/secring.gpg"},
        {"--homedir over all", {{"VESK_HOME", "vh"}, {"XDG_DATA_HOME", "xdg"}, {"HOME", "h"}}, {"--homedir", "hd"},
         "hd/pubring.gpg", "hd/secring.gpg"},
        {"--pubring over one file", {{"VESK_HOME", "vh"}}, {"--pubring", "named.pub"}, "named.pub", "vh/secring.gpg"},
        {"--secring over one file", {{"VESK_HOME", "vh"}}, {"--homedir", "hd", "--secring", "named.sec"},
         "hd/pubring.gpg", "named.sec"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        WriteFile(t / "p", "home test pass\n");
        // Names in the table are made absolute inside this case's folder. The unset mark and
        // "relative" pass through as they are, since a path in front would turn the first into a
        // real value and spoil the point of the second.
        auto abs = [&](const std::string& rel) { return rel == "\x01" || rel == "relative" ? rel : t / rel; };
        RunOptions o;
        // The same `o` serves genkey and the listing, so both runs see one environment and a
        // difference in where they look can come from vesk alone.
        for (const auto& [k, v] : c.env) o.env[k] = abs(v);
        o.env["DISPLAY"] = "\x01";
        // Run from the test folder, so a relative XDG_DATA_HOME would land there.
        std::vector<std::string> args = {"sh", "-c", "cd " + vesk_test::ShellQuote(t.path()) + " && exec \"$@\"", "sh",
                                         kVesk, "genkey", "--name", "Home <home@example.org>", "--passphrase-file",
                                         t / "p"};
        // The second "sh" fills $0, so "$@" begins at the vesk binary. There is no cd here, unlike
        // for genkey, so the listing finds the key from the test program's own folder, which also
        // shows that the chosen home does not depend on the current one.
        std::vector<std::string> listArgs = {"sh", "-c", "exec \"$@\"", "sh", kVesk, "list-keys", "--with-colons"};
        // Options come in pairs of name and value, so the odd places are paths. In {"--homedir",
        // "hd", "--secring", "named.sec"} the entries 1 and 3 get the test folder in front and 0
        // and 2 stay.
        for (size_t i = 0; i < c.args.size(); ++i) {
            std::string a = i % 2 ? t / c.args[i] : c.args[i];
            args.push_back(a);
            listArgs.push_back(a);
        }
        RunResult g = vesk_test::Run(args, o);
        ASSERT_EQ(g.exitCode, 0) << Describe(g);
        EXPECT_TRUE(std::filesystem::exists(t / c.pub)) << c.pub;
        EXPECT_EQ(Mode(t / c.sec), 0600u) << c.sec;
        // The home folder is private; every other place stays untouched.
        const std::string home = std::filesystem::path(t / c.sec).parent_path();
        // With "named.sec" the secret ring lies directly in the test folder. That folder was made
        // by the test and not by vesk, so its mode says nothing and is not checked.
        if (home != t.path()) {
            EXPECT_EQ(Mode(home), 0700u) << home;
        }
        for (const char* other : {"vh", "xdg", "h", "hd", "relative"}) {
            // A place is excused when either expected ring lies in it. The slash at the end of the
            // prefix matters: without it "h" would also match "hd/pubring.gpg", and a stray "h"
            // folder would go unnoticed in the --homedir case.
            if ((t / c.pub).rfind(t / other + "/", 0) == 0 || (t / c.sec).rfind(t / other + "/", 0) == 0) continue;
            EXPECT_FALSE(std::filesystem::exists(t / other)) << other;
        }
        // The same settings find the key again.
        RunResult l = vesk_test::Run(listArgs, o);
        EXPECT_EQ(l.exitCode, 0) << Describe(l);
        EXPECT_NE(l.out.find("Home <home@example.org>"), std::string::npos) << l.out;
    }
}

// A home with Alice (Ed25519) and Bob (RSA), both with secret keys.
class VeskKeys : public ::testing::Test {
protected:
    // Runs once for the suite, since making keys, RSA above all, is slow. VeskTerminal inherits
    // these functions and the static members, so its suite makes a folder and two keys of its own,
    // and alice_ and bob_ then name those. Tests may read this home but should do their imports
    // and deletions in another.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        WriteFile(*dir_ / "p", "keys test pass\n");
        alice_ = MakeKey(Home(), "Alice Keys <alice@keys.example>", *dir_ / "p");
        // Bob is made by hand because MakeKey has no way to pass --rsa. The two algorithms let the
        // tests cover both listings and both kinds of encrypting subkey.
        RunResult g = Vesk(Home(), {"genkey", "--rsa", "--name", "Bob Keys <bob@keys.example>", "--passphrase-file",
                                    *dir_ / "p"});
        ASSERT_EQ(g.exitCode, 0) << Describe(g);
        bob_ = g.out.substr(0, g.out.find(' '));
    }
    static void TearDownTestSuite() {
        delete dir_;
        // The pointer is shared with the derived suite, so it is cleared here and set anew by the
        // next set-up. Home() and F() dereference it and work between set-up and tear-down only.
        dir_ = nullptr;
    }
    static std::string Home() { return *dir_ / "home"; }
    // Files named here stay for the whole suite, and some names (notes.txt, wrong.pass) are used
    // by more than one test. That is why exports into this folder give --yes or the test removes
    // the file first: an existing output would be refused or asked about.
    static std::string F(const std::string& name) { return *dir_ / name; }

    static TempDir* dir_;
    static std::string alice_, bob_;
};
TempDir* VeskKeys::dir_ = nullptr;
std::string VeskKeys::alice_;
std::string VeskKeys::bob_;

TEST_F(VeskKeys, ListShowsFingerprintAlgorithmDatesUserIdsStateAndTheEncryptingSubkey) {
    RunResult l = Vesk(Home(), {"list-keys", "alice@keys.example"});
    ASSERT_EQ(l.exitCode, 0) << Describe(l);
    // The pattern must match the whole output, so an extra line or a changed column fails the
    // test. Alice's fingerprint is put in as it is, while the subkey's, which the test does not
    // know, is matched as 40 hex digits.
    const std::regex human(
        "pub   ed25519 (\\d{4}-\\d\\d-\\d\\d) \\[SC\\] \\[expires: (\\d{4})-\\d\\d-\\d\\d\\] usable\n"
        "      " + alice_ + "\n"
        "uid   Alice Keys <alice@keys.example>\n"
        "sub   cv25519 \\d{4}-\\d\\d-\\d\\d \\[E\\] \\[expires: \\d{4}-\\d\\d-\\d\\d\\] usable, encrypts\n"
        "      [0-9A-F]{40}\n");
    // The match holds iterators into the string it was made from, not copies, so each listing is
    // kept in a named result that outlives the reading of its groups.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l.out, m, human)) << l.out;
    EXPECT_EQ(std::stoi(m[2]) - std::stoi(m[1].str().substr(0, 4)), 2);

    RunResult c = Vesk(Home(), {"list-keys", "--with-colons", bob_});
    ASSERT_EQ(c.exitCode, 0) << Describe(c);
    // `substr(24)` keeps the last 16 of 40 hex digits, the long key ID in field 5. The hash in
    // field 8 of the uid record can be a constant although Bob's key is new in each run: it
    // follows from the text of the user ID and not from the key.
    const std::regex colons(
        "pub:-:3072:1:" + bob_.substr(24) + ":(\\d+):(\\d+):::::scESC::::::\n"
        "fpr:::::::::" + bob_ + ":\n"
        "uid:-::::\\d+::931144BBD690201B2D78FFA71F5B90E9B448559E::Bob Keys <bob@keys.example>:\n"
        "sub:-:3072:1:[0-9A-F]{16}:\\d+:\\d+:::::e::::::\n"
        "fpr:::::::::[0-9A-F]{40}:\n");
    ASSERT_TRUE(std::regex_match(c.out, m, colons)) << c.out;
    // Fields 6 and 7 are creation and expiry in seconds. The lifetime is counted as two years of
    // 365 days, 2 * 365 * 24 * 3600 = 63072000 seconds, with no leap day added.
    EXPECT_EQ(std::stoll(m[2]) - std::stoll(m[1]), 2LL * 365 * 24 * 3600);

    // All keys, secret keys, and identifiers that name nothing.
    EXPECT_EQ(Fingerprints(Vesk(Home(), {"list-keys", "--with-colons"}).out), (std::vector<std::string>{alice_, bob_}));
    // Secret keys carry "+" in field 15, as gpg's secret listing does.
    RunResult sc = Vesk(Home(), {"list-keys", "--secret", "--with-colons", bob_});
    // The secret listing differs from the public one in the record names, sec for pub and ssb for
    // sub, and in the "+"; the sizes, dates and capabilities stay in the same fields.
    const std::regex secretColons(
        "sec:-:3072:1:" + bob_.substr(24) + ":\\d+:\\d+:::::scESC:::\\+:::\n"
        "fpr:::::::::" + bob_ + ":\n"
        "uid:-::::\\d+::931144BBD690201B2D78FFA71F5B90E9B448559E::Bob Keys <bob@keys.example>:\n"
        "ssb:-:3072:1:[0-9A-F]{16}:\\d+:\\d+:::::e:::\\+:::\n"
        "fpr:::::::::[0-9A-F]{40}:\n");
    EXPECT_TRUE(std::regex_match(sc.out, secretColons)) << sc.out;
    RunResult s = Vesk(Home(), {"list-keys", "--secret", "Bob"});
    EXPECT_EQ(s.out.rfind("sec   rsa3072 ", 0), 0u) << s.out;
    EXPECT_NE(s.out.find("\nssb   rsa3072 "), std::string::npos) << s.out;
    // An identifier that names nothing is a failure with exit code 2. The reason goes to standard
    // error with the path of the ring, and standard output stays empty, so a script reading the
    // listing gets no stray text.
    RunResult none = Vesk(Home(), {"list-keys", "carol"});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_EQ(none.err, "vesk: no key in '" + Home() + "/pubring.gpg' matches 'carol'\n");
    EXPECT_EQ(none.out, "");
}

TEST_F(VeskKeys, ExportedKeysImportIntoAnotherHomeAndEncrypt) {
    // With no identifier, export writes the whole public ring, so this one file carries both Alice
    // and Bob.
    RunResult a = Vesk(Home(), {"export", "--armor", "-o", F("all.asc"), "--yes"});
    ASSERT_EQ(a.exitCode, 0) << Describe(a);
    EXPECT_EQ(ReadFile(F("all.asc")).rfind("-----BEGIN PGP PUBLIC KEY BLOCK-----", 0), 0u);
    RunResult s = Vesk(Home(), {"export", "--secret", "-o", F("alice.sec"), "--yes", "alice@keys.example"});
    ASSERT_EQ(s.exitCode, 0) << Describe(s);
    // The secret export must be readable by its owner alone, whatever the umask of the caller
    // would have allowed.
    EXPECT_EQ(Mode(F("alice.sec")), 0600u);
    RunResult bin = Vesk(Home(), {"export", bob_});
    ASSERT_EQ(bin.exitCode, 0);
    // An OpenPGP packet starts with a byte whose top bit is set, while armour starts with '-'
    // (0x2D), whose top bit is clear. One byte is therefore enough to tell the two forms apart.
    EXPECT_TRUE(!bin.out.empty() && (bin.out[0] & 0x80)) << "binary export expected";

    const std::string other = F("other");
    // Alice comes in twice, as a public key in the first file and a secret key in the second, yet
    // the summary says 2 new: the count is of keys over the whole command, not of files or of
    // rings written.
    RunResult i = Vesk(other, {"import", F("all.asc"), F("alice.sec")});
    ASSERT_EQ(i.exitCode, 0) << Describe(i);
    EXPECT_EQ(i.err, "vesk: 2 new, 0 changed, 0 unchanged, 0 skipped\n");
    EXPECT_EQ(Fingerprints(Vesk(other, {"list-keys", "--with-colons"}).out), (std::vector<std::string>{alice_, bob_}));
    EXPECT_EQ(Fingerprints(Vesk(other, {"list-keys", "--secret", "--with-colons"}).out),
              (std::vector<std::string>{alice_}));
    // What the other home encrypts, the first decrypts.
    RunResult c = Vesk(other, {"crypt", "-r", "bob@keys.example", "-s", "-u", "alice", "--passphrase-file", F("p"),
                               "--text", "between homes"});
    ASSERT_EQ(c.exitCode, 0) << Describe(c);
    RunOptions in;
    in.input = c.out;
    RunResult d = Vesk(Home(), {"decrypt", "--passphrase-file", F("p")}, in);
    // The signer line names the key by its fingerprint; only the time varies.
    std::string err = std::regex_replace(d.err, std::regex(" at [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} UTC\n"), " at TIME\n");
    EXPECT_EQ(err, "vesk: signed by " + alice_ + " \"Alice Keys <alice@keys.example>\" at TIME\nvesk: 1 Good Signature\n");
    EXPECT_EQ(d.out, "between homes");
}

TEST_F(VeskKeys, ImportCountsNewChangedAndUnchangedKeysAndSkipsWhatItCannotUse) {
    const std::string home = F("import-home");
    WriteFile(F("mixed.pub"), ReadFile(kData + "/v6.pub") + ReadFile(kData + "/plain.pub") +
                                  ReadFile(kData + "/x448.pub"));
    WriteFile(F("notes.txt"), "no keys here\n");
    WriteFile(F("empty"), "");
    const std::string plain = ReadFile(kData + "/plain.pub");
    WriteFile(F("cut.pub"), plain.substr(0, plain.size() - 10));
    ASSERT_EQ(Vesk(Home(), {"export", "-o", F("alice.pub"), "--yes", "alice"}).exitCode, 0);
    struct Step {
        std::vector<std::string> files;
        std::string err;
        int exit;
    };
    const Step steps[] = {
        {{kData + "/plain.pub"}, "vesk: 1 new, 0 changed, 0 unchanged, 0 skipped\n", 0},
        {{kData + "/plain.pub"}, "vesk: 0 new, 0 changed, 1 unchanged, 0 skipped\n", 0},
        // The secret key of a public key already there changes it.
        {{kData + "/plain.sec"}, "vesk: 0 new, 1 changed, 0 unchanged, 0 skipped\n", 0},
        // The v6 key is read; the X448 key is not.
        {{F("mixed.pub")},
         "vesk: '" + F("mixed.pub") +
             "': skipped key 3: librnp cannot read it (unsupported or damaged)\n"
             "vesk: 1 new, 0 changed, 1 unchanged, 1 skipped\n",
         0},
        // What the key held before its last packet, cut short, is taken; the file is said to end early.
        {{F("cut.pub")},
         "vesk: '" + F("cut.pub") +
             "': unexpected end of data (its last key is cut short)\n"
             "vesk: 0 new, 0 changed, 1 unchanged, 1 skipped\n",
         0},
        {{F("notes.txt"), F("alice.pub")},
         "vesk: '" + F("notes.txt") +
             "': skipped: no OpenPGP key data librnp can read\n"
             "vesk: 1 new, 0 changed, 0 unchanged, 1 skipped\n",
         0},
        // Nothing usable at all is a failure.
        {{F("notes.txt")},
         "vesk: '" + F("notes.txt") +
             "': skipped: no OpenPGP key data librnp can read\n"
             "vesk: 0 new, 0 changed, 0 unchanged, 1 skipped\n",
         2},
        // An empty file (librnp takes no empty input) is no key data either.
        {{F("empty")},
         "vesk: '" + F("empty") +
             "': skipped: no OpenPGP key data librnp can read\n"
             "vesk: 0 new, 0 changed, 0 unchanged, 1 skipped\n",
         2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.files.back());
        std::vector<std::string> args = {"import"};
        args.insert(args.end(), s.files.begin(), s.files.end());
        RunResult r = Vesk(home, args);
        EXPECT_EQ(r.exitCode, s.exit) << Describe(r);
        EXPECT_EQ(r.err, s.err);
    }
    EXPECT_EQ(Fingerprints(Vesk(home, {"list-keys", "--secret", "--with-colons"}).out).size(), 1u);
    EXPECT_EQ(Fingerprints(Vesk(home, {"list-keys", "--with-colons"}).out).size(), 3u);
    // Standard input works as a source too.
    RunOptions in;
    in.input = ReadFile(kData + "/plain.pub");
    RunResult r = Vesk(home, {"import", "-"}, in);
    EXPECT_EQ(r.err, "vesk: 0 new, 0 changed, 1 unchanged, 0 skipped\n");
}

// A user ID whose self-signature does not verify (here: its text changed
// after the key signed it) never names the key, never comes in with it and
// never goes out with it; one that is revoked or expired is kept and shown,
// but names nothing either.
TEST_F(VeskKeys, UserIdsTheKeyDoesNotBindNeverNameIt) {
    // The replaced text must be as long as the original, as both pairs here are, because the
    // packet's header states its length and the packets behind it would be misread otherwise. Just
    // the first match is changed. If the text is not found the bytes come back unchanged, and the
    // import checks below would then fail.
    auto forge = [](std::string bytes, const std::string& from, const std::string& to) {
        size_t at = bytes.find(from);
        if (at != std::string::npos) bytes.replace(at, from.size(), to);
        return bytes;
    };
    // The export is binary, without --armor, so that the user ID stands in the file as plain text
    // and can be found and replaced.
    ASSERT_EQ(Vesk(Home(), {"export", "-o", F("alice-real.pub"), "--yes", alice_}).exitCode, 0);
    const std::string forged = F("alice-forged.pub");
    WriteFile(forged, forge(ReadFile(F("alice-real.pub")), "Alice Keys <alice@keys.example>",
                            "Carol Keys <carol@keys.example>"));
    const std::string uidsFpr = "437C5BDACCA2D0393925A96114F114B6291CFEB1";
    const std::string uidsForged = F("uids-forged.pub");
    WriteFile(uidsForged, forge(ReadFile(kData + "/uids.pub"), "Alice <alice@uid.example>", "Carol <carol@uid.example>"));

    // The forged key's only user ID is gone: the key is skipped, as gpg does.
    const std::string home = F("binding-home");
    RunResult i = Vesk(home, {"import", forged});
    EXPECT_EQ(i.exitCode, 2) << Describe(i);
    EXPECT_EQ(i.err, "vesk: '" + forged + "': skipped key " + alice_ +
                         " 'Carol Keys <carol@keys.example>': bad self-signature\n"
                         "vesk: 0 new, 0 changed, 0 unchanged, 1 skipped\n");
    // A key with other user IDs comes in without the forged one.
    i = Vesk(home, {"import", uidsForged});
    EXPECT_EQ(i.exitCode, 0) << Describe(i);
    // One key gives both counts here: the key itself is new and its one rejected user ID is the
    // skipped item. The key still comes in, so the exit code is 0, unlike for the key whose sole
    // user ID was rejected.
    EXPECT_EQ(i.err, "vesk: '" + uidsForged + "': skipped user ID 'Carol <carol@uid.example>' of key " + uidsFpr +
                         ": bad self-signature\n"
                         "vesk: 1 new, 0 changed, 0 unchanged, 1 skipped\n");
    RunResult l = Vesk(home, {"list-keys"});
    EXPECT_EQ(l.out.find("Carol"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("uid   Eve <eve@uid.example> [revoked]\nuid   Dave <dave@uid.example> [expired]\n"),
              std::string::npos) << l.out;

    // A keyring that already holds forged user IDs (given as --pubring, or
    // written by an older version): shown as invalid, never matched, never exported.
    const std::string stored = F("stored-home");
    std::filesystem::create_directories(stored);
    // The ring is written straight to disk, since import would have dropped the forged user IDs.
    // Binary keys can simply be joined end to end to make a ring.
    WriteFile(stored + "/pubring.gpg", ReadFile(uidsForged) + ReadFile(forged));
    l = Vesk(stored, {"list-keys", "--with-colons", uidsFpr});
    // Field 2 of a uid record carries the state: i for invalid, r for revoked, e for expired. The
    // three records must follow one another exactly, so order, hashes and text are checked
    // together.
    EXPECT_NE(l.out.find("\nuid:i::::::53D1F5B87AB2E6AD20A25204082FD161EC2E3696::Carol <carol@uid.example>:\n"
                         "uid:r::::1575158400::8C5271225CD1CCDBC5AEAF8B9650354F778AA81D::Eve <eve@uid.example>:\n"
                         "uid:e::::::DD1B32641099D7DFF365AE321E78F7EC47C4EAC0::Dave <dave@uid.example>:\n"),
              std::string::npos) << l.out;
    RunResult e = Vesk(stored, {"export"});
    ASSERT_EQ(e.exitCode, 0) << Describe(e);
    // Export draws the line elsewhere than matching does: the forged user ID is left out, but the
    // expired one goes along, since the key did sign it.
    EXPECT_EQ(e.out.find("Carol"), std::string::npos);
    EXPECT_NE(e.out.find("Dave <dave@uid.example>"), std::string::npos);
    // Each row encrypts to one recipient against one ring. The same key that is refused under an
    // unbound, revoked or expired user ID is accepted by fingerprint, so the refusal comes from
    // the name and not from the key.
    struct Row {
        std::string ring, to;
        int exit;
    } rows[] = {
        {forged, "carol@keys.example", 2},
        {forged, "Carol Keys", 2},
        {forged, alice_, 0},  // by fingerprint, the key is still found
        {stored + "/pubring.gpg", "carol@uid.example", 2},
        {stored + "/pubring.gpg", "eve@uid.example", 2},
        {stored + "/pubring.gpg", "dave@uid.example", 2},
        {stored + "/pubring.gpg", uidsFpr, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.ring + " " + r.to);
        RunResult c = Vesk(home, {"crypt", "--pubring", r.ring, "-r", r.to, "--text", "for the bound user only"});
        EXPECT_EQ(c.exitCode, r.exit) << Describe(c);
        if (r.exit != 0) {
            EXPECT_EQ(c.err.rfind("vesk: recipient '" + r.to + "'", 0), 0u) << c.err;
            // The start and the end of the error are fixed, and the reason between them is left
            // open because it differs from row to row. Empty standard output shows that no part of
            // a message was written before the refusal.
            EXPECT_TRUE(c.err.ends_with("\nvesk: -5 Public Key not found\n")) << c.err;
            EXPECT_EQ(c.out, "");
        }
    }
}

// A second genkey with a user ID a key already has needs --yes; after it,
// the address names two keys, and each failing recipient says why.
TEST_F(VeskKeys, RecipientsThatCannotBeUsedAreEachNamedWithTheReason) {
    const std::string home = F("twice-home");
    const std::string first = MakeKey(home, "Twice <twice@keys.example>", F("p"));
    RunResult again = Vesk(home, {"genkey", "--name", "Twice <twice@keys.example>", "--passphrase-file", F("p")});
    EXPECT_EQ(again.exitCode, 2) << Describe(again);
    // The refusal names the key that already has the user ID, so the caller can use that key or
    // repeat the command with --yes.
    EXPECT_EQ(again.err, "vesk: key " + first + " already has the user ID 'Twice <twice@keys.example>': "
                         "give --yes to make another\n");
    again = Vesk(home, {"genkey", "--yes", "--name", "Twice <twice@keys.example>", "--passphrase-file", F("p")});
    ASSERT_EQ(again.exitCode, 0) << Describe(again);
    const std::string second = again.out.substr(0, again.out.find(' '));

    // The third recipient is fine by itself, and the command still fails: one unusable recipient
    // is enough to stop the whole message. The good one is not mentioned in the error, and both
    // bad ones are reported in one run.
    RunResult c = Vesk(home, {"crypt", "-r", "twice@keys.example", "-r", "nobody@keys.example", "-r", first,
                              "--text", "x"});
    EXPECT_EQ(c.exitCode, 2) << Describe(c);
    std::string err = c.err;
    // The order of the two keys is the keyring's: either is fine.
    for (const std::string& order : {first + ", " + second, second + ", " + first}) {
        size_t at = err.find(order);
        if (at != std::string::npos) err.replace(at, order.size(), "BOTH");
    }
    EXPECT_EQ(err, "vesk: recipient 'twice@keys.example' matches 2 keys (BOTH): name one by its fingerprint\n"
                   "vesk: recipient 'nobody@keys.example': no key in '" + home + "/pubring.gpg' matches it\n"
                   "vesk: -5 Public Key not found\n");
    // A fingerprint always names its key.
    c = Vesk(home, {"crypt", "-r", second, "--text", "x"});
    EXPECT_EQ(c.exitCode, 0) << Describe(c);
}

// gpg's colon listing escapes control characters in user IDs, DEL among them.
TEST_F(VeskKeys, ColonListingEscapesControlCharactersInUserIds) {
    const std::string home = F("del-home");
    // The literal is split after \x7f because a hex escape takes in every hex digit that follows:
    // in one piece the 'e' of "ete" would be read as part of the number.
    MakeKey(home, "Del\x7f" "ete\x1b[31m <del@keys.example>", F("p"));
    RunResult l = Vesk(home, {"list-keys", "--with-colons"});
    ASSERT_EQ(l.exitCode, 0) << Describe(l);
    EXPECT_NE(l.out.find("::F25D78ED8F2F09B4AFF5264454659D1F514E1591::Del\\x7fete\\x1b[31m <del@keys.example>:\n"), std::string::npos) << l.out;
    // The escaped form alone would not prove the raw byte is gone, so its absence is checked
    // separately. A DEL or ESC sent as it is could act on the terminal that shows the listing.
    EXPECT_EQ(l.out.find('\x7f'), std::string::npos);
}

// A FIFO (or anything but a regular file) in a keyring's place is refused at
// once with a line naming it, by every command that reads keyrings; none of
// them waits for a writer.
TEST_F(VeskKeys, AKeyringThatIsNotARegularFileIsRefusedWithoutWaiting) {
    for (const char* ring : {"pubring.gpg", "secring.gpg"}) {
        // Each ring gets a home of its own, so only one of the two is a FIFO and the error must
        // name that one.
        const std::string home = F(std::string("fifo-home-") + ring);
        std::filesystem::create_directories(home);
        ASSERT_EQ(mkfifo((home + "/" + ring).c_str(), 0600), 0);
        const std::string what = std::string(ring[0] == 'p' ? "public" : "secret") + " keyring '" + home + "/" + ring +
                                 "': not a regular file";
        // list-keys reads the ring it lists, so for the secret ring it has to be called with
        // --secret to come across the FIFO. The other three commands are the same for both rings.
        const std::vector<std::string> commands[] = {
            {"list-keys", ring[0] == 'p' ? "--with-colons" : "--secret"},
            {"import", kData + "/plain.pub"},
            {"genkey", "--name", "Fifo <fifo@keys.example>", "--passphrase-file", F("p")},
            {"delete-key", "--yes", "plain"},
        };
        for (const std::vector<std::string>& command : commands) {
            SCOPED_TRACE(std::string(ring) + " " + command.front());
            // Opening a FIFO for reading blocks until a writer comes. If vesk did that, timeout
            // would end it after 20 seconds with exit code 124, and the test would fail on the
            // code instead of hanging.
            std::vector<std::string> args = {"timeout", "20", kVesk};
            args.insert(args.end(), command.begin(), command.end());
            RunOptions o;
            // The environment is set by hand because Vesk() would put the vesk binary in front of
            // "timeout".
            o.env["DISPLAY"] = "\x01";
            o.env["VESK_HOME"] = home;
            RunResult r = vesk_test::Run(args, o);
            EXPECT_EQ(r.exitCode, 2) << Describe(r);
            // The commands may add words of their own around the reason, so the test looks for the
            // part they share: the kind of ring, its path and the cause.
            EXPECT_NE(r.err.find(what), std::string::npos) << r.err;
        }
    }
}

TEST_F(VeskKeys, DeleteAsksFirstAndKeepsPublicKeysWhoseSecretKeyStays) {
    const std::string home = F("delete-home");
    RunResult e = Vesk(Home(), {"export", "--secret", "-o", F("both.sec"), "--yes"});
    ASSERT_EQ(e.exitCode, 0) << Describe(e);
    // Importing a secret key also stores its public half, so after this the home has three public
    // keys (Alice, Bob and plain) and two secret ones. Plain, without a secret key, is the one
    // that can be deleted in a single step.
    ASSERT_EQ(Vesk(home, {"import", F("both.sec"), kData + "/plain.pub"}).exitCode, 0);
    // `at(0)` throws if the listing came back empty, so the test ends here and not with a
    // confusing mismatch in the table.
    const std::string plain = Fingerprints(Vesk(home, {"list-keys", "--with-colons", "plain"}).out).at(0);

    struct Step {
        std::vector<std::string> args;
        std::string err;
        int exit;
    };
    const std::string alice = alice_ + " 'Alice Keys <alice@keys.example>'";
    // The steps share one home and build on each other. The first four are refusals and must leave
    // the rings as they were; then plain goes, then Alice's secret key, and last her public key.
    // The listing between the two shows the public key outliving the secret one, and the repeated
    // deletions show that each was done for good.
    const Step steps[] = {
        {{"delete-key", "alice"},
         "vesk: key " + alice + " has its secret key in '" + home + "/secring.gpg': delete that first with --secret\n", 2},
        {{"delete-key", "--secret", "alice"},
         "vesk: not deleting the secret key of " + alice + " without --yes: no terminal to ask\n", 2},
        {{"delete-key", "keys.example"}, "vesk: 'keys.example' matches 2 keys: name one by its fingerprint\n", 2},
        {{"delete-key", "--secret", "--yes", "plain@js.example"},
         "vesk: key " + plain + " 'plain key <plain@js.example>' has no secret key in '" + home + "/secring.gpg'\n", 2},
        {{"delete-key", "--yes", "plain@js.example"}, "vesk: deleted key " + plain + " 'plain key <plain@js.example>'\n",
         0},
        // --secret removes the secret key alone; the public key goes after it.
        {{"delete-key", "--secret", "--yes", "alice"}, "vesk: deleted the secret key of " + alice + "\n", 0},
        {{"list-keys", "alice"}, "", 0},
        {{"delete-key", "--secret", "--yes", "alice"},
         "vesk: key " + alice + " has no secret key in '" + home + "/secring.gpg'\n", 2},
        {{"delete-key", "--yes", "alice"}, "vesk: deleted key " + alice + "\n", 0},
        {{"delete-key", "--yes", "alice"}, "vesk: no key matches 'alice'\n", 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.args.back());
        RunResult r = Vesk(home, s.args);
        // vesk runs here without a terminal, so a deletion that needs an answer is refused with
        // exit code 2 rather than taken as a yes.
        EXPECT_EQ(r.exitCode, s.exit) << Describe(r);
        EXPECT_EQ(r.err, s.err);
    }
    // Bob was named by no successful step and must be left in both rings, which shows that
    // deleting rewrites the rings without losing their other keys.
    EXPECT_EQ(Fingerprints(Vesk(home, {"list-keys", "--with-colons"}).out), (std::vector<std::string>{bob_}));
    EXPECT_EQ(Fingerprints(Vesk(home, {"list-keys", "--secret", "--with-colons"}).out),
              (std::vector<std::string>{bob_}));
}

TEST(VeskParallel, ImportsAndGenkeysRunningAtOnceLoseNoKey) {
    TempDir t;
    WriteFile(t / "p", "parallel pass\n");
    constexpr int kWriters = 6;
    std::vector<std::string> fprs(kWriters);
    // The keys to import are made and exported beforehand, each in its own home. What runs at the
    // same time later is then just the writing to the shared home.
    for (int i = 0; i < kWriters; ++i) {
        const std::string own = t / ("own" + std::to_string(i));
        fprs[i] = MakeKey(own, "Writer " + std::to_string(i) + " <w" + std::to_string(i) + "@example.org>", t / "p");
        ASSERT_EQ(Vesk(own, {"export", "--secret", "-o", t / ("k" + std::to_string(i))}).exitCode, 0);
    }
    const std::string shared = t / "shared";
    // Places 0 to 5 take the imports and 6 to 11 the genkeys. The vector has its full size before
    // the threads start and each thread writes one place of its own, so no lock is needed.
    std::vector<RunResult> results(2 * kWriters);
    std::vector<std::string> made(kWriters);
    {
        std::vector<std::thread> writers;
        for (int i = 0; i < kWriters; ++i) {
            // `i` is captured by value, because the loop goes on changing it while the thread
            // runs; the rest is captured by reference and outlives the threads, which are joined
            // before the block ends.
            writers.emplace_back([&, i] { results[i] = Vesk(shared, {"import", t / ("k" + std::to_string(i))}); });
            writers.emplace_back([&, i] {
                // The user IDs differ in their name part while the address is shared. genkey
                // refuses a whole user ID that is already there, so these need no --yes even when
                // one run sees another's key.
                results[kWriters + i] = Vesk(shared, {"genkey", "--name", "Made " + std::to_string(i) + " <m@example.org>",
                                                      "--passphrase-file", t / "p"});
            });
        }
        // The results may be read only after all twelve threads are joined. Starting both kinds
        // before the first join is what makes the commands overlap.
        for (auto& w : writers) w.join();
    }
    for (int i = 0; i < kWriters; ++i) {
        // Each import must report its own key as new. A writer that worked from an old copy of the
        // ring and wrote it back would show further down as a missing fingerprint.
        EXPECT_EQ(results[i].err, "vesk: 1 new, 0 changed, 0 unchanged, 0 skipped\n") << i;
        ASSERT_EQ(results[kWriters + i].exitCode, 0) << Describe(results[kWriters + i]);
        // The fingerprint is the first 40 characters of genkey's output. The list grows from the
        // six imported keys to twelve.
        fprs.push_back(results[kWriters + i].out.substr(0, 40));
    }
    // The imported files held secret keys, so both rings must contain the same twelve keys. The
    // two lists are sorted because the order in the ring depends on which writer came first.
    for (bool secret : {false, true}) {
        std::vector<std::string> args = {"list-keys", "--with-colons"};
        if (secret) args.push_back("--secret");
        std::vector<std::string> listed = Fingerprints(Vesk(shared, args).out);
        std::sort(listed.begin(), listed.end());
        std::vector<std::string> expected = fprs;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listed, expected) << (secret ? "secret" : "public");
    }
}

// Keys going between vesk and gpg: gpg's export imported, listed and used to
// encrypt for gpg; vesk's export imported by gpg, which encrypts back; gpg's
// updates (a new user ID, a revocation) merged and shown, and an expired key.
TEST(VeskWithGpg, KeysRoundTripAndUpdatesMerge) {
    GpgHome gpg;
    const std::string home = gpg.File("vesk-home");
    WriteFile(gpg.File("gpg.pass"), "gpg side pass\n");
    WriteFile(gpg.File("vesk.pass"), "vesk side pass\n");
    const std::string carol = gpg.MakeKey("Carol Gpg <carol@gpg.example>", gpg.File("gpg.pass"));
    // The export is armoured, so this import also covers reading armour written by gpg.
    RunResult ex = gpg.Gpg({"--armor", "--output", gpg.File("carol.asc"), "--export", carol});
    ASSERT_EQ(ex.exitCode, 0) << Describe(ex);

    RunResult imp = Vesk(home, {"import", gpg.File("carol.asc")});
    ASSERT_EQ(imp.exitCode, 0) << Describe(imp);
    EXPECT_EQ(imp.err, "vesk: 1 new, 0 changed, 0 unchanged, 0 skipped\n");
    RunResult list = Vesk(home, {"list-keys", "carol@gpg.example"});
    EXPECT_NE(list.out.find("      " + carol + "\nuid   Carol Gpg <carol@gpg.example>\n"), std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("usable, encrypts"), std::string::npos) << list.out;
    // vesk's colon listing agrees with gpg's on the fields both have.
    RunResult ours = Vesk(home, {"list-keys", "--with-colons", carol});
    RunResult theirs = gpg.Gpg({"--with-colons", "--list-keys", carol});
    // Gives the fields of the first record with that tag, counted from 0, or an empty list if
    // there is none. A caller then fails on its size check or on `at(1)` instead of comparing
    // fields that are not there.
    auto record = [](const std::string& listing, const std::string& tag) {
        std::istringstream lines(listing);
        std::string line;
        while (std::getline(lines, line))
            if (line.rfind(tag + ":", 0) == 0) {
                std::vector<std::string> f;
                std::string field;
                std::istringstream parts(line);
                while (std::getline(parts, field, ':')) f.push_back(field);
                return f;
            }
        return std::vector<std::string>{};
    };
    for (const char* tag : {"pub", "sub"}) {
        auto a = record(ours.out, tag), b = record(theirs.out, tag);
        // The highest index read below is 11, so there must be at least 12 fields before the loop
        // runs.
        ASSERT_GE(a.size(), 12u) << ours.out;
        ASSERT_GE(b.size(), 12u) << theirs.out;
        // These are key size, algorithm, key ID, creation, expiry and capabilities. Index 1, the
        // validity, is left out because gpg reports there how far it trusts the key. The message
        // adds 1 because gpg numbers the fields from 1: index 11 is field 12.
        for (int i : {2, 3, 4, 5, 6, 11}) EXPECT_EQ(a[i], b[i]) << tag << " field " << i + 1;
    }
    {
        // The user ID's date (its self-signature's), hash and text; validity is gpg's trust there.
        auto a = record(ours.out, "uid"), b = record(theirs.out, "uid");
        ASSERT_GE(a.size(), 10u) << ours.out;
        ASSERT_GE(b.size(), 10u) << theirs.out;
        for (int i : {5, 7, 9}) EXPECT_EQ(a[i], b[i]) << "uid field " << i + 1;
    }

    WriteFile(gpg.File("plain.txt"), "for gpg, from vesk\n");
    RunResult c = Vesk(home, {"crypt", "-r", "carol@gpg.example", "-a", "-o", gpg.File("to-gpg.asc"),
                              gpg.File("plain.txt")});
    ASSERT_EQ(c.exitCode, 0) << Describe(c);
    // gpg decrypts with its own secret key, so the text coming back proves that vesk chose a
    // subkey from the imported key that gpg really holds.
    RunResult gd = gpg.Gpg({"--output", gpg.File("from-vesk.txt"), "--decrypt", gpg.File("to-gpg.asc")}, "",
                           gpg.File("gpg.pass"));
    EXPECT_EQ(gd.exitCode, 0) << Describe(gd);
    EXPECT_EQ(ReadFile(gpg.File("from-vesk.txt")), "for gpg, from vesk\n");

    // The other way: vesk's key in gpg.
    const std::string dave = MakeKey(home, "Dave Vesk <dave@vesk.example>", gpg.File("vesk.pass"));
    ASSERT_EQ(Vesk(home, {"export", "-a", "-o", gpg.File("dave.asc"), "dave"}).exitCode, 0);
    ASSERT_EQ(gpg.Gpg({"--import", gpg.File("dave.asc")}).exitCode, 0);
    RunResult ge = gpg.Gpg({"--armor", "--output", gpg.File("to-vesk.asc"), "--recipient", dave, "--encrypt",
                            gpg.File("plain.txt")});
    ASSERT_EQ(ge.exitCode, 0) << Describe(ge);
    // The message names Dave's key as recipient, and this home holds his secret key from genkey.
    // "-o -" sends the text to standard output, where the test can read it.
    RunResult vd = Vesk(home, {"decrypt", "--passphrase-file", gpg.File("vesk.pass"), "-o", "-", gpg.File("to-vesk.asc")});
    EXPECT_EQ(vd.exitCode, 0) << Describe(vd);
    EXPECT_EQ(vd.out, "for gpg, from vesk\n");

    // Updates: a second user ID, then a revocation; and a key that expired.
    ASSERT_EQ(gpg.Gpg({"--quick-add-uid", carol, "Carol Work <carol@work.example>"}, "", gpg.File("gpg.pass")).exitCode,
              0);
    ASSERT_EQ(gpg.Gpg({"--armor", "--output", gpg.File("carol2.asc"), "--export", carol}).exitCode, 0);
    RunResult up = Vesk(home, {"import", gpg.File("carol2.asc")});
    // The key is already in the ring, so one more user ID on it counts as changed and not as new.
    // A merge that ignored known keys would report unchanged here.
    EXPECT_EQ(up.err, "vesk: 0 new, 1 changed, 0 unchanged, 0 skipped\n");
    EXPECT_NE(Vesk(home, {"list-keys", "carol@work.example"}).out.find("uid   Carol Work <carol@work.example>"),
              std::string::npos);

    std::string rev = ReadFile(gpg.home() + "/openpgp-revocs.d/" + carol + ".rev");
    auto armour = rev.find(":-----BEGIN PGP PUBLIC KEY BLOCK-----");
    ASSERT_NE(armour, std::string::npos) << rev;
    // The copy starts one character after the match, which drops the colon and also the text in
    // front of it, so gpg is given clean armour.
    WriteFile(gpg.File("carol.rev"), rev.substr(armour + 1));  // gpg disarms it with a leading ':'
    // gpg applies the revocation to its own copy first; vesk then learns of it from an ordinary
    // export of the key and not from the certificate.
    ASSERT_EQ(gpg.Gpg({"--import", gpg.File("carol.rev")}).exitCode, 0);
    ASSERT_EQ(gpg.Gpg({"--armor", "--output", gpg.File("carol3.asc"), "--export", carol}).exitCode, 0);
    RunResult r = Vesk(home, {"import", gpg.File("carol3.asc")});
    EXPECT_EQ(r.err, "vesk: 0 new, 1 changed, 0 unchanged, 0 skipped\n");
    RunResult revoked = Vesk(home, {"list-keys", "--with-colons", carol});
    // The listing was asked for by fingerprint, so the key's record is the first line and the
    // check can be tied to the start of the output.
    EXPECT_EQ(revoked.out.rfind("pub:r:", 0), 0u) << revoked.out;
    // Its subkey is shown revoked with it, as gpg shows it.
    EXPECT_EQ(record(revoked.out, "sub").at(1), "r") << revoked.out;
    EXPECT_EQ(record(gpg.Gpg({"--with-colons", "--list-keys", carol}).out, "sub").at(1), "r");
    EXPECT_NE(Vesk(home, {"list-keys", carol}).out.find("] revoked\n"), std::string::npos);
    RunResult refused = Vesk(home, {"crypt", "-r", carol, "--text", "x"});
    EXPECT_EQ(refused.exitCode, 2) << Describe(refused);
    // The revoked key is found by its fingerprint and then turned down, so the error gives the
    // reason "is revoked" and not that nothing matched.
    EXPECT_EQ(refused.err, "vesk: recipient '" + carol + "': key " + carol + " is revoked\nvesk: -5 Public Key not found\n");

    // The key is made as if on 1 January 2020 with a life of one year, so it has expired by the
    // real clock without the test having to wait.
    RunResult old = gpg.Gpg({"--faked-system-time", "20200101T000000", "--quick-gen-key",
                             "Old Gpg <old@gpg.example>", "ed25519", "default", "1y"},
                            "", gpg.File("gpg.pass"));
    ASSERT_EQ(old.exitCode, 0) << Describe(old);
    ASSERT_EQ(gpg.Gpg({"--armor", "--output", gpg.File("old.asc"), "--export", "old@gpg.example"}).exitCode, 0);
    ASSERT_EQ(Vesk(home, {"import", gpg.File("old.asc")}).exitCode, 0);
    RunResult expired = Vesk(home, {"list-keys", "old@gpg.example"});
    EXPECT_NE(expired.out.find("] expired\n"), std::string::npos) << expired.out;
    refused = Vesk(home, {"crypt", "-r", "old@gpg.example", "--text", "x"});
    EXPECT_EQ(refused.exitCode, 2) << Describe(refused);
    // gpg chose this key's fingerprint and the test did not note it, so the text before and after
    // it is checked in two parts.
    EXPECT_NE(refused.err.find("vesk: recipient 'old@gpg.example': key "), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find(" has expired\nvesk: -5 Public Key not found\n"), std::string::npos) << refused.err;
}

// A home without a secret keyring: a message for a password (gpg -c)
// decrypts without a word about the secret keyring, which is named only when
// a message needs it.
// Revocation certificates both ways: the one vesk genkey keeps revokes the
// key in gpg, and gpg's own (a bare revocation signature, kept with its
// first line defused by a colon) revokes gpg's key in vesk.
TEST(VeskWithGpg, RevocationCertificatesGoBothWays) {
    GpgHome gpg;
    const std::string home = gpg.File("vesk-home");
    WriteFile(gpg.File("gpg.pass"), "gpg side pass\n");
    WriteFile(gpg.File("vesk.pass"), "vesk side pass\n");
    const std::string dave = MakeKey(home, "Dave Rev <dave@rev.example>", gpg.File("vesk.pass"));
    ASSERT_EQ(Vesk(home, {"export", "-a", "-o", gpg.File("dave.asc"), dave}).exitCode, 0);
    ASSERT_EQ(gpg.Gpg({"--import", gpg.File("dave.asc")}).exitCode, 0);
    RunResult imp = gpg.Gpg({"--import", home + "/openpgp-revocs.d/" + dave + ".rev"});
    ASSERT_EQ(imp.exitCode, 0) << Describe(imp);
    RunResult theirs = gpg.Gpg({"--with-colons", "--list-keys", dave});
    EXPECT_EQ(theirs.out.find("\npub:r:"), theirs.out.find("\npub:")) << theirs.out;
    EXPECT_NE(theirs.out.find("\npub:r:"), std::string::npos) << theirs.out;

    const std::string carol = gpg.MakeKey("Carol Rev <carol@rev.example>", gpg.File("gpg.pass"));
    ASSERT_EQ(gpg.Gpg({"--armor", "--output", gpg.File("carol.asc"), "--export", carol}).exitCode, 0);
    ASSERT_EQ(Vesk(home, {"import", gpg.File("carol.asc")}).exitCode, 0);
    std::string cert = ReadFile(gpg.home() + "/openpgp-revocs.d/" + carol + ".rev");
    const std::size_t defused = cert.find(":-----BEGIN PGP PUBLIC KEY BLOCK-----");
    ASSERT_NE(defused, std::string::npos) << cert;
    cert.erase(defused, 1);
    WriteFile(gpg.File("carol.rev"), cert);
    struct Step {
        const char* what;
        int exit;
        const char* firstLine;
    };
    const Step steps[] = {
        {"applied", 0, "vesk: revoked: 1 key(s) changed\n"},
        {"applied again", 0, "vesk: the key was revoked already; nothing changed\n"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        RunResult r = Vesk(home, {"revoke", gpg.File("carol.rev")});
        EXPECT_EQ(r.exitCode, s.exit) << Describe(r);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), s.firstLine);
    }
    RunResult listed = Vesk(home, {"list-keys", "--with-colons", carol});
    EXPECT_EQ(listed.out.rfind("pub:r:", 0), 0u) << listed.out;
    // A revoked key takes no more messages.
    RunResult c = Vesk(home, {"crypt", "-r", carol, "--text", "too late"});
    EXPECT_NE(c.exitCode, 0) << Describe(c);
}

TEST(VeskWithGpg, TheSecretKeyringIsNamedOnlyWhenAMessageNeedsIt) {
    GpgHome gpg;
    const std::string home = gpg.File("no-secret-home");
    // The home exists but has no rings in it, so an attempt to read the secret ring would fail and
    // show on standard error.
    std::filesystem::create_directories(home);
    WriteFile(gpg.File("pw"), "a shared password\n");
    WriteFile(gpg.File("plain.txt"), "for a password\n");
    RunResult c = gpg.Gpg({"--symmetric", "--armor", "--output", gpg.File("sym.asc"), gpg.File("plain.txt")}, "",
                          gpg.File("pw"));
    ASSERT_EQ(c.exitCode, 0) << Describe(c);
    RunResult d = Vesk(home, {"decrypt", "--passphrase-file", gpg.File("pw"), "-o", "-", gpg.File("sym.asc")});
    EXPECT_EQ(d.exitCode, 0) << Describe(d);
    // The whole of standard error must be this one line, which is how the test sees that the
    // absent ring was not mentioned.
    EXPECT_EQ(d.err, "vesk: 0 Ok\n");
    EXPECT_EQ(d.out, "for a password\n");

    WriteFile(gpg.File("k"), "key pass\n");
    const std::string other = gpg.File("other-home");
    MakeKey(other, "Kim Key <kim@keys.example>", gpg.File("k"));
    ASSERT_EQ(Vesk(other, {"crypt", "-r", "kim", "-o", gpg.File("to-kim.gpg"), "--text", "for kim"}).exitCode, 0);
    // The same empty home, now with a message that does need a secret key. The right pass phrase
    // is given, so the failure can come from the absent ring alone. The first line names the file
    // and the system's reason, the second gives vesk's own code.
    d = Vesk(home, {"decrypt", "--passphrase-file", gpg.File("k"), "-o", "-", gpg.File("to-kim.gpg")});
    EXPECT_EQ(d.exitCode, 2) << Describe(d);
    EXPECT_EQ(d.err, "vesk: cannot read secret keyring '" + home + "/secring.gpg': No such file or directory\n"
                     "vesk: -2 Error in Secring.pgp\n");
}

// Keys going between vesk and sq (Sequoia's command line).
TEST(VeskWithSq, KeysRoundTrip) {
    TempDir t;
    const std::string home = t / "home";
    RunOptions sqEnv;
    sqEnv.env["HOME"] = t.path();  // sq keeps nothing of its own in the real home either
    auto sq = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "sq");
        return vesk_test::Run(args, sqEnv);
    };
    RunResult gen = sq({"key", "generate", "--userid", "Erin Sq <erin@sq.example>", "--export", t / "erin.key"});
    ASSERT_EQ(gen.exitCode, 0) << Describe(gen);
    // sq writes a secret key file; the public part is taken out of it, so vesk gets just what it
    // needs to encrypt to Erin.
    RunResult cert = sq({"key", "extract-cert", "--output", t / "erin.cert", t / "erin.key"});
    ASSERT_EQ(cert.exitCode, 0) << Describe(cert);
    RunResult imp = Vesk(home, {"import", t / "erin.cert"});
    ASSERT_EQ(imp.exitCode, 0) << Describe(imp);
    EXPECT_EQ(imp.err, "vesk: 1 new, 0 changed, 0 unchanged, 0 skipped\n");
    EXPECT_NE(Vesk(home, {"list-keys", "erin"}).out.find("uid   Erin Sq <erin@sq.example>\n"), std::string::npos);

    WriteFile(t / "plain.txt", "for sq, from vesk\n");
    RunResult c = Vesk(home, {"crypt", "-r", "erin@sq.example", "-o", t / "to-sq.pgp", t / "plain.txt"});
    ASSERT_EQ(c.exitCode, 0) << Describe(c);
    // sq decrypts with the secret key file that vesk has not seen. No output file is named, so the
    // text comes on standard output.
    RunResult d = sq({"decrypt", "--recipient-key", t / "erin.key", t / "to-sq.pgp"});
    EXPECT_EQ(d.exitCode, 0) << Describe(d);
    EXPECT_EQ(d.out, "for sq, from vesk\n");

    WriteFile(t / "p", "sq round trip pass\n");
    MakeKey(home, "Finn Vesk <finn@vesk.example>", t / "p");
    ASSERT_EQ(Vesk(home, {"export", "-o", t / "finn.pgp", "finn"}).exitCode, 0);
    // The same plain text goes the other way, encrypted by sq to the binary export of a key vesk
    // made.
    RunResult e = sq({"encrypt", "--recipient-cert", t / "finn.pgp", "--output", t / "to-vesk.pgp", t / "plain.txt"});
    ASSERT_EQ(e.exitCode, 0) << Describe(e);
    RunResult vd = Vesk(home, {"decrypt", "--passphrase-file", t / "p", "-o", "-", t / "to-vesk.pgp"});
    EXPECT_EQ(vd.exitCode, 0) << Describe(vd);
    EXPECT_EQ(vd.out, "for sq, from vesk\n");
}

// A failed decryption, import or keyring load prints vesk's own lines on
// standard error and nothing else (librnp's diagnostics included).
TEST_F(VeskKeys, NoLibrnpDiagnosticReachesStandardError) {
    RunResult c = Vesk(Home(), {"crypt", "-r", "bob@keys.example", "--text", "for bob only"});
    ASSERT_EQ(c.exitCode, 0) << Describe(c);
    // This home holds Alice's keys and not Bob's, so a message for Bob finds no secret key there.
    const std::string aliceOnly = F("alice-only");
    ASSERT_EQ(Vesk(Home(), {"export", "--secret", "-o", F("alice-only.sec"), "--yes", "alice"}).exitCode, 0);
    ASSERT_EQ(Vesk(aliceOnly, {"import", F("alice-only.sec")}).exitCode, 0);
    WriteFile(F("wrong.pass"), "not it\n");
    struct Case {
        std::string what, home, pass, line;
    };
    const Case cases[] = {
        {"no key for the message", aliceOnly, F("p"), "vesk: -6 Secret Key not found\n"},
        {"wrong pass phrase", Home(), F("wrong.pass"), "vesk: -10 Wrong Password Phrase\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        RunOptions in;
        in.input = c.out;
        RunResult d = Vesk(k.home, {"decrypt", "--passphrase-file", k.pass}, in);
        EXPECT_EQ(d.exitCode, 2);
        // The check is for equality and not for a part of the text: one extra line from the
        // library would make it fail.
        EXPECT_EQ(d.err, k.line);
    }

    const std::string garbage = F("garbage-home");
    std::filesystem::create_directories(garbage);
    // The byte 0x17 has its top bit clear, and every OpenPGP packet starts with that bit set, so
    // the files cannot be taken for rings from their first byte on. They exist and can be read,
    // which makes this another failure than a ring that is not there.
    WriteFile(garbage + "/pubring.gpg", std::string(3000, '\x17'));
    WriteFile(garbage + "/secring.gpg", std::string(3000, '\x17'));
    const std::string pubLine = "vesk: public keyring '" + garbage + "/pubring.gpg' is not an OpenPGP keyring\n";
    const std::string secLine = "vesk: secret keyring '" + garbage + "/secring.gpg' is not an OpenPGP keyring\n";
    struct Load {
        std::string what;
        std::vector<std::string> args;
        std::string err;
    };
    // Each row names the ring its command reads: encrypting and the plain listing meet the public
    // one, --secret the secret one. The import row expects the lines about its own file alone,
    // although both rings in this home are damaged.
    const Load loads[] = {
        {"encrypting with a damaged public keyring", {"crypt", "-r", "bob", "--text", "x"},
         pubLine + "vesk: -1 Error in Pubring.pgp\n"},
        {"listing a damaged keyring", {"list-keys"}, pubLine},
        {"listing damaged secret keys", {"list-keys", "--secret"}, secLine},
        {"importing what is no key", {"import", F("notes.txt")},
         "vesk: '" + F("notes.txt") + "': skipped: no OpenPGP key data librnp can read\n"
         "vesk: 0 new, 0 changed, 0 unchanged, 1 skipped\n"},
    };
    // The table above holds only the path, so the file may be written after it, as long as that is
    // before the loop runs.
    WriteFile(F("notes.txt"), "no keys here\n");
    for (const Load& l : loads) {
        SCOPED_TRACE(l.what);
        RunResult r = Vesk(garbage, l.args);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_EQ(r.err, l.err);
    }
}

// Questions on a terminal: a pass phrase when none was given (echo off,
// asked again when wrong), genkey's confirmation, and overwriting.
class VeskTerminal : public VeskKeys {
protected:
    PtySession Start(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
        args.insert(args.begin(), kVesk);
        return StartShell(args, env);
    }
    // Any command line on the terminal, with vesk's environment.
    PtySession StartShell(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
        // `emplace` does nothing when the name is there already, so a test can pass a VESK_HOME of
        // its own. The two settings after it are plain assignments and overwrite what the caller
        // gave.
        env.emplace("VESK_HOME", Home());
        env["DISPLAY"] = "\x01";
        env["TERM"] = "dumb";
        return PtySession(args, env);
    }
};

TEST_F(VeskTerminal, AsksForThePassPhraseWithEchoOffAndAgainWhenWrong) {
    ASSERT_EQ(Vesk(Home(), {"crypt", "-r", "alice", "-o", F("tty.pgp"), "--yes", "--text", "asked for"}).exitCode, 0);
    // An output file left from before would bring up the overwrite question in place of the pass
    // phrase and the test would wait for the wrong text.
    std::filesystem::remove(F("tty.out"));
    PtySession s = Start({"decrypt", "-o", F("tty.out"), F("tty.pgp")});
    ASSERT_TRUE(s.WaitFor("Pass phrase for key ")) << s.Transcript();
    // Echo is checked while the question stands. Typing starts after that on purpose: what is
    // typed before echo is switched off could show on the terminal and end up in the transcript.
    EXPECT_FALSE(s.Echoes());
    s.Type("a wrong guess\n");
    ASSERT_TRUE(s.WaitFor("Pass phrase for key ")) << s.Transcript();
    s.Type("keys test pass\n");
    EXPECT_EQ(s.Wait(), 0) << s.Transcript();
    EXPECT_NE(s.Transcript().find("vesk: 0 Ok"), std::string::npos) << s.Transcript();
    // The transcript holds all that appeared on the terminal, so neither the right answer nor the
    // wrong one may be in it.
    EXPECT_EQ(s.Transcript().find("keys test pass"), std::string::npos) << "the pass phrase was echoed";
    EXPECT_EQ(s.Transcript().find("a wrong guess"), std::string::npos) << "the pass phrase was echoed";
    EXPECT_EQ(ReadFile(F("tty.out")), "asked for");
}

// The question repeats the file name as an error line would: a name that
// holds terminal controls does not work them on the terminal asking.
TEST_F(VeskTerminal, TheOverwriteQuestionShowsTheNameWithoutControls) {
    // The name holds a clear-screen sequence and one that sets a window title, the last ended by
    // BEL. Such a name is valid for a file, so the file can really be made and the question comes
    // up.
    const std::string name = F("out\x1b[2J\x1b]0;x\x07");
    WriteFile(name, "keep me");
    PtySession s = Start({"crypt", "-r", "alice", "-o", name, "--text", "x"});
    // The doubled backslashes make this the text a reader should see: a backslash, an x and two
    // hex digits in place of each control byte.
    const std::string shown = F("out\\x1b[2J\\x1b]0;x\\x07");
    ASSERT_TRUE(s.WaitFor("vesk: '" + shown + "' exists. Overwrite? (y/N) ")) << s.Transcript();
    s.Type("n\n");
    EXPECT_EQ(s.Wait(), 2) << s.Transcript();
    // Not one ESC may reach the terminal during the whole run, not just in the question. The
    // transcript is printed in escaped form on failure, so the message itself does not work the
    // controls.
    EXPECT_EQ(s.Transcript().find('\x1b'), std::string::npos) << ::testing::PrintToString(s.Transcript());
    EXPECT_EQ(ReadFile(name), "keep me");
}

TEST_F(VeskTerminal, GenkeyConfirmsThePassPhrase) {
    struct Case {
        std::string first, second;
        int exit;
        std::string says;
    };
    const Case cases[] = {
        {"same twice\n", "same twice\n", 0, "vesk: 0 Ok"},
        {"one thing\n", "another\n", 2, "vesk: the two pass phrases differ: no key made"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        TempDir t;
        // The home is new in each round and passed in the environment, so Start keeps it and does
        // not use the suite's home.
        PtySession s = Start({"genkey", "--name", "Tty <tty@example.org>"}, {{"VESK_HOME", t / "home"}});
        ASSERT_TRUE(s.WaitFor("Pass phrase for the new key: ")) << s.Transcript();
        s.Type(c.first);
        ASSERT_TRUE(s.WaitFor("Repeat the pass phrase: ")) << s.Transcript();
        s.Type(c.second);
        EXPECT_EQ(s.Wait(), c.exit) << s.Transcript();
        EXPECT_NE(s.Transcript().find(c.says), std::string::npos) << s.Transcript();
        // After two different answers no secret ring may exist at all: the pass phrases are
        // compared before anything is written.
        EXPECT_EQ(std::filesystem::exists(t / "home/secring.gpg"), c.exit == 0);
        if (c.exit != 0) continue;
        // The key is protected by what was typed.
        WriteFile(t / "p", c.first);
        // Signing is what needs the secret key; encrypting alone would succeed without opening it
        // and would say nothing about the pass phrase.
        RunResult e = Vesk(t / "home", {"crypt", "-r", "tty", "-s", "-u", "tty", "--passphrase-file", t / "p", "--text",
                                        "typed"});
        EXPECT_EQ(e.exitCode, 0) << Describe(e);
    }
}

TEST_F(VeskTerminal, AnExistingOutputIsReplacedOnlyAfterAYes) {
    struct Case {
        std::string answer;
        int exit;
        bool replaced;
    };
    // A bare Enter counts as no, as the capital N in the question says.
    const Case cases[] = {{"n\n", 2, false}, {"\n", 2, false}, {"yes\n", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // The file is written again in each round, so a round does not depend on whether the one
        // before replaced it.
        WriteFile(F("exists.txt"), "old content\n");
        PtySession s = Start({"crypt", "-r", "bob", "-a", "-o", F("exists.txt"), "--text", "new"});
        ASSERT_TRUE(s.WaitFor("vesk: '" + F("exists.txt") + "' exists. Overwrite? (y/N) ")) << s.Transcript();
        s.Type(c.answer);
        EXPECT_EQ(s.Wait(), c.exit) << s.Transcript();
        const std::string now = ReadFile(F("exists.txt"));
        // The comparison of two truth values covers both directions: armour must be there after a
        // yes and must not be there otherwise.
        EXPECT_EQ(now.rfind("-----BEGIN PGP MESSAGE-----", 0) == 0, c.replaced) << now;
        if (!c.replaced) {
            EXPECT_EQ(now, "old content\n");
        }
    }
    // --batch: on a terminal too, nothing is asked and nothing replaced.
    WriteFile(F("exists.txt"), "old content\n");
    // Without --batch this same command would stop at the question. With it the command must end
    // by itself, so nothing is typed before the wait.
    PtySession s = Start({"crypt", "--batch", "-r", "bob", "-a", "-o", F("exists.txt"), "--text", "new"});
    EXPECT_EQ(s.Wait(), 2) << s.Transcript();
    EXPECT_EQ(s.Transcript().find("Overwrite?"), std::string::npos) << s.Transcript();
    EXPECT_NE(s.Transcript().find("exists: give --yes to overwrite it"), std::string::npos) << s.Transcript();
    EXPECT_EQ(ReadFile(F("exists.txt")), "old content\n");
}

// Files, FIFOs and devices as they are: a file argument is encrypted into
// FILE.gpg (FILE.asc) beside it, a named FIFO is read as a stream, a device
// or FIFO as the output needs no --yes, and binary ciphertext never goes to
// the terminal.
TEST_F(VeskTerminal, FilesFifosAndDevicesAreTakenAsTheyAre) {
    WriteFile(F("note.txt"), "beside it\n");
    // Both outputs are removed first, because the command picks their names itself and would
    // refuse to overwrite one left by an earlier run.
    std::filesystem::remove(F("note.txt.gpg"));
    std::filesystem::remove(F("note.txt.asc"));
    RunResult c = Vesk(Home(), {"crypt", "-r", "alice", F("note.txt")});
    ASSERT_EQ(c.exitCode, 0) << Describe(c);
    EXPECT_EQ(c.out, "");
    ASSERT_TRUE(std::filesystem::exists(F("note.txt.gpg")));
    c = Vesk(Home(), {"crypt", "-r", "alice", "-a", F("note.txt")});
    ASSERT_EQ(c.exitCode, 0) << Describe(c);
    EXPECT_EQ(ReadFile(F("note.txt.asc")).rfind("-----BEGIN PGP MESSAGE-----", 0), 0u);
    // Again: the file is there now, and is replaced only with --yes.
    c = Vesk(Home(), {"crypt", "-r", "alice", F("note.txt")});
    EXPECT_EQ(c.exitCode, 2) << Describe(c);
    // The refused command must have left the first ciphertext whole, so it is decrypted after the
    // refusal and not before.
    RunResult d = Vesk(Home(), {"decrypt", "--passphrase-file", F("p"), "-o", "-", F("note.txt.gpg")});
    EXPECT_EQ(d.exitCode, 0) << Describe(d);
    EXPECT_EQ(d.out, "beside it\n");

    // A named FIFO as input, written by another process.
    const std::string fifo = F("in.fifo");
    std::filesystem::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The writer gives up after a while rather than wait for a reader forever.
    std::thread writer([&] {
        int fd = -1;
        // Opening a FIFO for writing without blocking fails as long as no reader has it open. The
        // loop therefore tries again every 10 ms, at most 2000 times, which is about 20 seconds,
        // and ends as soon as vesk opens its side.
        for (int i = 0; i < 2000 && fd < 0; ++i) {
            fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (fd < 0) return;
        // O_NONBLOCK was needed for the opening alone and is cleared next, so the write waits for
        // room. The size is taken without the closing zero: 15 bytes and not 16.
        const char text[] = "through a fifo\n";
        ::fcntl(fd, F_SETFL, 0);
        EXPECT_EQ(::write(fd, text, sizeof text - 1), ssize_t(sizeof text - 1));
        ::close(fd);
    });
    c = Vesk(Home(), {"crypt", "-r", "alice", "-a", "-o", "-", fifo});
    // The join comes before the assertion on purpose. A failed ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the whole program. The wait is bounded even
    // if vesk did not open the FIFO, by the limit in the writer's loop.
    writer.join();
    ASSERT_EQ(c.exitCode, 0) << Describe(c);
    RunOptions in;
    in.input = c.out;
    d = Vesk(Home(), {"decrypt", "--passphrase-file", F("p")}, in);
    EXPECT_EQ(d.out, "through a fifo\n") << Describe(d);

    // Devices as the output: written in place, nothing to ask.
    for (const char* device : {"/dev/null", "/dev/stdout"}) {
        SCOPED_TRACE(device);
        c = Vesk(Home(), {"crypt", "-r", "alice", "-a", "-o", device, "--text", "to a device"});
        EXPECT_EQ(c.exitCode, 0) << Describe(c);
        EXPECT_EQ(c.err, "vesk: 0 Ok\n");
    }

    // Binary ciphertext is not written to a terminal; armour is.
    PtySession s = Start({"crypt", "-r", "alice", "--text", "binary"});
    // The refusal goes by the kind of data and the kind of output together: the run above wrote to
    // a device without complaint, and the armoured run below is allowed on this same terminal.
    EXPECT_EQ(s.Wait(), 2) << s.Transcript();
    EXPECT_NE(s.Transcript().find("not writing binary ciphertext to the terminal: give -a for armour, or -o FILE"),
              std::string::npos) << s.Transcript();
    PtySession a = Start({"crypt", "-r", "alice", "-a", "--text", "armoured"});
    EXPECT_EQ(a.Wait(), 0) << a.Transcript();
    EXPECT_NE(a.Transcript().find("-----BEGIN PGP MESSAGE-----"), std::string::npos) << a.Transcript();
}

// The data through a pipe, the pass phrase from the terminal: asked there,
// and a wrong one said before asking again.
TEST_F(VeskTerminal, AsksOnTheTerminalWhenTheDataComesThroughAPipe) {
    // The message is armoured and made before the session starts, so the pipe has its data ready
    // and the test waits for vesk alone.
    ASSERT_EQ(Vesk(Home(), {"crypt", "-r", "alice", "-a", "-o", F("piped.asc"), "--yes", "--text", "through a pipe"})
                  .exitCode,
              0);
    // vesk's standard input is the pipe, so the pass phrase has to be read from the terminal
    // itself. vesk is the last command of the pipeline, which makes its exit code the one the
    // shell returns.
    PtySession s = StartShell({"sh", "-c", "cat " + vesk_test::ShellQuote(F("piped.asc")) + " | " +
                                          vesk_test::ShellQuote(kVesk) + " decrypt -o " +
                                          vesk_test::ShellQuote(F("piped.out")) + " --yes"});
    ASSERT_TRUE(s.WaitFor("Pass phrase for key ")) << s.Transcript();
    s.Type("not it\n");
    ASSERT_TRUE(s.WaitFor("vesk: wrong pass phrase")) << s.Transcript();
    ASSERT_TRUE(s.WaitFor("Pass phrase for key ")) << s.Transcript();
    s.Type("keys test pass\n");
    EXPECT_EQ(s.Wait(), 0) << s.Transcript();
    EXPECT_EQ(ReadFile(F("piped.out")), "through a pipe");
    // --batch: nothing is asked.
    PtySession b = StartShell({"sh", "-c", "cat " + vesk_test::ShellQuote(F("piped.asc")) + " | " +
                                          vesk_test::ShellQuote(kVesk) + " decrypt --batch"});
    // With no one to ask and no pass phrase given, decryption has to fail at once; a hidden
    // question would leave the session waiting.
    EXPECT_EQ(b.Wait(), 2) << b.Transcript();
    EXPECT_EQ(b.Transcript().find("Pass phrase"), std::string::npos) << b.Transcript();
}

// The busy line on a terminal: never left in a line something else was
// printed on, never drawn while the result streams to the same terminal,
// and with the input's size known it tells how far an operation that runs
// a while has got. The slow reader holds the operation for seconds.
TEST_F(VeskTerminal, TheBusyLineIsErasedBeforeOtherLinesAndTellsTheProgress) {
    {
        // 8 << 20 bytes are exactly 8 MiB, the "8.0 MiB" the progress pattern looks for, so size
        // and pattern must be changed together.
        std::string big(8 << 20, '\0');
        // The bytes vary instead of repeating one value: data that can be squeezed to very little
        // might fit into the pipe's buffer, and the slow reader would then hold nothing up.
        for (std::size_t i = 0; i < big.size(); ++i) big[i] = char((i * 2654435761u) >> 13);
        WriteFile(F("big.bin"), big);
    }
    ASSERT_EQ(Vesk(Home(), {"crypt", "-r", "alice", "-a", "-o", F("busy.asc"), "--yes", "--text", "busy"}).exitCode, 0);
    const std::string vesk = vesk_test::ShellQuote(kVesk), big = vesk_test::ShellQuote(F("big.bin"));
    // The reader sleeps before it takes anything, so the pipe fills and vesk blocks in its writing
    // while the busy line goes on standard error to the terminal. With this at the end the shell's
    // exit code is the reader's and not vesk's; that vesk succeeded is seen from its "0 Ok" line.
    const std::string slow = " | (sleep 3; cat >/dev/null)";
    struct Row {
        std::string what;
        std::string command;  // run by sh on the terminal
        int status;
        bool spinner;
        bool progress;  // "N of 8.0 MiB, RATE/s, T left"
        std::string out;  // appears after the last erase
    };
    // Progress needs a known size, which vesk can find for a named file and for a file redirected
    // to standard input, but not for data coming from cat. The armour row shows no busy line
    // because the result itself is going to the terminal; the decrypt row shows one because its
    // text comes only after the check.
    const Row rows[] = {
        {"a file held up by its reader", vesk + " crypt -r alice -o - " + big + slow, 0, true, true, "vesk: 0 Ok"},
        {"a file on standard input", vesk + " crypt -r alice -o - < " + big + slow, 0, true, true, "vesk: 0 Ok"},
        {"a pipe: size unknown", "cat " + big + " | " + vesk + " crypt -r alice -o - " + slow, 0, true, false,
         "vesk: 0 Ok"},
        {"armour streaming to this terminal", vesk + " crypt -r alice -a --text shown", 0, false, false,
         "-----END PGP MESSAGE-----"},
        {"plaintext to this terminal after the check", vesk + " decrypt --passphrase-file " +
                                                         vesk_test::ShellQuote(F("p")) + " -o - " +
                                                         vesk_test::ShellQuote(F("busy.asc")),
         0, true, false, "busy"},
    };
    const std::regex progress(R"(vesk: working [-|/\\] [0-9.]+ (B|KiB|MiB) of 8\.0 MiB, [0-9.]+ (B|KiB|MiB)/s, [0-9]+ (s|min|h) left)");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        PtySession s = StartShell({"sh", "-c", r.command});
        EXPECT_EQ(s.Wait(), r.status) << s.Transcript();
        const std::string& t = s.Transcript();
        // Only the first 4000 characters go into a failure message, in escaped form, since a
        // transcript with many redrawings is long and full of controls.
        const std::string shown = ::testing::PrintToString(t.substr(0, 4000));
        EXPECT_EQ(t.find("vesk: working") != std::string::npos, r.spinner) << shown;
        EXPECT_EQ(std::regex_search(t, progress), r.progress) << shown;
        // Each line the spinner was drawn in is erased after its last drawing.
        std::istringstream lines(t);
        // The split is at line ends only, so carriage returns stay inside a line and one line can
        // hold many drawings. An erase, carriage return and ESC [ K, must follow the last of them:
        // one standing just before a redrawing does not count, because the text drawn after it
        // would remain.
        for (std::string line; std::getline(lines, line);) {
            const auto drawn = line.rfind("vesk: working");
            if (drawn == std::string::npos) continue;
            const auto erased = line.rfind("\r\x1b[K");
            EXPECT_TRUE(erased != std::string::npos && erased > drawn) << ::testing::PrintToString(line);
        }
        const auto lastErase = t.rfind("\r\x1b[K");
        // The expected text is looked for behind the last erase, or in the whole transcript if
        // there was none. Found earlier only, it would have been printed while the busy line was
        // still to be drawn again.
        EXPECT_NE(t.find(r.out, lastErase == std::string::npos ? 0 : lastErase), std::string::npos) << shown;
    }
}

// passwd on a terminal: the old pass phrase asked (again when wrong) and
// named by its key, the new one twice; two that differ change nothing.
TEST_F(VeskTerminal, PasswdAsksTheOldPassPhraseAndTheNewOneTwice) {
    struct Case {
        std::string second;
        int exit;
        std::string says;
        std::string opensWith;
    };
    // The last column is the pass phrase that must open the key afterwards: the new one when both
    // entries agree, the old one when they differ. It shows the state of the key itself and not
    // just what the command said.
    const Case cases[] = {
        {"fresh words\n", 0, "has its new pass phrase", "fresh words\n"},
        {"other words\n", 2, "vesk: the two pass phrases differ: the key is unchanged", "keys test pass\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        TempDir t;
        const std::string home = t / "home";
        ASSERT_EQ(Vesk(home, {"genkey", "--name", "Tty Pw <ttypw@keys.example>", "--passphrase-file", F("p")}).exitCode, 0);
        PtySession s = Start({"passwd", "ttypw"}, {{"VESK_HOME", home}});
        // The question is waited for in two parts because the key's fingerprint stands between
        // them, and the test has not kept it.
        ASSERT_TRUE(s.WaitFor("Pass phrase for key ")) << s.Transcript();
        ASSERT_TRUE(s.WaitFor("\"Tty Pw <ttypw@keys.example>\": ")) << s.Transcript();
        s.Type("not it\n");
        ASSERT_TRUE(s.WaitFor("vesk: wrong pass phrase")) << s.Transcript();
        ASSERT_TRUE(s.WaitFor("Pass phrase for key ")) << s.Transcript();
        s.Type("keys test pass\n");
        ASSERT_TRUE(s.WaitFor("New pass phrase: ")) << s.Transcript();
        EXPECT_FALSE(s.Echoes());
        s.Type("fresh words\n");
        ASSERT_TRUE(s.WaitFor("Repeat the new pass phrase: ")) << s.Transcript();
        s.Type(c.second);
        EXPECT_EQ(s.Wait(), c.exit) << s.Transcript();
        EXPECT_NE(s.Transcript().find(c.says), std::string::npos) << s.Transcript();
        // Asked once for the key: its subkey opened with the same answer.
        EXPECT_EQ(s.Transcript().find("Pass phrase for key ", s.Transcript().find("vesk: wrong pass phrase") + 40),
                  std::string::npos) << s.Transcript();
        // The new pass phrase was typed at least once in either round, and it must not show in the
        // transcript whether or not the change went through.
        EXPECT_EQ(s.Transcript().find("fresh words"), std::string::npos) << "the pass phrase was echoed";
        WriteFile(t / "p", c.opensWith);
        // Signing needs the secret key, so exit code 0 proves that this pass phrase opens it.
        RunResult d = Vesk(home, {"sign", "--passphrase-file", t / "p", "--text", "x", "-o", t / "x.gpg"});
        EXPECT_EQ(d.exitCode, 0) << Describe(d);
    }
}

TEST_F(VeskTerminal, StoppedAtThePromptLeavesNothingBehind) {
    ASSERT_EQ(Vesk(Home(), {"crypt", "-r", "alice", "-o", F("stop.pgp"), "--yes", "--text", "x"}).exitCode, 0);
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        // The folder is new and empty for each signal and given to vesk as TMPDIR, so whatever is
        // found in it afterwards was left by vesk.
        TempDir tmp;
        // To standard output: the result waits in an unnamed spool there meanwhile.
        PtySession s = Start({"decrypt", "-o", "-", F("stop.pgp")}, {{"TMPDIR", tmp.path()}});
        ASSERT_TRUE(s.WaitFor("Pass phrase for key ")) << s.Transcript();
        // vesk is started here without a shell around it, so the signal goes to the process that
        // is waiting at the question.
        kill(s.pid(), sig);
        // The code follows the shell's custom of 128 plus the signal's number: 143 for SIGTERM
        // (15) and 130 for SIGINT (2).
        EXPECT_EQ(s.Wait(), 128 + sig) << s.Transcript();
        EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "the scratch folder stayed";
    }
}

}  // namespace

namespace {

// A key librnp cannot parse (an X448 key, made by OpenPGP.js) and a v6 key,
// which it reads, beside a v4 one: each command that rewrites the rings keeps
// the foreign keys byte for byte, and the v6 key is listed by its 32-octet
// fingerprint.
TEST_F(VeskKeys, RewritesKeepTheKeysLibrnpCannotParse) {
    const std::string home = F("foreign-home");
    std::filesystem::create_directories(home);
    const std::string v6Pub = ReadFile(kData + "/v6.pub"), x448Pub = ReadFile(kData + "/x448.pub");
    const std::string v6Sec = ReadFile(kData + "/v6.sec"), x448Sec = ReadFile(kData + "/x448.sec");
    WriteFile(home + "/pubring.gpg", v6Pub + ReadFile(kData + "/plain.pub") + x448Pub);
    WriteFile(home + "/secring.gpg", v6Sec + ReadFile(kData + "/plain.sec") + x448Sec);
    ASSERT_EQ(Vesk(Home(), {"export", "--secret", "-o", F("bob.sec"), "--yes", "bob"}).exitCode, 0);
    WriteFile(F("wrong.pass"), "not the pass phrase\n");
    struct Step {
        std::string what;
        std::vector<std::string> args;
    };
    const Step steps[] = {
        {"import", {"import", F("bob.sec")}},
        {"genkey", {"genkey", "--name", "Foreign Neighbour <fn@example.org>", "--passphrase-file", F("p")}},
        {"delete-key --secret", {"delete-key", "--secret", "--yes", "plain@js.example"}},
        {"delete-key", {"delete-key", "--yes", "plain@js.example"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        RunResult r = Vesk(home, s.args);
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        const std::string pub = ReadFile(home + "/pubring.gpg"), sec = ReadFile(home + "/secring.gpg");
        EXPECT_EQ(pub.rfind(v6Pub, 0), 0u) << "the v6 key is no longer first in the public keyring";
        EXPECT_NE(pub.find(x448Pub), std::string::npos) << "the X448 key left the public keyring";
        EXPECT_EQ(sec.rfind(v6Sec, 0), 0u) << "the v6 key is no longer first in the secret keyring";
        EXPECT_NE(sec.find(x448Sec), std::string::npos) << "the X448 key left the secret keyring";
    }
    RunResult l = Vesk(home, {"list-keys", "--with-colons"});
    const std::string v6Fpr = "941ED870BA1DAACF40DFE50720C6A441EEE24245BFF726501563393E15253953";
    EXPECT_EQ(Fingerprints(l.out), (std::vector<std::string>{v6Fpr, bob_, Fingerprints(l.out).back()})) << l.out;
    EXPECT_NE(l.out.find("Foreign Neighbour"), std::string::npos);
    // Bob's key still works after the rewrites.
    RunResult c = Vesk(home, {"crypt", "-r", "bob", "--text", "still here"});
    ASSERT_EQ(c.exitCode, 0) << Describe(c);
    RunOptions in;
    in.input = c.out;
    RunResult d = Vesk(home, {"decrypt", "--passphrase-file", F("p")}, in);
    EXPECT_EQ(d.out, "still here");
}

}  // namespace

namespace {

// The owner of a process's /proc files: root for a process that is not
// dumpable, whoever runs it otherwise.
uid_t ProcOwner(pid_t pid) {
    // A process that is gone gives uid_t(-1), which equals neither root nor the test's user, so a
    // failed lookup fails either comparison below.
    struct stat st {};
    return stat(("/proc/" + std::to_string(pid) + "/environ").c_str(), &st) == 0 ? st.st_uid : uid_t(-1);
}

// While it waits for a pass phrase the command cannot be dumped, nor read
// through /proc or ptrace by other processes of its user. Run as nobody when
// the tests run as root, so that the owner shows the difference.
TEST_F(VeskTerminal, APassPhraseHolderIsNotDumpable) {
    TempDir t;
    // The command may run as another user, who has to be able to enter this folder and read the
    // two files. The secret export is written with mode 0600, which is why its mode is opened up
    // as well.
    chmod(t.path().c_str(), 0755);
    ASSERT_EQ(Vesk(Home(), {"export", "--secret", "-o", t / "alice.sec", "alice"}).exitCode, 0);
    ASSERT_EQ(Vesk(Home(), {"crypt", "-r", "alice", "-o", t / "m.pgp", "--text", "dump me not"}).exitCode, 0);
    chmod((t / "alice.sec").c_str(), 0644);
    chmod((t / "m.pgp").c_str(), 0644);
    // Owned by root and owned by the caller would look the same if vesk ran as root, so in that
    // case the user is switched to 65534. Otherwise the caller's own ID serves.
    const bool root = geteuid() == 0;
    const uid_t user = root ? 65534 : geteuid();
    auto asUser = [root](std::vector<std::string> args) {
        // setpriv replaces itself with the command it is given, so the process ID the session
        // knows is that of the command and can be looked up in /proc.
        if (root) args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
        return args;
    };
    // The check itself: a process of the same user that holds nothing is the user's.
    {
        // The sleep keeps the process alive while its owner is read. If even this plain process
        // belonged to root, the check on vesk below would prove nothing.
        PtySession plain(asUser({"sh", "-c", "echo ready; sleep 5"}), {});
        ASSERT_TRUE(plain.WaitFor("ready")) << plain.Transcript();
        EXPECT_EQ(ProcOwner(plain.pid()), user);
    }
    // The secret ring is named directly, as the home given here is empty. The session is built
    // without Start, which would put vesk in front of setpriv.
    PtySession s(asUser({kVesk, "decrypt", "--secring", t / "alice.sec", "-o", "-", t / "m.pgp"}),
                 {{"VESK_HOME", t / "home"}, {"DISPLAY", "\x01"}});
    ASSERT_TRUE(s.WaitFor("Pass phrase for key ")) << s.Transcript();
    // The owner is read while the question stands, before anything is typed, so the process must
    // have given up being dumpable before it asks.
    EXPECT_EQ(ProcOwner(s.pid()), 0u) << "the process is dumpable while it asks";
    s.Type("keys test pass\n");
    EXPECT_EQ(s.Wait(), 0) << s.Transcript();
    // Finishing the decryption shows that the protection does not get in the way of the work
    // itself.
    EXPECT_NE(s.Transcript().find("dump me not"), std::string::npos) << s.Transcript();
}

}  // namespace
