// The about box and forms on a real X server (Xvfb).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "component/Vesk_Unit.h"
#include "design/VeskAbout.h"
#include "design/Veskreg.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "XProbe.h"

using namespace vesk::win;

using namespace vcl;

namespace {

// Drives real modal windows from two threads: the test's thread blocks in the modal call while a
// helper thread with its own XProbe waits for the window, records it and sends it input. The
// helper must start before the blocking call, and it must be joined before its findings are
// checked. The about box tests share a fixture that fails if a form, a queued release or a window
// is left over. The later tests apply the same scheme to a small form of their own and to message
// boxes, for posted messages, refused closes and blocked input.
struct Seen {
  Window window = 0;
  size_t count = 0;
  std::string title;
  int width = 0, height = 0;
  int x = 0, y = 0, screenWidth = 0, screenHeight = 0;
  bool gone = false;
};

// Waits for the about box, records it, closes it with act, and waits for it
// to go away.
template <class Act>
Seen CloseAboutBox(XProbe& x, Act act) {
  Seen s;
  s.window = x.WaitForClass("TfrmVeskAbout");
  // A zero window tells the caller that no box appeared; the other fields then keep their
  // defaults.
  if (!s.window) return s;
  // All of this is read before act runs, since act is meant to make the window go away.
  s.count = x.FindByClass("TfrmVeskAbout").size();
  s.title = x.Title(s.window);
  x.Size(s.window, s.width, s.height);
  x.Place(s.window, s.x, s.y, s.screenWidth, s.screenHeight);
  act(x, s.window);
  // Settled before the rescue, so a box that only the rescue closes still fails the test.
  s.gone = x.WaitGone(s.window);
  // Rescue a box that ignored act, so the test fails instead of hanging.
  if (!s.gone) x.SendDeleteWindow(s.window);
  return s;
}

class AboutBox : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(GuiAvailable());
    // No engine here: keep its load message out of a modal box.
    SetShowMessageCapture([](std::string_view) {});
    vesk = std::make_unique<TVesk>(nullptr);
    SetShowMessageCapture({});
  }
  void TearDown() override {
    vesk.reset();
    EXPECT_EQ(frmVeskAbout, nullptr);
    // Counted before ProcessMessages, so a form still waiting for its deferred release shows up as
    // alive.
    EXPECT_EQ(Application->ComponentCount(), 0) << "a form is still alive";
    Application->ProcessMessages();
    EXPECT_EQ(Application->PendingReleases(), 0);
    // Asks the X server itself, which would reveal a window left on screen even when the
    // application's own counts are zero.
    XProbe x;
    EXPECT_TRUE(x.FindByClass("TfrmVeskAbout").empty());
  }

  // About returns only once the box is closed, so act has to run on the helper. Joining before the
  // return matters because the helper writes seen without a lock.
  template <class Act>
  Seen RunAbout(Act act) {
    Watchdog dog(60);
    Seen seen;
    std::thread helper([&] {
      XProbe x;
      seen = CloseAboutBox(x, act);
    });
    vesk->About();
    helper.join();
    return seen;
  }

  std::unique_ptr<TVesk> vesk;
};

// The ASSERT leaves only this function, not the calling test; it keeps the defaults of a missing
// box from being compared.
void ExpectTheBox(const Seen& s) {
  ASSERT_NE(s.window, 0u) << "no about box appeared";
  EXPECT_EQ(s.count, 1u);
  EXPECT_EQ(s.title, "TVesk About Box");
  EXPECT_EQ(s.width, 354);
  EXPECT_EQ(s.height, 213);
  // Centred on the screen (no window manager moves it here).
  EXPECT_EQ(s.x, (s.screenWidth - 354) / 2);
  // Integer division: on a 1280 by 1024 screen the box belongs at 463, 405.
  EXPECT_EQ(s.y, (s.screenHeight - 213) / 2);
  EXPECT_TRUE(s.gone) << "the box stayed after closing";
}

// Every way a user closes the box ends About with the box gone.
struct Closer {
  const char* name;
  // The lambdas below capture nothing and so convert to this pointer; a closer gets all it needs
  // through its two arguments.
  void (*act)(XProbe&, Window);
};

// The click goes to 272 + 37 = 309 and 185 + 12 = 197, the same point the two-box test uses.
const Closer kClosers[] = {
    {"Escape", [](XProbe&, Window w) { EXPECT_TRUE(XProbe::Key(w, "Escape")); }},
    {"CloseButton", [](XProbe&, Window w) { EXPECT_TRUE(XProbe::Click(w, 272 + 37, 185 + 12)); }},
    {"Accelerator", [](XProbe&, Window w) { EXPECT_TRUE(XProbe::Key(w, "alt+c")); }},
    // The focus starts on Close, the first control in tab order that takes it.
    {"EnterOnFocusedClose", [](XProbe&, Window w) { EXPECT_TRUE(XProbe::Key(w, "Return")); }},
    {"WindowManagerClose", [](XProbe& x, Window w) { x.SendDeleteWindow(w); }},
};

// TEST_P needs one class that is both fixture and parameter source, so each closer gets its own
// SetUp and TearDown checks.
class AboutBoxClosedBy : public AboutBox, public ::testing::WithParamInterface<Closer> {};

TEST_P(AboutBoxClosedBy, ShowsOneBoxAndEndsAbout) { ExpectTheBox(RunAbout(GetParam().act)); }

// The name becomes the test's suffix, as in ShowsOneBoxAndEndsAbout/Escape, so it must be unique
// and free of spaces and dashes.
INSTANTIATE_TEST_SUITE_P(Closers, AboutBoxClosedBy, ::testing::ValuesIn(kClosers),
                         [](const auto& info) { return std::string(info.param.name); });

// Starts its own helper because RunAbout would call About directly, and here the editor's verb 0
// has to open the box.
TEST_F(AboutBox, EditorVerbShowsIt) {
  TVeskEditor editor(vesk.get(), nullptr);
  Watchdog dog(60);
  Seen seen;
  std::thread helper([&] {
    XProbe x;
    seen = CloseAboutBox(x, [](XProbe&, Window w) { XProbe::Key(w, "Escape"); });
  });
  editor.ExecuteVerb(0);
  helper.join();
  ExpectTheBox(seen);
}

TEST_F(AboutBox, TwoCallsShowTwoBoxesOneAfterTheOther) {
  Watchdog dog(60);
  Seen first, second;
  std::thread helper([&] {
    XProbe x;
    first = CloseAboutBox(x, [](XProbe&, Window w) { XProbe::Click(w, 309, 197); });
    // This search begins only after the first call has waited for its window to go, which keeps
    // the closing box from being taken for the second.
    second = CloseAboutBox(x, [](XProbe&, Window w) { XProbe::Key(w, "Escape"); });
  });
  vesk->About();
  // Taken between the calls, when the first form must already be freed; TearDown would see only
  // the state after both.
  TfrmVeskAbout* afterFirst = frmVeskAbout;
  int aliveAfterFirst = Application->ComponentCount();
  vesk->About();
  helper.join();
  EXPECT_EQ(afterFirst, nullptr);
  EXPECT_EQ(aliveAfterFirst, 0);
  ExpectTheBox(first);
  ExpectTheBox(second);
  EXPECT_NE(first.window, second.window);
}

// The steps of About one by one: closing runs FormClose, which queues a
// deferred release; freeing the form right after takes it off the queue.
TEST_F(AboutBox, ClosingQueuesAReleaseThatFreeingCancels) {
  Watchdog dog(60);
  // Created here instead of through About, so the form outlives ShowModal and its queued release
  // can be counted.
  auto* form = new TfrmVeskAbout(Application);
  Seen seen;
  std::thread helper([&] {
    XProbe x;
    seen = CloseAboutBox(x, [](XProbe&, Window w) { XProbe::Key(w, "Escape"); });
  });
  int result = form->ShowModal();
  helper.join();
  ExpectTheBox(seen);
  EXPECT_EQ(result, mrCancel);
  EXPECT_EQ(Application->PendingReleases(), 1) << "FormClose did not ask for a release";
  // Deleted while the release is still queued. The entry has to vanish with the form, or the
  // ProcessMessages below would work on freed memory.
  delete form;
  EXPECT_EQ(Application->PendingReleases(), 0);
  Application->ProcessMessages();
}

// ---------------------------------------------------------------------------
// Posted messages reach WndProc

class TMainFormExplorer : public TForm {
public:
  using TForm::TForm;
  static const TClassInfo& StaticClassInfo() {
    // The helper finds the window by this name, so it must match the string given to WaitForClass.
    static const TClassInfo info{"TMainFormExplorer", &TForm::StaticClassInfo(), {}, {}};
    return info;
  }
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  // Takes the one test message and hands on the rest; WM_CLOSE has to reach TForm, or the modal
  // loop would not end.
  void WndProc(vcl::TMessage& m) override {
    if (m.Msg == WM_USER + 200) {
      wparam = m.WParam;
      lparam = m.LParam;
      // Set last, so a thread that sees it true also finds both parameters stored.
      received = true;
      return;
    }
    TForm::WndProc(m);
  }
  std::atomic<bool> received{false};
  std::atomic<WPARAM> wparam{0};
  std::atomic<LPARAM> lparam{0};
};

TEST(PostedMessages, ReachTheFormsWndProcAndWmCloseEndsTheModalLoop) {
  ASSERT_TRUE(GuiAvailable());
  TMainFormExplorer form(nullptr);
  form.SetClientWidth(200);
  form.SetClientHeight(100);
  form.SetCaption("Explorer");
  int closes = 0;
  form.OnClose = [&](TComponent*, TCloseAction&) { ++closes; };
  Watchdog dog(60);
  std::atomic<bool> handleMatched{false};
  std::thread helper([&] {
    XProbe x;
    Window w = x.WaitForClass("TMainFormExplorer");
    if (!w) return;
    handleMatched = form.Handle() == HWND(w);
    // The negative value shows that the sign of the LPARAM survives the posting.
    x.Post(w, WM_USER + 200, 4321, -7);
    // Waits at most 1000 times 10 ms, about 10 seconds, then posts the close in either case so
    // that ShowModal can return.
    for (int i = 0; i < 1000 && !form.received; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    x.Post(w, vcl::WM_CLOSE, 0, 0);
  });
  int result = form.ShowModal();
  helper.join();
  EXPECT_TRUE(handleMatched);
  EXPECT_TRUE(form.received);
  EXPECT_EQ(form.wparam, 4321u);
  EXPECT_EQ(form.lparam, -7);
  EXPECT_EQ(result, mrCancel);
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(form.Showing());
}

TEST(PostedMessages, CloseActionNoneKeepsAModalFormOpen) {
  ASSERT_TRUE(GuiAvailable());
  TMainFormExplorer form(nullptr);
  form.SetClientWidth(120);
  form.SetClientHeight(60);
  int closes = 0;
  form.OnClose = [&](TComponent*, TCloseAction& a) {
    // Only the first close is refused; the second keeps the action it came with and ends the loop.
    if (++closes == 1) a = caNone;
  };
  Watchdog dog(60);
  std::atomic<bool> stillThere{false};
  std::thread helper([&] {
    XProbe x;
    Window w = x.WaitForClass("TMainFormExplorer");
    if (!w) return;
    x.Post(w, vcl::WM_CLOSE, 0, 0);
    for (int i = 0; i < 1000 && closes < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The handler may still be running at this point. The pause gives a form that ignores caNone
    // time to disappear before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stillThere = !x.FindByClass("TMainFormExplorer").empty();
    x.Post(w, vcl::WM_CLOSE, 0, 0);
  });
  form.ShowModal();
  helper.join();
  EXPECT_TRUE(stillThere);
  EXPECT_EQ(closes, 2);
}

// ---------------------------------------------------------------------------

TEST(MessageBox, ShowMessageOpensAModalBoxWithADisplay) {
  ASSERT_TRUE(GuiAvailable());
  // A form shown before, whatever ran earlier: the box must not take its class.
  {
    TfrmVeskAbout form(nullptr);
    form.Show();
    ASSERT_TRUE(form.Showing());
    form.Hide();
  }
  Watchdog dog(60);
  std::atomic<bool> seen{false};
  std::string instance, cls;
  size_t formsOnScreen = 0;
  std::thread helper([&] {
    XProbe x;
    // Searched by title, because the box's class is one of the things under test.
    Window w = x.WaitForTitle(program_invocation_short_name);
    if (!w) return;
    seen = true;
    x.ClassHint(w, instance, cls);
    formsOnScreen = x.FindByClass("TfrmVeskAbout").size();
    XProbe::Key(w, "Escape");
  });
  ::testing::internal::CaptureStderr();
  ShowMessage("Error loading PGPLIB.DLL");
  std::string err = ::testing::internal::GetCapturedStderr();
  helper.join();
  EXPECT_TRUE(seen);
  EXPECT_EQ(err, "") << "shown in a box, not on standard error";
  // The box is the program's, not a window of the form shown before.
  EXPECT_EQ(instance, program_invocation_short_name);
  EXPECT_NE(cls, "TfrmVeskAbout");
  EXPECT_EQ(formsOnScreen, 0u);
  // And it is off the screen once ShowMessage has returned.
  XProbe x;
  EXPECT_TRUE(x.FindByTitle(program_invocation_short_name).empty()) << "the box stayed after ShowMessage returned";
}

TEST(MessageBox, TheProgramsOtherWindowsTakeNoInputWhileABoxIsOpen) {
  ASSERT_TRUE(GuiAvailable());
  TForm form(nullptr);
  form.SetClientWidth(200);
  form.SetClientHeight(100);
  form.SetCaption("Behind the box");
  int closes = 0;
  form.OnClose = [&](TComponent*, TCloseAction&) { ++closes; };
  form.Show();
  Watchdog dog(60);
  std::atomic<bool> seen{false};
  std::thread helper([&] {
    XProbe x;
    Window box = x.WaitForTitle("Box over a form");
    Window behind = x.WaitForTitle("Behind the box");
    if (!box || !behind) return;
    seen = true;
    // Closing the form from the window manager waits for the box, and so
    // does a key pressed in it.
    x.SendDeleteWindow(behind);
    XProbe::Key(behind, "Escape");
    // Gives a form that wrongly reacts time to do so before Return answers the box with OK.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    XProbe::Key(box, "Return");
  });
  int answer = MessageBoxA(0, "Over the form.", "Box over a form", MB_OK);
  helper.join();
  // Handles what is still queued once the box is gone: a close that was merely postponed would be
  // counted now, and the test expects none.
  Application->ProcessMessages();
  EXPECT_TRUE(seen);
  EXPECT_EQ(answer, IDOK);
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(form.Showing());
  form.Hide();
}

}  // namespace

