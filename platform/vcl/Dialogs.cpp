#include "platform/vcl/Dialogs.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace vcl {

namespace {
TShowMessageHandler& Handler() {
  static TShowMessageHandler handler;
  return handler;
}
TShowMessageCapture& Capture() {
  static TShowMessageCapture capture;
  return capture;
}
// A program on the headless run time links no toolkit. When a display is
// there and no box is installed, the forms layer is loaded (once, and kept)
// if it is installed: loading it installs its message box.
void LoadFormsLayer() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* d = std::getenv("DISPLAY");
    if (d && *d) (void)dlopen(VESK_FORMS_LIBRARY, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
  });
}

}  // namespace

void ShowMessage(std::string_view msg) {
  if (Capture()) {
    Capture()(msg);
    return;
  }
  if (!Handler()) LoadFormsLayer();
  if (Handler() && Handler()(msg)) return;
  // One line: embedded line ends would break it up for whoever reads stderr.
  std::string line(msg);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void SetShowMessageHandler(TShowMessageHandler handler) { Handler() = std::move(handler); }
void SetShowMessageCapture(TShowMessageCapture capture) { Capture() = std::move(capture); }

}  // namespace vcl
