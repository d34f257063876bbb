// Starting programs from a command line and waiting for them.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Process.h"
#include "TestSupport.h"
#include "utils/Utils.h"

using namespace vesk::win;

using systest::Eventually;
using systest::Exists;
using systest::Quoted;
using systest::ReadAll;
using systest::TempDir;

namespace {

// Cuts text into items that are each ended by a NUL, the last one included. Empty items are kept,
// so "a\0\0b\0" gives "a", "" and "b"; empty text gives no items.
std::vector<std::string> SplitNul(const std::string& s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t end = s.find('\0', pos);
    out.push_back(s.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// Our children, running or not yet reaped, as (pid, state letter).
std::vector<std::pair<int, char>> Children() {
  // Reads the process table rather than calling wait, because a wait would itself reap the zombies
  // the tests are looking for.
  std::vector<std::pair<int, char>> kids;
  const std::string self = std::to_string(getpid());
  DIR* proc = opendir("/proc");
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string stat = ReadAll(std::string("/proc/") + e->d_name + "/stat");
    // The program name stands in parentheses and may itself hold spaces or ')', so the fixed
    // fields are counted from the last ')'.
    std::size_t close = stat.rfind(')');
    // The length check also keeps the substr below from throwing on cut-off text.
    if (close == std::string::npos || close + 4 > stat.size()) continue;
    // In "12 (sh) S 7 ..." the state letter is two past the ')' and the parent's pid starts four
    // past it.
    char state = stat[close + 2];
    std::string rest = stat.substr(close + 4);
    if (rest.substr(0, rest.find(' ')) == self) kids.emplace_back(std::atoi(e->d_name), state);
  }
  closedir(proc);
  return kids;
}

// A child that waits for GATE to appear, then writes DONE and ends.
std::string GatedChild(const TempDir& dir) {
  // The double quotes make the whole script one argument of -c, while the single quotes protect
  // the paths inside the shell. The child's end is thus under the test's control instead of
  // depending on timing.
  return "sh -c \"while [ ! -e '" + dir / "gate" + "' ]; do sleep 0.02; done; : > '" +
         dir / "done" + "'\"";
}

}  // namespace

TEST(SplitCommandLine, FollowsWindowsQuotingRules) {
  struct Case {
    const char* line;
    std::vector<std::string> items;
  };
  // Backslashes are special only in front of a double quote: a\\b keeps both, while three before a
  // quote give one backslash and a literal quote. Four before a closing quote give two and the
  // quote still closes. A doubled quote inside quotes stands for one quote, and "" alone is an
  // empty argument.
  const Case cases[] = {
      {"", {}},
      {" \t ", {}},
      {"prog", {"prog"}},
      {"  prog   a\tb  ", {"prog", "a", "b"}},
      {R"("C:\Program Files\x.exe" arg)", {R"(C:\Program Files\x.exe)", "arg"}},
      {R"("pro gram"x y)", {"pro gramx", "y"}},
      {R"(p "a b" c)", {"p", "a b", "c"}},
      {R"(p a\\b c\)", {"p", R"(a\\b)", R"(c\)"}},
      {R"(p a\"b)", {"p", R"(a"b)"}},
      {R"(p a\\\"b)", {"p", R"(a\"b)"}},
      {R"(p "a\\\\" b)", {"p", R"(a\\)", "b"}},
      {R"(p "a""b" c)", {"p", R"(a"b)", "c"}},
      {R"(p "" x)", {"p", "", "x"}},
      {R"(p a"b c"d)", {"p", "ab cd"}},
      {R"(p "open end)", {"p", "open end"}},
      {R"(p \\server\share\)", {"p", R"(\\server\share\)"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vesk::win::SplitCommandLine(c.line), c.items) << "command line: " << c.line;
  }
}

TEST(FileExec, MissingProgramFailsWithOrWithoutWait) {
  TempDir dir;
  // This file exists but is created without execute permission, so finding it is not enough to
  // start it.
  const std::string notExecutable = dir / "plain.txt";
  { std::ofstream(notExecutable) << "not a program\n"; }
  for (const std::string& line : std::vector<std::string>{
           "vesk-no-such-program-4711", "vesk-no-such-program-4711 with args", "", "   ",
        "\"" + dir / "missing" + "\"", notExecutable}) {
    EXPECT_FALSE(Utils::fileExec(line, false, false)) << line;
    EXPECT_FALSE(Utils::fileExec(line, true, true)) << line;
  }
  // Children also lists zombies, so a failed start must not leave behind a process that was
  // created and then could not run the program.
  EXPECT_TRUE(Children().empty());
}

TEST(FileExec, WaitFalseReturnsWhileTheChildRuns) {
  TempDir dir;
  ASSERT_TRUE(Utils::fileExec(GatedChild(dir), false, false));
  // The child cannot finish before the gate opens, so it is still running.
  EXPECT_FALSE(Exists(dir / "done"));
  EXPECT_FALSE(Children().empty());
  { std::ofstream(dir / "gate") << ""; }
  EXPECT_TRUE(Eventually([&] { return Exists(dir / "done"); }));
  // Nobody waits for this child, yet it has to vanish from the process table, not just finish.
  EXPECT_TRUE(Eventually([] { return Children().empty(); }));
}

TEST(FileExec, WaitTrueReturnsAfterTheChildEnded) {
  TempDir dir;
  for (bool hide : {false, true}) {
    // A name per round keeps the second round from passing on the file the first one made.
    const std::string done = dir / (hide ? "hidden" : "shown");
    // The file appears only after the sleep, so a call that returned early would find it missing.
    ASSERT_TRUE(Utils::fileExec("sh -c \"sleep 0.3; : > '" + done + "'\"", hide, true));
    EXPECT_TRUE(Exists(done)) << "hide=" << hide;
  }
  // Waiting reaped it: nothing of ours is left, running or zombie.
  EXPECT_TRUE(Children().empty());
}

TEST(FileExec, ArgumentsReachTheChildIntact) {
  TempDir dir;
  const std::string out = dir / "args";
  // Covers quoting from command line to argv: back\\slash keeps two backslashes because no quote
  // follows, and end\\\"q arrives as end\"q.
  const std::string line = Quoted(VESK_ARGDUMP) + " " + Quoted(out) +
                           R"( plain "two words" "say \"hi\"" back\\slash end\\\"q "" "a""b" é)";
  ASSERT_TRUE(Utils::fileExec(line, false, true));
  const std::vector<std::string> expected = {
      "plain", "two words", R"(say "hi")", R"(back\\slash)", R"(end\"q)", "", R"(a"b)", "é"};
  EXPECT_EQ(SplitNul(ReadAll(out)), expected);
}

TEST(FileExec, ChildGetsCallersEnvironmentAndFolderButNoStrayDescriptors) {
  TempDir dir;
  const std::string out = dir / "args";
  ASSERT_EQ(setenv("VESK_PROBE", "probe value", 1), 0);
  const int stray = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // Numbers 0 to 2 are the standard streams. Being above them, a leaked descriptor would show up
  // as an extra entry in the fds line checked below.
  ASSERT_GE(stray, 3);
  // Waiting matters here, since the helper's output is read right after. The descriptor and the
  // variable must both still exist at this call, so they are cleaned up only afterwards.
  ASSERT_TRUE(Utils::fileExec(Quoted(VESK_ARGDUMP) + " " + Quoted(out), false, true));
  close(stray);
  unsetenv("VESK_PROBE");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(ReadAll(out + ".info"),
            std::string("cwd=") + cwd + "\nprobe=probe value\nfds=0 1 2 \n");
}

TEST(FileExec, LeavesNoZombieAndInstallsNoSignalHandler) {
  TempDir dir;
  struct sigaction before {};
  // With a null new action sigaction only reads the current one, so the check does not disturb
  // what it measures.
  ASSERT_EQ(sigaction(SIGCHLD, nullptr, &before), 0);

  // Handles closed while the child still runs: it must be reaped later.
  ASSERT_TRUE(Utils::fileExec(GatedChild(dir), false, false));
  // This child can end while the gated one is still running, so the two may have to be reaped in
  // either order.
  ASSERT_TRUE(Utils::fileExec("true", false, false));
  { std::ofstream(dir / "gate") << ""; }
  EXPECT_TRUE(Eventually([&] { return Exists(dir / "done"); }));
  EXPECT_TRUE(Eventually([] { return Children().empty(); }))
      << "left behind: " << Children().size() << " child(ren), first state "
      << (Children().empty() ? '-' : Children().front().second);

  struct sigaction after {};
  ASSERT_EQ(sigaction(SIGCHLD, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, SIG_DFL);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(ProcessHandles, WaitTimesOutWhileRunningAndReportsTheExitCode) {
  TempDir dir;
  const std::string line = "sh -c \"while [ ! -e '" + dir / "gate" + "' ]; do sleep 0.02; done; exit 3\"";
  // CreateProcessA takes the command line as a writable buffer, hence the copy instead of a const
  // string.
  std::string buffer = line;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE_, NORMAL_PRIORITY_CLASS,
                             nullptr, nullptr, &si, &pi));
  EXPECT_NE(pi.dwProcessId, 0u);
  // Returns 0 although the child is still held at the gate: an infinite timeout here must not wait
  // for the process to end.
  EXPECT_EQ(WaitForInputIdle(pi.hProcess, INFINITE), 0u);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(pi.hThread, 20), WAIT_TIMEOUT);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  // Asking for the code of a running process succeeds and gives this placeholder; the real code,
  // 3, is available only after the wait below.
  EXPECT_EQ(code, STILL_ACTIVE);

  { std::ofstream(dir / "gate") << ""; }
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(pi.hThread, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 3u);

  EXPECT_TRUE(CloseHandle(pi.hThread));
  EXPECT_TRUE(CloseHandle(pi.hProcess));
  // Closed and foreign handles are refused, not followed.
  EXPECT_FALSE(CloseHandle(pi.hProcess));
  // A valid address that CreateProcessA never handed out, to be refused just like a closed handle.
  int notAHandle = 0;
  EXPECT_EQ(WaitForSingleObject(&notAHandle, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForInputIdle(nullptr, 0), WAIT_FAILED);
}

// Another thread closing a handle while this one asks about it: the question
// is answered or refused, never read from the closed handle (the sanitizer
// builds see the difference).
TEST(ProcessHandles, QueriesRaceCloseHandleSafely) {
  for (int round = 0; round < 20; ++round) {
    std::string line = "true";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE_, 0, nullptr, nullptr, &si, &pi));
    // Holds the threads back until the three have been created, so that they begin asking
    // together.
    std::atomic<bool> go{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> askers;
    for (int t = 0; t < 3; ++t)
      askers.emplace_back([&, t] {
        while (!go) std::this_thread::yield();
        for (;;) {
          DWORD code = 0;
          // Thread 0 asks for the exit code, thread 1 for input idle and thread 2 waits on the
          // thread handle, so closing either handle is raced. An ended child still counts as
          // answered; only a refusal gives false.
          bool open = t == 0   ? GetExitCodeProcess(pi.hProcess, &code) == TRUE_
                      : t == 1 ? WaitForInputIdle(pi.hProcess, 0) == 0
                               : WaitForSingleObject(pi.hThread, 0) != WAIT_FAILED;
          if (!open) break;
          // Counts answers of the three threads together. The closing below starts once the sum
          // reaches three, which one thread alone may supply.
          ++answered;
        }
      });
    go = true;
    while (answered < 3) std::this_thread::yield();
    EXPECT_TRUE(CloseHandle(pi.hThread));
    EXPECT_TRUE(CloseHandle(pi.hProcess));
    // The loops end only because closed handles are refused. The join must come before the round
    // ends, as the threads use its local variables by reference.
    for (auto& t : askers) t.join();
  }
  EXPECT_TRUE(Eventually([] { return Children().empty(); }));
}

TEST(ProcessHandles, ApplicationNameEnvironmentBlockAndFolder) {
  TempDir dir;
  const std::string out = dir / "args";
  std::string line = "argdump " + Quoted(out) + " x";
  // Entries end in a NUL and an empty entry ends the block. The literal's own terminator supplies
  // that second NUL after OTHER=1.
  char env[] = "VESK_PROBE=from block\0OTHER=1\0";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // The first parameter picks the program, so "argdump" in the line serves merely as its argv[0]
  // and need not be found on the search path.
  ASSERT_TRUE(CreateProcessA(VESK_ARGDUMP, line.data(), nullptr, nullptr, FALSE_, 0, env,
                             dir.path().c_str(), &si, &pi));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  EXPECT_EQ(SplitNul(ReadAll(out)), std::vector<std::string>{"x"});
  // The folder and the variable come from the call's parameters, not from this process as in the
  // fileExec test.
  EXPECT_EQ(ReadAll(out + ".info"),
            "cwd=" + dir.path().string() + "\nprobe=from block\nfds=0 1 2 \n");
}
