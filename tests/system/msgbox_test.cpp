// Message boxes, answered by synthetic key presses and clicks (xdotool) from
// another process while the box blocks the test's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/win/WinUser.h"
#include "TestSupport.h"
#include "utils/Utils.h"

using namespace vesk::win;

using systest::ReadAll;
using systest::TempDir;

namespace {

// Waits for the box titled `caption`, records whether it has the keyboard
// focus and what it says about itself, then performs `action` ($id, $WIDTH
// and $HEIGHT are the box's). Should the box survive the action, its X
// connection is killed after a while, so a fault fails the run instead of
// hanging it.
std::string DriverScript(const std::string& caption, const std::string& action,
                         const std::string& out) {
  return "id=$(xdotool search --sync --onlyvisible --name '^" + caption + "$' | head -n1)\n"
         "i=0; while [ \"$(xdotool getwindowfocus)\" != \"$id\" ] && [ $i -lt 300 ]; do"
         " sleep 0.01; i=$((i+1)); done\n"
         "echo $id > '" + out + ".id'\n"
         "xdotool getwindowfocus > '" + out + ".focus'\n"
         "xprop -id $id _NET_WM_STATE WM_CLASS > '" + out + ".props'\n"
         "eval $(xdotool getwindowgeometry --shell $id)\n" +
         action + "\n"
         "i=0; while xdotool search --onlyvisible --name '^" + caption + "$' >/dev/null; do"
         " [ $i -gt 1000 ] && { xdotool windowkill $id; break; }; sleep 0.01; i=$((i+1)); done\n";
}

struct BoxCase {
  const char* name;
  std::int32_t flags;
  const char* action;
  std::int32_t expected;
};

// Buttons are 88 wide, 8 apart, centred, 12 above the bottom edge.
constexpr const char* kClickSecondOfTwo =
    "xdotool mousemove --window $id $((WIDTH/2 + 48)) $((HEIGHT - 25)) click 1";
constexpr const char* kClickFirstOfThree =
    "xdotool mousemove --window $id $((WIDTH/2 - 96)) $((HEIGHT - 25)) click 1";

}  // namespace

TEST(MsgBox, ReturnsTheButtonChosen) {
  const BoxCase cases[] = {
      {"ok-return", 0, "xdotool key Return", IDOK},
      {"ok-escape", 0, "xdotool key Escape", IDOK},
      {"yesno-return", MB_YESNO | MB_ICONQUESTION, "xdotool key Return", IDYES},
      {"yesno-n", MB_YESNO | MB_ICONQUESTION, "xdotool key n", IDNO},
      {"yesno-click-no", MB_YESNO | MB_ICONQUESTION, kClickSecondOfTwo, IDNO},
      {"yesno-escape-ignored", MB_YESNO, "xdotool key Escape y", IDYES},
      {"yesno-default-no", MB_YESNO | MB_DEFBUTTON2, "xdotool key Return", IDNO},
      {"okcancel-escape", MB_OKCANCEL | MB_ICONEXCLAMATION, "xdotool key Escape", IDCANCEL},
      {"yesnocancel-tab", MB_YESNOCANCEL | MB_ICONHAND, "xdotool key Tab Return", IDNO},
      {"abort-retry-ignore-r", MB_ABORTRETRYIGNORE, "xdotool key r", IDRETRY},
      {"abort-retry-ignore-click", MB_ABORTRETRYIGNORE | MB_ICONASTERISK, kClickFirstOfThree,
       IDABORT},
      {"retrycancel-space", MB_RETRYCANCEL, "xdotool key Tab space", IDCANCEL},
      {"cancel-try-continue-c", MB_CANCELTRYCONTINUE, "xdotool key c", IDCONTINUE},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string caption = std::string("Vesk box ") + c.name;
    const std::string out = dir / c.name;
    const std::string script = dir / (std::string(c.name) + ".sh");
    { std::ofstream(script) << DriverScript(caption, c.action, out); }
    std::thread driver([&] { [[maybe_unused]] int rc = std::system(("sh '" + script + "'").c_str()); });
    const std::int32_t result =
        Utils::MsgBox("Save the changes to report@2.txt & close?\nSecond line.", caption, c.flags);
    driver.join();

    EXPECT_EQ(result, c.expected);
    // Brought to the front with the keyboard focus, kept above the others,
    // and of the class message boxes have.
    EXPECT_EQ(ReadAll(out + ".focus"), ReadAll(out + ".id"));
    const std::string props = ReadAll(out + ".props");
    EXPECT_NE(props.find("_NET_WM_STATE_ABOVE"), std::string::npos) << props;
    EXPECT_NE(props.find("\"#32770\""), std::string::npos) << props;
  }
}

// Boxes from two threads are on screen together, and each call returns when
// its own box is answered: the older one first, while the newer stays up.
TEST(MsgBox, BoxesFromTwoThreadsAreAnsweredEachOnItsOwn) {
  TempDir dir;
  const std::string first = "Vesk box first of two", second = "Vesk box second of two";
  const std::string log = dir / "driver.log";
  // Prints "both" once the two are visible together, then after Yes on the
  // first "second still shown" if the second outlived it, then No on the
  // second. Every wait is bounded; a box left over is killed at the end.
  const std::string script = dir / "two.sh";
  {
    std::ofstream(script)
        << "shown() { xdotool search --onlyvisible --name \"^$1\\$\" 2>/dev/null | head -n1; }\n"
           "until_shown() { i=0; while [ -z \"$(shown \"$1\")\" ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done; }\n"
           "until_gone() { i=0; while [ -n \"$(shown \"$1\")\" ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done; }\n"
           "click() { id=$(shown \"$1\"); [ -n \"$id\" ] || return; eval $(xdotool getwindowgeometry --shell $id);"
           " xdotool mousemove --window $id $((WIDTH/2 $2)) $((HEIGHT - 25)) click 1; }\n"
           "until_shown '" + first + "'; until_shown '" + second + "'\n"
           "[ -n \"$(shown '" + first + "')\" ] && [ -n \"$(shown '" + second + "')\" ] && echo both\n"
           "a=$(shown '" + first + "'); b=$(shown '" + second + "')\n"
           "[ -n \"$a\" ] && xdotool windowmove $a 10 10; [ -n \"$b\" ] && xdotool windowmove $b 500 300\n"
           "sleep 0.2; click '" + first + "' '- 48'; until_gone '" + first + "'\n"
           "[ -n \"$(shown '" + second + "')\" ] && echo second still shown\n"
           "until_shown '" + second + "'; sleep 0.2; click '" + second + "' '+ 48'; until_gone '" + second + "'\n"
           "for c in '" + first + "' '" + second + "'; do id=$(shown \"$c\"); [ -n \"$id\" ] && xdotool windowkill $id; done\n"
           "exit 0\n";
  }
  std::atomic<int> order{0};
  std::int32_t firstResult = 0, secondResult = 0;
  int firstDone = 0, secondDone = 0;
  std::thread firstThread([&] {
    firstResult = Utils::MsgBox("Asked first.", first, MB_YESNO);
    firstDone = ++order;
  });
  // The second is asked only once the first is up, so which is older is known.
  ASSERT_EQ(std::system(("timeout 10 xdotool search --sync --onlyvisible --name '^" + first + "$' >/dev/null").c_str()), 0);
  std::thread secondThread([&] {
    secondResult = Utils::MsgBox("Asked second.", second, MB_YESNO);
    secondDone = ++order;
  });
  [[maybe_unused]] int rc = std::system(("sh '" + script + "' > '" + log + "'").c_str());
  firstThread.join();
  secondThread.join();

  EXPECT_EQ(ReadAll(log), "both\nsecond still shown\n");
  EXPECT_EQ(firstResult, IDYES);
  EXPECT_EQ(secondResult, IDNO);
  EXPECT_EQ(firstDone, 1);
  EXPECT_EQ(secondDone, 2);
}
