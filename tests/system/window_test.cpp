// Finding top-level windows and posting messages to them, against plain
// Xlib windows that another process owns.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/win/Process.h"
#include "platform/win/XSession.h"
#include "platform/win/WinUser.h"
#include "TestSupport.h"
#include "utils/Utils.h"

using namespace vesk::win;

using systest::Eventually;
using systest::Exists;
using systest::Quoted;
using systest::ReadAll;
using systest::TempDir;

namespace {

// A program of ours running in its own process, stopped when the test ends.
class Child {
 public:
  explicit Child(std::string line) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    started_ = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE_, 0, nullptr, nullptr,
                              &si, &pi_);
  }
  ~Child() {
    if (!started_) return;
    if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) kill(pi_.dwProcessId, SIGTERM);
    WaitForSingleObject(pi_.hProcess, INFINITE);
    CloseHandle(pi_.hThread);
    CloseHandle(pi_.hProcess);
  }
  bool started() const { return started_; }
  bool running() const { return started_ && WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT; }
  // Waits for the end and gives the exit code (-1 when it does not end).
  int Join() {
    if (!started_ || WaitForSingleObject(pi_.hProcess, 15000) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    return static_cast<int>(code);
  }
  void Stop() {
    kill(pi_.dwProcessId, SIGTERM);
    WaitForSingleObject(pi_.hProcess, INFINITE);
  }

 private:
  bool started_ = false;
  PROCESS_INFORMATION pi_{};
};

// A plain X window of a given class that logs the posted messages it gets.
// Its id stays 0 unless the helper reported it and is still up: a helper
// that quits once it has reported leaves no window behind to find.
class ProbeWindow {
 public:
  ProbeWindow(const TempDir& dir, const std::string& cls, const std::string& title, int messages,
              bool framed = false)
      : ready_(dir / (cls + ".ready")),
        log_(dir / (cls + ".log")),
        child_(Quoted(VESK_XWINDOW) + " " + Quoted(cls) + " " + Quoted(title) + " " +
               Quoted(ready_) + " " + Quoted(log_) + " " + std::to_string(messages) +
               (framed ? " framed" : "")) {
    if (child_.started() && Eventually([&] { return Exists(ready_); }) && child_.running()) {
      id_ = static_cast<HWND>(std::stoul(ReadAll(ready_)));
    }
  }
  HWND id() const { return id_; }
  std::string log() const { return ReadAll(log_); }
  int Join() { return child_.Join(); }

 private:
  std::string ready_, log_;
  Child child_;
  HWND id_ = 0;
};

}  // namespace

TEST(FindWindow, FindsTopLevelWindowsByClassAndTitle) {
  TempDir dir;
  ProbeWindow plain(dir, "VeskProbeClass", "Vesk probe", 0);
  ProbeWindow framed(dir, "VeskFramedClass", "Framed probe", 0, true);
  ASSERT_NE(plain.id(), 0u);
  ASSERT_NE(framed.id(), 0u);

  EXPECT_EQ(Utils::CercaSecondaIstanza("VeskProbeClass"), plain.id());
  EXPECT_EQ(Utils::CercaSecondaIstanza("veskprobeclass"), plain.id());  // class names ignore case
  EXPECT_EQ(Utils::CercaSecondaIstanza("VeskFramedClass"), framed.id());  // the client, not its frame
  EXPECT_EQ(Utils::CercaSecondaIstanza("NoSuchVeskClass"), 0u);
  EXPECT_EQ(Utils::CercaSecondaIstanza(""), 0u);
  EXPECT_EQ(Utils::CercaSecondaIstanza("VeskProbe"), 0u);  // no prefix matches

  EXPECT_EQ(FindWindowA("VeskProbeClass", "Vesk probe"), plain.id());
  EXPECT_EQ(FindWindowA(nullptr, "Framed probe"), framed.id());
  EXPECT_EQ(FindWindowA("VeskProbeClass", "Framed probe"), 0u);
}

TEST(FindWindow, SecondInstanceSearchIsOffWhileTheDesignerRuns) {
  TempDir dir;
  ProbeWindow probe(dir, "VeskProbeClass", "Vesk probe", 0);
  ASSERT_NE(probe.id(), 0u);
  ASSERT_EQ(Utils::CercaSecondaIstanza("VeskProbeClass"), probe.id());

  // Anything whose process name is our designer's counts as the designer.
  const std::string designer = dir / "vesk-designer";
  std::filesystem::create_symlink("/bin/sleep", designer);
  {
    Child running(Quoted(designer) + " 60");
    ASSERT_TRUE(running.started());
    EXPECT_TRUE(Eventually([&] { return Utils::CercaSecondaIstanza("VeskProbeClass") == 0; }));
    running.Stop();
  }
  EXPECT_EQ(Utils::CercaSecondaIstanza("VeskProbeClass"), probe.id());
}

TEST(PostMessage, DeliversNumberAndParametersWithoutWaiting) {
  TempDir dir;
  ProbeWindow probe(dir, "VeskProbeClass", "Vesk probe", 2);
  ASSERT_NE(probe.id(), 0u);
  EXPECT_TRUE(PostMessageA(probe.id(), WM_USER + 1, 0xFFFFFFFFu, -5));
  EXPECT_TRUE(PostMessageA(probe.id(), 0x10, 0, 0x7FFFFFFF));
  EXPECT_EQ(probe.Join(), 0);
  EXPECT_EQ(probe.log(), "1025 4294967295 -5\n16 0 2147483647\n");

  // The window is gone now; neither it nor window 0 takes messages.
  EXPECT_FALSE(PostMessageA(probe.id(), WM_USER, 0, 0));
  EXPECT_FALSE(PostMessageA(0, WM_USER, 0, 0));
}

TEST(SendCloseMsg, PostsTheCloseRequestToTheExplorerWindow) {
  TempDir dir;
  // No such window yet: nothing happens, and nothing is queued for later.
  Utils::SendCloseMsg(99);

  ProbeWindow explorer(dir, "TMainFormExplorer", "Explorer", 2);
  ASSERT_NE(explorer.id(), 0u);
  Utils::SendCloseMsg(42);
  Utils::SendCloseMsg(-7);
  EXPECT_EQ(explorer.Join(), 0);
  EXPECT_EQ(explorer.log(), "1224 42 0\n1224 4294967289 0\n");
}

#ifdef VESK_EXPLORER
TEST(SendCloseMsg, ReachesAnExplorerFormOfOurFramework) {
  TempDir dir;
  const std::string ready = dir / "explorer.ready", log = dir / "explorer.log";
  Child explorer(Quoted(VESK_EXPLORER) + " " + Quoted(ready) + " " + Quoted(log));
  ASSERT_TRUE(explorer.started());
  ASSERT_TRUE(Eventually([&] { return Exists(ready); }));
  const HWND form = static_cast<HWND>(std::stoul(ReadAll(ready)));
  EXPECT_EQ(Utils::CercaSecondaIstanza("TMainFormExplorer"), form);

  Utils::SendCloseMsg(31337);
  EXPECT_EQ(explorer.Join(), 0);  // the form handled it and closed
  EXPECT_EQ(ReadAll(log), "1224 31337 0\n");
  EXPECT_EQ(Utils::CercaSecondaIstanza("TMainFormExplorer"), 0u);
}
#endif

namespace {

int gProgramErrors = 0;
int ProgramHandler(Display*, XErrorEvent*) {
  ++gProgramErrors;
  return 0;
}

// A window that existed and is gone: any request on it is an X error.
void FailOneRequest(Display* d) {
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(d, w);
  XUnmapWindow(d, w);
  XSync(d, False);
}

}  // namespace

// A session's errors are its own; closing it leaves alone the handler the
// program installed meanwhile (putting back an older one, Xlib's default,
// would end this process at the program's next error).
TEST(XSession, RecordsItsErrorsAndLeavesTheProgramsHandler) {
  // The program's own connection stays open throughout: a server with no
  // client left may reset and refuse the next connection for a moment.
  Display* mine = XOpenDisplay(nullptr);
  ASSERT_NE(mine, nullptr);
  std::optional<vesk::win::XSession> session;
  session.emplace();
  ASSERT_TRUE(*session);
  FailOneRequest(session->display());
  EXPECT_TRUE(session->failed());

  XErrorHandler before = XSetErrorHandler(&ProgramHandler);
  session.reset();
  { vesk::win::XSession another; }
  FailOneRequest(mine);
  EXPECT_EQ(gProgramErrors, 1);
  XCloseDisplay(mine);
  XSetErrorHandler(before);
}
