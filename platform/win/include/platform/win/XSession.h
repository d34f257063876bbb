// A short-lived X connection for one call of this layer. Windows we look at
// may vanish at any moment; Xlib's default reaction to the resulting error
// is to end the process, so X errors raised by a session's calls are
// recorded instead, and other errors go to the handler that was installed
// before the first session. Our handler is installed once and stays: a
// program that installs its own later takes over every connection's errors.
#pragma once

#include <X11/Xlib.h>

namespace vesk::win {

class XSession {
 public:
  // Opens the display named by DISPLAY; false (and no connection) when it is
  // unset or cannot be opened.
  XSession();
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  explicit operator bool() const { return display_ != nullptr; }
  Display* display() const { return display_; }
  // True once a request on this connection failed.
  bool failed() const { return failed_; }

 private:
  static int OnError(Display* d, XErrorEvent* e);
  Display* display_ = nullptr;
  bool failed_ = false;
};

// True when DISPLAY names an X server that accepts a connection.
bool DisplayAvailable();

}  // namespace vesk::win
