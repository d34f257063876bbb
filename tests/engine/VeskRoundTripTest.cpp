// TVesk over the real engine: every option combination in both modes, and
// result codes as the component reports them.
#include "TestKeys.h"
#include "component/Vesk_Unit.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Vesk_Unit;

using namespace enginetest;

namespace {

struct Rings {
    TempDir dir;
    KeyFactory keys;
    MadeKey alice, bob;
    std::string pub, sec;
    Rings()
    {
        alice = keys.Make({"Alice Example <alice@example.org>", "alice pass"});
        bob = keys.Make({"Bob Builder <bob@example.net>", "bob pass"});
        pub = dir.File("pubring.gpg");
        sec = dir.File("secring.gpg");
        keys.SavePublic(pub);
        keys.SaveSecret(sec);
    }
};

Rings* rings = nullptr;

class VeskEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!rings) rings = new Rings();
    }
    static void TearDownTestSuite()
    {
        delete rings;
        rings = nullptr;
    }
    void SetUp() override
    {
        vesk = std::make_unique<TVesk>(nullptr);
        ASSERT_NE(hDLL, nullptr) << "the engine did not load";
        vesk->SetPubFileName(rings->pub);
        vesk->SetPrivFileName(rings->sec);
    }
    // Encrypts from bob to alice, then decrypts as alice.
    void Sender()
    {
        vesk->SetPubblicKey("alice@example.org");
        vesk->SetPrivateKey("bob@example.net");
        vesk->SetPassPhrase("bob pass");
    }
    void Receiver()
    {
        vesk->SetPrivateKey("");
        vesk->SetPassPhrase("alice pass");
    }
    std::unique_ptr<TVesk> vesk;
};

TEST_F(VeskEngineTest, RoundTripsInMemoryForEveryFlagCombination)
{
    // Decrypt delivers text in this mode: it ends at a NUL, so the text has none.
    const std::string text = "Line one\nLine two\r\n\x01\x7f\xc3\xa9 end";
    for (uint8_t bits = 0; bits < 8; ++bits) {
        TVeskFlags flags = TVeskFlags::FromBits(bits);
        SCOPED_TRACE(int(bits));
        Sender();
        vesk->SetVeskFlags(flags);
        vesk->SetIOType(ioString);
        vesk->SetInput(text);
        vesk->Crypt();
        ASSERT_EQ(vesk->ErrorCode(), 0) << vesk->ErrorDesc();
        EXPECT_EQ(vesk->ErrorDesc(), "Ok");
        std::string msg = vesk->Output();
        if (flags.Contains(ASCII)) {
            EXPECT_EQ(msg.rfind("-----BEGIN PGP MESSAGE-----\r\n", 0), 0u);
        }

        Receiver();
        vesk->SetInput(msg);
        vesk->SetOutput("");
        vesk->Decrypt();
        bool sign = flags.Contains(SIGN);
        EXPECT_EQ(vesk->ErrorCode(), sign ? 1 : 0);
        EXPECT_EQ(vesk->ErrorDesc(), sign ? "Good Signature" : "Ok");
        EXPECT_EQ(vesk->Output(), text);
    }
}

TEST_F(VeskEngineTest, RoundTripsThroughFilesForEveryFlagCombination)
{
    std::string data = std::string("bin\0ary\0\n", 9);
    for (int i = 0; i < 5000; ++i) data += char(i * 7);
    std::string plain = rings->dir.File("plain.bin"), msg = rings->dir.File("msg.pgp"),
                back = rings->dir.File("back.bin");
    WriteFile(plain, data);
    for (uint8_t bits = 0; bits < 8; ++bits) {
        TVeskFlags flags = TVeskFlags::FromBits(bits);
        SCOPED_TRACE(int(bits));
        Sender();
        vesk->SetVeskFlags(flags);
        vesk->SetIOType(ioFile);
        vesk->SetInput(plain);
        vesk->SetOutput(msg);
        vesk->Crypt();
        ASSERT_EQ(vesk->ErrorCode(), 0) << vesk->ErrorDesc();

        Receiver();
        vesk->SetInput(msg);
        vesk->SetOutput(back);
        vesk->Decrypt();
        EXPECT_EQ(vesk->ErrorCode(), flags.Contains(SIGN) ? 1 : 0);
        EXPECT_EQ(ReadFile(back), data);
    }
}

TEST_F(VeskEngineTest, LargeOutputIsRetriedWithTheSizeTheEngineAsksFor)
{
    // Compressed, this text is far smaller than the buffer its decryption needs.
    const std::string text(300000, 'a');
    Sender();
    vesk->SetVeskFlags({SIGN, ASCII, COMPRESS});
    vesk->SetInput(text);
    vesk->Crypt();
    ASSERT_EQ(vesk->ErrorCode(), 0) << vesk->ErrorDesc();
    ASSERT_LT(size_t(VeskBufferSize(int64_t(vesk->Output().size()))), text.size());
    Receiver();
    vesk->SetInput(vesk->Output());
    vesk->Decrypt();
    EXPECT_EQ(vesk->ErrorCode(), 1) << vesk->ErrorDesc();
    EXPECT_EQ(vesk->Output(), text);
}

TEST_F(VeskEngineTest, FailuresKeepTheOutputUntouched)
{
    Sender();
    vesk->SetVeskFlags({SIGN, ASCII});
    vesk->SetInput("secret");
    vesk->Crypt();
    ASSERT_EQ(vesk->ErrorCode(), 0);
    std::string msg = vesk->Output();
    Receiver();

    struct Case {
        const char* name;
        std::string input, pass;
        int32_t code;
        const char* desc;
    } cases[] = {
        {"wrong pass phrase", msg, "bob pass", -10, "Wrong Password Phrase"},
        {"not OpenPGP", "hello there", "alice pass", -8, "Not PGP format"},
        {"cut short", msg.substr(0, msg.size() / 2), "alice pass", -9, "PGP corrupt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vesk->SetInput(c.input);
        vesk->SetPassPhrase(c.pass);
        vesk->SetOutput("before");
        vesk->Decrypt();
        EXPECT_EQ(vesk->ErrorCode(), c.code);
        EXPECT_EQ(vesk->ErrorDesc(), c.desc);
        EXPECT_EQ(vesk->Output(), "before");
    }

    Sender();
    vesk->SetPubblicKey("nobody@example.org");
    vesk->SetInput("x");
    vesk->Crypt();
    EXPECT_EQ(vesk->ErrorCode(), -5);
    EXPECT_EQ(vesk->ErrorDesc(), "Public Key not found");
    EXPECT_EQ(vesk->Output(), "before");
}

} // namespace
