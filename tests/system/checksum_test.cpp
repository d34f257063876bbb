// The keyed checksum. Expected values come from an independent reference
// implementation of the same cipher (multiplier 52845, addend 22719).
#include <gtest/gtest.h>

#include <string>

#include "utils/Utils.h"

namespace {

std::string Bytes(int repeat, int first, int count) {
  std::string s;
  for (int r = 0; r < repeat; ++r) {
    for (int b = first; b < first + count; ++b) s += static_cast<char>(b);
  }
  return s;
}

}  // namespace

TEST(StrEncrypt, MatchesKnownChecksums) {
  struct Case {
    std::string text;
    std::uint16_t key;
    const char* sum;
  };
  const Case cases[] = {
      {"", 0, "0"},
      {"", 65535, "0"},
      {"Hello", 1234, "728"},
      {"password", 0xBEEF, "912"},
      {"The quick brown fox jumps over the lazy dog", 42, "5793"},
      {std::string("a\0b", 3), 7, "191"},            // NUL is a byte like any other
      {Bytes(2, 0, 256), 65535, "64670"},            // every byte value, five digits
      {Bytes(4, 0, 256), 0x1234, "61631"},           // the sum wraps at 65536
      {std::string(1000, 'x'), 0, "64786"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utils::StrEncrypt(c.text, c.key), c.sum)
        << "length " << c.text.size() << ", key " << c.key;
  }
}

TEST(StrEncrypt, OneByteIsThatByteXorTheKeysHighByte) {
  struct Case {
    char byte;
    std::uint16_t key;
    const char* sum;
  };
  const Case cases[] = {
      {'A', 0x0000, "65"},   {'A', 0x4100, "0"},    {'A', 0x41FF, "0"},
      {'\xFF', 0xFFFF, "0"}, {'\0', 0x1234, "18"},  {'\0', 0xFF00, "255"},
      {'\x80', 0x7F00, "255"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utils::StrEncrypt(std::string(1, c.byte), c.key), c.sum)
        << "byte " << int(static_cast<unsigned char>(c.byte)) << ", key " << c.key;
  }
}
