// Interoperation with Sequoia's sq: its armoured key files serve as keyrings,
// it reads what the engine writes, and the engine reads what it writes.
#include "TestKeys.h"

#include <gtest/gtest.h>

#include <cstdlib>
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

} // namespace
