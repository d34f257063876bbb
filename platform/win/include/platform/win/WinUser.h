// User services: finding top-level windows, posting messages to them and
// message boxes, on X11 (and FLTK for the boxes). Every call opens what it
// needs itself and returns 0 when no display can be opened.
#pragma once

#include "platform/win/WinTypes.h"

namespace vesk::win {

// A posted message travels to its window as an X11 ClientMessage of this
// type, format 32: data.l[0] = message number, data.l[1] = wParam,
// data.l[2] = lParam. Forms that want posted messages listen for it.
inline constexpr const char* VESK_POSTED_MESSAGE_ATOM = "VESK_POSTED_MESSAGE";

// Returns the X window id of a top-level window whose WM_CLASS class part is
// lpClassName (any class when null) and, when lpWindowName is not null,
// whose title is lpWindowName; 0 when none or no display. Windows inside a
// window manager's frames are found too.
HWND FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName);

// Sends the message to the window and returns without waiting for it to be
// handled. FALSE when there is no display or no such window.
BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// --- Message boxes -----------------------------------------------------------
// Buttons (low four bits).
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_RETRYCANCEL = 0x00000005;
constexpr UINT MB_CANCELTRYCONTINUE = 0x00000006;
constexpr UINT MB_TYPEMASK = 0x0000000F;
// Icon.
constexpr UINT MB_ICONHAND = 0x00000010;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr UINT MB_ICONSTOP = MB_ICONHAND;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONASTERISK = 0x00000040;
constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr UINT MB_ICONMASK = 0x000000F0;
// Default button.
constexpr UINT MB_DEFBUTTON1 = 0x00000000;
constexpr UINT MB_DEFBUTTON2 = 0x00000100;
constexpr UINT MB_DEFBUTTON3 = 0x00000200;
constexpr UINT MB_DEFBUTTON4 = 0x00000300;
constexpr UINT MB_DEFMASK = 0x00000F00;
// Modality and placement. All boxes are modal and kept above other windows;
// these are accepted for the callers' sake.
constexpr UINT MB_APPLMODAL = 0x00000000;
constexpr UINT MB_SYSTEMMODAL = 0x00001000;
constexpr UINT MB_TASKMODAL = 0x00002000;
constexpr UINT MB_SETFOREGROUND = 0x00010000;
constexpr UINT MB_TOPMOST = 0x00040000;
constexpr UINT MB_RIGHT = 0x00080000;

// What MessageBoxA returns: the button chosen.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int IDTRYAGAIN = 10;
constexpr int IDCONTINUE = 11;

// Shows a modal box with lpText, titled lpCaption ("Error" when null), with
// the buttons, icon and default button uType asks for, above other windows
// and with the keyboard focus. Returns the ID of the button chosen; Escape
// and the window's close button choose Cancel, or OK in a box whose only
// button is OK, and do nothing in a box without either. Returns 0 at once
// when no display can be opened. hWnd is accepted and not used.
//
// Layout, kept fixed so that callers and tests can rely on it: the buttons,
// 88x26 pixels each and 8 pixels apart, sit in a row centred 12 pixels above
// the bottom edge, in the order Windows shows them; Abort, Retry, Ignore,
// Yes, No, Try Again and Continue are also chosen by their first letter;
// Return presses the focused button, which starts as the default one.
int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);

}  // namespace vesk::win
