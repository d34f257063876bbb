// String list, screen cursor observers and ShowMessage.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Screen.h"
#include "platform/vcl/StringList.h"
#include "platform/vcl/SysUtils.h"

namespace fs = std::filesystem;

namespace {

TEST(StringList, AddIndexTextAndFile) {
  vcl::TStringList list;
  EXPECT_EQ(list.Text(), "");
  EXPECT_EQ(list.Add("one"), 0);
  EXPECT_EQ(list.Add(""), 1);
  EXPECT_EQ(list.Add("th\rree"), 2);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list[2], "th\rree");
  // The item keeps its carriage return, so a search for the word without it finds nothing.
  EXPECT_EQ(list.IndexOf("three"), -1);
  EXPECT_EQ(list.IndexOf(""), 1);
  // Each item is followed by CR LF, the last one too, and the lone carriage return inside the
  // third passes unchanged.
  EXPECT_EQ(list.Text(), "one\r\n\r\nth\rree\r\n");

  const fs::path file = fs::temp_directory_path() / ("vesk-list-" + std::to_string(::getpid()) + ".txt");
  list.SaveToFile(file.string());
  // Binary mode, so that no line end is translated and the exact bytes are compared.
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "one\r\n\r\nth\rree\r\n");
  fs::remove(file);
  EXPECT_THROW(list.SaveToFile("/no/such/folder/x.txt"), vcl::EFCreateError);

  // Later items move down by one: the empty string that was at 1 is now at 0. Two items remain, so
  // index 5 is out of range.
  list.Delete(0);
  EXPECT_EQ(list[0], "");
  EXPECT_THROW(list.Delete(5), vcl::Exception);
}

TEST(StringList, SetTextSplitsAtEveryLineEnd) {
  // CR LF, a lone CR and a lone LF each end one line. A line end at the very end opens no further
  // item, so "\r\n" is one empty line while "" is none.
  const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\rb\n\nc", {"a", "b", "", "c"}},
      {"\r\n", {""}},
  };
  for (const auto& [text, lines] : table) {
    vcl::TStringList list;
    list.SetText(text);
    std::vector<std::string> got;
    for (int i = 0; i < list.Count(); ++i) got.push_back(list[i]);
    EXPECT_EQ(got, lines) << ::testing::PrintToString(text);
  }
}

TEST(Screen, ObserversSeeEveryAssignmentAndMayLeaveWhileCalled) {
  std::vector<int> seen;
  // Declared before the observer and captured by reference, because the id is known only once
  // AddCursorObserver has returned.
  int selfRemoving = 0;
  int id = vcl::Screen().AddCursorObserver([&](int c) { seen.push_back(c); });
  selfRemoving = vcl::Screen().AddCursorObserver([&](int) { vcl::Screen().RemoveCursorObserver(selfRemoving); });
  vcl::Screen().SetCursor(vcl::crHourGlass);
  // The same value again: observers must hear of an assignment even when the cursor does not
  // change.
  vcl::Screen().SetCursor(vcl::crHourGlass);
  vcl::Screen().SetCursor(vcl::crDefault);
  EXPECT_EQ(vcl::Screen().Cursor(), vcl::crDefault);
  vcl::Screen().RemoveCursorObserver(id);
  vcl::Screen().SetCursor(vcl::crHourGlass);
  vcl::Screen().SetCursor(vcl::crDefault);
  // Five assignments were made, but the last two came after the observer was removed, which leaves
  // three values.
  EXPECT_EQ(seen, (std::vector<int>{-11, -11, 0}));
}

TEST(ShowMessage, OneLineOnStandardErrorUnlessHandledOrCaptured) {
  ::testing::internal::CaptureStderr();
  vcl::ShowMessage("Error loading PGPLIB.DLL");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error loading PGPLIB.DLL\n");

  std::vector<std::string> shown;
  // The result tells whether the message was dealt with: true keeps it off standard error, false
  // lets it be printed there as well as recorded in shown.
  vcl::SetShowMessageHandler([&](std::string_view m) {
    shown.emplace_back(m);
    return m != "not shown";
  });
  ::testing::internal::CaptureStderr();
  vcl::ShowMessage("in a box");
  vcl::ShowMessage("not shown");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "not shown\n");
  EXPECT_EQ(shown, (std::vector<std::string>{"in a box", "not shown"}));

  std::vector<std::string> captured;
  vcl::SetShowMessageCapture([&](std::string_view m) { captured.emplace_back(m); });
  ::testing::internal::CaptureStderr();
  vcl::ShowMessage("two\nlines");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(captured, std::vector<std::string>{"two\nlines"});
  // Still two: while a capture is set, the handler is not called.
  EXPECT_EQ(shown.size(), 2u);
  // Both functions refer to local variables of this test and must be removed before it returns, or
  // later messages would call into dead objects.
  vcl::SetShowMessageCapture(nullptr);
  vcl::SetShowMessageHandler(nullptr);

  ::testing::internal::CaptureStderr();
  vcl::ShowMessage("two\nlines");
  // The line break became a blank, so a message takes up one line on standard error.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "two lines\n");
}

}  // namespace
