// FindStr and RAt on a 16 MiB text, each beside the standard library's own
// search over the same text and needle, so their figures can be compared.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "utils/Utils.h"

namespace {

// 16,777,216 bytes, which still fits the int that the expected positions are cast to.
constexpr std::size_t kTextSize = 16u << 20;

// Word-like lower-case text: the needle's first letter turns up every few
// dozen bytes, so the searches do real candidate checks, not one memchr.
const std::string& Text() {
  // Built once and shared. The fixed seed gives every run with the same standard library the same
  // text, so figures from different runs stay comparable.
  static const std::string text = [] {
    std::mt19937 rng(2024);
    // Both bounds are included: 27 equally likely values, 0 to 25 for the letters and 26 for a
    // space, so a given letter turns up about once in 27 bytes.
    std::uniform_int_distribution<int> letter(0, 26);
    std::string t(kTextSize, ' ');
    for (auto& c : t) {
      const int l = letter(rng);
      c = l == 26 ? ' ' : static_cast<char>('a' + l);
    }
    return t;
  }();
  return text;
}

// Needles are run-time values, so no search is specialised for a constant.
std::string_view Runtime(const char* text) {
  // Never freed, because the returned view, and the needle constants made from it, point into this
  // string.
  auto* s = new std::string(text);  // lives to the end of the run
  benchmark::DoNotOptimize(s->data());
  return *s;
}

// 16 letters that the random text does not hold (checked below).
const std::string_view kNeedle = Runtime("equatorialzebras");

// Overwrites in place, so the text keeps its length. That holds only while pos leaves room for the
// whole needle, at most kTextSize - 16.
std::string WithNeedleAt(std::size_t pos) {
  std::string t = Text();
  t.replace(pos, kNeedle.size(), kNeedle);
  return t;
}

// The needle fills the last 16 bytes, from offset 16,777,200, so a forward search has to pass over
// all the text before it.
const std::string& NeedleAtEnd() {
  static const std::string t = WithNeedleAt(kTextSize - kNeedle.size());
  return t;
}
// The mirror case for the backward searches, which reach offset 0 last.
const std::string& NeedleAtStart() {
  static const std::string t = WithNeedleAt(0);
  return t;
}
// The worst case for both searches: every byte starts a near match.
const std::string& Repetitive() {
  static const std::string t(kTextSize, 'a');
  return t;
}
// The text has no 'b', so this never matches, yet a comparison from the left agrees on seven
// letters at every position before it fails on the eighth.
const std::string_view kNearMiss = Runtime("aaaaaaab");

// Called after the timed loop with the result of one more search, so checking costs nothing in the
// figure and a wrong answer shows as an error.
void Check(benchmark::State& state, bool ok) {
  if (!ok) state.SkipWithError("search result is not the expected one");
}

// Takes n as the bytes covered per iteration. Passing the whole text is right because each case
// here makes the search cross all of it, or nearly so.
void Bytes(benchmark::State& state, std::size_t n) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

// --- forward ---------------------------------------------------------------

void BM_FindStr_NeedleAtEnd(benchmark::State& state) {
  const std::string& t = NeedleAtEnd();
  for (auto _ : state) benchmark::DoNotOptimize(Utils::FindStr(kNeedle, t, 1));
  // FindStr counts positions from 1, so offset 16,777,200 is expected as 16,777,201.
  Check(state, Utils::FindStr(kNeedle, t, 1) == static_cast<int>(kTextSize - kNeedle.size() + 1));
  Bytes(state, t.size());
}
void BM_StdFind_NeedleAtEnd(benchmark::State& state) {
  // A view on the shared string, so nothing is copied and the same bytes are searched as in the
  // FindStr case.
  const std::string_view t = NeedleAtEnd();
  for (auto _ : state) benchmark::DoNotOptimize(t.find(kNeedle));
  Bytes(state, t.size());
}
void BM_Memmem_NeedleAtEnd(benchmark::State& state) {
  const std::string& t = NeedleAtEnd();
  for (auto _ : state)
    benchmark::DoNotOptimize(::memmem(t.data(), t.size(), kNeedle.data(), kNeedle.size()));
  Bytes(state, t.size());
}

void BM_FindStr_Absent(benchmark::State& state) {
  const std::string& t = Text();
  for (auto _ : state) benchmark::DoNotOptimize(Utils::FindStr(kNeedle, t, 1));
  // 0 means not found. This also proves that the random text does not contain the needle by
  // chance.
  Check(state, Utils::FindStr(kNeedle, t, 1) == 0);
  Bytes(state, t.size());
}
void BM_StdFind_Absent(benchmark::State& state) {
  const std::string_view t = Text();
  for (auto _ : state) benchmark::DoNotOptimize(t.find(kNeedle));
  Bytes(state, t.size());
}
void BM_Memmem_Absent(benchmark::State& state) {
  const std::string& t = Text();
  for (auto _ : state)
    benchmark::DoNotOptimize(::memmem(t.data(), t.size(), kNeedle.data(), kNeedle.size()));
  Bytes(state, t.size());
}

void BM_FindStr_Repetitive(benchmark::State& state) {
  const std::string& t = Repetitive();
  for (auto _ : state) benchmark::DoNotOptimize(Utils::FindStr(kNearMiss, t, 1));
  // A near match must not be taken for a match, so 0 is expected here too.
  Check(state, Utils::FindStr(kNearMiss, t, 1) == 0);
  Bytes(state, t.size());
}
void BM_StdFind_Repetitive(benchmark::State& state) {
  const std::string_view t = Repetitive();
  for (auto _ : state) benchmark::DoNotOptimize(t.find(kNearMiss));
  Bytes(state, t.size());
}
void BM_Memmem_Repetitive(benchmark::State& state) {
  const std::string& t = Repetitive();
  for (auto _ : state)
    benchmark::DoNotOptimize(::memmem(t.data(), t.size(), kNearMiss.data(), kNearMiss.size()));
  Bytes(state, t.size());
}

// --- backward --------------------------------------------------------------

void BM_RAt_NeedleAtStart(benchmark::State& state) {
  const std::string& t = NeedleAtStart();
  for (auto _ : state) benchmark::DoNotOptimize(Utils::RAt(kNeedle, t));
  // The match starts at the first character, which is 1 in RAt's counting from 1; rfind would call
  // the same place 0.
  Check(state, Utils::RAt(kNeedle, t) == 1);
  Bytes(state, t.size());
}
void BM_StdRfind_NeedleAtStart(benchmark::State& state) {
  const std::string_view t = NeedleAtStart();
  for (auto _ : state) benchmark::DoNotOptimize(t.rfind(kNeedle));
  Bytes(state, t.size());
}

void BM_RAt_Absent(benchmark::State& state) {
  const std::string& t = Text();
  for (auto _ : state) benchmark::DoNotOptimize(Utils::RAt(kNeedle, t));
  Check(state, Utils::RAt(kNeedle, t) == 0);
  Bytes(state, t.size());
}
void BM_StdRfind_Absent(benchmark::State& state) {
  const std::string_view t = Text();
  for (auto _ : state) benchmark::DoNotOptimize(t.rfind(kNeedle));
  Bytes(state, t.size());
}

void BM_RAt_Repetitive(benchmark::State& state) {
  const std::string& t = Repetitive();
  for (auto _ : state) benchmark::DoNotOptimize(Utils::RAt(kNearMiss, t));
  // How hard this case is depends on the direction of comparison: from the needle's last letter,
  // 'b', each candidate fails at once, from its first only after seven matches.
  Check(state, Utils::RAt(kNearMiss, t) == 0);
  Bytes(state, t.size());
}
void BM_StdRfind_Repetitive(benchmark::State& state) {
  const std::string_view t = Repetitive();
  for (auto _ : state) benchmark::DoNotOptimize(t.rfind(kNearMiss));
  Bytes(state, t.size());
}

}  // namespace

// Registration order is the order of the report, so each function of ours stands directly above
// the library searches it is compared with.
BENCHMARK(BM_FindStr_NeedleAtEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdFind_NeedleAtEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memmem_NeedleAtEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindStr_Absent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdFind_Absent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memmem_Absent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindStr_Repetitive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdFind_Repetitive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memmem_Repetitive)->Unit(benchmark::kMillisecond);
// The backward groups have two entries, not three, as memmem only searches forward.
BENCHMARK(BM_RAt_NeedleAtStart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdRfind_NeedleAtStart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RAt_Absent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdRfind_Absent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RAt_Repetitive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdRfind_Repetitive)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
