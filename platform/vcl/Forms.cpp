#include "platform/vcl/Forms.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/fl_ask.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/SysUtils.h"

using namespace vesk::win;

namespace vcl {

namespace {

// Forms whose window exists, for routing posted messages.
std::vector<TForm*>& ShownForms() {
  static std::vector<TForm*> forms;
  return forms;
}

Atom g_postedAtom = 0;
// Depth of our calls into the toolkit's event loop: a window hidden from
// inside a callback is deleted by the toolkit once the callback is over.
int g_loopDepth = 0;

struct LoopScope {
  LoopScope() { ++g_loopDepth; }
  ~LoopScope() { --g_loopDepth; }
};

int PostedMessageHandler(void* event, void*) {
  const auto* xe = static_cast<const XEvent*>(event);
  if (xe->type != ClientMessage || g_postedAtom == 0 || xe->xclient.message_type != g_postedAtom ||
      xe->xclient.format != 32)
    return 0;
  for (TForm* f : ShownForms()) {
    if (f->Handle() != static_cast<HWND>(xe->xclient.window)) continue;
    TMessage m;
    m.Msg = static_cast<UINT>(xe->xclient.data.l[0]);
    m.WParam = static_cast<WPARAM>(xe->xclient.data.l[1]);
    m.LParam = static_cast<LPARAM>(xe->xclient.data.l[2]);
    f->Dispatch(m);
    return 1;
  }
  return 0;
}

Fl_Color ToFl(TColor c) {
  TRGB rgb = ColorToRGB(c);
  return fl_rgb_color(rgb.r, rgb.g, rgb.b);
}

const char* ProgramTitle() {
  return program_invocation_short_name ? program_invocation_short_name : "";
}

// The message box is the toolkit's; without a display ShowMessage keeps its
// standard-error line.
struct InstallMessageBox {
  InstallMessageBox() {
    SetShowMessageHandler([](std::string_view msg) {
      if (!GuiAvailable()) return false;
      std::string text(msg);
      fl_message_title(ProgramTitle());
      {
        LoopScope scope;
        fl_message("%s", text.c_str());
      }
      // The toolkit hides its box but leaves the request in its output
      // buffer: make the box go now, so no other client still sees it on
      // screen after ShowMessage has returned.
      XSync(fl_display, False);
      return true;
    });
  }
} installMessageBox;

struct RegisterForms {
  RegisterForms() { RegisterClass(TForm::StaticClassInfo()); }
} registerForms;

}  // namespace

bool GuiAvailable() {
  static int state = -1;
  if (state < 0) {
    state = 0;
    const char* d = std::getenv("DISPLAY");
    // The toolkit exits the process when it cannot open a display, so open
    // it ourselves and hand it over.
    if (d && *d) {
      if (Display* dpy = XOpenDisplay(nullptr)) {
        // A toolkit window without a class of its own, such as the message
        // box, gets the default; left unset, the toolkit makes the class of
        // the first form shown the default, and a message box would pose as
        // that form.
        const char* program = ProgramTitle();
        Fl_Window::default_xclass(*program ? program : "vesk");
        fl_open_display(dpy);
        g_postedAtom = XInternAtom(dpy, VESK_POSTED_MESSAGE_ATOM, False);
        Fl::add_system_handler(PostedMessageHandler, nullptr);
        state = 1;
      }
    }
  }
  return state == 1;
}

// ---------------------------------------------------------------------------
// The toolkit window of a form

struct TForm::FormWindow : Fl_Double_Window {
  FormWindow(TForm* f, int w, int h) : Fl_Double_Window(w, h), form(f) {
    callback([](Fl_Widget* wdg, void*) {
      // Esc is handled in handle(); this is the window manager's close.
      if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
      static_cast<FormWindow*>(wdg)->form->Close();
    });
  }
  int handle(int event) override {
    if (event == FL_SHORTCUT && Fl::event_key() == FL_Escape) {
      form->PressCancel();
      return 1;
    }
    return Fl_Double_Window::handle(event);
  }
  TForm* form;
};

// ---------------------------------------------------------------------------
// TForm

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner) {
  SetVisible(false);
  SetColor(clBtnFace);
  FTabStop = false;
}

TForm::~TForm() {
  if (Application) Application->ForgetRelease(this);
  DestroyWindow();
}

const TClassInfo& TForm::StaticClassInfo() {
  static const TClassInfo info = [] {
    TClassInfo i;
    i.Name = "TForm";
    i.Parent = &TWinControl::StaticClassInfo();
    i.Factory = [](TComponent* owner) -> TComponent* { return new TForm(owner); };
    i.Props.push_back(IntegerProp<TForm>("Left", &TForm::Left, &TForm::SetLeft));
    i.Props.push_back(IntegerProp<TForm>("Top", &TForm::Top, &TForm::SetTop));
    i.Props.push_back(StringProp<TForm>("Caption", &TForm::Caption, &TForm::SetCaption));
    i.Props.push_back(IntegerProp<TForm>("ClientHeight", &TForm::ClientHeight, &TForm::SetClientHeight));
    i.Props.push_back(IntegerProp<TForm>("ClientWidth", &TForm::ClientWidth, &TForm::SetClientWidth));
    return i;
  }();
  return info;
}
const TClassInfo& TForm::ClassInfo() const { return StaticClassInfo(); }

bool TForm::Showing() const { return FWindow && FWindow->shown(); }

HWND TForm::Handle() const {
  if (!FWindow || !FWindow->shown()) return 0;
  return static_cast<HWND>(fl_xid(FWindow));
}

void TForm::UpdateWidget() {
  if (FWindow) FWindow->copy_label(Caption().c_str());
}

void TForm::CreateWindow() {
  if (FWindow) return;
  int w = ClientWidth(), h = ClientHeight();
  FWindow = new FormWindow(this, w, h);
  FWindow->end();
  FWidget = FWindow;
  FWindow->copy_label(Caption().c_str());
  FWindow->xclass(ClassName().c_str());
  FWindow->color(ToFl(Color()));
  bool sizeable = FBorderStyle == bsSizeable || FBorderStyle == bsSizeToolWin;
  if (!sizeable) FWindow->size_range(w, h, w, h);
  if (FBorderStyle == bsNone) FWindow->border(0);
  switch (FPosition) {
    case poScreenCenter:
    case poDesktopCenter: {
      int sx, sy, sw, sh;
      Fl::screen_xywh(sx, sy, sw, sh, 0);
      FWindow->position(sx + (sw - w) / 2, sy + (sh - h) / 2);
      break;
    }
    case poDesigned:
      FWindow->position(Left(), Top());
      break;
    default:
      break;
  }
  CreateChildWidgets(FWindow);
  ShownForms().push_back(this);
}

// Window-manager hints that the toolkit has no call for: the exact
// WM_CLASS, the window type of a tool window and which frame buttons exist.
static void ApplyWindowHints(Window xid, const std::string& cls, TFormBorderStyle style, TBorderIcons icons) {
  Display* dpy = fl_display;
  XClassHint hint;
  std::string name = cls;
  hint.res_name = name.data();
  hint.res_class = name.data();
  XSetClassHint(dpy, xid, &hint);

  if (style == bsToolWindow || style == bsSizeToolWin || style == bsDialog) {
    Atom type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
    Atom value = XInternAtom(dpy, style == bsDialog ? "_NET_WM_WINDOW_TYPE_DIALOG" : "_NET_WM_WINDOW_TYPE_UTILITY",
                             False);
    XChangeProperty(dpy, xid, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
  }
  // Motif hints: flags, functions, decorations, input mode, status.
  enum { FuncResize = 2, FuncMove = 4, FuncMinimize = 8, FuncMaximize = 16, FuncClose = 32 };
  enum { DecBorder = 2, DecResizeH = 4, DecTitle = 8, DecMenu = 16, DecMinimize = 32, DecMaximize = 64 };
  long hints[5] = {1 | 2, FuncMove, DecBorder, 0, 0};
  bool sizeable = style == bsSizeable || style == bsSizeToolWin;
  if (style != bsNone) hints[2] |= DecTitle;
  if (sizeable) {
    hints[1] |= FuncResize;
    hints[2] |= DecResizeH;
  }
  if (icons & biSystemMenu) {
    hints[1] |= FuncClose;
    hints[2] |= DecMenu;
    bool tool = style == bsToolWindow || style == bsSizeToolWin || style == bsDialog;
    if ((icons & biMinimize) && !tool) {
      hints[1] |= FuncMinimize;
      hints[2] |= DecMinimize;
    }
    if ((icons & biMaximize) && !tool) {
      hints[1] |= FuncMaximize;
      hints[2] |= DecMaximize;
    }
  }
  Atom motif = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
  XChangeProperty(dpy, xid, motif, motif, 32, PropModeReplace, reinterpret_cast<unsigned char*>(hints), 5);
  XFlush(dpy);
}

void TForm::DestroyWindow() {
  if (!FWindow) return;
  std::erase(ShownForms(), this);
  FormWindow* w = FWindow;
  FWindow = nullptr;
  w->hide();
  DropWidget();
  if (g_loopDepth > 0) Fl::delete_widget(w);
  else delete w;
  // The window goes now, not whenever the event loop next flushes: once
  // this returns, the server has destroyed it for every client.
  if (fl_display) XSync(fl_display, False);
}

void TForm::Show() {
  if (!GuiAvailable()) return;
  CreateWindow();
  FWindow->show();
  ApplyWindowHints(fl_xid(FWindow), ClassName(), FBorderStyle, FBorderIcons);
}

void TForm::Hide() { DestroyWindow(); }

int TForm::ShowModal() {
  if (FInModalLoop || Showing()) throw Exception("Cannot make a visible window modal");
  if (!GuiAvailable()) return mrNone;
  CreateWindow();
  FWindow->set_modal();
  FModalResult = mrNone;
  FInModalLoop = true;
  FWindow->show();
  ApplyWindowHints(fl_xid(FWindow), ClassName(), FBorderStyle, FBorderIcons);
  for (;;) {
    {
      LoopScope scope;
      Fl::wait();
    }
    if (FModalResult != mrNone) {
      CloseModal();
      if (FModalResult != mrNone) break;
    }
  }
  FInModalLoop = false;
  TModalResult result = FModalResult;
  DestroyWindow();
  return result;
}

void TForm::CloseModal() {
  TCloseAction action = caHide;
  DoClose(action);
  if (action == caNone) FModalResult = mrNone;
  else if (action == caFree) Release();
}

void TForm::Close() {
  if (FInModalLoop) {
    FModalResult = mrCancel;
    return;
  }
  TCloseAction action = caHide;
  DoClose(action);
  switch (action) {
    case caNone: break;
    case caHide: Hide(); break;
    case caMinimize: if (FWindow) FWindow->iconize(); break;
    case caFree: Hide(); Release(); break;
  }
}

void TForm::DoClose(TCloseAction& action) {
  if (OnClose) OnClose(this, action);
}

void TForm::Release() { Application->QueueRelease(this); }

bool TForm::PressCancel() {
  // Depth first over the controls, as they sit on the form.
  std::vector<TWinControl*> stack{this};
  while (!stack.empty()) {
    TWinControl* p = stack.back();
    stack.pop_back();
    for (int i = 0; i < p->ControlCount(); ++i) {
      TControl* c = p->Controls(i);
      if (auto* b = dynamic_cast<TButton*>(c); b && b->Cancel() && b->Visible() && b->Enabled()) {
        b->Click();
        return true;
      }
      if (auto* w = dynamic_cast<TWinControl*>(c)) stack.push_back(w);
    }
  }
  return false;
}

void TForm::WndProc(TMessage& message) {
  if (message.Msg == WM_CLOSE) Close();
}

// ---------------------------------------------------------------------------
// TApplication

TApplication* Application = new TApplication(nullptr);

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {}
TApplication::~TApplication() = default;

const TClassInfo& TApplication::StaticClassInfo() {
  static const TClassInfo info{"TApplication", &TComponent::StaticClassInfo(), {}, {}};
  return info;
}
const TClassInfo& TApplication::ClassInfo() const { return StaticClassInfo(); }

void TApplication::QueueRelease(TForm* form) {
  if (std::find(FPendingRelease.begin(), FPendingRelease.end(), form) == FPendingRelease.end())
    FPendingRelease.push_back(form);
  // A running event loop picks the release up on its next round.
  if (GuiAvailable())
    Fl::add_timeout(0.0, [](void*) { if (Application) Application->RunReleases(); });
}

void TApplication::ForgetRelease(TForm* form) { std::erase(FPendingRelease, form); }

void TApplication::RunReleases() {
  // Forms still inside their own modal loop wait for it to end.
  std::vector<TForm*> now;
  for (TForm* f : FPendingRelease)
    if (!f->Modal()) now.push_back(f);
  for (TForm* f : now) {
    // Deleting a form may delete others it owns; look again each time.
    if (std::find(FPendingRelease.begin(), FPendingRelease.end(), f) == FPendingRelease.end()) continue;
    ForgetRelease(f);
    delete f;
  }
}

void TApplication::ProcessMessages() {
  if (GuiAvailable()) {
    LoopScope scope;
    Fl::check();
  }
  RunReleases();
}

void TApplication::Run() {
  FTerminated = false;
  while (!FTerminated && GuiAvailable() && !ShownForms().empty()) {
    {
      LoopScope scope;
      Fl::wait();
    }
    RunReleases();
  }
  RunReleases();
}

}  // namespace vcl
