// The core's key store names keys by the same identifier rules as the
// engine: a user ID counts only when the key's own self-signature binds it.
// data/uids.pub holds one key with a bound user ID (Alice), an expired one
// (Dave) and a revoked one (Eve).
#include "TestKeys.h"

#include "openpgp/KeyStore.h"
#include "openpgp/Keyring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace enginetest;
namespace op = vesk::openpgp;

namespace {

const std::string kFpr = "437C5BDACCA2D0393925A96114F114B6291CFEB1";

std::string UidsKey() { return ReadFile(std::string(FIXTURES_DIR) + "/uids.pub"); }

// Alice's user ID changed in place to Carol's: same length, so only its
// self-signature stops matching.
std::string ForgedKey()
{
    std::string bytes = UidsKey();
    const std::string from = "Alice <alice@uid.example>", to = "Carol <carol@uid.example>";
    size_t at = bytes.find(from);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) bytes.replace(at, from.size(), to);
    return bytes;
}

void LoadInto(op::KeyStore& store, const std::string& bytes, op::Want want = op::Want::Certs)
{
    op::Source src = op::Source::FromMemory(bytes, "key");
    ASSERT_TRUE(store.Load(src, want).ok());
}

} // namespace

TEST(KeyStoreLookup, IdentifiersNameKeysOnlyThroughBoundUserIds)
{
    op::KeyStore good, forged;
    LoadInto(good, UidsKey());
    LoadInto(forged, ForgedKey());
    struct Row {
        const char* name;
        op::KeyStore& store;
        std::string id;
        bool found;
    } rows[] = {
        {"bound address", good, "alice@uid.example", true},
        {"bound address in angle brackets, other case", good, "<ALICE@uid.example>", true},
        {"bound user ID, whole", good, "Alice <alice@uid.example>", true},
        {"bound user ID, part of it, any case", good, "lice <ALI", true},
        {"fingerprint with spaces and 0x", good, "0x" + kFpr.substr(0, 20) + " " + kFpr.substr(20), true},
        {"key ID", good, kFpr.substr(24), true},
        {"short key ID", good, kFpr.substr(32), true},
        {"expired self-signature", good, "dave@uid.example", false},
        {"expired, part of it", good, "Dave", false},
        {"revoked user ID, whole", good, "Eve <eve@uid.example>", false},
        {"forged user ID", forged, "carol@uid.example", false},
        {"forged user ID, part of it", forged, "Carol", false},
        {"forged key by its fingerprint", forged, kFpr, true},
        {"nothing like it", good, "mallory@uid.example", false},
        {"empty", good, "", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> m = r.store.Match(r.id, op::Among::Public);
        EXPECT_EQ(m, r.found ? std::vector<std::string>{kFpr} : std::vector<std::string>{});
        // A certificate is no secret key, whatever names it.
        EXPECT_TRUE(r.store.Match(r.id, op::Among::Secret).empty());
    }
}

TEST(KeyStoreLookup, UserIdsCarryTheirBindingAndUnboundOnesCanBeDropped)
{
    op::KeyStore good, forged;
    LoadInto(good, UidsKey());
    LoadInto(forged, ForgedKey());
    auto bindings = [](const op::KeyStore& s) {
        std::vector<std::pair<std::string, op::UidBinding>> r;
        for (const op::UserId& u : s.UserIds(kFpr)) r.emplace_back(u.text, u.binding);
        return r;
    };
    const std::vector<std::pair<std::string, op::UidBinding>> want = {
        {"Alice <alice@uid.example>", op::UidBinding::Bound},
        {"Eve <eve@uid.example>", op::UidBinding::Revoked},
        {"Dave <dave@uid.example>", op::UidBinding::Expired},
    };
    EXPECT_EQ(bindings(good), want);
    ASSERT_FALSE(bindings(forged).empty());
    EXPECT_EQ(bindings(forged).front(), std::make_pair(std::string("Carol <carol@uid.example>"), op::UidBinding::BadSignature));
    EXPECT_TRUE(good.DropUnboundUserIds(kFpr).empty());
    EXPECT_EQ(forged.DropUnboundUserIds(kFpr), std::vector<std::string>{"Carol <carol@uid.example>"});
    EXPECT_EQ(forged.UserIds(kFpr).size(), want.size() - 1);
    // The fingerprint still finds the key after the change.
    EXPECT_EQ(forged.Match(kFpr, op::Among::Public), std::vector<std::string>{kFpr});
    EXPECT_TRUE(forged.UserIds("0000000000000000000000000000000000000000").empty());
}

TEST(KeyStoreLookup, ResolvePicksTheKeyThatDoesTheWork)
{
    KeyFactory factory;
    TempDir dir;
    MadeKey a = factory.Make({"Ann <ann@example.org>", "ann pass"});
    MadeKey b1 = factory.Make({"Bea <bea@example.org>", ""});
    MadeKey b2 = factory.Make({"Bea <bea@example.org>", "", false, true}); // revoked
    MadeKey c1 = factory.Make({"Cid <cid@example.org>", ""});
    MadeKey c2 = factory.Make({"Cid Two <cid@example.org>", ""});
    factory.SavePublic(dir.File("pub.gpg"));
    factory.SaveSecret(dir.File("sec.gpg"), {a.fpr});
    op::KeyStore store;
    ASSERT_TRUE(store.LoadFile(dir.File("pub.gpg"), op::Want::Certs).ok());
    op::KeyStore secrets;
    ASSERT_TRUE(secrets.LoadFile(dir.File("sec.gpg"), op::Want::Keys).ok());

    op::Resolved r = store.Resolve("ann@example.org", op::Purpose::Encrypt);
    EXPECT_EQ(r.result, op::Lookup::Found);
    EXPECT_EQ(r.primaryFpr, a.fpr);
    EXPECT_EQ(r.useFpr, a.subFpr);
    // A revoked key sharing a name with a good one does not make it ambiguous.
    r = store.Resolve("bea@example.org", op::Purpose::Encrypt);
    EXPECT_EQ(r.result, op::Lookup::Found);
    EXPECT_EQ(r.primaryFpr, b1.fpr);
    EXPECT_EQ(store.Resolve(b2.fpr, op::Purpose::Encrypt).result, op::Lookup::NotFound);
    EXPECT_EQ(store.Resolve("cid@example.org", op::Purpose::Encrypt).result, op::Lookup::Ambiguous);
    EXPECT_EQ(store.Match("cid@example.org", op::Among::Public), (std::vector<std::string>{c1.fpr, c2.fpr}));
    // Signing and decryption look among secret keys only.
    EXPECT_EQ(store.Resolve("ann@example.org", op::Purpose::Sign).result, op::Lookup::NotFound);
    r = secrets.Resolve("Ann", op::Purpose::Sign);
    EXPECT_EQ(r.result, op::Lookup::Found);
    EXPECT_EQ(r.useFpr, a.fpr); // a primary that signs signs itself
    EXPECT_EQ(secrets.Resolve("Ann", op::Purpose::Decrypt).useFpr, a.subFpr);
    EXPECT_EQ(secrets.UsableKey(a.fpr, op::Purpose::Encrypt), a.subFpr);
}

// A keyring rewritten through the core keeps what did not change byte for
// byte, and what librnp cannot parse as it was.
TEST(KeyringImage, RewriteKeepsUnchangedAndUnparsableKeysInPlace)
{
    KeyFactory factory;
    TempDir dir;
    MadeKey a = factory.Make({"Ann <ann@example.org>", ""});
    MadeKey b = factory.Make({"Bob <bob@example.org>", ""});
    MadeKey c = factory.Make({"Cat <cat@example.org>", ""});
    factory.SavePublic(dir.File("a"), {a.fpr});
    factory.SavePublic(dir.File("b"), {b.fpr});
    factory.SavePublic(dir.File("c"), {c.fpr});
    factory.SavePublic(dir.File("c.asc"), {c.fpr}, true);
    const std::string keyA = ReadFile(dir.File("a")), keyB = ReadFile(dir.File("b")), keyC = ReadFile(dir.File("c"));
    // Bob's key with its key packet's version made one librnp does not know.
    std::string unknown = keyB;
    ASSERT_TRUE((static_cast<unsigned char>(unknown[0]) & 0x40) ? unknown[2] == 4 : unknown[3] == 4);
    unknown[(static_cast<unsigned char>(unknown[0]) & 0x40) ? 2 : 3] = 9;
    const std::string ring = keyA + unknown + keyB;

    op::KeyStore store;
    op::KeyringImage image;
    ASSERT_TRUE(image.Read(store, ring, false).ok());
    EXPECT_EQ(store.AllPrimaries(), (std::vector<std::string>{a.fpr, b.fpr}));
    std::string out;
    ASSERT_TRUE(image.Write(store, out).ok());
    EXPECT_EQ(out, ring) << "nothing changed, nothing moves";

    ASSERT_TRUE(store.Remove(b.fpr, false).ok());
    ASSERT_TRUE(store.Merge(keyC, false).ok());
    ASSERT_TRUE(image.Write(store, out).ok());
    EXPECT_EQ(out, keyA + unknown + keyC);

    // Armour is read whole; what is not a keyring is refused.
    op::KeyStore armoured;
    op::KeyringImage again;
    EXPECT_TRUE(again.Read(armoured, ReadFile(dir.File("c.asc")), false).ok());
    EXPECT_EQ(armoured.AllPrimaries(), std::vector<std::string>{c.fpr});
    op::KeyStore other;
    EXPECT_EQ(again.Read(other, "not a keyring at all", false).code, op::Code::Unsupported);
    EXPECT_TRUE(again.Read(other, "", false).ok());
    ASSERT_TRUE(again.Write(other, out).ok());
    EXPECT_TRUE(out.empty());
}
