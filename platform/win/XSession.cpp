#include "platform/win/XSession.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace vesk::win {
namespace {

std::once_flag gInstalled;
std::atomic<XErrorHandler> gOuter{nullptr};
std::unordered_map<Display*, XSession*>* gSessions = nullptr;
std::mutex gSessionsMutex;

bool DisplayNamed() {
  const char* name = std::getenv("DISPLAY");
  return name && *name;
}

}  // namespace

int XSession::OnError(Display* d, XErrorEvent* e) {
  {
    std::lock_guard lock(gSessionsMutex);
    if (gSessions) {
      auto it = gSessions->find(d);
      if (it != gSessions->end()) {
        it->second->failed_ = true;
        return 0;
      }
    }
  }
  XErrorHandler outer = gOuter.load();
  return outer ? outer(d, e) : 0;
}

XSession::XSession() {
  if (!DisplayNamed()) return;
  display_ = XOpenDisplay(nullptr);
  if (!display_) return;
  {
    std::lock_guard lock(gSessionsMutex);
    if (!gSessions) gSessions = new std::unordered_map<Display*, XSession*>;
    (*gSessions)[display_] = this;
  }
  // Installed once for the process and never swapped back: closing a
  // session cannot put back a stale handler over one the program set since,
  // nor race another thread's sessions.
  std::call_once(gInstalled, [] { gOuter = XSetErrorHandler(&XSession::OnError); });
}

XSession::~XSession() {
  if (!display_) return;
  // Collect this connection's late errors while they are still ours; once
  // closed, its address may be reused by another connection.
  XSync(display_, False);
  {
    std::lock_guard lock(gSessionsMutex);
    gSessions->erase(display_);
  }
  XCloseDisplay(display_);
}

bool DisplayAvailable() {
  if (!DisplayNamed()) return false;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XCloseDisplay(d);
  return true;
}

}  // namespace vesk::win
