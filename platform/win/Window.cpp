#include "platform/win/WinUser.h"
#include "platform/win/XSession.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <string>
#include <strings.h>

namespace vesk::win {

namespace {

// Window-manager frames nest the client a level or two below the root.
constexpr int kMaxFrameDepth = 3;

bool SameName(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// The window's title, preferring the UTF-8 one window managers show.
std::string TitleOf(Display* d, Window w) {
  Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, netName, 0, 1 << 16, False, utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data && type == utf8 && format == 8) {
    title.assign(reinterpret_cast<char*>(data), count);
  } else {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
      title = name;
      XFree(name);
    }
  }
  if (data) XFree(data);
  return title;
}

// True when w carries WM_CLASS (it is an application's top-level window);
// *match tells whether it is the one sought.
bool CheckClient(Display* d, Window w, LPCSTR cls, LPCSTR title, bool* match) {
  XClassHint hint{nullptr, nullptr};
  if (!XGetClassHint(d, w, &hint)) return false;
  *match = !cls || (hint.res_class && SameName(hint.res_class, cls));
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  if (*match && title) *match = SameName(TitleOf(d, w).c_str(), title);
  return true;
}

Window Search(Display* d, Window parent, LPCSTR cls, LPCSTR title, int depth) {
  Window root = 0, up = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, parent, &root, &up, &children, &count)) return 0;
  Window found = 0;
  // Children come bottom first; the topmost window wins, as on the desktop.
  for (unsigned int i = count; i-- > 0 && !found;) {
    bool match = false;
    if (CheckClient(d, children[i], cls, title, &match)) {
      if (match) found = children[i];
    } else if (depth + 1 < kMaxFrameDepth) {
      found = Search(d, children[i], cls, title, depth + 1);
    }
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

HWND FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName) {
  vesk::win::XSession x;
  if (!x) return 0;
  Window w = Search(x.display(), DefaultRootWindow(x.display()), lpClassName, lpWindowName, 0);
  return static_cast<HWND>(w);
}

BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (hWnd == 0) return FALSE_;
  vesk::win::XSession x;
  if (!x) return FALSE_;
  Display* d = x.display();
  XEvent ev;
  std::memset(&ev, 0, sizeof ev);
  ev.xclient.type = ClientMessage;
  ev.xclient.display = d;
  ev.xclient.window = hWnd;
  ev.xclient.message_type = XInternAtom(d, VESK_POSTED_MESSAGE_ATOM, False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(Msg);
  ev.xclient.data.l[1] = static_cast<long>(wParam);
  ev.xclient.data.l[2] = static_cast<long>(lParam);
  // An empty event mask delivers to the client that created the window.
  if (!XSendEvent(d, hWnd, False, NoEventMask, &ev)) return FALSE_;
  // One round trip to learn whether the window existed; the receiver's
  // handling is not waited for.
  XSync(d, False);
  return x.failed() ? FALSE_ : TRUE_;
}

}  // namespace vesk::win
