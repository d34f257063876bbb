#include "platform/win/WinUser.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Widget.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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

// One box being asked for: filled in by the caller, answered by the box thread.
struct Request {
  std::string text, caption;
  UINT type = 0;
  std::unique_ptr<BoxWindow> win;  // the box thread's
  int result = 0;
  bool done = false;
};

std::unique_ptr<BoxWindow> MakeBox(const Request& r) {
  const std::vector<ButtonSpec> specs = ButtonsFor(r.type);
  const Icon icon = IconFor(r.type);

  fl_font(kFont, kFontSize);
  int tw = kMaxTextW, th = 0;
  fl_measure(r.text.c_str(), tw, th, 0);
  tw = std::max(tw, kMinTextW);
  th = std::max(th, kFontSize);

  const int textX = kMargin + (icon == Icon::Plain ? 0 : kIconSize + kMargin);
  const int rowW = static_cast<int>(specs.size()) * kButtonW +
                   (static_cast<int>(specs.size()) - 1) * kButtonGap;
  const int contentH = std::max(th, icon == Icon::Plain ? 0 : kIconSize);
  const int W = std::max(textX + tw + kMargin, rowW + 2 * kMargin);
  const int H = kMargin + contentH + 2 * kMargin + kButtonH + kMargin;

  auto win = std::make_unique<BoxWindow>(W, H, r.caption.c_str());
  win->xclass("#32770");  // the class message boxes have always had
  if (icon != Icon::Plain) new IconWidget(kMargin, kMargin, icon);
  new TextWidget(textX, kMargin + (contentH - th) / 2, tw, th, r.text);

  const int dismiss = DismissId(specs);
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
  win->position((Fl::w() - W) / 2, (Fl::h() - H) / 2);
  return win;
}

// The one thread that drives the toolkit for message boxes. Callers on other
// threads hand it their box and wait for their own answer, so boxes from
// several threads are on screen at once and each is answered on its own.
class BoxThread {
 public:
  static BoxThread& Get() {
    // Never destroyed: the thread may still wait for work when the process ends.
    static BoxThread* instance = new BoxThread;
    return *instance;
  }

  int Ask(Request& r) {
    if (std::this_thread::get_id() == id_) {
      // Asked from a callback the box thread runs: a box over the others,
      // answered before the callback goes on.
      Open(&r);
      while (!r.done) Step();
      return r.result;
    }
    std::unique_lock lock(mutex_);
    queue_.push_back(&r);
    work_.notify_one();
    Wake();
    answered_.wait(lock, [&] { return r.done; });
    return r.result;
  }

  // While any box is open, input for the program's other windows waits, as
  // it would for a modal box; the boxes themselves all take input.
  static int Dispatch(int event, Fl_Window* w) {
    BoxThread& t = Get();
    if (IsInput(event) && !t.IsBox(w)) {
      std::lock_guard lock(t.boxesMutex_);
      if (!t.boxes_.empty()) return 0;
    }
    return t.previousDispatch_ ? t.previousDispatch_(event, w) : Fl::handle_(event, w);
  }

 private:
  BoxThread() {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    std::thread t([this] { Run(); });
    id_ = t.get_id();
    t.detach();
  }

  void Wake() {
    char b = 0;
    if (wake_[1] >= 0) [[maybe_unused]] ssize_t n = write(wake_[1], &b, 1);
  }

  static void Drain(FL_SOCKET fd, void*) {
    char buf[64];
    while (read(fd, buf, sizeof buf) > 0) {
    }
  }

  static bool IsInput(int event) {
    switch (event) {
      case FL_PUSH: case FL_RELEASE: case FL_DRAG: case FL_MOUSEWHEEL: case FL_KEYBOARD:
      case FL_KEYUP: case FL_SHORTCUT: case FL_CLOSE: case FL_DND_ENTER: case FL_DND_DRAG:
      case FL_DND_RELEASE: case FL_PASTE:
        return true;
      default:
        return false;
    }
  }

  bool IsBox(Fl_Window* w) {
    std::lock_guard lock(boxesMutex_);
    for (; w; w = w->window())
      if (std::find(boxes_.begin(), boxes_.end(), w) != boxes_.end()) return true;
    return false;
  }

  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return !queue_.empty(); });
      lock.unlock();
      while (Step()) {
      }
      lock.lock();
    }
  }

  // Opens the boxes asked for, waits for the toolkit's next events, and
  // answers the boxes that were closed. False once none is open or asked for.
  bool Step() {
    std::vector<Request*> asked;
    {
      std::lock_guard lock(mutex_);
      asked.swap(queue_);
    }
    for (Request* r : asked) Open(r);
    if (open_.empty()) {
      std::lock_guard lock(mutex_);
      return !queue_.empty();
    }
    Fl::wait();
    for (std::size_t i = 0; i < open_.size();) {
      Request* r = open_[i];
      if (r->win->shown()) {
        ++i;
        continue;
      }
      open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(i));
      {
        std::lock_guard lock(boxesMutex_);
        boxes_.erase(std::find(boxes_.begin(), boxes_.end(), r->win.get()));
      }
      const int result = r->win->result;
      r->win.reset();
      Fl::flush();  // take the box off the screen now, not at the next event
      Answer(r, result);
    }
    return true;
  }

  void Open(Request* r) {
    if (!Ready()) {
      Answer(r, 0);
      return;
    }
    r->win = MakeBox(*r);
    {
      std::lock_guard lock(boxesMutex_);
      boxes_.push_back(r->win.get());
    }
    open_.push_back(r);
    r->win->show();
    r->win->wait_for_expose();
    std::size_t def = (r->type & MB_DEFMASK) >> 8;
    if (def >= r->win->buttons.size()) def = 0;
    r->win->buttons[def].first->take_focus();
    BringToFront(r->win.get());
  }

  void Answer(Request* r, int result) {
    std::lock_guard lock(mutex_);
    r->result = result;
    r->done = true;
    answered_.notify_all();
  }

  // The display, opened here unless the program has; the toolkit's hooks.
  bool Ready() {
    if (hooked_) return true;
    if (!fl_display) {
      // FLTK ends the process when it cannot open a display, so open it here.
      Display* d = XOpenDisplay(nullptr);
      if (!d) return false;
      fl_open_display(d);
    }
    if (wake_[0] >= 0) Fl::add_fd(wake_[0], FL_READ, Drain);
    previousDispatch_ = Fl::event_dispatch();
    Fl::event_dispatch(Dispatch);
    hooked_ = true;
    return true;
  }

  std::mutex mutex_;  // queue_ and every request's answer
  std::condition_variable work_, answered_;
  std::vector<Request*> queue_;
  std::thread::id id_;
  int wake_[2] = {-1, -1};
  // The box thread's own.
  std::vector<Request*> open_;
  bool hooked_ = false;
  Fl_Event_Dispatch previousDispatch_ = nullptr;
  std::mutex boxesMutex_;  // boxes_, read by the dispatch filter
  std::vector<Fl_Window*> boxes_;
};

}  // namespace

int MessageBoxA(HWND, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  // Without a display there is nothing to show and no one to answer.
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return 0;
  Request r;
  r.text = lpText ? lpText : "";
  r.caption = lpCaption ? lpCaption : "Error";
  r.type = uType;
  return BoxThread::Get().Ask(r);
}

}  // namespace vesk::win
