// How fast and how lean TVesk::Crypt delivers a 64 MiB armoured output.
//
// Delivery time is the time of a successful Crypt minus the time of the same
// call answered with code 2 (same checks, buffer and engine copy, nothing
// delivered). It is compared with a plain memchr loop that splits the same
// bytes at LF and appends or writes each line with CR LF.
//
// Peak memory: the high-water mark of resident memory during one Crypt,
// above what was resident before it (the input and the test engine's copy of
// its scripted output are resident before), divided by the output size.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "component/Vesk_Unit.h"
#include "platform/vcl/Dialogs.h"
#include "TestEngineClient.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kOutputSize = 64u << 20;

// Armour-like text: 64 characters and LF per line, 64 MiB in all.
const std::string& Armour() {
  static const std::string text = [] {
    std::string s;
    s.reserve(kOutputSize);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t k = 0;
    while (s.size() < kOutputSize) {
      if (s.size() % 65 == 64) s += '\n';
      else s += alphabet[(k++ * 7) % 64];
    }
    s.back() = '\n';
    return s;
  }();
  return text;
}

// An input length whose buffer (by the sizing rule) holds the whole output.
std::size_t InputSizeForOutput() {
  std::size_t n = 0;
  while (std::size_t(VeskBufferSize(std::int64_t(n))) < kOutputSize) n += 100 * 1024;
  return n;
}

TestEngineClient& Engine() {
  static TestEngineClient engine;
  return engine;
}

fs::path Folder() {
  static fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("vesk-delivery-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

std::unique_ptr<TVesk> MakeVesk(TInOutType io) {
  auto v = std::make_unique<TVesk>(nullptr);
  v->SetVeskFlags({ASCII});
  v->SetIOType(io);
  const std::size_t n = InputSizeForOutput();
  if (io == ioString) {
    v->SetInput(std::string(n, 'p'));
  } else {
    const fs::path in = Folder() / "input.bin";
    { std::ofstream(in, std::ios::binary); }
    fs::resize_file(in, n);  // only its size matters to the component
    v->SetInput(in.string());
    v->SetOutput((Folder() / "output.asc").string());
  }
  return v;
}

void CryptOnce(TVesk& v, std::int32_t code, benchmark::State& state) {
  state.PauseTiming();
  v.SetOutput(v.IOType() == ioString ? std::string() : v.Output());
  Engine().Push(code, Armour());
  state.ResumeTiming();
  v.Crypt();
}

void BM_Crypt(benchmark::State& state, TInOutType io, std::int32_t code) {
  Engine().SetChecking(false);
  auto v = MakeVesk(io);
  for (auto _ : state) {
    CryptOnce(*v, code, state);
    if (v->ErrorCode() != code) state.SkipWithError("unexpected result code");
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kOutputSize));
}

// reserve: size the string once up front, as a careful plain loop would.
void BM_PlainLoopString(benchmark::State& state, bool reserve) {
  const std::string& text = Armour();
  for (auto _ : state) {
    std::string out;
    if (reserve) out.reserve(text.size() + text.size() / 64 + 2);
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
      const char* lf = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
      const char* stop = lf ? lf : end;
      out.append(p, std::size_t(stop - p));
      out.append("\r\n", 2);
      p = lf ? lf + 1 : end;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kOutputSize));
}

// bigBuffer: a 256 KiB stdio buffer instead of the default one.
void BM_PlainLoopFile(benchmark::State& state, bool bigBuffer) {
  const std::string& text = Armour();
  const std::string name = (Folder() / "plain.asc").string();
  static char buffer[256 * 1024];
  for (auto _ : state) {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (bigBuffer) std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
      const char* lf = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
      const char* stop = lf ? lf : end;
      std::fwrite(p, 1, std::size_t(stop - p), f);
      std::fwrite("\r\n", 1, 2, f);
      p = lf ? lf + 1 : end;
    }
    std::fclose(f);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kOutputSize));
}

BENCHMARK_CAPTURE(BM_PlainLoopString, Append, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PlainLoopString, Reserved, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PlainLoopFile, Stdio, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PlainLoopFile, StdioBigBuffer, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Crypt, String, ioString, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Crypt, StringNoDelivery, ioString, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Crypt, File, ioFile, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Crypt, FileNoDelivery, ioFile, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------

long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return -1;
}

bool ResetPeak() {
  int fd = ::open("/proc/self/clear_refs", O_WRONLY);
  if (fd < 0) return false;
  bool ok = ::write(fd, "5", 1) == 1;
  ::close(fd);
  return ok;
}

// Added peak of one successful Crypt, as a multiple of the output size.
// Measured in a child process started before any benchmark ran, so that
// memory the allocator kept from earlier runs cannot hide the operation's own.
double AddedPeak(TInOutType io) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::close(fds[0]);
    double ratio = -1;
    {
      auto v = MakeVesk(io);
      Engine().Reset();
      Engine().SetChecking(false);
      Engine().Push(0, Armour());
      if (ResetPeak()) {
        const long before = StatusKiB("VmRSS:");
        v->Crypt();
        const long peak = StatusKiB("VmHWM:");
        if (v->ErrorCode() == 0) ratio = double(peak - before) * 1024.0 / double(kOutputSize);
      }
    }
    ssize_t w = ::write(fds[1], &ratio, sizeof ratio);
    ::_exit(w == sizeof ratio ? 0 : 1);
  }
  ::close(fds[1]);
  double ratio = -1;
  if (::read(fds[0], &ratio, sizeof ratio) != sizeof ratio) ratio = -1;
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return ratio;
}

class Collector : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The median of repetitions when there are any, else the single run.
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const std::string name = r.run_name.str();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        Times[name] = r.GetAdjustedRealTime();
        Medians.insert(name);
      } else if (r.run_type == Run::RT_Iteration && !Medians.count(name)) {
        Times[name] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> Times;
  std::set<std::string> Medians;
};

}  // namespace

int main(int argc, char** argv) {
  // The test engine by path; the component's own load of "PGPLIB.DLL" then
  // finds this copy already loaded (or via LD_LIBRARY_PATH).
  if (!dlopen(VESK_TESTENGINE_PATH, RTLD_NOW)) {
    std::fprintf(stderr, "cannot load the test engine: %s\n", dlerror());
    return 1;
  }
  vcl::SetShowMessageCapture([](std::string_view m) { std::fprintf(stderr, "message: %.*s\n", int(m.size()), m.data()); });
  benchmark::Initialize(&argc, argv);
  const double peakString = AddedPeak(ioString);
  const double peakFile = AddedPeak(ioFile);
  Collector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  auto t = [&](const char* name) { return reporter.Times.count(name) ? reporter.Times[name] : -1.0; };
  const double str = t("BM_Crypt/String/real_time") - t("BM_Crypt/StringNoDelivery/real_time");
  const double file = t("BM_Crypt/File/real_time") - t("BM_Crypt/FileNoDelivery/real_time");
  // Compared with the faster of each pair of plain loops.
  auto faster = [](double a, double b) { return a > 0 && b > 0 ? std::min(a, b) : std::max(a, b); };
  const double plainStr = faster(t("BM_PlainLoopString/Append/real_time"), t("BM_PlainLoopString/Reserved/real_time"));
  const double plainFile = faster(t("BM_PlainLoopFile/Stdio/real_time"), t("BM_PlainLoopFile/StdioBigBuffer/real_time"));
  std::printf("\nDelivery of 64 MiB of armour (ms):\n");
  if (plainStr > 0 && str > 0)
    std::printf("  ioString: %.1f, plain loop %.1f, ratio %.2f (goal <= 1.30)\n", str, plainStr, str / plainStr);
  if (plainFile > 0 && file > 0)
    std::printf("  ioFile:   %.1f, plain loop %.1f, ratio %.2f (goal <= 1.30)\n", file, plainFile, file / plainFile);
  std::printf("Peak memory added by one Crypt, times the output size:\n");
  std::printf("  ioString: %.2f (goal <= 2.20)\n", peakString);
  std::printf("  ioFile:   %.2f (goal <= 1.30)\n", peakFile);
  fs::remove_all(Folder());
  benchmark::Shutdown();
  return 0;
}
