// Framework behaviour of forms and controls that needs no display: close
// actions, deferred release, ownership between controls, fonts, accelerators
// and tab order.
#include <gtest/gtest.h>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Graphics.h"

using namespace vesk::win;

using namespace vcl;

namespace {

// Records its own destruction in a flag that outlives it.
class TracedForm : public TForm {
public:
  // The flag is borrowed, so it must live at least until the form is destroyed.
  TracedForm(TComponent* owner, bool* gone) : TForm(owner), gone_(gone) {}
  ~TracedForm() override { *gone_ = true; }

private:
  bool* gone_;
};

// The form has to be on the heap, because ProcessMessages deletes it. Release itself just adds it
// to the queue that PendingReleases counts.
TEST(DeferredRelease, DeletesTheFormOnTheNextRound) {
  bool gone = false;
  auto* f = new TracedForm(Application, &gone);
  f->Release();
  EXPECT_FALSE(gone) << "Release must not delete at once";
  EXPECT_EQ(Application->PendingReleases(), 1);
  Application->ProcessMessages();
  EXPECT_TRUE(gone);
  EXPECT_EQ(Application->PendingReleases(), 0);
}

TEST(DeferredRelease, FindsNothingWhenTheFormWasFreedAlready) {
  bool gone = false;
  auto* f = new TracedForm(Application, &gone);
  f->Release();
  f->Release();  // asked twice, still one entry
  EXPECT_EQ(Application->PendingReleases(), 1);
  // Deleting the form directly also takes its entry out of the queue; the count is 0 before
  // ProcessMessages runs, so no dangling pointer stays behind.
  delete f;
  EXPECT_TRUE(gone);
  EXPECT_EQ(Application->PendingReleases(), 0);
  Application->ProcessMessages();  // would be a double delete under ASan
  EXPECT_EQ(Application->PendingReleases(), 0);
}

// Close hands the handler a preset action by reference and then acts on what the handler left
// there. Of the four actions, caFree alone queues the form for release.
TEST(CloseActions, NonModalCloseFollowsTheAction) {
  struct Case {
    TCloseAction action;
    bool released;
  };
  for (Case c : {Case{caNone, false}, Case{caHide, false}, Case{caMinimize, false}, Case{caFree, true}}) {
    SCOPED_TRACE(int(c.action));
    bool gone = false;
    auto* f = new TracedForm(Application, &gone);
    int calls = 0;
    f->OnClose = [&](TComponent* sender, TCloseAction& a) {
      EXPECT_EQ(sender, f);
      EXPECT_EQ(a, caHide) << "the handler starts from caHide";
      ++calls;
      a = c.action;
    };
    f->Close();
    EXPECT_EQ(calls, 1);
    // An exact count works because the previous round left the queue empty.
    EXPECT_EQ(Application->PendingReleases(), c.released ? 1 : 0);
    Application->ProcessMessages();
    EXPECT_EQ(gone, c.released);
    // A form that was not released still belongs to Application and points to this round's gone,
    // so it must be deleted before that variable goes out of scope.
    if (!gone) delete f;
  }
}

TEST(Messages, BaseWndProcClosesOnWmCloseOnly) {
  TForm f(nullptr);
  int closes = 0;
  // The handler leaves the action at caHide, so closing does not queue the stack-allocated form
  // for deletion.
  f.OnClose = [&](TComponent*, TCloseAction&) { ++closes; };
  TMessage other{WM_USER + 200, 5, 0, 0};
  f.Dispatch(other);
  EXPECT_EQ(closes, 0);
  TMessage close{WM_CLOSE, 0, 0, 0};
  f.Dispatch(close);
  EXPECT_EQ(closes, 1);
}

// PressCancel returns whether it found a button to press. A button qualifies when its Cancel flag
// is set and it is enabled, so the result goes from false to true and back to false as the two
// settings change.
TEST(Controls, CancelButtonIsPressedByEscape) {
  TForm f(nullptr);
  auto* ok = new TButton(&f);
  ok->SetParent(&f);
  auto* panel = new TPanel(&f);
  panel->SetParent(&f);
  auto* cancel = new TButton(&f);
  cancel->SetParent(panel);  // found inside a panel too
  int okClicks = 0, cancelClicks = 0;
  ok->OnClick = [&](TComponent*) { ++okClicks; };
  cancel->OnClick = [&](TComponent*) { ++cancelClicks; };
  EXPECT_FALSE(f.PressCancel());
  cancel->SetCancel(true);
  EXPECT_TRUE(f.PressCancel());
  EXPECT_EQ(cancelClicks, 1);
  EXPECT_EQ(okClicks, 0);
  cancel->SetEnabled(false);
  EXPECT_FALSE(f.PressCancel());
}

// Click copies the button's modal result to the form, even when no modal loop is running.
TEST(Controls, ButtonModalResultReachesItsForm) {
  TForm f(nullptr);
  auto* b = new TButton(&f);
  b->SetParent(&f);
  b->SetModalResult(mrOk);
  b->Click();
  EXPECT_EQ(f.ModalResult(), mrOk);
}

// Tab positions count a, b and c but skip the label created between a and b, while ControlCount
// includes it and gives 4.
TEST(Controls, TabOrderFollowsCreationAndCanBeMoved) {
  TForm f(nullptr);
  auto* a = new TButton(&f);
  auto* label = new TLabel(&f);
  auto* b = new TButton(&f);
  auto* c = new TPanel(&f);
  for (TControl* x : std::initializer_list<TControl*>{a, label, b, c}) x->SetParent(&f);
  EXPECT_EQ(a->TabOrder(), 0);
  EXPECT_EQ(b->TabOrder(), 1);
  EXPECT_EQ(c->TabOrder(), 2);
  // Moving a control shifts the others: a, b, c becomes c, a, b. After that b is already last, so
  // asking for 99 leaves it at 2.
  c->SetTabOrder(0);
  EXPECT_EQ(c->TabOrder(), 0);
  EXPECT_EQ(a->TabOrder(), 1);
  EXPECT_EQ(b->TabOrder(), 2);
  b->SetTabOrder(99);  // clipped to the end
  EXPECT_EQ(b->TabOrder(), 2);
  EXPECT_EQ(f.ControlCount(), 4);
}

TEST(Controls, DeletedControlLeavesItsParent) {
  TForm f(nullptr);
  auto* a = new TButton(&f);
  a->SetParent(&f);
  auto* b = new TButton(&f);
  b->SetParent(&f);
  // Deletion takes the control out of the parent's control list and its tab list, so b moves from
  // position 1 to 0.
  delete a;
  EXPECT_EQ(f.ControlCount(), 1);
  EXPECT_EQ(b->TabOrder(), 0);
  ASSERT_EQ(f.TabList().size(), 1u);
}

// Owner and parent are separate roles: the owner deletes a component, the parent just contains it.
// The panel has no owner and is deleted by hand, which must clear the button's Parent and leave
// the button alive.
TEST(Controls, ParentDeletedBeforeAControlItDoesNotOwn) {
  TComponent owner(nullptr);
  auto* panel = new TPanel(nullptr);
  auto* button = new TButton(&owner);
  button->SetParent(panel);
  delete panel;
  EXPECT_EQ(button->Parent(), nullptr);
  // owner deletes the button; it must not reach back into the panel.
}

TEST(Fonts, FamiliesAndSizes) {
  struct Case {
    const char* name;
    TFontFamily family;
  };
  const Case cases[] = {
      {"MS Sans Serif", TFontFamily::Sans}, {"Arial", TFontFamily::Sans},
      {"MS Serif", TFontFamily::Serif},     {"Times New Roman", TFontFamily::Serif},
      {"Courier New", TFontFamily::Mono},   {"Fixedsys", TFontFamily::Mono},
      {"Unknown Face", TFontFamily::Sans},
  };
  for (const Case& c : cases) EXPECT_EQ(FontFamilyOf(c.name), c.family) << c.name;

  // Points are pixels * 72 / 96, rounded to the nearest. 11 pixels give 8.25, so 8; back again, 8
  // points give 10.67 pixels, so 11, where cutting off the fraction would give 10. 16 pixels are
  // exactly 12 points.
  TFont f;
  f.Height = -11;
  EXPECT_EQ(f.PixelHeight(), 11);
  EXPECT_EQ(f.Size(96), 8);
  f.SetSize(8, 96);
  EXPECT_EQ(f.Height, -11);
  f.Height = -16;
  EXPECT_EQ(f.Size(96), 12);
}

// SetFont on the label switches ParentFont off as a side effect. Switching it on again drops the
// label's own -9 and takes the form's -20 once more.
TEST(Controls, ParentFontUntilAFontIsAssigned) {
  TForm f(nullptr);
  auto* l = new TLabel(&f);
  l->SetParent(&f);
  TFont big;
  big.Height = -20;
  f.SetFont(big);
  EXPECT_EQ(l->Font().Height, -20);
  TFont own;
  own.Height = -9;
  l->SetFont(own);
  EXPECT_FALSE(l->ParentFont());
  EXPECT_EQ(l->Font().Height, -9);
  l->SetParentFont(true);
  EXPECT_EQ(l->Font().Height, -20);
}

// A single & marks the next character, reported in lower case, and && stands for a literal &. In
// "R&&&D" the first two make the literal and the third marks D. An & at the end marks nothing and
// is dropped; 0 means no accelerator.
TEST(Accelerators, CharAndDisplayText) {
  struct Case {
    const char* caption;
    char accel;
    const char* shown;
  };
  const Case cases[] = {
      {"&Close", 'c', "Close"}, {"Save &As", 'a', "Save As"}, {"R&&D", 0, "R&D"},
      {"R&&&D", 'd', "R&D"},    {"None", 0, "None"},          {"Trailing&", 0, "Trailing"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AccelCharOf(c.caption), c.accel) << c.caption;
    EXPECT_EQ(StripAccelChars(c.caption), c.shown) << c.caption;
  }
}

TEST(Colors, SystemAndPlainColours) {
  EXPECT_EQ(ColorToRGB(clWindowText), (TRGB{0, 0, 0}));
  EXPECT_EQ(ColorToRGB(clBtnFace), (TRGB{192, 192, 192}));
  // A plain colour keeps red in its lowest byte, so 0x00332211 has red 0x11, green 0x22 and blue
  // 0x33.
  EXPECT_EQ(ColorToRGB(0x00332211), (TRGB{0x11, 0x22, 0x33}));
}

TEST(FormsHeadless, NothingIsShownWithoutADisplay) {
  // Fatal, because the calls below are expected to return at once just when there is no display.
  ASSERT_FALSE(GuiAvailable());
  TForm f(nullptr);
  f.SetClientWidth(100);
  f.SetClientHeight(50);
  f.Show();
  EXPECT_FALSE(f.Showing());
  EXPECT_EQ(f.ShowModal(), mrNone);
  Application->Run();  // no shown form: returns at once
}

TEST(FormsHeadless, ShowMessageStaysOnStandardError) {
  // The forms layer's message box handler is installed, but declines
  // without a display.
  SetShowMessageCapture({});  // this binary keeps messages captured elsewhere
  ::testing::internal::CaptureStderr();
  ShowMessage("Error loading PGPLIB.DLL");
  std::string err = ::testing::internal::GetCapturedStderr();
  // Put back only after the output has been collected. It keeps messages from later tests in this
  // binary off standard error.
  SetShowMessageCapture([](std::string_view) {});
  EXPECT_EQ(err, "Error loading PGPLIB.DLL\n");
}

}  // namespace
