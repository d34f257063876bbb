// Keys and messages of formats librnp does not read (X25519 and X448 of the
// newer standard, v6 keys and signatures, AEAD data of version 2), made by
// OpenPGP.js (data/make-fixtures.mjs): keyrings holding them serve with the
// rest of their keys, and messages using them get the code that says why.
#include "Sealed.h"
#include "TestKeys.h"

#include "openpgp/Rnp.h"
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace enginetest;

namespace {

const std::string kData = FIXTURES_DIR;
const std::string kText = "from OpenPGP.js\n";

std::string Fixture(const std::string& name) { return ReadFile(kData + "/" + name); }

// The bytes of an armoured copy, as sq and gpg --armor write key files.
std::string Armoured(const std::string& bytes, const char* type)
{
    rnp_input_t in = nullptr;
    rnp_output_t out = nullptr;
    rnp_input_from_memory(&in, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false);
    rnp_output_to_memory(&out, 0);
    EXPECT_EQ(rnp_enarmor(in, out, type), RNP_SUCCESS);
    uint8_t* buf = nullptr;
    size_t len = 0;
    rnp_output_memory_get_buf(out, &buf, &len, false);
    std::string r(reinterpret_cast<char*>(buf), len);
    rnp_output_destroy(out);
    rnp_input_destroy(in);
    return r;
}

class ForeignFormats : public ::testing::Test {
protected:
    TempDir dir;
    Engine engine;

    std::string Ring(const std::string& name, const std::vector<std::string>& parts, bool armour = false,
                     bool secret = false)
    {
        std::string bytes;
        for (const std::string& p : parts) bytes += Fixture(p);
        if (armour) bytes = Armoured(bytes, secret ? "secret key" : "public key");
        WriteFile(dir.File(name), bytes);
        return dir.File(name);
    }
    Engine::Result Decrypt(const std::string& msg, const std::string& pub, const std::string& sec,
                           const std::string& pass = "")
    {
        Engine::Args a;
        a.mode = kDecrypt | kMemory | kAlways;
        a.input = msg;
        a.pubRing = pub;
        a.secRing = sec;
        a.pass = pass;
        return engine.Call(a);
    }
    Engine::Result Encrypt(const std::string& to, const std::string& pub, int32_t flags = 0,
                           const std::string& sec = "", const std::string& signer = "")
    {
        Engine::Args a;
        a.mode = kEncrypt | kMemory | kAlways | flags;
        a.input = kText;
        a.publicKey = to;
        a.privateKey = signer;
        a.pubRing = pub;
        a.secRing = sec;
        return engine.Call(a);
    }
};

TEST_F(ForeignFormats, KeyringsSkipTheKeysLibrnpCannotRead)
{
    for (const std::string foreign : {"x448"}) {
        for (bool armour : {false, true}) {
            for (bool foreignFirst : {true, false}) {
                SCOPED_TRACE(foreign + (armour ? " armoured" : " binary") + (foreignFirst ? ", first" : ", last"));
                auto order = [&](const std::string& kind) {
                    std::vector<std::string> v = {foreign + kind, "plain" + kind};
                    if (!foreignFirst) std::swap(v[0], v[1]);
                    return v;
                };
                std::string pub = Ring("mixed.pub", order(".pub"), armour);
                std::string sec = Ring("mixed.sec", order(".sec"), armour, true);

                // Encrypted to the readable key, signed by it, and read back:
                // the public keyring is read late for the signer there.
                Engine::Result enc = Encrypt("plain@js.example", pub, kSign, sec, "plain@js.example");
                ASSERT_EQ(enc.code, 0);
                Engine::Result dec = Decrypt(enc.out, pub, sec);
                EXPECT_EQ(dec.code, 1);
                EXPECT_EQ(dec.out, kText);
                // A message OpenPGP.js wrote to it reads too.
                Engine::Result theirs = Decrypt(Fixture("to-plain.pgp"), pub, sec);
                EXPECT_EQ(theirs.code, 0);
                EXPECT_EQ(theirs.out, kText);

                // The skipped key is not there to be used.
                EXPECT_EQ(Encrypt(foreign + "@js.example", pub).code, -5);
            }
        }
        // A keyring of nothing but such a key is no keyring.
        SCOPED_TRACE(foreign + " alone");
        std::string pub = Ring("alone.pub", {foreign + ".pub"});
        std::string sec = Ring("alone.sec", {foreign + ".sec"});
        EXPECT_EQ(Encrypt(foreign + "@js.example", pub).code, -1);
        EXPECT_EQ(Decrypt(Fixture("to-" + foreign + ".pgp"), pub, sec).code, -2);
    }
}

// Keys of the newer standard that librnp reads (a v6 key; a v4 key with the
// X25519 and Ed25519 algorithms of their own), alone in a keyring or beside
// others: what OpenPGP.js encrypted to them decrypts, and so does what the
// engine encrypts to them.
TEST_F(ForeignFormats, KeysOfTheNewerStandardAreUsed)
{
    for (const std::string newer : {"v6", "x25519"}) {
        for (const std::vector<std::string>& ring :
             std::vector<std::vector<std::string>>{{newer}, {newer, "plain"}, {"plain", newer}}) {
            SCOPED_TRACE(newer + " in a ring of " + std::to_string(ring.size()));
            std::vector<std::string> pubs, secs;
            for (const std::string& k : ring) pubs.push_back(k + ".pub"), secs.push_back(k + ".sec");
            const std::string pub = Ring("ring.pub", pubs), sec = Ring("ring.sec", secs, false, true);
            Engine::Result theirs = Decrypt(Fixture("to-" + newer + ".pgp"), pub, sec);
            EXPECT_EQ(theirs.code, 0);
            EXPECT_EQ(theirs.out, kText);
            Engine::Result enc = Encrypt(newer + "@js.example", pub);
            ASSERT_EQ(enc.code, 0);
            Engine::Result ours = Decrypt(enc.out, pub, sec);
            EXPECT_EQ(ours.code, 0);
            EXPECT_EQ(ours.out, kText);
            // Not readable without the key's secret.
            EXPECT_EQ(Decrypt(enc.out, pub, Ring("other.sec", {"plain.sec"}, false, true)).code, -6);
        }
    }
}

TEST_F(ForeignFormats, MessagesLibrnpCannotReadGetTheCodeThatSaysWhy)
{
    std::string plainPub = Ring("plain.pub", {"plain.pub"});
    std::string plainSec = Ring("plain.sec", {"plain.sec"});
    std::string mixedPub = Ring("mixed.pub", {"x448.pub", "v6.pub", "plain.pub"});
    std::string aeadSec = Ring("aead.sec", {"aead.sec"});
    struct Case {
        const char* what;
        const char* message;
        std::string pub, sec, pass;
        int32_t code;
    };
    const Case cases[] = {
        // Only others' keys can open these: no pass phrase is at fault.
        {"to an X25519 key of the newer standard", "to-x25519.pgp", plainPub, plainSec, "", -6},
        {"to an X448 key", "to-x448.pgp", plainPub, plainSec, "", -6},
        {"to a v6 key", "to-v6.pgp", plainPub, plainSec, "", -6},
        {"to a v6 key, with a pass phrase given", "to-v6.pgp", plainPub, plainSec, "some pass", -6},
        // Signatures that cannot be checked, with or without the signer's key in the ring.
        {"signed by an X448 key", "signed-x448.pgp", plainPub, "", "", -11},
        {"signed by an X448 key in the ring", "signed-x448.pgp", mixedPub, "", "", -11},
        // Ed25519 of its own algorithm is checked: without its key, the signer is unknown.
        {"encrypted to us, signed by an Ed25519 key we lack", "signenc-x25519.pgp", mixedPub, plainSec, "", -5},
        // AEAD data of version 2: not ours, or OpenPGP of a format the engine does not read.
        {"AEAD v2 to a key we lack", "aead-key.pgp", plainPub, plainSec, "", -6},
        {"AEAD v2 to our key", "aead-key.pgp", plainPub, aeadSec, "", -9},
        {"AEAD v2 with a pass phrase", "aead-pass.pgp", plainPub, plainSec, "aead pass", -9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Engine::Result r = Decrypt(Fixture(c.message), c.pub, c.sec, c.pass);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, "");
    }
    // With it, the signature is good.
    Engine::Result ed = Decrypt(Fixture("signenc-x25519.pgp"), Ring("ed.pub", {"x25519.pub", "plain.pub"}), plainSec);
    EXPECT_EQ(ed.code, 1);
    EXPECT_EQ(ed.out, kText);
    // The v6-signed message, alone and encrypted with a pass phrase: its
    // signature is checked, good with the v6 key in the ring, unknown
    // without; data after it inside makes the signature bad.
    const std::string v6Alone = Ring("v6only.pub", {"v6.pub"});
    const struct {
        const char* what;
        std::string message, pub;
        int32_t code;
    } signedV6[] = {
        {"signed by a v6 key", Fixture("signed-v6.pgp"), mixedPub, 1},
        {"signed by a v6 key we lack", Fixture("signed-v6.pgp"), plainPub, -5},
        {"encrypted, signed by a v6 key", SealWithPassword(Fixture("signed-v6.pgp"), "v6 pass").message, v6Alone, 1},
        {"encrypted, signed by a v6 key, data after it",
         SealWithPassword(Fixture("signed-v6.pgp") + Literal("more\n"), "v6 pass").message, v6Alone, 2},
    };
    for (const auto& c : signedV6) {
        SCOPED_TRACE(c.what);
        Engine::Result r = Decrypt(c.message, c.pub, "", "v6 pass");
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.code == 1 ? kText : "");
    }
}

// Compressed packets with bytes after their stream, as sq pads them, made
// with stored blocks so the stream ends where each case needs it; librnp
// refills 16384 bytes at a time.
TEST_F(ForeignFormats, PaddedCompressedPacketsDecryptAndStayIntegrityChecked)
{
    std::string sec = Ring("plain.sec", {"plain.sec"});
    auto letters = [](size_t n) {
        std::string s(n, 'a');
        for (size_t i = 0; i < n; ++i) s[i] = char('a' + i % 26);
        return s;
    };
    struct Case {
        const char* what;
        const char* message;
        size_t textLength;
    };
    const Case cases[] = {
        {"no padding, the stream ends with the third refill", "pad-none-at-refill.pgp", 49135},
        {"padding from the first refill into a short second", "pad-into-next-refill.pgp", 15983},
        {"padding through four refills after the stream", "pad-past-refills.pgp", 19983},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string msg = Fixture(c.message);
        Engine::Result r = Decrypt(msg, "", sec);
        EXPECT_EQ(r.code, 0);
        EXPECT_TRUE(r.out == letters(c.textLength)) << r.out.size() << " bytes out";

        // A changed byte in the last refill (padding, where there is any) is
        // still caught by the integrity check.
        msg[msg.size() - 22 - 100] ^= 0x01;
        Engine::Result bad = Decrypt(msg, "", sec);
        EXPECT_EQ(bad.code, -9);
        EXPECT_EQ(bad.out, "");
    }
}

// Threads decrypting padded and unpadded packets at once all get their plaintext.
TEST_F(ForeignFormats, PaddedPacketsDecryptOnSeveralThreadsAtOnce)
{
    std::string sec = Ring("plain.sec", {"plain.sec"});
    const char* const messages[] = {"pad-past-refills.pgp", "pad-none-at-refill.pgp", "pad-into-next-refill.pgp"};
    const size_t lengths[] = {19983, 49135, 15983};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            std::string msg = Fixture(messages[t % 3]);
            for (int i = 0; i < 6; ++i) {
                Engine::Result r = Decrypt(msg, "", sec);
                if (r.code != 0 || r.out.size() != lengths[t % 3]) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
