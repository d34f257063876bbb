// ShowMessage: a modal message to the user. Without a window system it is
// one line on standard error. The forms layer installs a GUI handler that
// shows a message box when a display is present (a program that does not
// link it gets it loaded by ShowMessage, where it is installed and a display
// is set); tests install a capture.
#pragma once

#include <functional>
#include <string_view>

namespace vcl {

void ShowMessage(std::string_view msg);

// Returns true when it showed the message; false lets ShowMessage fall back
// to standard error. An empty handler removes it.
using TShowMessageHandler = std::function<bool(std::string_view)>;
void SetShowMessageHandler(TShowMessageHandler handler);

// While a capture is set, every message goes to it and nowhere else.
using TShowMessageCapture = std::function<void(std::string_view)>;
void SetShowMessageCapture(TShowMessageCapture capture);

}  // namespace vcl
