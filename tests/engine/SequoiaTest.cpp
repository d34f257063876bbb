// Interoperation with Sequoia's sq: its armoured key files serve as keyrings,
// it reads what the engine writes, and the engine reads what it writes.
#include "TestKeys.h"

#include "openpgp/Rnp.h"

#include <gtest/gtest.h>

#include <cstdio>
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

// The binary form of an armoured message.
std::string Dearmoured(const std::string& armoured)
{
    rnp_input_t in = nullptr;
    rnp_output_t out = nullptr;
    rnp_input_from_memory(&in, reinterpret_cast<const uint8_t*>(armoured.data()), armoured.size(), false);
    rnp_output_to_memory(&out, 0);
    EXPECT_EQ(rnp_dearmor(in, out), RNP_SUCCESS);
    uint8_t* buf = nullptr;
    size_t len = 0;
    rnp_output_memory_get_buf(out, &buf, &len, false);
    std::string r(reinterpret_cast<char*>(buf), len);
    rnp_output_destroy(out);
    rnp_input_destroy(in);
    return r;
}

// sq pads what it compresses: bytes follow the compressed stream inside the
// packet, up to its end, and the integrity check comes after them. sq's
// default (armoured) output, signed and not; the same message with a byte
// changed near its end, in the padding, is refused.
TEST(Sequoia, PaddedDefaultOutputDecryptsAndStaysIntegrityChecked)
{
    if (!HaveSq()) GTEST_SKIP() << "sq is not installed";
    TempDir dir;
    std::string key = dir.File("key.asc"), cert = dir.File("cert.asc");
    ASSERT_EQ(Shell("sq key generate --userid 'Sq Big <big@example.org>' --export '" + key + "'"), 0);
    ASSERT_EQ(Shell("sq key extract-cert --output '" + cert + "' '" + key + "'"), 0);
    Engine engine;
    std::mt19937 random(13);
    constexpr size_t kMiB = 1024 * 1024;
    for (size_t size : {2 * kMiB, 10 * kMiB, 50 * kMiB})
        for (bool signed_ : {false, true}) {
            SCOPED_TRACE(std::to_string(size / kMiB) + " MiB" + (signed_ ? ", signed" : ""));
            std::string data(size, '\0');
            for (char& c : data) c = char(random());
            std::string plain = dir.File("plain"), sealed = dir.File("sealed.asc");
            WriteFile(plain, data);
            std::remove(sealed.c_str());
            ASSERT_EQ(Shell("sq encrypt --recipient-cert '" + cert + "'" +
                            (signed_ ? " --signer-key '" + key + "'" : std::string()) + " --output '" + sealed +
                            "' '" + plain + "'"),
                      0);
            Engine::Args dec;
            dec.mode = kDecrypt | kMemory | kAlways;
            dec.input = ReadFile(sealed);
            dec.pubRing = cert;
            dec.secRing = key;
            Engine::Result out = engine.Call(dec);
            EXPECT_EQ(out.code, signed_ ? 1 : 0);
            EXPECT_TRUE(out.out == data) << "plaintext of " << out.out.size() << " bytes differs";

            // The last 22 bytes are the integrity check; the padding ends before it.
            dec.input = Dearmoured(dec.input);
            dec.input[dec.input.size() - 22 - 100] ^= 0x01;
            Engine::Result bad = engine.Call(dec);
            EXPECT_EQ(bad.code, -9);
            EXPECT_EQ(bad.out, "");
        }
}

} // namespace
