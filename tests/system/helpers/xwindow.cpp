// Started by the window tests: a plain Xlib top-level window that records
// the posted messages it receives.
//   xwindow CLASS TITLE READY OUT COUNT [framed]
// Writes its window id to READY once mapped, then appends one line
// "message wParam lParam" to OUT per posted message and exits after COUNT
// of them (or after 20 s, with status 3); COUNT 0 keeps it up until it is
// stopped (or for 20 s). "framed" puts the window inside a
// parent without WM_CLASS, as a window manager's frame would.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/select.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "platform/win/WinUser.h"

using namespace vesk::win;

int main(int argc, char** argv) {
  if (argc < 6) return 2;
  const int count = std::atoi(argv[5]);
  const bool framed = argc > 6 && std::strcmp(argv[6], "framed") == 0;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  Window root = DefaultRootWindow(d);
  Window top = XCreateSimpleWindow(d, root, 10, 10, 200, 100, 0, 0, 0);
  Window client = top;
  if (framed) {
    client = XCreateSimpleWindow(d, top, 0, 0, 200, 100, 0, 0, 0);
  }
  XClassHint hint;
  hint.res_name = const_cast<char*>("vesk-probe");
  hint.res_class = argv[1];
  XSetClassHint(d, client, &hint);
  XStoreName(d, client, argv[2]);
  XSelectInput(d, client, StructureNotifyMask);
  XMapWindow(d, client);
  if (framed) XMapWindow(d, top);
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == MapNotify) break;
  }
  {
    std::string tmp = std::string(argv[3]) + ".tmp";
    std::ofstream(tmp) << client << "\n";
    std::rename(tmp.c_str(), argv[3]);
  }
  const Atom posted = XInternAtom(d, VESK_POSTED_MESSAGE_ATOM, False);
  const std::time_t end = std::time(nullptr) + 20;
  int received = 0;
  while (count == 0 || received < count) {
    while (XPending(d) && (count == 0 || received < count)) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == ClientMessage && ev.xclient.message_type == posted) {
        std::ofstream(argv[4], std::ios::app)
            << static_cast<unsigned long>(ev.xclient.data.l[0] & 0xFFFFFFFF) << " "
            << static_cast<unsigned long>(ev.xclient.data.l[1] & 0xFFFFFFFF) << " "
            << static_cast<long>(static_cast<int>(ev.xclient.data.l[2])) << "\n";
        ++received;
      }
    }
    if (count != 0 && received >= count) break;
    if (std::time(nullptr) > end) return count == 0 ? 0 : 3;
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(ConnectionNumber(d), &fds);
    timeval tv{1, 0};
    select(ConnectionNumber(d) + 1, &fds, nullptr, nullptr, &tv);
  }
  XCloseDisplay(d);
  return 0;
}
