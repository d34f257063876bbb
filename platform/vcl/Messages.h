// Window messages as forms receive them. A message posted to one of our
// windows (from this process or another) arrives as an X11 ClientMessage
// and is handed to TForm::WndProc as a TMessage.
#pragma once

#include "platform/win/WinTypes.h"

using LRESULT = std::int32_t;

struct TMessage {
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
};

constexpr UINT WM_CLOSE = 0x0010;

// Atom that marks a ClientMessage as a posted window message; data.l[0] is
// the message number, data.l[1] wParam, data.l[2] lParam (format 32).
inline constexpr const char* kPostedMessageAtom = "VESK_POSTED_MESSAGE";
