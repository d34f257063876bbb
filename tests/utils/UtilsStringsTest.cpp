// Tables of cases for the padding, slicing, searching and field helpers.
// Texts with NUL bytes are written as ""sv literals so the NUL is kept.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "utils/Utils.h"

using namespace std::literals;

namespace {

// Feeds the padding, slicing, searching and field helpers from tables and compares the results
// byte by byte, with NUL and bytes above 127 among the inputs. Show makes such bytes printable,
// and RunTextInt drives the four helpers that take a text and a number. The two searches are also
// run on generated texts against the slow RAtByReversal and FindStrByTrial, which must stay
// independent of Utils for the comparison to mean anything. Search positions count from 1, and 0
// means not found.
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// Shows NUL and high bytes in failure messages.
std::string Show(std::string_view s) {
  std::string out = "\"";
  // The bytes are taken as unsigned because a negative char would give a negative index into hex.
  // Byte 0xe0 becomes \xe0: 14 picks 'e' and 0 picks '0'.
  for (unsigned char c : s) {
    if (c >= 32 && c < 127) {
      out.push_back(static_cast<char>(c));
    } else {
      static const char* hex = "0123456789abcdef";
      out += "\\x";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out + "\"";
}

struct TextIntCase {
  std::string_view text;
  std::int32_t n;
  std::string_view want;
};

void RunTextInt(std::string (*fn)(std::string_view, std::int32_t),
                std::initializer_list<TextIntCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(c.text) + " / " + std::to_string(c.n));
    EXPECT_EQ(Show(fn(c.text, c.n)), Show(c.want));
  }
}

TEST(Pad, CutsAndPadsOnTheRight) {
  RunTextInt(Utils::Pad, {
      {"abc", 5, "abc  "},
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"abc", 0, ""},
      {"", 4, "    "},
      {"abc", -1, ""},  // negative width: nothing
      {"abc", kMin, ""},
      {"a\0b"sv, 4, "a\0b "sv},
      {"a\0b"sv, 2, "a\0"sv},
      {"\xe0\xff", 3, "\xe0\xff "},
  });
}

// Texts of 0, 1, 3 and 11 bytes against widths 0 to 16 cover padding, exact fit and cutting: the
// longest is cut up to width 10 and padded from 12.
TEST(Pad, ResultAlwaysHasTheWidth) {
  for (std::string_view text : {""sv, "x"sv, "a\0c"sv, "hello world"sv})
    for (std::int32_t w = 0; w <= 16; ++w)
      EXPECT_EQ(Utils::Pad(text, w).size(), static_cast<std::size_t>(w)) << Show(text) << " " << w;
}

// Unlike Pad, a width shorter than the text leaves the text whole, and so does a negative one.
// "abc" at 5 needs 5 - 3 = 2 spaces in front.
TEST(LPad, PadsOnTheLeftNeverCuts) {
  RunTextInt(Utils::LPad, {
      {"abc", 5, "  abc"},
      {"abc", 3, "abc"},
      {"abc", 2, "abc"},
      {"abc", 0, "abc"},
      {"abc", -7, "abc"},  // negative width: the whole text
      {"abc", kMin, "abc"},
      {"", 3, "   "},
      {"", 0, ""},
      {"\0b"sv, 4, "  \0b"sv},
      {"\xa0", 2, " \xa0"},
  });
}

TEST(LeftString, TakesTheFirstCount) {
  RunTextInt(Utils::LeftString, {
      {"abcdef", 2, "ab"},
      {"abcdef", 6, "abcdef"},
      {"abcdef", 100, "abcdef"},
      {"abcdef", kMax, "abcdef"},
      {"abcdef", 0, ""},
      {"abcdef", -3, ""},
      {"abcdef", kMin, ""},
      {"", 3, ""},
      {"a\0c"sv, 2, "a\0"sv},
      {"a\0c"sv, 3, "a\0c"sv},
      {"\xff\x80z", 2, "\xff\x80"},
  });
}

TEST(RightString, TakesTheLastCount) {
  RunTextInt(Utils::RightString, {
      {"abcdef", 2, "ef"},
      {"abcdef", 6, "abcdef"},
      {"abcdef", 100, "abcdef"},
      {"abcdef", kMax, "abcdef"},
      {"abcdef", 0, ""},
      {"abcdef", -1, ""},
      {"abcdef", kMin, ""},
      {"", 2, ""},
      {"\0bc"sv, 3, "\0bc"sv},
      {"ab\0"sv, 1, "\0"sv},
      {"x\xff", 1, "\xff"},
  });
}

TEST(Replicate, FillStrAndSpaceAgree) {
  struct Case {
    char ch;
    std::int32_t count;
    std::string_view want;
  };
  const Case cases[] = {
      {'x', 3, "xxx"},   {'x', 1, "x"},    {'x', 0, ""},
      {'x', -1, ""},     {'x', kMin, ""},  {'\0', 3, "\0\0\0"sv},
      {'\xe0', 2, "\xe0\xe0"}, {' ', 3, "   "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(std::string(1, c.ch)) + " x " + std::to_string(c.count));
    EXPECT_EQ(Show(Utils::Replicate(c.ch, c.count)), Show(c.want));
    EXPECT_EQ(Show(Utils::FillStr(c.ch, c.count)), Show(c.want));
  }
  for (std::int32_t n : {kMin, -1, 0, 1, 3, 40})
    EXPECT_EQ(Utils::Space(n), Utils::Replicate(' ', n)) << n;
  EXPECT_EQ(Utils::Space(3), "   ");
}

TEST(PadChLeftStr, FillsOnTheLeftNeverCuts) {
  struct Case {
    std::string_view text;
    char ch;
    std::int32_t width;
    std::string_view want;
  };
  // The literal "\xff" "a\0" is in two pieces because an 'a' straight after \xff would be read as
  // another hex digit.
  const Case cases[] = {
      {"12", '0', 5, "00012"},
      {"12345", '0', 5, "12345"},
      {"123456", '0', 5, "123456"},
      {"ab", '0', 0, "ab"},
      {"ab", '0', -5, "ab"},
      {"ab", '0', kMin, "ab"},
      {"", '*', 3, "***"},
      {"ab", '\0', 4, "\0\0ab"sv},
      {"a\0"sv, '\xff', 3, "\xff" "a\0"sv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(c.text) + " " + std::to_string(c.width));
    EXPECT_EQ(Show(Utils::PadChLeftStr(c.text, c.ch, c.width)), Show(c.want));
  }
}

// The limit lies between 32 and 33, so tabs, line ends and NUL are blank as well as the space.
// Bytes from 128 up are not: compared as signed chars they would be negative and wrongly pass a
// test for 32 or less.
TEST(Empty, TrueOnlyWhenEveryByteIsBlank) {
  struct Case {
    std::string_view text;
    bool want;
  };
  const Case cases[] = {
      {"", true},
      {"   ", true},
      {" \t\r\n\0"sv, true},
      {"\x01\x1f\x20"sv, true},
      {"\0\0"sv, true},
      {"  a  ", false},
      {"\0\0x"sv, false},
      {"!", false},     // 33, the first non-blank
      {"\xa0", false},  // 160 is not blank
      {"\x80", false},
      {" \xff ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Utils::Empty(c.text), c.want) << Show(c.text);
}

// A start below 1 counts as 1, and an empty search text is not found anywhere. The whole match
// must lie at or after the start: "cb" sits at 3 in "abcb", so a search from 4 gives 0.
TEST(FindStr, FirstOccurrenceFromStart) {
  struct Case {
    std::string_view sub;
    std::string_view str;
    std::int32_t start;
    std::int32_t want;
  };
  const Case cases[] = {
      {"b", "abcb", 1, 2},   {"b", "abcb", 0, 2},   {"b", "abcb", -5, 2},
      {"b", "abcb", kMin, 2}, {"b", "abcb", 2, 2},  {"b", "abcb", 3, 4},
      {"b", "abcb", 4, 4},   {"b", "abcb", 5, 0},   {"b", "abcb", kMax, 0},
      {"", "abcb", 1, 0},    {"", "abcb", -1, 0},   {"", "", 1, 0},
      {"a", "", 1, 0},       {"abcbx", "abcb", 1, 0},
      {"ab", "abab", 2, 3},  // the occurrence at 1 starts before Start
      {"cb", "abcb", 4, 0},  // would start before Start
      {"b", "ABCB", 1, 0},   // case counts
      {"\0b"sv, "a\0b"sv, 1, 2},
      {"b"sv, "a\0b"sv, 1, 3},
      {"\xe0\xe1", "x\xe0\xe0\xe1", 1, 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Utils::FindStr(c.sub, c.str, c.start), c.want)
        << Show(c.sub) << " in " << Show(c.str) << " from " << c.start;
}

// The result is where the last match begins, not where it ends, and matches may overlap: "aa" in
// "aaaa" begins at 1, 2 and 3, so 3 is the answer.
TEST(RAt, LastOccurrence) {
  struct Case {
    std::string_view sub;
    std::string_view str;
    std::int32_t want;
  };
  const Case cases[] = {
      {"b", "abcb", 4},
      {"ab", "abab", 3},
      {"aa", "aaaa", 3},
      {"xy", "xyabc", 1},
      {"j", "abcdefghij", 10},
      {"abc", "abc", 1},
      {"ab", "abxa", 1},     // the trailing "a" is too short to match
      {"aab", "aabaaa", 1},  // many lead bytes that fail later
      {"", "abc", 0},
      {"a", "", 0},
      {"", "", 0},
      {"abcd", "abc", 0},
      {"z", "abc", 0},
      {"B", "abcb", 0},
      {"\0"sv, "a\0b\0c"sv, 4},
      {"\0\0"sv, "\0\0\0"sv, 2},
      {"\xff", "\xff\x7f\xff\x7f", 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Utils::RAt(c.sub, c.str), c.want) << Show(c.sub) << " in " << Show(c.str);
}

// The positions the searches promise, computed the slow, obvious way: RAt by
// reversing both texts and searching forwards, FindStr by trying every start.
std::int32_t RAtByReversal(std::string_view sub, std::string_view str) {
  // An empty sub would be found at p = 0 and give a position one past the end of str, so it is
  // answered first.
  if (sub.empty() || str.empty()) return 0;
  const std::string rs(str.rbegin(), str.rend());
  const std::string rsub(sub.rbegin(), sub.rend());
  const auto p = rs.find(rsub);
  if (p == std::string::npos) return 0;
  // For "ab" in "abab" the reversed "ba" is found at p = 0, giving 4 - 1 - 2 + 2 = 3. For "xy" in
  // "xyabc", p is 3 and 5 - 4 - 2 wraps around in the unsigned type, but adding 2 brings it back
  // to 1.
  return static_cast<std::int32_t>(str.size() - (p + 1) - sub.size() + 2);
}

std::int32_t FindStrByTrial(std::string_view sub, std::string_view str, std::int32_t start) {
  if (sub.empty()) return 0;
  // The loop runs while the last byte of the window, i + size - 1, is inside str, which also keeps
  // substr from getting a position past the end. For "cb" in "abcb" from 4 the window would end at
  // 5, so nothing is tried.
  for (std::int32_t i = std::max(start, 1); i + static_cast<std::int32_t>(sub.size()) - 1 <=
                                            static_cast<std::int32_t>(str.size());
       ++i)
    if (str.substr(static_cast<std::size_t>(i - 1), sub.size()) == sub) return i;
  return 0;
}

TEST(Search, AgreesWithSlowReferenceOnRandomTexts) {
  // A tiny alphabet with NUL and a high byte makes overlaps and near misses common.
  const char alphabet[] = {'a', 'b', '\0', '\xff'};
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> pick(0, 3);
  auto make = [&](int len) {
    std::string s;
    for (int i = 0; i < len; ++i) s.push_back(alphabet[pick(rng)]);
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    // Lengths run from 0 to 23 here and from 0 to 4 for sub. As 24 and 5 share no factor, 3000
    // rounds meet each of the 120 pairs of lengths 25 times, empty texts and a sub longer than str
    // included.
    const std::string str = make(round % 24);
    const std::string sub = make(round % 5);
    ASSERT_EQ(Utils::RAt(sub, str), RAtByReversal(sub, str)) << Show(sub) << " in " << Show(str);
    for (std::int32_t start = -1; start <= static_cast<std::int32_t>(str.size()) + 1; ++start)
      ASSERT_EQ(Utils::FindStr(sub, str, start), FindStrByTrial(sub, str, start))
          << Show(sub) << " in " << Show(str) << " from " << start;
  }
}

TEST(Search, LongTextsWithTheMatchAnywhere) {
  // Long enough that the backward search covers the text in several pieces;
  // the match is moved through every position, so one of them straddles
  // each boundary between pieces.
  const std::string needle = "ab\0cd"s;
  std::string base(5000, 'a');
  // Each 'b' follows an 'a', so every seventh position begins like the needle and fails at its
  // third byte. NUL, 'c' and 'd' do not occur in base, so the needle stands in text just once.
  for (std::size_t i = 3; i < base.size(); i += 7) base[i] = 'b';  // near misses
  for (std::size_t p = 0; p + needle.size() <= base.size(); ++p) {
    std::string text = base;
    text.replace(p, needle.size(), needle);
    ASSERT_EQ(Utils::RAt(needle, text), RAtByReversal(needle, text)) << "at " << p;
    ASSERT_EQ(Utils::FindStr(needle, text, 1), static_cast<std::int32_t>(p + 1));
    // A second, earlier copy must not win.
    if (p >= 2 * needle.size()) {
      text.replace(0, needle.size(), needle);
      ASSERT_EQ(Utils::RAt(needle, text), static_cast<std::int32_t>(p + 1)) << "at " << p;
    }
  }
}

TEST(ReplaceChStr, ReplacesEveryOccurrenceKeepingLength) {
  struct Case {
    std::string_view text;
    char from;
    char to;
    std::string_view want;
  };
  const Case cases[] = {
      {"a.b.c.", '.', '/', "a/b/c/"},
      {"a.b", '.', '.', "a.b"},
      {"abc", 'x', 'y', "abc"},
      {"", 'a', 'b', ""},
      {"a\0b\0"sv, '\0', '-', "a-b-"},
      {"ab", 'b', '\0', "a\0"sv},
      {"\xe0x\xe0", '\xe0', 'a', "axa"},
      {"Aa", 'a', 'b', "Ab"},
  };
  for (const auto& c : cases) {
    const std::string got = Utils::ReplaceChStr(c.text, c.from, c.to);
    EXPECT_EQ(Show(got), Show(c.want)) << Show(c.text);
    EXPECT_EQ(got.size(), c.text.size());
  }
}

TEST(Cerca_Apostrofo, ApostrophesBecomeBackquotes) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"", ""},
      {"l'uomo", "l`uomo"},
      {"''", "``"},
      {"no quotes \"here\"", "no quotes \"here\""},
      {"a\0'"sv, "a\0`"sv},
      {"\x92'", "\x92`"},  // only code 39 changes
  };
  for (const auto& c : cases) EXPECT_EQ(Show(Utils::Cerca_Apostrofo(c.text)), Show(c.want));
}

// A section runs from "[" to the first "]" after it and takes the spaces that follow; blanks at
// both ends of the result go too. So "[a[b]c]" loses "[a[b]" and keeps "c]", while "abc [def",
// whose section has no end, loses the rest of the text and the space before it.
TEST(Cerca_Descrizione, DropsBracketedSections) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"[12] Apple [x]pie", "Apple pie"},
      {"a [b] c", "a c"},
      {"a]b", "a]b"},
      {"abc [def", "abc"},
      {"[a[b]c]", "c]"},
      {" [a]  [b] [c] ", ""},
      {"", ""},
      {"[]", ""},
      {"a[x]   b", "ab"},      // all spaces after "]" go
      {"a [x]\tb", "a \tb"},   // a tab is not passed over
      {"a[x]\0b"sv, "a\0b"sv}, // nor is NUL
      {"  lead [x]", "lead"},
      {"\xe0[\xff]\xe1", "\xe0\xe1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Show(Utils::Cerca_Descrizione(c.text)), Show(c.want)) << Show(c.text);
}

// Fields count from 0, and text counts as a field only if a bar ends it, so "a|b" has one field. A
// number past the last field gives the last one, a negative number gives nothing, and a text
// without bars has no field to give.
TEST(Cerca_MIC, PicksABarEndedField) {
  struct Case {
    std::string_view text;
    std::int32_t field;
    std::string_view want;
  };
  const Case cases[] = {
      {"a|b|c|", 0, "a"},   {"a|b|c|", 1, "b"},   {"a|b|c|", 2, "c"},
      {"a|b|c|", 3, "c"},   {"a|b|c|", kMax, "c"}, {"a|b|c|", -1, ""},
      {"a|b|c|", kMin, ""}, {"a||c|", 1, ""},     {"a|b", 1, "a"},
      {"a|b", 0, "a"},      {"abc", 0, ""},       {"abc", 5, ""},
      {"", 0, ""},          {"|", 0, ""},         {"|x|", 0, ""},
      {"|x|", 1, "x"},      {"a\0b|c|"sv, 0, "a\0b"sv},
      {"\xe0|\xff|", 1, "\xff"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Show(Utils::Cerca_MIC(c.text, c.field)), Show(c.want))
        << Show(c.text) << " field " << c.field;
}

// Bytes 4-5, bytes 1-2 and the year from byte 7 are joined with "/", whatever separators the text
// has. The year takes four bytes if the trimmed text is 10 long and two otherwise: "25-12-2023xy"
// is 12 long and gives "12/25/20". Pieces beyond the end are empty, so "abcd" gives "d/ab/", but a
// text of blanks gives nothing at all.
TEST(Mgy, SwapsTheFirstTwoParts) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"25/12/2023", "12/25/2023"},
      {"25.12.23", "12/25/23"},
      {"25/12/2023  ", "12/25/2023"},
      {"12/25/2023", "25/12/2023"},
      {"25-12-2023xy", "12/25/20"},  // not 10 once trimmed: two-digit year
      {"   ", ""},
      {"\t\0"sv, ""},
      {"", ""},
      {"xy", "/xy/"},
      {"abcd", "d/ab/"},
      // Fixed positions of the untrimmed text: the blank shifts every piece.
      {" 25/12/2023", "/1/ 2//202"},
      {"25\0" "12\0" "2023"sv, "12/25/2023"},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(Utils::Mgy(c.text)), Show(c.want)) << Show(c.text);
}

}  // namespace
