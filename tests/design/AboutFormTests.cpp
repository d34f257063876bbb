// The about form's layout, and what it does without a display.
#include <gtest/gtest.h>

#include "component/Vesk_Unit.h"
#include "design/VeskAbout.h"
#include "platform/vcl/Dialogs.h"

using namespace vcl;

namespace {

// The form has no owner and lives on the stack, so the end of the test destroys it. Reading these
// properties needs no window.
TEST(AboutForm, FormProperties) {
  TfrmVeskAbout f(nullptr);
  EXPECT_EQ(f.ClassName(), "TfrmVeskAbout");
  EXPECT_EQ(f.ClientWidth(), 354);
  EXPECT_EQ(f.ClientHeight(), 213);
  EXPECT_EQ(f.BorderStyle(), bsToolWindow);
  EXPECT_EQ(f.BorderIcons(), biSystemMenu);
  EXPECT_EQ(f.Caption(), "TVesk About Box");
  EXPECT_EQ(f.Font().Name, "MS Sans Serif");
  // A negative height gives the character height in pixels. At 96 pixels per inch, 11 pixels are
  // 11 * 72 / 96 = 8.25 points, an 8-point font.
  EXPECT_EQ(f.Font().Height, -11);
  EXPECT_EQ(f.Font().Charset, DEFAULT_CHARSET);
  EXPECT_EQ(f.Font().Color, clWindowText);
  EXPECT_EQ(f.Position(), poScreenCenter);
  EXPECT_EQ(f.PixelsPerInch(), 96);
  EXPECT_TRUE(f.OnClose);
}

// Expected state of one control. The position is relative to the control's parent, which the test
// requires to be the form itself.
struct Part {
  const char* name;
  const char* cls;
  int left, top, width, height;
  const char* caption;  // nullptr: no caption to check
};

// In creation order.
const Part kParts[] = {
    {"Label1", "TLabel", 120, 8, 144, 20, "TVesk Component"},
    {"Label2", "TLabel", 122, 29, 53, 13, "Version 1.0"},
    {"Image1", "TImage", 13, 8, 100, 100, nullptr},
    {"Label3", "TLabel", 122, 45, 204, 13, nullptr},
    {"Label4", "TLabel", 122, 93, 144, 65, nullptr},
    {"Label5", "TLabel", 121, 60, 159, 26, nullptr},
    {"Panel1", "TPanel", 11, 175, 336, 2, nullptr},
    {"Button1", "TButton", 272, 185, 75, 25, "&Close"},
};

// Rows of kParts are matched to components by index, so a control added to the form needs its row
// at the same position in the table.
TEST(AboutForm, PartsInCreationOrderWithTheirLayout) {
  TfrmVeskAbout f(nullptr);
  // Must be fatal: with more components than rows the loop would read past the end of kParts.
  ASSERT_EQ(f.ComponentCount(), int(std::size(kParts)));
  for (int i = 0; i < f.ComponentCount(); ++i) {
    const Part& p = kParts[i];
    SCOPED_TRACE(p.name);
    // A component that is not a control gives null here, and the next line ends the test before c
    // is dereferenced.
    auto* c = dynamic_cast<TControl*>(f.Components(i));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Name(), p.name);
    EXPECT_EQ(c->ClassName(), p.cls);
    EXPECT_EQ(c->Parent(), &f);
    EXPECT_EQ(c->Left(), p.left);
    EXPECT_EQ(c->Top(), p.top);
    EXPECT_EQ(c->Width(), p.width);
    EXPECT_EQ(c->Height(), p.height);
    if (p.caption) {
      EXPECT_EQ(c->Caption(), p.caption);
    }
    // The published fields are the same objects the form owns.
    EXPECT_EQ(f.FindComponent(p.name), c);
  }
  EXPECT_EQ(f.Label1, f.Components(0));
  EXPECT_EQ(f.Button1, f.Components(7));
}

TEST(AboutForm, PartSettings) {
  TfrmVeskAbout f(nullptr);
  // Label1 carries its own bold font, while Label2 below still takes the form's height of -11.
  EXPECT_FALSE(f.Label1->ParentFont());
  EXPECT_EQ(f.Label1->Font().Name, "MS Sans Serif");
  EXPECT_EQ(f.Label1->Font().Height, -16);
  EXPECT_EQ(f.Label1->Font().Style, fsBold);
  EXPECT_TRUE(f.Label2->ParentFont());
  EXPECT_EQ(f.Label2->Font().Height, -11);

  // Texts: one line, five lines, two lines.
  auto lines = [](const std::string& s) { return 1 + int(std::count(s.begin(), s.end(), '\n')); };
  // The lambda counts newlines plus one, so a line break at the end of a caption would count as a
  // further line.
  EXPECT_EQ(lines(f.Label3->Caption()), 1);
  EXPECT_EQ(lines(f.Label4->Caption()), 5);
  EXPECT_EQ(lines(f.Label5->Caption()), 2);
  EXPECT_NE(f.Label3->Caption().find("2026"), std::string::npos);

  // The bitmap has the same 100 by 100 size that kParts gives the control, so stretching leaves it
  // unscaled.
  EXPECT_EQ(f.Image1->Picture().Width(), 100);
  EXPECT_EQ(f.Image1->Picture().Height(), 100);
  EXPECT_EQ(f.Image1->Picture().Bitmap.BitsPerPixel(), 24);
  EXPECT_TRUE(f.Image1->AutoSize());
  EXPECT_TRUE(f.Image1->Center());
  EXPECT_TRUE(f.Image1->Stretch());
  EXPECT_TRUE(f.Image1->Transparent());

  // Labels and the image take no tab position, so the panel starts at 0 although six parts are
  // created before it.
  EXPECT_EQ(f.Panel1->TabOrder(), 0);
  EXPECT_EQ(f.Button1->TabOrder(), 1);
  EXPECT_TRUE(f.Button1->Cancel());
  EXPECT_EQ(AccelCharOf(f.Button1->Caption()), 'c');
  EXPECT_TRUE(f.Button1->OnClick);
}

// FormClose overwrites the action it is given, whatever the start value. Calling it directly
// changes just the variable; going through Close would queue the stack-allocated form for
// deletion.
TEST(AboutForm, FormCloseAsksToFree) {
  TfrmVeskAbout f(nullptr);
  for (TCloseAction start : {caNone, caHide, caMinimize}) {
    TCloseAction a = start;
    f.FormClose(&f, a);
    EXPECT_EQ(a, caFree);
    EXPECT_EQ(int(a), 2);
  }
}

// Without a display the box is not shown and About still cleans up.
TEST(AboutHeadless, AboutReturnsAtOnceAndLeavesNoForm) {
  ASSERT_FALSE(GuiAvailable());
  SetShowMessageCapture([](std::string_view) {});
  TVesk vesk(nullptr);
  SetShowMessageCapture({});
  // Taken after vesk exists, so the later comparison measures what the two About calls leave
  // behind.
  int before = Application->ComponentCount();
  vesk.About();
  vesk.About();
  EXPECT_EQ(frmVeskAbout, nullptr);
  // Compared before ProcessMessages runs, so a form owned by Application and still waiting for its
  // deferred deletion would be noticed.
  EXPECT_EQ(Application->ComponentCount(), before);
  Application->ProcessMessages();
  EXPECT_EQ(Application->PendingReleases(), 0);
}

TEST(AboutHeadless, ShowModalReturnsNoResultAndShowsNothing) {
  TfrmVeskAbout f(nullptr);
  EXPECT_EQ(f.ShowModal(), mrNone);
  EXPECT_FALSE(f.Showing());
  EXPECT_EQ(f.Handle(), 0u);
}

}  // namespace
