// Interoperability with the GnuPG on this machine: what vesk writes gpg reads
// and verifies, what gpg writes vesk reads and verifies, and gpg's own keyring
// files serve as vesk's keyrings. Keys are made at test time: Alice by gpg in a
// throw-away GNUPGHOME, Bob by `vesk genkey`.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessRun.h"
#include "GpgHome.h"

using vesk_test::GpgHome;
using vesk_test::ReadFile;
using vesk_test::Run;
using vesk_test::RunOptions;
using vesk_test::Describe;
using vesk_test::RunResult;
using vesk_test::WriteFile;

namespace {

// The tests run the vesk binary and gpg as child processes and pass keys and messages between them
// through files in one temporary GnuPG home, or through command-line text and standard output. The
// fixture fills that home once: gpg makes Alice, vesk makes Bob, and gpg imports Bob before it
// exports the ring that most tests read. Results are judged by exit codes, gpg's status lines,
// vesk's result line and the bytes that come back. The home lives for the whole suite, so files
// and imported keys left by one test are there for the next.
const std::string kVesk = VESK_BIN;
const std::string kAlice = "Alice Gpg <alice@gpg.example>";
const std::string kBob = "Bob Vesk <bob@vesk.example>";

// Fields of the first line of gpg's colon listing that starts with `tag`.
std::vector<std::string> ColonFields(const std::string& listing, const std::string& tag) {
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        // Searching backwards from position 0 can match only at the start of the line, and the
        // added colon keeps a tag from matching a longer record name.
        if (line.rfind(tag + ":", 0) != 0) continue;
        std::vector<std::string> fields;
        std::string f;
        // Indices count from 0 with the tag itself at 0: "sec:u:255:22:" gives {"sec", "u", "255",
        // "22"}, so the algorithm is fields[3]. Empty fields between colons are kept, so later
        // indices do not shift.
        std::istringstream parts(line);
        while (std::getline(parts, f, ':')) fields.push_back(f);
        return fields;
    }
    // No matching line gives an empty vector, so callers must check the size before they index.
    return {};
}

// The line vesk writes after an operation (librnp may add diagnostics of its own).
std::string ResultLine(const std::string& err) {
    // The last occurrence is taken, which drops any diagnostics printed before it. The result runs
    // to the end of the text, so expected values include the final newline.
    auto pos = err.rfind("vesk: ");
    return pos == std::string::npos ? "" : err.substr(pos);
}

class Interop : public ::testing::Test {
protected:
    // The order of the steps matters: each one uses files or keys made by those before it.
    static void SetUpTestSuite() {
        // This must come first, because F() and Vesk() both resolve paths through gpg_.
        gpg_ = std::make_unique<GpgHome>();
        WriteFile(F("alice.pass"), "alice's gpg pass phrase\n");
        WriteFile(F("bob.pass"), "bob's vesk pass phrase\n");
        WriteFile(F("sym.pass"), "shared secret for symmetric\n");
        aliceFpr_ = gpg_->MakeKey(kAlice, F("alice.pass"));

        RunResult g = Vesk({"genkey", "--name", kBob, "--pubring", F("bob.pub"), "--secring", F("bob.sec"),
                            "--passphrase-file", F("bob.pass")});
        ASSERT_EQ(g.exitCode, 0) << Describe(g);
        // genkey's output is cut at the first space, which leaves the fingerprint. Tests later
        // look for it in gpg's VALIDSIG line and use it to name Bob to gpg.
        bobFpr_ = g.out.substr(0, g.out.find(' '));

        // Without this import the export below would hold Alice alone, and gpg could neither
        // encrypt to Bob nor verify his signatures.
        RunResult imp = gpg_->Gpg({"--import", F("bob.pub")});
        ASSERT_EQ(imp.exitCode, 0) << Describe(imp);
        // gpg's classic exports: both public keys, Alice's secret key.
        RunResult pub = gpg_->Gpg({"--output", F("gpg.pub"), "--export"});
        ASSERT_EQ(pub.exitCode, 0) << Describe(pub);
        // Alice's secret key is protected, so gpg needs her pass phrase to export it. vesk later
        // opens the exported file with the same pass phrase.
        RunResult sec = gpg_->Gpg({"--output", F("alice.sec"), "--export-secret-keys", aliceFpr_}, "",
                                  F("alice.pass"));
        ASSERT_EQ(sec.exitCode, 0) << Describe(sec);
    }
    // Destroying the home stops its gpg-agent while the folder still exists, since the
    // destructor's body runs before its members are destroyed.
    static void TearDownTestSuite() { gpg_.reset(); }

    static std::string F(const std::string& name) { return gpg_->File(name); }

    static RunResult Vesk(std::vector<std::string> args, RunOptions o = {}) {
        // Both parameters are copies, so adding the program name here and the environment below
        // leaves the caller's values unchanged.
        args.insert(args.begin(), kVesk);
        o.env["DISPLAY"] = "\x01";
        // Never the real home: keyrings not named go to the test's folder.
        o.env["VESK_HOME"] = F("vesk-home");
        return vesk_test::Run(args, o);
    }

    // gpg decrypts `file` (Alice's key unlocked by her pass phrase); status lines in err.
    static RunResult GpgDecrypt(const std::string& file, const std::string& out) {
        // Gpg() adds --yes, so repeated calls may write to the same output file.
        return gpg_->Gpg({"--status-fd", "2", "--output", out, "--decrypt", file}, "", F("alice.pass"));
    }

    static std::string Sample() {
        std::string data = "A line of text that repeats, so that compression has work to do.\n";
        // Twelve doublings make 4096 copies of the 65-byte line, 266,240 bytes in all; the tail
        // below brings it to 266,254.
        for (int i = 0; i < 12; ++i) data += data;
        // The explicit length of 14 is needed because the text starts with a NUL: built from the
        // bare literal, the string would be empty.
        data += std::string("\0binary\0tail\xff\x00", 14);
        return data;
    }

    // These are static because googletest creates a new fixture object for each test, while the
    // home and the keys are made once.
    static std::unique_ptr<GpgHome> gpg_;
    static std::string aliceFpr_;
    static std::string bobFpr_;
};
std::unique_ptr<GpgHome> Interop::gpg_;
std::string Interop::aliceFpr_;
std::string Interop::bobFpr_;

TEST_F(Interop, GpgDecryptsAndVerifiesWhatVeskWrites) {
    const std::string data = Sample();
    WriteFile(F("ours.bin"), data);
    for (int mask = 0; mask < 8; ++mask) {
        // Each bit of mask switches one option, so 0 to 7 covers every combination: 5 is binary
        // 101, which signs and compresses without armour.
        const bool sign = mask & 1, armor = mask & 2, compress = mask & 4;
        SCOPED_TRACE(std::string(sign ? "sign " : "") + (armor ? "armor " : "") + (compress ? "compress" : ""));
        std::vector<std::string> args = {"crypt", "--to", "alice@gpg.example", "--pubring", F("gpg.pub"),
                                         "--in", F("ours.bin"), "--out", F("ours.pgp"), "--yes"};
        if (sign)
            args.insert(args.end(), {"--sign", "--from", "bob@vesk.example", "--secring", F("bob.sec"),
                                     "--passphrase-file", F("bob.pass")});
        if (armor) args.push_back("--armor");
        if (compress) args.push_back("--compress");
        RunResult c = Vesk(args);
        ASSERT_EQ(c.exitCode, 0) << Describe(c);
        // Comparing with armor checks both directions: the header must open an armoured message
        // and must not open a binary one.
        EXPECT_EQ(ReadFile(F("ours.pgp")).rfind("-----BEGIN PGP MESSAGE-----", 0) == 0, armor);

        RunResult d = GpgDecrypt(F("ours.pgp"), F("ours.out"));
        EXPECT_EQ(d.exitCode, 0) << Describe(d);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both large binary strings.
        EXPECT_TRUE(ReadFile(F("ours.out")) == data) << "gpg's plaintext differs";
        // Integrity-protected AES-256 (algorithm 9), as gpg 2.2 requires.
        EXPECT_NE(d.err.find("[GNUPG:] DECRYPTION_INFO 2 9"), std::string::npos) << d.err;
        EXPECT_NE(d.err.find("[GNUPG:] DECRYPTION_OKAY"), std::string::npos) << d.err;
        // The equality with sign also fails an unsigned message for which gpg reports a signature.
        EXPECT_EQ(d.err.find("[GNUPG:] VALIDSIG " + bobFpr_) != std::string::npos, sign) << d.err;
        EXPECT_EQ(d.err.find("[GNUPG:] GOODSIG") != std::string::npos, sign) << d.err;

        // The compressed packet lies inside the encrypted data, so gpg must decrypt to list it and
        // needs Alice's pass phrase here too.
        RunResult packets = gpg_->Gpg({"--list-packets", F("ours.pgp")}, "", F("alice.pass"));
        // Algorithm 2 is ZLIB in OpenPGP. The check below is wider: without --compress there may
        // be no compressed packet of any algorithm.
        EXPECT_EQ(packets.out.find("compressed packet: algo=2") != std::string::npos, compress) << packets.out;
        if (!compress) {
            EXPECT_EQ(packets.out.find("compressed packet"), std::string::npos) << packets.out;
        }
    }
}

TEST_F(Interop, VeskDecryptsAndVerifiesWhatGpgWrites) {
    const std::string text = "Line one from gpg.\nLine two, the last.\n";
    WriteFile(F("gpg.txt"), text);
    const std::vector<std::string> toBob = {"--recipient", bobFpr_};
    const std::vector<std::string> byAlice = {"--local-user", aliceFpr_};
    struct Case {
        std::string what;
        std::vector<std::string> gpgArgs;  // before the input file
        bool symmetric;
        std::string line;
    };
    // Joins argument lists in order: cat({toBob, {"--armor", "--encrypt"}}) gives "--recipient",
    // Bob's fingerprint, "--armor", "--encrypt".
    auto cat = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // Messages without a signature expect result 0, those signed by Alice expect 1. Both count as
    // success, so the loop expects exit code 0 for every case.
    const Case cases[] = {
        {"encrypted, binary, uncompressed", cat({toBob, {"-z", "0", "--encrypt"}}), false, "vesk: 0 Ok\n"},
        {"encrypted, armoured", cat({toBob, {"--armor", "--encrypt"}}), false, "vesk: 0 Ok\n"},
        {"signed and encrypted, armoured", cat({toBob, byAlice, {"--armor", "--sign", "--encrypt"}}), false,
         "vesk: 1 Good Signature\n"},
        {"signed and encrypted, zlib", cat({toBob, byAlice, {"--compress-algo", "zlib", "-z", "6", "--sign",
                                                               "--encrypt"}}),
         false, "vesk: 1 Good Signature\n"},
        {"encrypted, zip", cat({toBob, {"--compress-algo", "zip", "--encrypt"}}), false, "vesk: 0 Ok\n"},
        {"encrypted, bzip2", cat({toBob, {"--compress-algo", "bzip2", "--armor", "--encrypt"}}), false,
         "vesk: 0 Ok\n"},
        {"signed only", cat({byAlice, {"--sign"}}), false, "vesk: 1 Good Signature\n"},
        {"signed only, armoured", cat({byAlice, {"--armor", "--sign"}}), false, "vesk: 1 Good Signature\n"},
        {"clear-signed", cat({byAlice, {"--clearsign"}}), false, "vesk: 1 Good Signature\n"},
        {"password-encrypted", {"--symmetric", "--armor"}, true, "vesk: 0 Ok\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The input file goes last, after all options, as gpg expects. Each case overwrites
        // theirs.pgp.
        std::vector<std::string> args = cat({{"--output", F("theirs.pgp")}, c.gpgArgs, {F("gpg.txt")}});
        // gpg needs Alice's pass phrase only to sign. For the symmetric case the pass phrase
        // itself protects the message, so both programs must get the same file.
        RunResult g = gpg_->Gpg(args, "", F(c.symmetric ? "sym.pass" : "alice.pass"));
        ASSERT_EQ(g.exitCode, 0) << Describe(g);

        RunResult d = Vesk({"decrypt", "--pubring", F("gpg.pub"), "--secring", F("bob.sec"), "--passphrase-file",
                            F(c.symmetric ? "sym.pass" : "bob.pass"), "--in", F("theirs.pgp"), "--out",
                            F("theirs.out"), "--yes"});
        EXPECT_EQ(d.exitCode, 0) << Describe(d);
        EXPECT_EQ(ResultLine(d.err), c.line);
        EXPECT_EQ(ReadFile(F("theirs.out")), text);
    }
}

TEST_F(Interop, AlteredClearSignedTextIsABadSignature) {
    WriteFile(F("deal.txt"), "I will pay 10 euros.\n");
    RunResult g = gpg_->Gpg({"--local-user", aliceFpr_, "--output", F("deal.asc"), "--clearsign", F("deal.txt")},
                            "", F("alice.pass"));
    ASSERT_EQ(g.exitCode, 0) << Describe(g);
    // Only this copy in memory is altered; deal.asc stays as gpg wrote it for the second half of
    // the test.
    std::string signedText = ReadFile(F("deal.asc"));
    auto pos = signedText.find("10 euros");
    ASSERT_NE(pos, std::string::npos);
    signedText.replace(pos, 2, "99");
    RunResult d = Vesk({"decrypt", "--pubring", F("gpg.pub"), "--text", signedText});
    EXPECT_EQ(d.exitCode, 1) << Describe(d);
    EXPECT_EQ(ResultLine(d.err), "vesk: 2 Bad Signature\n");
    // With a bad signature the altered text must not reach standard output.
    EXPECT_EQ(d.out, "");

    // The same message, untouched but checked against a ring without Alice:
    // the text is delivered, the signature said to be unchecked, as gpg does.
    RunResult missing = Vesk({"decrypt", "--pubring", F("bob.pub"), "--in", F("deal.asc"), "--out", F("deal.out"),
                              "--yes"});
    // Exit code 3 sets a signature that could not be checked apart from a bad one, which gives 1.
    EXPECT_EQ(missing.exitCode, 3) << Describe(missing);
    // The message names the key by the last 16 hex digits of its fingerprint. All of the error
    // output is compared, so any extra diagnostic fails the test.
    EXPECT_EQ(missing.err, "vesk: signature by key " + aliceFpr_.substr(aliceFpr_.size() - 16) +
                               ": Can't check signature: No public key\nvesk: 3 Signature Not Checked\n");
    EXPECT_EQ(ReadFile(F("deal.out")), "I will pay 10 euros.\n");
}

TEST_F(Interop, GpgKeyringFilesServeAsVeskKeyrings) {
    // Alice's secret key exported by gpg signs; gpg's export and gpg's own
    // keybox each serve as the public keyring.
    const std::string kbx = gpg_->home() + "/pubring.kbx";
    for (const std::string& pubring : {F("gpg.pub"), kbx}) {
        SCOPED_TRACE(pubring);
        // The recipient is chosen by the name in the user ID and the signer by fingerprint. With
        // no --out, the armoured message arrives on standard output.
        RunResult c = Vesk({"crypt", "--to", "Alice Gpg", "--sign", "--from", aliceFpr_, "--armor", "--pubring",
                            pubring, "--secring", F("alice.sec"), "--passphrase-file", F("alice.pass"), "--text",
                            "signed with a key gpg made"});
        ASSERT_EQ(c.exitCode, 0) << Describe(c);
        WriteFile(F("kr.asc"), c.out);
        // Alice is both signer and recipient, so her one key lets gpg decrypt the message and
        // verify it.
        RunResult gd = GpgDecrypt(F("kr.asc"), F("kr.out"));
        EXPECT_EQ(gd.exitCode, 0) << Describe(gd);
        EXPECT_NE(gd.err.find("[GNUPG:] VALIDSIG " + aliceFpr_), std::string::npos) << gd.err;
        EXPECT_EQ(ReadFile(F("kr.out")), "signed with a key gpg made");

        // vesk then reads its own message back with the same ring, passed as text instead of as a
        // file.
        RunResult d = Vesk({"decrypt", "--pubring", pubring, "--secring", F("alice.sec"), "--passphrase-file",
                            F("alice.pass"), "--text", c.out});
        EXPECT_EQ(d.exitCode, 0) << Describe(d);
        EXPECT_EQ(ResultLine(d.err), "vesk: 1 Good Signature\n");
        EXPECT_EQ(d.out, "signed with a key gpg made");
    }
}

TEST_F(Interop, GpgImportsKeysMadeByVeskGenkey) {
    RunResult imp = gpg_->Gpg({"--import", F("bob.sec")}, "", F("bob.pass"));
    ASSERT_EQ(imp.exitCode, 0) << Describe(imp);
    RunResult list = gpg_->Gpg({"--with-colons", "--list-secret-keys", bobFpr_});
    ASSERT_EQ(list.exitCode, 0) << Describe(list);
    // An Ed25519 primary (algorithm 22) for signing and a Curve25519 subkey
    // (18) for encryption, each expiring two years after its creation.
    auto sec = ColonFields(list.out, "sec");
    auto ssb = ColonFields(list.out, "ssb");
    // Twelve fields make index 11, the highest one read below, valid.
    ASSERT_GE(sec.size(), 12u) << list.out;
    ASSERT_GE(ssb.size(), 12u) << list.out;
    EXPECT_EQ(sec[3], "22");
    EXPECT_EQ(ssb[3], "18");
    // Field 11 lists capabilities. Lower-case letters describe this key itself, while upper-case
    // ones sum up the whole key, so the case matters.
    EXPECT_NE(sec[11].find('s'), std::string::npos) << sec[11];
    EXPECT_NE(ssb[11].find('e'), std::string::npos) << ssb[11];
    // Fields 5 and 6 are creation and expiry in seconds, and two years of 365 days are 63,072,000.
    // An empty expiry would make stoll throw, which also fails the test.
    EXPECT_EQ(std::stoll(sec[6]) - std::stoll(sec[5]), 2LL * 365 * 24 * 3600);
    EXPECT_EQ(std::stoll(ssb[6]) - std::stoll(ssb[5]), 2LL * 365 * 24 * 3600);
    EXPECT_NE(list.out.find("Bob Vesk <bob@vesk.example>"), std::string::npos);
    // gpg signs with it after unlocking it with the same pass phrase.
    WriteFile(F("note.txt"), "signed by gpg with a vesk key\n");
    // --sign wraps the text and its signature in one message, so vesk can recover the text from
    // bob.sig alone.
    RunResult s = gpg_->Gpg({"--local-user", bobFpr_, "--armor", "--output", F("bob.sig"), "--sign", F("note.txt")},
                            "", F("bob.pass"));
    EXPECT_EQ(s.exitCode, 0) << Describe(s);
    RunResult d = Vesk({"decrypt", "--pubring", F("bob.pub"), "--in", F("bob.sig"), "--out", F("bob.sig.out")});
    EXPECT_EQ(ResultLine(d.err), "vesk: 1 Good Signature\n");
    EXPECT_EQ(ReadFile(F("bob.sig.out")), "signed by gpg with a vesk key\n");
}

TEST_F(Interop, GenkeyRsaMakesRsa3072KeysGpgAccepts) {
    // Rita gets ring files of her own but shares Bob's pass phrase file, which is why bob.pass
    // unlocks her key below.
    RunResult g = Vesk({"genkey", "--rsa", "--name", "Rita Rsa <rita@vesk.example>", "--pubring", F("rita.pub"),
                        "--secring", F("rita.sec"), "--passphrase-file", F("bob.pass")});
    ASSERT_EQ(g.exitCode, 0) << Describe(g);
    // --show-keys lists the file without importing it, so the records are "pub" and "sub" rather
    // than "sec" and "ssb".
    RunResult show = gpg_->Gpg({"--with-colons", "--show-keys", F("rita.pub")});
    ASSERT_EQ(show.exitCode, 0) << Describe(show);
    auto pub = ColonFields(show.out, "pub");
    auto sub = ColonFields(show.out, "sub");
    ASSERT_GE(pub.size(), 12u) << show.out;
    ASSERT_GE(sub.size(), 12u) << show.out;
    // Field 2 is the key length in bits.
    EXPECT_EQ(pub[2], "3072");
    EXPECT_EQ(pub[3], "1");  // RSA
    EXPECT_EQ(sub[2], "3072");
    EXPECT_EQ(sub[3], "1");
    EXPECT_NE(sub[11].find('e'), std::string::npos) << sub[11];

    // Encrypted and signed by vesk with it, read by gpg once imported.
    RunResult imp = gpg_->Gpg({"--import", F("rita.sec")}, "", F("bob.pass"));
    ASSERT_EQ(imp.exitCode, 0) << Describe(imp);
    RunResult c = Vesk({"crypt", "--to", "rita@vesk.example", "--sign", "--from", "rita@vesk.example", "--pubring",
                        F("rita.pub"), "--secring", F("rita.sec"), "--passphrase-file", F("bob.pass"), "--text",
                        "rsa works"});
    ASSERT_EQ(c.exitCode, 0) << Describe(c);
    WriteFile(F("rita.pgp"), c.out);
    // GpgDecrypt() is not used here because it supplies Alice's pass phrase, and this message
    // needs Rita's key.
    RunResult d = gpg_->Gpg({"--status-fd", "2", "--output", F("rita.out"), "--decrypt", F("rita.pgp")}, "",
                            F("bob.pass"));
    EXPECT_EQ(d.exitCode, 0) << Describe(d);
    EXPECT_NE(d.err.find("[GNUPG:] GOODSIG"), std::string::npos) << d.err;
    EXPECT_EQ(ReadFile(F("rita.out")), "rsa works");
}

}  // namespace
