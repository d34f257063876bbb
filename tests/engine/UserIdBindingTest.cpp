// A user ID names a key only when the key's own valid self-signature binds it,
// and a subkey serves only through a valid binding signature: a key file
// anyone can edit must not turn mail for one person into mail for another.
// data/uids.pub (data/make-uid-fixtures.mjs) holds one key with a bound user
// ID (Alice), an expired one (Dave) and a revoked one (Eve).
#include "TestKeys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace enginetest;

namespace {

const std::string kData = FIXTURES_DIR;
const std::string kFpr = "437C5BDACCA2D0393925A96114F114B6291CFEB1";

std::string Fixture(const std::string& name) { return ReadFile(kData + "/" + name); }

// The key file with one user ID's text changed in place (same length, so the
// packet stays well formed and only its self-signature stops matching).
std::string Forged(std::string bytes, const std::string& from, const std::string& to)
{
    size_t at = bytes.find(from);
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(from.size(), to.size());
    if (at != std::string::npos) bytes.replace(at, from.size(), to);
    return bytes;
}

// The packets of binary OpenPGP data, each with its header (new-format
// headers with definite lengths, as OpenPGP.js writes keys).
std::vector<std::string> Packets(const std::string& d)
{
    std::vector<std::string> r;
    size_t pos = 0;
    while (pos + 2 <= d.size()) {
        const auto b = static_cast<unsigned char>(d[pos]);
        EXPECT_EQ(b & 0xc0, 0xc0) << "new-format packet header";
        const auto l0 = static_cast<unsigned char>(d[pos + 1]);
        size_t hdr = 2, len = l0;
        if (l0 >= 192 && l0 < 224) {
            hdr = 3;
            len = ((size_t(l0) - 192) << 8) + static_cast<unsigned char>(d[pos + 2]) + 192;
        } else if (l0 == 255) {
            hdr = 6;
            len = 0;
            for (int i = 2; i < 6; ++i) len = len << 8 | static_cast<unsigned char>(d[pos + i]);
        }
        r.push_back(d.substr(pos, hdr + len));
        pos += hdr + len;
    }
    return r;
}

int Tag(const std::string& packet) { return static_cast<unsigned char>(packet[0]) & 0x3f; }

// uids.pub's primary key and user IDs with plain.pub's subkey and the binding
// signature plain's own primary key made for it.
std::string Spliced()
{
    std::string out;
    for (const std::string& p : Packets(Fixture("uids.pub"))) {
        if (Tag(p) == 14) break;
        out += p;
    }
    bool sub = false;
    for (const std::string& p : Packets(Fixture("plain.pub"))) {
        sub = sub || Tag(p) == 14;
        if (sub) out += p;
    }
    return out;
}

class UserIdBinding : public ::testing::Test {
protected:
    TempDir dir;
    Engine engine;

    std::string Ring(const std::string& name, const std::string& bytes)
    {
        WriteFile(dir.File(name), bytes);
        return dir.File(name);
    }
    Engine::Result Encrypt(const std::string& to, const std::string& pub, int32_t flags = 0,
                           const std::string& signer = "", const std::string& sec = "")
    {
        Engine::Args a;
        a.mode = kEncrypt | kMemory | kAlways | flags;
        a.input = "for the bound user only\n";
        a.publicKey = to;
        a.privateKey = signer;
        a.pubRing = pub;
        a.secRing = sec;
        return engine.Call(a);
    }
};

TEST_F(UserIdBinding, RecipientsAreMatchedOnlyByUserIdsTheKeyBinds)
{
    const std::string good = Ring("good.gpg", Fixture("uids.pub"));
    const std::string forged =
        Ring("forged.gpg", Forged(Fixture("uids.pub"), "Alice <alice@uid.example>", "Carol <carol@uid.example>"));
    const std::string spliced = Ring("spliced.gpg", Spliced());
    struct Row {
        const char* name;
        std::string ring, to;
        int32_t code;
    } rows[] = {
        {"bound address", good, "alice@uid.example", 0},
        {"bound user ID, part of it", good, "Alice", 0},
        {"fingerprint", good, kFpr, 0},
        {"expired self-signature", good, "dave@uid.example", -5},
        {"expired self-signature, part of it", good, "Dave", -5},
        {"revoked user ID", good, "eve@uid.example", -5},
        {"revoked user ID, whole", good, "Eve <eve@uid.example>", -5},
        {"forged user ID", forged, "carol@uid.example", -5},
        {"forged user ID, part of it", forged, "Carol", -5},
        {"forged key by its key ID", forged, kFpr.substr(24), 0},
        // The subkey's binding is by another primary key: never used, and
        // the primary key itself does not encrypt.
        {"spliced subkey", spliced, "alice@uid.example", -5},
        {"spliced subkey, by fingerprint", spliced, kFpr, -5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Engine::Result res = Encrypt(r.to, r.ring);
        EXPECT_EQ(res.code, r.code);
        if (r.code != 0) {
            EXPECT_EQ(res.outLen, 0);
        }
    }
}

TEST_F(UserIdBinding, SignersAreMatchedAndReportedOnlyByBoundUserIds)
{
    const std::string pub = Ring("pub.gpg", Fixture("uids.pub"));
    const std::string sec = Ring("sec.gpg", Fixture("uids.sec"));
    const std::string forgedSec =
        Ring("forged-sec.gpg", Forged(Fixture("uids.sec"), "Alice <alice@uid.example>", "Carol <carol@uid.example>"));
    EXPECT_EQ(Encrypt(kFpr, pub, kSign, "dave@uid.example", sec).code, -6);
    EXPECT_EQ(Encrypt(kFpr, pub, kSign, "carol@uid.example", forgedSec).code, -6);
    Engine::Result signedMsg = Encrypt(kFpr, pub, kSign, "alice@uid.example", sec);
    ASSERT_EQ(signedMsg.code, 0);

    // Checked against a public keyring whose copy of the signer carries the
    // forged user ID: the signature is good, and the forged name is not the
    // signer's; the name reported is the one the secret keyring's copy binds.
    const std::string forgedPub =
        Ring("forged.gpg", Forged(Fixture("uids.pub"), "Alice <alice@uid.example>", "Carol <carol@uid.example>"));
    ASSERT_NE(engine.Signer(), nullptr) << "the engine has no signer query";
    for (const std::string& ring : {pub, forgedPub}) {
        SCOPED_TRACE(ring);
        Engine::Args a;
        a.mode = kDecrypt | kMemory | kAlways;
        a.input = signedMsg.out;
        a.pubRing = ring;
        a.secRing = sec;
        ASSERT_EQ(engine.Call(a).code, 1);
        TPgpSigner who;
        std::memset(&who, 'x', sizeof who);
        ASSERT_EQ(engine.Signer()(&who), 1);
        EXPECT_EQ(std::string(who.Fingerprint), kFpr);
        EXPECT_EQ(std::string(who.UserId), "Alice <alice@uid.example>");
    }
}

} // namespace
