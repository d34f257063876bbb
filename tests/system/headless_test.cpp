// Window and message-box functions where no display can be reached: they
// report 0 and return at once instead of failing or touching the toolkit
// (which would end the process).
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/win/WinUser.h"
#include "utils/Utils.h"

using namespace vesk::win;

TEST(NoDisplay, WindowFunctionsReportNothingFound) {
  for (const char* display : {static_cast<const char*>(nullptr), "", ":4711"}) {
    if (display) {
      setenv("DISPLAY", display, 1);
    } else {
      unsetenv("DISPLAY");
    }
    const char* shown = display ? display : "(unset)";
    EXPECT_EQ(Utils::CercaSecondaIstanza("TMainFormExplorer"), 0u) << shown;
    EXPECT_EQ(FindWindowA(nullptr, nullptr), 0u) << shown;
    EXPECT_FALSE(PostMessageA(1, WM_USER + 200, 1, 0)) << shown;
    Utils::SendCloseMsg(1);
    EXPECT_EQ(Utils::MsgBox("text", "caption", 0), 0) << shown;
    EXPECT_EQ(Utils::MsgBox("text", "caption", MB_YESNO | MB_ICONQUESTION), 0) << shown;
  }
}
