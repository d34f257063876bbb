#include "platform/vcl/Dialogs.h"

#include <cstdio>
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
}  // namespace

void ShowMessage(std::string_view msg) {
  if (Capture()) {
    Capture()(msg);
    return;
  }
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
