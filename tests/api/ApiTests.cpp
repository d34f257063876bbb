// The public API end to end: keys made, used, changed and exchanged;
// messages encrypted, signed, decrypted and verified; its errors; and one
// store shared by threads.
#include "vesk/openpgp/OpenPGP.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

using namespace vesk::pgp;

namespace {

const std::string kAlicePass = "alice pass";
const std::string kBobPass = "bob pass";

PassphraseCallback Answer(std::string pass, std::vector<std::string>* asked = nullptr)
{
    return [pass, asked](const PassphraseRequest& r, std::string& out) {
        if (asked) asked->push_back(r.description);
        if (r.attempt > 0) return false;
        out = pass;
        return true;
    };
}

// Both keys' pass phrases, picked by the key asked for.
PassphraseCallback Both()
{
    return [](const PassphraseRequest& r, std::string& out) {
        if (r.attempt > 0) return false;
        out = r.key.PrimaryUserId().find("alice") != std::string::npos ? kAlicePass : kBobPass;
        return true;
    };
}

class Api : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        store_ = new KeyStore;
        GenerateOptions a;
        a.userIds = {"Alice <alice@example.org>"};
        a.passphrase = kAlicePass;
        ASSERT_TRUE(store_->Generate(a, &alice_).ok());
        GenerateOptions b;
        b.userIds = {"Bob <bob@example.org>", "Robert <robert@example.net>"};
        b.passphrase = kBobPass;
        ASSERT_TRUE(store_->Generate(b, &bob_).ok());
    }
    static void TearDownTestSuite()
    {
        delete store_;
        store_ = nullptr;
    }

    static std::string Exported(const Key& k, bool secret)
    {
        std::string out;
        Output o = Output::Memory(out);
        EXPECT_TRUE(store_->Export(k, o, secret).ok());
        return out;
    }

    static std::set<std::string> Signers(const std::vector<Signature>& sigs)
    {
        std::set<std::string> s;
        for (const Signature& g : sigs) {
            EXPECT_TRUE(g.good()) << g.why;
            EXPECT_TRUE(g.why.empty());
            EXPECT_GT(g.created, 0);
            s.insert(g.key.Fingerprint());
        }
        return s;
    }

    static inline KeyStore* store_ = nullptr;
    static inline Key alice_, bob_;
};

TEST_F(Api, NewKeysDescribeThemselves)
{
    EXPECT_EQ(alice_.PrimaryUserId(), "Alice <alice@example.org>");
    EXPECT_EQ(alice_.Fingerprint().size(), 40u);
    EXPECT_EQ(alice_.KeyId(), alice_.Fingerprint().substr(24));
    EXPECT_TRUE(alice_.HasSecret());
    EXPECT_TRUE(alice_.CanEncrypt());
    EXPECT_TRUE(alice_.CanSign());
    EXPECT_EQ(alice_.State(), Validity::Valid);
    EXPECT_EQ(alice_.Primary().algorithm, "EDDSA");
    EXPECT_TRUE(alice_.Primary().capabilities.sign);
    EXPECT_TRUE(alice_.Primary().locked);
    ASSERT_EQ(alice_.Subkeys().size(), 1u);
    EXPECT_EQ(alice_.Subkeys()[0].algorithm, "ECDH");
    EXPECT_TRUE(alice_.Subkeys()[0].capabilities.encrypt);
    EXPECT_FALSE(alice_.Subkeys()[0].capabilities.sign);
    ASSERT_EQ(bob_.UserIds().size(), 2u);
    EXPECT_TRUE(bob_.UserIds()[0].primary);
    EXPECT_FALSE(bob_.UserIds()[1].primary);
    EXPECT_EQ(bob_.UserIds()[1].validity, Validity::Valid);
    EXPECT_NE(alice_.Description().find("Alice <alice@example.org> (EDDSA key 0x" + alice_.KeyId()), std::string::npos);
}

TEST_F(Api, FindsKeysByEveryKindOfName)
{
    const struct {
        std::string name;
        std::vector<Key> want;
    } cases[] = {
        {alice_.Fingerprint(), {alice_}},
        {"0x" + bob_.KeyId(), {bob_}},
        {alice_.Subkeys()[0].fingerprint, {alice_}},
        {"alice@example.org", {alice_}},
        {"<robert@example.net>", {bob_}},
        {"Bob <bob@example.org>", {bob_}},
        {"ROBERT", {bob_}},
        {"example", {alice_, bob_}},
        {"carol@example.org", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(store_->Search(c.name), c.want) << c.name;
    ASSERT_TRUE(store_->Find(alice_.Subkeys()[0].keyId));
    EXPECT_EQ(*store_->Find(alice_.Subkeys()[0].keyId), alice_);

    Key k;
    EXPECT_TRUE(store_->Resolve("bob@example.org", false, k).ok());
    EXPECT_EQ(k, bob_);
    Error e = store_->Resolve("example", true, k);
    EXPECT_EQ(e.code(), Code::AmbiguousKey);
    EXPECT_NE(e.detail().find(alice_.Fingerprint()), std::string::npos);
    EXPECT_NE(e.detail().find(bob_.Fingerprint()), std::string::npos);
    EXPECT_EQ(store_->Resolve("carol", false, k).code(), Code::KeyNotFound);
}

// Encrypted to a key and a password, signed by two keys: each way in opens
// it, and both signatures are read back.
TEST_F(Api, EncryptsToKeysAndPasswordsSignedByTwo)
{
    const std::string text = "attack at dawn\n";
    EncryptOptions eo;
    eo.recipients = {alice_};
    eo.passwords = {"open sesame"};
    eo.signers = {alice_, bob_};
    eo.passphrase = Both();
    std::string message;
    Input in = Input::Memory(text);
    Output out = Output::Memory(message);
    ASSERT_TRUE(Encrypt(*store_, eo, in, out).ok());
    EXPECT_EQ(message.rfind("-----BEGIN PGP MESSAGE-----", 0), 0u);

    {
        std::vector<std::string> asked;
        DecryptOptions d;
        d.passphrase = Answer(kAlicePass, &asked);
        std::string plain;
        DecryptResult r;
        Input mi = Input::View(message);
        Output po = Output::Memory(plain);
        ASSERT_TRUE(Decrypt(*store_, d, mi, po, r).ok());
        EXPECT_EQ(plain, text);
        EXPECT_EQ(Signers(r.signatures), (std::set<std::string>{alice_.Fingerprint(), bob_.Fingerprint()}));
        EXPECT_EQ(r.passwordCount, 1u);
        EXPECT_EQ(r.recipients, std::vector<std::string>{alice_.Subkeys()[0].keyId});
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_NE(asked[0].find("Alice"), std::string::npos);
    }
    {
        // By the password alone, in a store that knows only Bob's certificate.
        KeyStore other;
        Input cert = Input::Memory(Exported(bob_, false));
        ASSERT_TRUE(other.Import(cert).ok());
        DecryptOptions d;
        d.passwords = {"wrong", "open sesame"};
        std::string plain;
        DecryptResult r;
        Input mi = Input::View(message);
        Output po = Output::Memory(plain);
        ASSERT_TRUE(Decrypt(other, d, mi, po, r).ok());
        EXPECT_EQ(plain, text);
        ASSERT_EQ(r.signatures.size(), 2u);
        int good = 0, unknown = 0;
        for (const Signature& s : r.signatures) {
            good += s.good() && s.key == bob_;
            unknown += s.status == SignatureStatus::NoKey && s.key.IsNull() && !s.why.empty();
        }
        EXPECT_EQ(good, 1);
        EXPECT_EQ(unknown, 1);
    }
}

TEST_F(Api, SignsInEveryFormWithTwoKeys)
{
    const std::string text = "line one\r\nline two\n";
    const struct {
        SignForm form;
        DataMode mode;
        bool armor;
    } cases[] = {
        {SignForm::Inline, DataMode::Binary, false}, {SignForm::Inline, DataMode::Text, true},
        {SignForm::Cleartext, DataMode::Text, true}, {SignForm::Detached, DataMode::Binary, true},
        {SignForm::Detached, DataMode::Text, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.form) * 10 + static_cast<int>(c.mode));
        SignOptions so;
        so.signers = {alice_, bob_};
        so.passphrase = Both();
        so.form = c.form;
        so.mode = c.mode;
        so.armor = c.armor;
        std::string signedData;
        Input in = Input::View(text);
        Output out = Output::Memory(signedData);
        ASSERT_TRUE(Sign(*store_, so, in, out).ok());

        VerifyResult r;
        std::string tampered = text;
        tampered[0] = 'L';
        if (c.form == SignForm::Detached) {
            Input data = Input::View(text), sigs = Input::View(signedData);
            ASSERT_TRUE(VerifyDetached(*store_, data, sigs, r).ok());
            Input bad = Input::View(tampered), sigs2 = Input::View(signedData);
            VerifyResult rb;
            EXPECT_EQ(VerifyDetached(*store_, bad, sigs2, rb).code(), Code::NoSignature);
            ASSERT_EQ(rb.signatures.size(), 2u);
            EXPECT_EQ(rb.signatures[0].status, SignatureStatus::Bad);
            EXPECT_FALSE(rb.signatures[0].why.empty());
        } else {
            std::string content;
            Input si = Input::View(signedData);
            Output co = Output::Memory(content);
            ASSERT_TRUE(Verify(*store_, si, co, r).ok());
            EXPECT_EQ(content, text);
        }
        EXPECT_TRUE(r.AllGood());
        EXPECT_EQ(Signers(r.signatures), (std::set<std::string>{alice_.Fingerprint(), bob_.Fingerprint()}));
        for (const Signature& s : r.signatures) EXPECT_EQ(s.mode, c.mode);
    }
}

TEST_F(Api, FailuresSayWhy)
{
    std::string sink = "kept";
    auto run = [&](auto op) {
        sink = "kept";
        return op();
    };
    const std::string missing = ::testing::TempDir() + "/no-such-file";
    SignOptions wrongPass;
    wrongPass.signers = {alice_};
    wrongPass.passphrase = Answer("wrong");
    SignOptions throwing;
    throwing.signers = {alice_};
    throwing.passphrase = [](const PassphraseRequest&, std::string&) -> bool { throw std::runtime_error("no"); };
    SignOptions declining;
    declining.signers = {alice_};
    EncryptOptions nobody;
    DecryptOptions badPass;
    badPass.passwords = {"nope"};

    const struct {
        const char* what;
        std::function<Error()> op;
        Code want;
    } cases[] = {
        {"wrong pass phrase",
         [&] {
             Input i = Input::Memory("x");
             Output o = Output::Memory(sink);
             return Sign(*store_, wrongPass, i, o);
         },
         Code::KeyLocked},
        {"callback throws",
         [&] {
             Input i = Input::Memory("x");
             Output o = Output::Memory(sink);
             return Sign(*store_, throwing, i, o);
         },
         Code::KeyLocked},
        {"no callback",
         [&] {
             Input i = Input::Memory("x");
             Output o = Output::Memory(sink);
             return Sign(*store_, declining, i, o);
         },
         Code::KeyLocked},
        {"no recipient",
         [&] {
             Input i = Input::Memory("x");
             Output o = Output::Memory(sink);
             return Encrypt(*store_, nobody, i, o);
         },
         Code::InvalidArgument},
        {"missing file",
         [&] {
             Input i = Input::File(missing);
             Output o = Output::Memory(sink);
             DecryptResult r;
             return Decrypt(*store_, {}, i, o, r);
         },
         Code::MissingInput},
        {"not a message",
         [&] {
             Input i = Input::Memory("hello");
             Output o = Output::Memory(sink);
             DecryptResult r;
             return Decrypt(*store_, {}, i, o, r);
         },
         Code::BadData},
        {"wrong password",
         [&] {
             EncryptOptions eo;
             eo.passwords = {"right"};
             std::string m;
             Input i = Input::Memory("secret");
             Output mo = Output::Memory(m);
             if (Error e = Encrypt(*store_, eo, i, mo)) return e;
             Input mi = Input::Memory(m);
             Output o = Output::Memory(sink);
             DecryptResult r;
             return Decrypt(*store_, badPass, mi, o, r);
         },
         Code::CannotDecrypt},
        {"not keys",
         [&] {
             KeyStore s;
             Input i = Input::Memory("hello");
             return s.Import(i);
         },
         Code::BadData},
        {"no user ID",
         [&] {
             KeyStore s;
             return s.Generate({});
         },
         Code::InvalidArgument},
    };
    for (const auto& c : cases) {
        Error e = run(c.op);
        EXPECT_EQ(e.code(), c.want) << c.what << ": " << e.message();
        EXPECT_TRUE(e);
        EXPECT_EQ(sink, "kept") << c.what;
    }
    Error e = Input::File(missing).Name().empty() ? Error() : Error(Code::MissingInput, missing);
    EXPECT_THROW(e.Check(), Exception);
    EXPECT_NO_THROW(Error().Check());
    // A failed signing leaves the key locked again.
    EXPECT_TRUE(store_->Find(alice_.Fingerprint())->Primary().locked);
}

// Key management on keys of their own, so that the shared keys stay as they are.
TEST_F(Api, ManagesKeys)
{
    KeyStore s;
    GenerateOptions g;
    g.userIds = {"Carol <carol@example.org>"};
    g.passphrase = "one";
    g.expiresAfter = 86400;
    Key carol;
    ASSERT_TRUE(s.Generate(g, &carol).ok());
    EXPECT_EQ(carol.Expires(), carol.Created() + 86400);

    ASSERT_TRUE(s.SetExpiry(carol, 2 * 86400, Answer("one")).ok());
    Key now = *s.Find(carol.Fingerprint());
    EXPECT_EQ(now.Expires(), carol.Created() + 2 * 86400);
    EXPECT_EQ(now.Subkeys()[0].expires, carol.Created() + 2 * 86400);
    EXPECT_EQ(s.SetExpiry(carol, 0, Answer("two")).code(), Code::KeyLocked);

    ASSERT_TRUE(s.ChangePassphrase(carol, Answer("one"), "two").ok());
    EXPECT_EQ(s.SetExpiry(carol, 0, Answer("one")).code(), Code::KeyLocked);
    ASSERT_TRUE(s.SetExpiry(carol, 0, Answer("two")).ok());
    EXPECT_EQ(s.Find(carol.Fingerprint())->Expires(), 0);

    // Exported and imported: the certificate alone, or the secret key with its protection.
    std::string cert, secret;
    Output co = Output::Memory(cert), so = Output::Memory(secret);
    ASSERT_TRUE(s.Export(carol, co).ok());
    ASSERT_TRUE(s.Export(carol, so, true).ok());
    EXPECT_EQ(cert.rfind("-----BEGIN PGP PUBLIC KEY BLOCK-----", 0), 0u);
    EXPECT_EQ(secret.rfind("-----BEGIN PGP PRIVATE KEY BLOCK-----", 0), 0u);
    for (const auto& [bytes, hasSecret] : {std::pair{cert, false}, std::pair{secret, true}}) {
        KeyStore t;
        std::vector<Key> got;
        Input i = Input::Memory(bytes);
        ASSERT_TRUE(t.Import(i, &got).ok());
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], carol);
        EXPECT_EQ(got[0].HasSecret(), hasSecret);
    }

    std::string revocation;
    Output ro = Output::Memory(revocation);
    ASSERT_TRUE(s.Revoke(carol, Answer("two"), &ro).ok());
    EXPECT_FALSE(revocation.empty());
    Key revoked = *s.Find(carol.Fingerprint());
    EXPECT_TRUE(revoked.IsRevoked());
    EXPECT_FALSE(revoked.CanEncrypt());
    EncryptOptions eo;
    eo.recipients = {revoked};
    std::string m;
    Input in = Input::Memory("x");
    Output mo = Output::Memory(m);
    EXPECT_EQ(Encrypt(s, eo, in, mo).code(), Code::KeyCannotEncrypt);
    EXPECT_TRUE(m.empty());
    // The revocation reaches a store that had the old certificate.
    KeyStore u;
    Input ci = Input::Memory(cert), ri = Input::Memory(revocation);
    ASSERT_TRUE(u.Import(ci).ok());
    ASSERT_TRUE(u.Import(ri).ok());
    EXPECT_TRUE(u.Find(carol.Fingerprint())->IsRevoked());

    ASSERT_TRUE(s.Remove(carol).ok());
    EXPECT_FALSE(s.Find(carol.Fingerprint()));
    EXPECT_TRUE(s.Keys().empty());
}

TEST_F(Api, RsaKeysAndFilesAndStreams)
{
    const std::filesystem::path dir = ::testing::TempDir() + "/vesk-api-files";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    KeyStore s;
    GenerateOptions g;
    g.userIds = {"Dave <dave@example.org>"};
    g.type = KeyType::Rsa3072;
    Key dave;
    ASSERT_TRUE(s.Generate(g, &dave).ok());
    EXPECT_EQ(dave.Primary().algorithm, "RSA");
    EXPECT_EQ(dave.Primary().bits, 3072u);
    EXPECT_FALSE(dave.Primary().locked);

    const std::string keyring = (dir / "dave.asc").string();
    Output ko = Output::File(keyring);
    ASSERT_TRUE(s.Export(dave, ko, true).ok());
    KeyStore t;
    std::vector<Key> loaded;
    ASSERT_TRUE(t.LoadFile(keyring, &loaded).ok());
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_TRUE(loaded[0].HasSecret());

    std::istringstream plain(std::string(100000, 'z'));
    const std::string encrypted = (dir / "msg.gpg").string();
    EncryptOptions eo;
    eo.recipients = {dave};
    eo.armor = false;
    Input pi = Input::Stream(plain);
    Output eo2 = Output::File(encrypted);
    ASSERT_TRUE(Encrypt(t, eo, pi, eo2).ok());
    std::ostringstream back;
    DecryptResult r;
    Input ei = Input::File(encrypted);
    Output bo = Output::Stream(back);
    ASSERT_TRUE(Decrypt(t, {}, ei, bo, r).ok());
    EXPECT_EQ(back.str(), std::string(100000, 'z'));
    EXPECT_FALSE(r.signedMessage());

    // A failed operation leaves an existing file as it was.
    const std::string target = (dir / "keep.txt").string();
    std::ofstream(target) << "old";
    Input bad = Input::Memory("not a message");
    Output fo = Output::File(target);
    EXPECT_EQ(Decrypt(t, {}, bad, fo, r).code(), Code::BadData);
    std::ifstream f(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "old");
    std::filesystem::remove_all(dir);
}

// One store shared by several threads, each encrypting, decrypting, signing
// and verifying, and looking keys up: every result is right.
TEST_F(Api, OneStoreSharedByThreads)
{
    constexpr int kThreads = 4, kRounds = 3;
    std::vector<std::thread> threads;
    std::vector<int> right(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &right] {
            for (int i = 0; i < kRounds; ++i) {
                const std::string text = "thread " + std::to_string(t) + " round " + std::to_string(i);
                Key to;
                if (!store_->Resolve(t % 2 ? "bob@example.org" : "alice@example.org", false, to).ok()) continue;
                EncryptOptions eo;
                eo.recipients = {to};
                eo.signers = {t % 2 ? alice_ : bob_};
                eo.passphrase = Both();
                std::string m, plain;
                Input in = Input::Memory(text);
                Output mo = Output::Memory(m);
                if (!Encrypt(*store_, eo, in, mo).ok()) continue;
                DecryptOptions d;
                d.passphrase = Both();
                DecryptResult r;
                Input mi = Input::Memory(m);
                Output po = Output::Memory(plain);
                if (!Decrypt(*store_, d, mi, po, r).ok()) continue;
                if (plain == text && r.signatures.size() == 1 && r.signatures[0].good() &&
                    r.signatures[0].key == (t % 2 ? alice_ : bob_) && store_->Keys().size() == 2)
                    ++right[t];
            }
        });
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(right[t], kRounds) << "thread " << t;
}

} // namespace
