// Interoperation with Sequoia's sq: its armoured key files serve as keyrings,
// it reads what the engine writes, and the engine reads what it writes.
#include "TestKeys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

using namespace enginetest;

namespace {

bool HaveSq() { return std::system("sq --version >/dev/null 2>&1") == 0; }

int Shell(const std::string& cmd) { return std::system((cmd + " 2>/dev/null").c_str()); }

TEST(Sequoia, KeyFilesAndMessagesWorkBothWays)
{
    if (!HaveSq()) GTEST_SKIP() << "sq is not installed";
    TempDir dir;
    std::string key = dir.File("key.asc"), cert = dir.File("cert.asc");
    ASSERT_EQ(Shell("sq key generate --userid 'Sq User <sq@example.org>' --export '" + key + "'"), 0);
    ASSERT_EQ(Shell("sq key extract-cert --output '" + cert + "' '" + key + "'"), 0);
    Engine engine;

    Engine::Args enc;
    enc.mode = kEncrypt | kSign | kArmor | kMemory | kAlways;
    enc.input = "to sq, signed";
    enc.publicKey = "sq@example.org";
    enc.privateKey = "Sq User";
    enc.pubRing = cert;
    enc.secRing = key;
    Engine::Result r = engine.Call(enc);
    ASSERT_EQ(r.code, 0);
    WriteFile(dir.File("ours.asc"), r.out);
    ASSERT_EQ(Shell("sq decrypt --recipient-key '" + key + "' --signer-cert '" + cert + "' --output '" +
                  dir.File("ours.txt") + "' '" + dir.File("ours.asc") + "'"),
              0);
    EXPECT_EQ(ReadFile(dir.File("ours.txt")), "to sq, signed");

    WriteFile(dir.File("theirs.txt"), "from sq, signed\n");
    ASSERT_EQ(Shell("sq encrypt --recipient-cert '" + cert + "' --signer-key '" + key + "' --output '" +
                  dir.File("theirs.asc") + "' '" + dir.File("theirs.txt") + "'"),
              0);
    Engine::Args dec;
    dec.mode = kDecrypt | kMemory | kAlways;
    dec.input = ReadFile(dir.File("theirs.asc"));
    dec.pubRing = cert;
    dec.secRing = key;
    Engine::Result out = engine.Call(dec);
    EXPECT_EQ(out.code, 1);
    EXPECT_EQ(out.out, "from sq, signed\n");
}

// sq pads what it compresses: bytes follow the compressed stream inside the
// packet, and at some sizes they run far past what librnp reads ahead of the
// integrity check. Sizes around those that failed, and a large one.
TEST(Sequoia, DefaultOutputOfEverySizeDecrypts)
{
    if (!HaveSq()) GTEST_SKIP() << "sq is not installed";
    TempDir dir;
    std::string key = dir.File("key.asc"), cert = dir.File("cert.asc");
    ASSERT_EQ(Shell("sq key generate --userid 'Sq Big <big@example.org>' --export '" + key + "'"), 0);
    ASSERT_EQ(Shell("sq key extract-cert --output '" + cert + "' '" + key + "'"), 0);
    Engine engine;
    std::mt19937 random(13);
    for (size_t size : {1500000u, 2000000u, 2097152u, 3000000u, 3500000u, 10485760u}) {
        SCOPED_TRACE(size);
        std::string data(size, '\0');
        for (char& c : data) c = char(random());
        std::string plain = dir.File(std::to_string(size)), sealed = plain + ".pgp";
        WriteFile(plain, data);
        ASSERT_EQ(Shell("sq encrypt --recipient-cert '" + cert + "' --binary --output '" + sealed + "' '" + plain +
                        "'"),
                  0);
        Engine::Args dec;
        dec.mode = kDecrypt | kMemory | kAlways;
        dec.input = ReadFile(sealed);
        dec.secRing = key;
        Engine::Result out = engine.Call(dec);
        EXPECT_EQ(out.code, 0);
        EXPECT_TRUE(out.out == data) << "plaintext of " << out.out.size() << " bytes differs";
    }
}

} // namespace
