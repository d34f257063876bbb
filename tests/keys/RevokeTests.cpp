// What vesk revoke takes from a revocation certificate (only revocations
// that verify against the key they revoke, made by that key), how key data
// to import or apply is read (regular files or standard input, bounded), and
// what a key librnp cannot read is called. Keys and revocations are forged
// at test time, so that the faulty ones no implementation writes can be had.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "Forge.h"
#include "ProcessRun.h"

namespace forge = vesk::test::forge;
using vesk_test::Describe;
using vesk_test::ReadFile;
using vesk_test::RunOptions;
using vesk_test::RunResult;
using vesk_test::ShellQuote;
using vesk_test::TempDir;
using vesk_test::WriteFile;

namespace {

const std::string kVesk = VESK_BIN;
const std::string kSop = VESK_SOP_BIN;
const std::string kData = FIXTURES_DIR;

// vesk with `home` as its home; `timeout` ends a run that would hang.
RunResult Vesk(const std::string& home, std::vector<std::string> args, RunOptions o = {})
{
    args.insert(args.begin(), {"timeout", "60", kVesk});
    return vesk_test::RunAt(home, std::move(args), std::move(o));
}

// The validity field of the first record of `kind` ("pub", "sub") of a key's colon listing.
std::string Validity(const std::string& home, const std::string& fpr, const std::string& kind)
{
    const std::string out = Vesk(home, {"list-keys", "--with-colons", fpr}).out;
    const std::size_t at = out.find(kind + ":");
    return at == std::string::npos ? "" : out.substr(at + kind.size() + 1, 1);
}

const std::uint32_t kCreated = std::uint32_t(std::time(nullptr)) - 86400;

// A revocation of `target` by `signer` (the same key: its own).
std::string KeyRevocation(const forge::Key& signer, const forge::Key& target)
{
    forge::SigSpec spec;
    spec.type = forge::kKeyRevocation;
    spec.created = kCreated + 60;
    spec.hashed = {forge::RevocationReason(2, "lost")};
    return forge::Signature(signer, spec, forge::KeyHashed(target));
}

std::string Flip(std::string bytes, std::size_t at)
{
    bytes.at(at) = char(bytes.at(at) ^ 0x01);
    return bytes;
}

// Alice and Carol (with a signing subkey) in the home; Bob only outside it.
struct Keys {
    forge::Cert alice{kCreated, forge::kCertify | forge::kSign, "Alice Rev <alice@rev.example>"};
    forge::Cert bob{kCreated, forge::kCertify | forge::kSign, "Bob Rev <bob@rev.example>"};
    forge::Cert carol{kCreated, forge::kCertify, "Carol Rev <carol@rev.example>"};
    std::string a, b, c, sub;
    Keys()
    {
        carol.AddSubkey(kCreated);
        a = alice.primary().FingerprintHex();
        b = bob.primary().FingerprintHex();
        c = carol.primary().FingerprintHex();
        sub = carol.subkey(0).FingerprintHex();
    }
};

TEST(VeskRevoke, TakesOnlyRevocationsThatVerifyAgainstTheKeyTheyRevoke)
{
    Keys k;
    const forge::Key& alice = k.alice.primary();
    const forge::Key& bob = k.bob.primary();
    const std::string own = KeyRevocation(alice, alice);
    const std::size_t head = 2; // the forged packets' header is two octets
    // Bob's revocation of Alice's key, naming Alice as its maker.
    forge::SigSpec posing;
    posing.type = forge::kKeyRevocation;
    posing.created = kCreated + 60;
    posing.noIssuer = true;
    posing.hashed = {forge::IssuerFingerprint(alice.Fingerprint())};
    posing.unhashed = {forge::IssuerKeyId(alice.KeyId())};
    const std::string posed = forge::Signature(bob, posing, forge::KeyHashed(alice));
    // Alice's key naming Bob as one that may revoke it, and Bob's revocation.
    std::string designating = forge::Packet(forge::kPublicKeyTag, alice.PublicBody()) +
                              forge::Packet(forge::kUserIdTag, "Alice Rev <alice@rev.example>");
    {
        forge::SigSpec self;
        self.type = forge::kPositiveCert;
        self.created = kCreated;
        self.hashed = {forge::KeyFlags(forge::kCertify | forge::kSign),
                       {12, std::string("\x80\x16", 2) + bob.Fingerprint(), false}};
        designating += forge::Signature(alice, self,
                                        forge::KeyHashed(alice) + forge::UserIdHashed("Alice Rev <alice@rev.example>"));
    }
    forge::Cert subRevoked = k.carol;
    subRevoked.RevokeSubkey(0, {2, kCreated + 60});
    forge::SigSpec bySub;
    bySub.type = forge::kSubkeyRevocation;
    bySub.created = kCreated + 60;
    bySub.noIssuer = true;
    bySub.hashed = {forge::IssuerFingerprint(k.carol.primary().Fingerprint())};
    const std::string subPackets = forge::Packet(forge::kPublicKeyTag, k.carol.primary().PublicBody()) +
                                   forge::Packet(forge::kPublicSubkeyTag, k.carol.subkey(0).PublicBody());
    const std::string subByBob =
        subPackets +
        forge::Signature(bob, bySub, forge::KeyHashed(k.carol.primary()) + forge::KeyHashed(k.carol.subkey(0)));
    forge::Cert dave{kCreated, forge::kCertify | forge::kSign, "Dave Rev <dave@rev.example>"};
    const forge::Key& daveKey = dave.primary();
    forge::Cert aliceRevoked = k.alice;
    aliceRevoked.RevokePrimary({2, kCreated + 60});

    struct Case {
        const char* what;
        std::string file;
        int exit;
        std::string err;        // in standard error
        std::string revokes;    // the key then revoked ("pub" of Alice, "sub" of Carol); empty: nothing changes
        std::string alice = {}; // Alice's key in the home, when not the plain one
    };
    const std::string refused = "': revocation refused, nothing changed: ";
    const Case cases[] = {
        {"its own, bare and armoured (as gpg writes it)", forge::Armor(own, "PUBLIC KEY BLOCK"), 0,
         "vesk: revoked: 1 key(s) changed\n", "pub"},
        {"its own, in its certificate (as genkey and sq write it)", aliceRevoked.Public(), 0,
         "vesk: revoked: 1 key(s) changed\n", "pub"},
        {"its own, with text before the armour", "Revocation of Alice\n\n" + forge::Armor(own, "PUBLIC KEY BLOCK"), 0,
         "vesk: revoked: 1 key(s) changed\n", "pub"},
        {"a subkey's, by its primary", subRevoked.Public(), 0, "vesk: revoked: 1 key(s) changed\n", "sub"},
        {"its own with a signature value altered", Flip(own, own.size() - 1), 2,
         refused + "its signature does not verify against key " + k.a, ""},
        {"its own with the hashed creation time altered", Flip(own, head + 10), 2,
         refused + "its signature does not verify against key " + k.a, ""},
        {"its own altered, inside the certificate",
         Flip(aliceRevoked.Public(), aliceRevoked.Public().find(own.substr(0, 6)) + 30), 2, refused, ""},
        {"another key's naming it as maker", posed, 2, refused + "its signature does not verify against key " + k.a,
         ""},
        {"another key's, after its key packet",
         forge::Packet(forge::kPublicKeyTag, alice.PublicBody()) + KeyRevocation(bob, alice), 2,
         refused + "it is made by another key (" + bob.FingerprintHex().substr(24) + "), not by key " + k.a + " itself",
         ""},
        // librnp 0.16 would keep it but not apply it: the key would stay usable.
        {"a designated revoker's", designating + KeyRevocation(bob, alice), 2,
         refused + "it is made by " + bob.FingerprintHex().substr(24) + ", a designated revoker of key " + k.a, "",
         designating},
        // A designation in the certificate given counts for nothing.
        {"a revoker the certificate alone designates", designating + KeyRevocation(bob, alice), 2,
         refused + "it is made by another key (" + bob.FingerprintHex().substr(24) + ")", ""},
        {"a subkey's by another key", subByBob, 2, refused + "its signature does not verify against subkey " + k.sub,
         ""},
        {"a subkey's without its subkey", KeyRevocation(alice, alice).replace(head + 1, 1, 1, char(0x28)), 2,
         refused + "a subkey revocation without the subkey it revokes", ""},
        {"another key's certificate", dave.Public(), 2, refused + "a certificate with no revocation in it", ""},
        {"a key not in the keyrings", KeyRevocation(daveKey, daveKey), 2,
         refused + "it revokes a key not in the keyrings", ""},
        {"not OpenPGP at all", "no revocation here\n", 2, refused, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        const std::string home = t / "home";
        WriteFile(t / "certs", (c.alice.empty() ? k.alice.Public() : c.alice) + k.carol.Public());
        ASSERT_EQ(Vesk(home, {"import", t / "certs"}).exitCode, 0);
        const std::string pubBefore = ReadFile(home + "/pubring.gpg");
        WriteFile(t / "rev", c.file);
        RunResult r = Vesk(home, {"revoke", t / "rev"});
        EXPECT_EQ(r.exitCode, c.exit) << Describe(r);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // Whatever was refused changed nothing: no key, no signature came in.
        if (c.revokes.empty()) {
            EXPECT_EQ(ReadFile(home + "/pubring.gpg"), pubBefore);
            EXPECT_EQ(Validity(home, k.a, "pub"), "-");
            EXPECT_EQ(Validity(home, k.c, "sub"), "-");
        } else {
            EXPECT_EQ(Validity(home, c.revokes == "pub" ? k.a : k.c, c.revokes), "r");
            // The key and its user IDs come from the keyring, not from the certificate.
            EXPECT_EQ(Vesk(home, {"list-keys", "--with-colons"}).out.find(k.b), std::string::npos);
        }
        if (c.revokes == "sub") {
            EXPECT_EQ(Validity(home, k.c, "pub"), "-");
        }
        EXPECT_EQ(Vesk(home, {"list-keys", "--with-colons", "dave@rev.example"}).exitCode, 2);
    }
}

// The certificate kept for a key, named by the key, must revoke that key.
TEST(VeskRevoke, TheCertificateKeptForAKeyRevokesOnlyThatKey)
{
    Keys k;
    TempDir t;
    const std::string home = t / "home";
    WriteFile(t / "certs", k.alice.Public() + k.carol.Public());
    ASSERT_EQ(Vesk(home, {"import", t / "certs"}).exitCode, 0);
    ::mkdir((home + "/openpgp-revocs.d").c_str(), 0700);
    WriteFile(home + "/openpgp-revocs.d/" + k.a + ".rev",
              forge::Armor(KeyRevocation(k.carol.primary(), k.carol.primary()), "PUBLIC KEY BLOCK"));
    RunResult r = Vesk(home, {"revoke", k.a});
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
    EXPECT_NE(r.err.find("it revokes key " + k.c + ", not " + k.a), std::string::npos) << r.err;
    EXPECT_EQ(Validity(home, k.c, "pub"), "-");
}

// Key data to import or apply: a regular file or standard input, never
// more than 64 MiB; a FIFO, a device or a folder is refused at once.
TEST(VeskKeyData, OnlyRegularFilesOrStandardInputAndNoMoreThanTheLimit)
{
    TempDir t;
    const std::string home = t / "home";
    ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
    ::mkdir((t / "folder").c_str(), 0700);
    // Sparse: a file whose size alone is over the limit.
    WriteFile(t / "huge", "");
    ASSERT_EQ(::truncate((t / "huge").c_str(), (off_t(64) << 20) + 1), 0);
    const std::string limit = (std::to_string((64u << 20) + 1));
    const std::string tooMuch = "more than 64 MiB of key data: not a key file";
    struct Case {
        const char* what;
        std::string shell; // run with "$V" the vesk command
        std::string err;
    };
    const Case cases[] = {
        {"import of a FIFO", "\"$V\" import " + ShellQuote(t / "fifo"),
         "vesk: cannot read '" + t / "fifo" + "': not a regular file\n"},
        {"revoke of a FIFO", "\"$V\" revoke " + ShellQuote(t / "fifo"),
         "vesk: cannot read '" + t / "fifo" + "': not a regular file\n"},
        {"import of a device", "\"$V\" import /dev/zero", "vesk: cannot read '/dev/zero': not a regular file\n"},
        {"import of a folder", "\"$V\" import " + ShellQuote(t / "folder"),
         "vesk: cannot read '" + t / "folder" + "': Is a directory\n"},
        {"import of a file over the limit", "\"$V\" import " + ShellQuote(t / "huge"),
         "vesk: '" + t / "huge" + "': " + tooMuch + "\n"},
        {"import of a stream over the limit", "head -c " + limit + " /dev/zero | \"$V\" import -",
         "vesk: standard input: " + tooMuch + "\n"},
        {"revoke of a stream over the limit", "head -c " + limit + " /dev/zero | \"$V\" revoke -",
         "vesk: standard input: " + tooMuch + "\n"},
        {"revoke of an endless stream", "\"$V\" revoke - < /dev/zero", "vesk: standard input: " + tooMuch + "\n"},
        // Right at the limit the data is read, and found to be no key.
        {"import of a stream at the limit", "head -c " + std::to_string(64u << 20) + " /dev/zero | \"$V\" import -",
         "vesk: standard input: skipped: no OpenPGP key data librnp can read\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions o;
        o.env["V"] = kVesk;
        o.env["VESK_HOME"] = home;
        o.env["DISPLAY"] = "\x01";
        RunResult r = vesk_test::Run({"timeout", "60", "sh", "-c", c.shell}, o);
        EXPECT_EQ(r.exitCode, 2) << Describe(r);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err) << r.err;
    }
    // A pipe on standard input is still key data.
    Keys k;
    RunOptions in;
    in.input = forge::Armor(k.alice.Public(), "PUBLIC KEY BLOCK");
    RunResult r = Vesk(home, {"import", "-"}, in);
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.err, "vesk: 1 new, 0 changed, 0 unchanged, 0 skipped\n");
}

// vesk-sop reads key files through the core's file source: a FIFO there
// is refused at once too.
TEST(VeskKeyData, VeskSopRefusesAFifoAsKeyFileWithoutWaiting)
{
    TempDir t;
    ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
    WriteFile(t / "sig", "x");
    RunResult r = vesk_test::Run({"timeout", "60", kSop, "verify", t / "sig", t / "fifo"});
    EXPECT_NE(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.exitCode, 124) << "it waited for a writer";
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
}

// An OpenPGP v6 key (made by OpenPGP.js) imports, binary or armoured, among
// other keys or alone, and is listed and found by its 32-octet fingerprint;
// vesk-sop encrypts to it, and what it encrypts opens with its secret key.
TEST(VeskImport, AVersion6KeyImportsAndIsUsed)
{
    TempDir t;
    const std::string v6 = ReadFile(kData + "/v6.pub");
    const std::string fpr = "941ED870BA1DAACF40DFE50720C6A441EEE24245BFF726501563393E15253953";
    Keys k;
    struct Case {
        const char* what;
        std::string data;
        const char* err;
    };
    const Case cases[] = {
        {"binary", v6, "vesk: 1 new, 0 changed, 0 unchanged, 0 skipped\n"},
        {"armoured", forge::Armor(v6, "PUBLIC KEY BLOCK"), "vesk: 1 new, 0 changed, 0 unchanged, 0 skipped\n"},
        {"after a version 4 key", k.alice.Public() + v6, "vesk: 2 new, 0 changed, 0 unchanged, 0 skipped\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string home = t / (std::string("home-") + c.what);
        WriteFile(t / "keys", c.data);
        RunResult r = Vesk(home, {"import", t / "keys"});
        EXPECT_EQ(r.exitCode, 0) << Describe(r);
        EXPECT_EQ(r.err, c.err);
        RunResult l = Vesk(home, {"list-keys", "--with-colons", fpr});
        EXPECT_EQ(l.exitCode, 0) << Describe(l);
        EXPECT_NE(l.out.find("fpr:::::::::" + fpr + ":"), std::string::npos) << l.out;
        // A v6 key's ID is the first 16 digits of its fingerprint, in the
        // listing and as a name for it.
        const std::string keyId = fpr.substr(0, 16);
        EXPECT_EQ(l.out.substr(0, l.out.find('\n')).find("pub:"), 0u) << l.out;
        EXPECT_NE(l.out.find(":" + keyId + ":"), std::string::npos) << l.out;
        EXPECT_EQ(Vesk(home, {"list-keys", keyId}).exitCode, 0);
    }
    WriteFile(t / "v6.pub", v6);
    WriteFile(t / "v6.sec", ReadFile(kData + "/v6.sec"));
    RunOptions in;
    in.input = "text";
    RunResult enc = vesk_test::Run({kSop, "encrypt", t / "v6.pub"}, in);
    ASSERT_EQ(enc.exitCode, 0) << Describe(enc);
    in.input = enc.out;
    RunResult dec = vesk_test::Run({kSop, "decrypt", t / "v6.sec"}, in);
    EXPECT_EQ(dec.exitCode, 0) << Describe(dec);
    EXPECT_EQ(dec.out, "text");
}

// A revoked key is taken by import even into keyrings that do not hold it,
// whatever the reason: the keyrings must learn that it may not be used
// (gpg exports revoked keys so, and librnp calls such a key valid till 0).
TEST(VeskImport, ARevokedKeyIsTakenAndListedRevoked)
{
    struct Case {
        const char* what;
        std::optional<std::uint8_t> reason;
    };
    const Case cases[] = {{"no reason", std::nullopt}, {"compromised", 2}, {"retired", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        const std::string home = t / "home";
        Keys k;
        k.alice.RevokePrimary({c.reason, kCreated + 120});
        WriteFile(t / "revoked.gpg", k.alice.Public());
        RunResult r = Vesk(home, {"import", t / "revoked.gpg"});
        EXPECT_EQ(r.exitCode, 0) << Describe(r);
        EXPECT_NE(r.err.find("1 new, 0 changed, 0 unchanged, 0 skipped"), std::string::npos) << r.err;
        EXPECT_EQ(Validity(home, k.a, "pub"), "r");
        RunResult enc = Vesk(home, {"crypt", "-r", k.a, "--text", "hello"});
        EXPECT_NE(enc.exitCode, 0) << "encrypted to a revoked key: " << Describe(enc);
    }
}

} // namespace
