// Window messages as forms receive them. A message posted to one of our
// windows (from this process or another) arrives as an X11 ClientMessage
// and is handed to TForm::WndProc as a TMessage.
#pragma once

#include "platform/win/WinUser.h"

namespace vcl {

using LRESULT = std::int32_t;

struct TMessage {
  vesk::win::UINT Msg = 0;
  vesk::win::WPARAM WParam = 0;
  vesk::win::LPARAM LParam = 0;
  LRESULT Result = 0;
};

constexpr vesk::win::UINT WM_CLOSE = 0x0010;

// Posted messages arrive as ClientMessages of type VESK_POSTED_MESSAGE_ATOM
// (platform/win/WinUser.h), the one place that fixes their layout.

}  // namespace vcl
