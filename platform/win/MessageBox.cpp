#include "platform/win/WinUser.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Widget.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xatom.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vesk::win {

namespace {

constexpr int kMargin = 12;
constexpr int kIconSize = 32;
constexpr int kButtonW = 88;
constexpr int kButtonH = 26;
constexpr int kButtonGap = 8;
constexpr int kMaxTextW = 480;
constexpr int kMinTextW = 160;
constexpr Fl_Font kFont = FL_HELVETICA;
constexpr Fl_Fontsize kFontSize = 14;

struct ButtonSpec {
  int id;
  const char* label;
  int key;  // 0: chosen by Return/Escape only
};

constexpr ButtonSpec kOk{IDOK, "OK", 0};
constexpr ButtonSpec kCancel{IDCANCEL, "Cancel", 0};
constexpr ButtonSpec kAbort{IDABORT, "&Abort", 'a'};
constexpr ButtonSpec kRetry{IDRETRY, "&Retry", 'r'};
constexpr ButtonSpec kIgnore{IDIGNORE, "&Ignore", 'i'};
constexpr ButtonSpec kYes{IDYES, "&Yes", 'y'};
constexpr ButtonSpec kNo{IDNO, "&No", 'n'};
constexpr ButtonSpec kTryAgain{IDTRYAGAIN, "&Try Again", 't'};
constexpr ButtonSpec kContinue{IDCONTINUE, "&Continue", 'c'};

std::vector<ButtonSpec> ButtonsFor(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {kOk, kCancel};
    case MB_ABORTRETRYIGNORE: return {kAbort, kRetry, kIgnore};
    case MB_YESNOCANCEL: return {kYes, kNo, kCancel};
    case MB_YESNO: return {kYes, kNo};
    case MB_RETRYCANCEL: return {kRetry, kCancel};
    case MB_CANCELTRYCONTINUE: return {kCancel, kTryAgain, kContinue};
    default: return {kOk};
  }
}

// What Escape and the close button mean: Cancel when there is one, OK in a
// box with OK alone, nothing otherwise (the user must choose).
int DismissId(const std::vector<ButtonSpec>& buttons) {
  for (const auto& b : buttons) {
    if (b.id == IDCANCEL) return IDCANCEL;
  }
  return buttons.size() == 1 && buttons[0].id == IDOK ? IDOK : 0;
}

enum class Icon { Plain, Stop, Question, Exclamation, Information };

Icon IconFor(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return Icon::Stop;
    case MB_ICONQUESTION: return Icon::Question;
    case MB_ICONEXCLAMATION: return Icon::Exclamation;
    case MB_ICONASTERISK: return Icon::Information;
    default: return Icon::Plain;
  }
}

class IconWidget : public Fl_Widget {
 public:
  IconWidget(int x, int y, Icon icon) : Fl_Widget(x, y, kIconSize, kIconSize), icon_(icon) {}

  void draw() override {
    const char* mark = "i";
    Fl_Color fill = FL_BLUE, ink = FL_WHITE;
    if (icon_ == Icon::Exclamation) {
      fl_color(FL_YELLOW);
      fl_polygon(x() + w() / 2, y(), x(), y() + h() - 1, x() + w() - 1, y() + h() - 1);
      fl_color(FL_BLACK);
      fl_loop(x() + w() / 2, y(), x(), y() + h() - 1, x() + w() - 1, y() + h() - 1);
      fl_font(FL_HELVETICA_BOLD, 20);
      fl_draw("!", x(), y() + 6, w(), h() - 6, FL_ALIGN_CENTER, nullptr, 0);
      return;
    }
    if (icon_ == Icon::Stop) {
      fill = FL_RED;
      mark = "X";
    } else if (icon_ == Icon::Question) {
      mark = "?";
    }
    fl_color(fill);
    fl_pie(x(), y(), w(), h(), 0, 360);
    fl_color(ink);
    fl_font(FL_HELVETICA_BOLD, 20);
    fl_draw(mark, x(), y(), w(), h(), FL_ALIGN_CENTER, nullptr, 0);
  }

 private:
  Icon icon_;
};

// The message, drawn as plain text: '@' and '&' are not label markup here.
class TextWidget : public Fl_Widget {
 public:
  TextWidget(int x, int y, int w, int h, std::string text)
      : Fl_Widget(x, y, w, h), text_(std::move(text)) {}

  void draw() override {
    fl_font(kFont, kFontSize);
    fl_color(FL_FOREGROUND_COLOR);
    fl_draw(text_.c_str(), x(), y(), w(), h(),
            FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP, nullptr, 0);
  }

 private:
  std::string text_;
};

class BoxWindow : public Fl_Window {
 public:
  BoxWindow(int w, int h, const char* title) : Fl_Window(w, h, title) {}

  std::vector<std::pair<Fl_Button*, int>> buttons;
  int result = 0;

  void Choose(int id) {
    result = id;
    hide();
  }

  int handle(int event) override {
    if ((event == FL_KEYBOARD || event == FL_SHORTCUT) &&
        (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter)) {
      for (auto& [button, id] : buttons) {
        if (Fl::focus() == button) {
          Choose(id);
          return 1;
        }
      }
    }
    return Fl_Window::handle(event);
  }
};

// Keeps the box above other windows and asks for it to become the active
// one, both through the window manager when there is one and directly.
void BringToFront(Fl_Window* win) {
  Display* d = fl_display;
  Window w = fl_xid(win);
  Window root = DefaultRootWindow(d);
  Atom state = XInternAtom(d, "_NET_WM_STATE", False);
  Atom above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
  Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);

  XChangeProperty(d, w, state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&above), 1);
  XEvent ev;
  std::memset(&ev, 0, sizeof ev);
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = state;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 1;  // add
  ev.xclient.data.l[1] = static_cast<long>(above);
  ev.xclient.data.l[3] = 1;  // from an application
  XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);

  std::memset(&ev, 0, sizeof ev);
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = active;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 1;
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);

  XRaiseWindow(d, w);
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XFlush(d);
}

// FLTK is driven from one thread at a time; a box opened from a button of
// another box runs on the same thread, hence recursive.
std::recursive_mutex gBoxMutex;

}  // namespace

int MessageBoxA(HWND, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  std::lock_guard lock(gBoxMutex);
  if (!fl_display) {
    // FLTK ends the process when it cannot open a display, so open it here.
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return 0;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 0;
    fl_open_display(d);
  }

  const std::vector<ButtonSpec> specs = ButtonsFor(uType);
  const Icon icon = IconFor(uType);
  const std::string text = lpText ? lpText : "";

  fl_font(kFont, kFontSize);
  int tw = kMaxTextW, th = 0;
  fl_measure(text.c_str(), tw, th, 0);
  tw = std::max(tw, kMinTextW);
  th = std::max(th, kFontSize);

  const int textX = kMargin + (icon == Icon::Plain ? 0 : kIconSize + kMargin);
  const int rowW = static_cast<int>(specs.size()) * kButtonW +
                   (static_cast<int>(specs.size()) - 1) * kButtonGap;
  const int contentH = std::max(th, icon == Icon::Plain ? 0 : kIconSize);
  const int W = std::max(textX + tw + kMargin, rowW + 2 * kMargin);
  const int H = kMargin + contentH + 2 * kMargin + kButtonH + kMargin;

  auto win = std::make_unique<BoxWindow>(W, H, lpCaption ? lpCaption : "Error");
  win->xclass("#32770");  // the class message boxes have always had
  if (icon != Icon::Plain) new IconWidget(kMargin, kMargin, icon);
  new TextWidget(textX, kMargin + (contentH - th) / 2, tw, th, text);

  const int dismiss = DismissId(specs);
  std::size_t def = (uType & MB_DEFMASK) >> 8;
  if (def >= specs.size()) def = 0;
  int bx = (W - rowW) / 2;
  const int by = H - kMargin - kButtonH;
  for (const auto& spec : specs) {
    auto* b = new Fl_Button(bx, by, kButtonW, kButtonH, spec.label);
    if (spec.key) b->shortcut(spec.key);
    b->callback(
        [](Fl_Widget* w, void* id) {
          static_cast<BoxWindow*>(w->window())->Choose(static_cast<int>(reinterpret_cast<intptr_t>(id)));
        },
        reinterpret_cast<void*>(static_cast<intptr_t>(spec.id)));
    win->buttons.emplace_back(b, spec.id);
    bx += kButtonW + kButtonGap;
  }
  win->end();
  win->callback(
      [](Fl_Widget* w, void* id) {
        int dismissId = static_cast<int>(reinterpret_cast<intptr_t>(id));
        if (dismissId) static_cast<BoxWindow*>(w)->Choose(dismissId);
      },
      reinterpret_cast<void*>(static_cast<intptr_t>(dismiss)));
  win->set_modal();
  win->position((Fl::w() - W) / 2, (Fl::h() - H) / 2);

  win->show();
  win->wait_for_expose();
  win->buttons[def].first->take_focus();
  BringToFront(win.get());

  while (win->shown()) Fl::wait();
  const int result = win->result;
  win.reset();
  Fl::flush();  // take the box off the screen now, not at the next event
  return result;
}

}  // namespace vesk::win
