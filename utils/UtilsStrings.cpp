// String padding, slicing, filling, searching, escaping and field extraction.
// Every function works on byte strings by their length (NUL is an ordinary
// byte) and clips widths, counts and positions so that nothing outside the
// text is read or written.

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "utils/Utils.h"

namespace Utils {

namespace {

constexpr char kBar = '|';

// Positions are 32-bit; a match starting past this index cannot be reported.
constexpr std::size_t kMaxIndex = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) - 1;

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view Trimmed(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Up to `count` bytes from 1-based position `pos`; a position below 1 starts
// at the beginning without shortening the count.
std::string_view Sub(std::string_view s, std::int32_t pos, std::int32_t count) {
  if (count <= 0) return {};
  const std::size_t start = pos < 1 ? 0 : static_cast<std::size_t>(pos) - 1;
  if (start >= s.size()) return {};
  return s.substr(start, static_cast<std::size_t>(count));
}

// glibc's memmem is several times faster than a first-byte scan with
// compares, so both searches are built on it.
const char* Search(const char* hay, std::size_t hayLen, std::string_view needle) {
  return static_cast<const char*>(::memmem(hay, hayLen, needle.data(), needle.size()));
}

}  // namespace

// --- Padding, slicing and filling -----------------------------------------

std::string Pad(std::string_view Str, std::int32_t Width) {
  // A negative field width leaves nothing: the text was cut to nothing first.
  if (Width <= 0) return {};
  const auto w = static_cast<std::size_t>(Width);
  std::string out(Str.substr(0, w));
  out.resize(w, ' ');
  return out;
}

std::string LPad(std::string_view Str, std::int32_t Width) {
  // Never shortens; a negative width is treated like 0 (the whole text).
  if (Width <= 0 || Str.size() >= static_cast<std::size_t>(Width)) return std::string(Str);
  std::string out(static_cast<std::size_t>(Width) - Str.size(), ' ');
  out.append(Str);
  return out;
}

std::string LeftString(std::string_view Str, std::int32_t Count) {
  return std::string(Sub(Str, 1, Count));
}

std::string RightString(std::string_view Str, std::int32_t Count) {
  if (Count <= 0) return {};
  const auto c = std::min(Str.size(), static_cast<std::size_t>(Count));
  return std::string(Str.substr(Str.size() - c));
}

std::string Replicate(char Ch, std::int32_t Count) {
  if (Count <= 0) return {};
  return std::string(static_cast<std::size_t>(Count), Ch);
}

std::string FillStr(char Ch, std::int32_t Count) { return Replicate(Ch, Count); }

std::string Space(std::int32_t Count) { return Replicate(' ', Count); }

std::string PadChLeftStr(std::string_view Str, char Ch, std::int32_t Width) {
  if (Width <= 0 || Str.size() >= static_cast<std::size_t>(Width)) return std::string(Str);
  std::string out = FillStr(Ch, Width - static_cast<std::int32_t>(Str.size()));
  out.append(Str);
  return out;
}

bool Empty(std::string_view Str) { return Trimmed(Str).empty(); }

// --- Searching, escaping and field extraction ------------------------------

std::int32_t FindStr(std::string_view SubStr, std::string_view Str, std::int32_t Start) {
  if (SubStr.empty()) return 0;
  const std::size_t from = Start < 1 ? 0 : static_cast<std::size_t>(Start) - 1;
  if (from >= Str.size()) return 0;
  const char* hit = Search(Str.data() + from, Str.size() - from, SubStr);
  if (hit == nullptr) return 0;
  const auto p = static_cast<std::size_t>(hit - Str.data());
  return p > kMaxIndex ? 0 : static_cast<std::int32_t>(p + 1);
}

std::int32_t RAt(std::string_view SubStr, std::string_view Str) {
  // The last occurrence, found in place (no reversed copies): blocks of
  // candidate starts are searched forwards from the end of the text back,
  // small at first so a match near the end is found at once, then growing
  // so a long scan runs at memmem's speed.
  const std::size_t m = SubStr.size();
  const std::size_t n = Str.size();
  if (m == 0 || n == 0 || m > n) return 0;
  const char* base = Str.data();
  if (m == 1) {
    const std::size_t len = std::min(n, kMaxIndex + 1);
    const void* hit = ::memrchr(base, static_cast<unsigned char>(SubStr[0]), len);
    return hit == nullptr ? 0 : static_cast<std::int32_t>(static_cast<const char*>(hit) - base + 1);
  }
  constexpr std::size_t kFirstBlock = 1024;
  constexpr std::size_t kMaxBlock = std::size_t{1} << 20;
  std::size_t hi = std::min(n - m + 1, kMaxIndex + 1);  // candidate starts lie in [lo, hi)
  std::size_t block = kFirstBlock;
  while (hi > 0) {
    const std::size_t lo = hi > block ? hi - block : 0;
    // Occurrences starting in [lo, hi) lie wholly inside [lo, hi + m - 1).
    const char* end = base + hi + m - 1;
    const char* last = nullptr;
    for (const char* from = base + lo;;) {
      const char* hit = Search(from, static_cast<std::size_t>(end - from), SubStr);
      if (hit == nullptr) break;
      last = hit;
      from = hit + 1;
    }
    if (last != nullptr) return static_cast<std::int32_t>(last - base + 1);
    hi = lo;
    block = std::min(block * 2, kMaxBlock);
  }
  return 0;
}

std::string ReplaceChStr(std::string_view Str, char OldCh, char NewCh) {
  std::string out(Str);
  if (OldCh != NewCh) std::replace(out.begin(), out.end(), OldCh, NewCh);
  return out;
}

std::string Cerca_Apostrofo(std::string_view Str) { return ReplaceChStr(Str, '\'', '`'); }

std::string Cerca_Descrizione(std::string_view Str) {
  std::string out;
  out.reserve(Str.size());
  bool inSection = false;
  for (std::size_t i = 0; i < Str.size(); ++i) {
    const char c = Str[i];
    if (c == '[') {
      inSection = true;
    } else if (inSection) {
      if (c == ']') {
        inSection = false;
        // Only spaces are swallowed after a closing bracket, not other blanks.
        while (i + 1 < Str.size() && Str[i + 1] == ' ') ++i;
      }
    } else {
      out.push_back(c);
    }
  }
  const std::string_view t = Trimmed(out);
  return std::string(t);
}

std::string Cerca_MIC(std::string_view Str, std::int32_t FieldNo) {
  if (FieldNo < 0) return {};
  // Walk the bar-ended fields; past the last bar-ended field the last one
  // stands, and text after the final bar belongs to no field.
  std::string_view field;
  bool found = false;
  std::size_t from = 0;
  for (std::int64_t k = 0; k <= FieldNo; ++k) {
    const std::size_t bar = Str.find(kBar, from);
    if (bar == std::string_view::npos) break;
    field = Str.substr(from, bar - from);
    found = true;
    from = bar + 1;
  }
  return found ? std::string(field) : std::string();
}

std::string Mgy(std::string_view Str) {
  const std::string_view t = Trimmed(Str);
  if (t.empty()) return {};
  const std::int32_t y = t.size() == 10 ? 4 : 2;
  std::string out;
  out.reserve(10);
  out.append(Sub(Str, 4, 2));
  out.push_back('/');
  out.append(Sub(Str, 1, 2));
  out.push_back('/');
  out.append(Sub(Str, 7, y));
  return out;
}

}  // namespace Utils
