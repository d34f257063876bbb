// Looks at and acts on our windows from outside, through its own X
// connection, the way a user, a window manager or another process would.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/WinUser.h"

class XProbe {
public:
  XProbe() : d_(XOpenDisplay(nullptr)) {
    if (!d_) {
      std::fprintf(stderr, "XProbe: no display\n");
      std::_Exit(2);
    }
  }
  ~XProbe() { XCloseDisplay(d_); }
  XProbe(const XProbe&) = delete;
  XProbe& operator=(const XProbe&) = delete;

  // Mapped top-level windows whose WM_CLASS class part is cls.
  std::vector<Window> FindByClass(const std::string& cls) {
    std::vector<Window> found;
    for (Window w : ViewableTopLevels()) {
      XClassHint hint{};
      if (XGetClassHint(d_, w, &hint)) {
        if (hint.res_class && cls == hint.res_class) found.push_back(w);
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
      }
    }
    return found;
  }

  std::vector<Window> FindByTitle(const std::string& title) {
    std::vector<Window> found;
    for (Window w : ViewableTopLevels())
      if (Title(w) == title) found.push_back(w);
    return found;
  }

  // The children of the root window that are mapped and viewable now.
  std::vector<Window> ViewableTopLevels() {
    XSync(d_, False);
    std::vector<Window> out;
    Window root = DefaultRootWindow(d_), parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d_, root, &root, &parent, &kids, &n)) return out;
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d_, kids[i], &a) && a.map_state == IsViewable) out.push_back(kids[i]);
    }
    if (kids) XFree(kids);
    return out;
  }

  // Polls until exactly the wanted windows show up; 0 after the timeout.
  Window WaitForClass(const std::string& cls, int seconds = 20) {
    for (auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end; Pause()) {
      auto w = FindByClass(cls);
      if (!w.empty()) return w.front();
    }
    return 0;
  }
  Window WaitForTitle(const std::string& title, int seconds = 20) {
    for (auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end; Pause()) {
      auto w = FindByTitle(title);
      if (!w.empty()) return w.front();
    }
    return 0;
  }
  bool WaitGone(Window w, int seconds = 20) {
    for (auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end; Pause()) {
      XSync(d_, False);
      XWindowAttributes a;
      auto old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
      bool alive = XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable;
      XSync(d_, False);
      XSetErrorHandler(old);
      if (!alive) return true;
    }
    return false;
  }

  std::string Title(Window w) {
    char* name = nullptr;
    std::string r;
    if (XFetchName(d_, w, &name) && name) {
      r = name;
      XFree(name);
    }
    return r;
  }
  // The instance and class parts of WM_CLASS; empty when it has none.
  void ClassHint(Window w, std::string& instance, std::string& cls) {
    instance.clear();
    cls.clear();
    XClassHint hint{};
    if (!XGetClassHint(d_, w, &hint)) return;
    if (hint.res_name) {
      instance = hint.res_name;
      XFree(hint.res_name);
    }
    if (hint.res_class) {
      cls = hint.res_class;
      XFree(hint.res_class);
    }
  }
  void Size(Window w, int& width, int& height) {
    XWindowAttributes a{};
    XGetWindowAttributes(d_, w, &a);
    width = a.width;
    height = a.height;
  }

  // Position on the root window, and the root's size.
  void Place(Window w, int& x, int& y, int& screenWidth, int& screenHeight) {
    Window child;
    XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
    screenWidth = DisplayWidth(d_, DefaultScreen(d_));
    screenHeight = DisplayHeight(d_, DefaultScreen(d_));
  }

  // What a window manager sends when the user closes a window.
  void SendDeleteWindow(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d_, w, False, NoEventMask, &e);
    XFlush(d_);
  }

  // A posted window message, as PostMessageA sends it.
  void Post(Window w, long msg, long wparam, long lparam) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d_, vesk::win::VESK_POSTED_MESSAGE_ATOM, False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = msg;
    e.xclient.data.l[1] = wparam;
    e.xclient.data.l[2] = lparam;
    XSendEvent(d_, w, False, NoEventMask, &e);
    XFlush(d_);
  }

  // Real input through the X server's test extension (xdotool). The pointer
  // move is not synced: xdotool would wait in vain when the pointer is
  // already there; the server keeps the move and the click in order.
  static bool Key(Window w, const char* key) {
    return Sh("xdotool windowfocus --sync " + std::to_string(w) + " key " + key);
  }
  static bool Click(Window w, int x, int y) {
    return Sh("xdotool mousemove --window " + std::to_string(w) + " " + std::to_string(x) + " " +
              std::to_string(y) + " click 1");
  }

private:
  using Clock = std::chrono::steady_clock;
  static void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }
  static bool Sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }
  Display* d_;
};

// Ends the test process if a modal loop never returns, instead of hanging
// the suite until its timeout.
class Watchdog {
public:
  explicit Watchdog(int seconds)
      : t_([this, seconds] {
          for (int i = 0; i < seconds * 10 && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
          if (!done_) {
            std::fprintf(stderr, "watchdog: a modal loop did not return\n");
            std::_Exit(3);
          }
        }) {}
  ~Watchdog() {
    done_ = true;
    t_.join();
  }

private:
  std::atomic<bool> done_{false};
  std::thread t_;
};
