// Compressed packets with bytes after their stream, built packet by packet
// (Sealed.h): sizes on and around librnp's 16384-byte reads, each length
// encoding, nested packets. Each decrypts, and a byte changed late in the
// padding is still refused.
#include "Sealed.h"
#include "TestKeys.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace enginetest;

namespace {

const std::string kPass = "padding pass";

std::string RandomText(size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(random());
    return s;
}

struct Row {
    std::string what;
    std::string text;    // what the message decrypts to
    std::string packets; // the plaintext packets sealed around it
};

std::vector<Row> Rows()
{
    std::vector<Row> rows;
    // Random text: its stream is about its size, and the padding makes up the rest.
    const std::string text = RandomText(9000, 1);
    const std::string literal = Literal(text);
    const size_t stream = CompressedStreamSize(literal);
    for (size_t total : {16384u, 32768u, 49152u, 65536u})
        for (int delta : {-1, 0, 1}) {
            const size_t exact = total + delta;
            rows.push_back({"fixed length, stream and padding " + std::to_string(exact) + " bytes", text,
                            Compressed(literal, exact - stream)});
        }
    rows.push_back({"partial lengths, 32768 bytes", text, Compressed(literal, 32768 - stream, Length::Partial)});
    rows.push_back({"indeterminate length, 32768 bytes", text,
                    Compressed(literal, 32768 - stream, Length::Indeterminate)});
    // The inner packet's padding lies inside the outer stream, the outer's after it.
    rows.push_back({"nested, 64 KiB of padding in each, fixed in partial", text,
                    Compressed(Compressed(literal, 65536), 65536, Length::Partial)});
    rows.push_back({"nested, 64 KiB of padding in each, indeterminate in fixed", text,
                    Compressed(Compressed(literal, 65536, Length::Indeterminate), 65536)});
    return rows;
}

Engine::Args Decrypting(const std::string& message)
{
    Engine::Args a;
    a.mode = kDecrypt | kMemory | kAlways;
    a.input = message;
    a.pass = kPass;
    return a;
}

TEST(PaddedCompressedPackets, DecryptWhateverTheirLengthAndStayIntegrityChecked)
{
    Engine engine;
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.what);
        Sealed sealed = SealWithPassword(row.packets, kPass);
        Engine::Result r = engine.Call(Decrypting(sealed.message));
        EXPECT_EQ(r.code, 0);
        EXPECT_TRUE(r.out == row.text) << r.out.size() << " bytes out";

        // Every row ends with padding; change a byte near its end.
        std::string changed = sealed.message;
        changed[sealed.plainStart + row.packets.size() - 10] ^= 0x20;
        Engine::Result bad = engine.Call(Decrypting(changed));
        EXPECT_EQ(bad.code, -9);
        EXPECT_EQ(bad.out, "");
    }
}

} // namespace
