// Forms and the application object.
//
// A form is a top-level window (an FLTK window on X11) of exactly the client
// size it is given, whose X window class (WM_CLASS, both parts) is the
// form's class name, e.g. "TfrmVeskAbout", so other processes can find it.
// Without a display (DISPLAY unset, or the server cannot be opened) nothing
// is shown: Show does nothing and ShowModal returns mrNone at once.
//
// Posted messages: a ClientMessage whose message_type is the atom
// "VESK_POSTED_MESSAGE" (format 32; data.l[0] message number, data.l[1]
// wParam, data.l[2] lParam) sent to a shown form's window is delivered, on
// the thread running the event loop (ShowModal, Application->Run,
// Application->ProcessMessages), to the form's virtual WndProc as a
// TMessage. Override WndProc to handle your own messages and call
// TForm::WndProc for the rest; the base closes the form on WM_CLOSE and
// ignores everything else.
//
// Closing: Close on a modal form sets ModalResult to mrCancel, which ends
// the modal loop; the loop then runs OnClose with the action caHide (the
// handler may change it). caNone keeps the form open, caFree asks for a
// deferred release (Release). A non-modal form runs OnClose from Close
// itself. Release deletes the form later, from the event loop or
// Application->ProcessMessages; a form deleted before then is simply no
// longer there, so it is never deleted twice.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Controls.h"
#include "platform/vcl/Messages.h"

namespace vcl {

enum TCloseAction : std::uint8_t { caNone = 0, caHide = 1, caFree = 2, caMinimize = 3 };
using TCloseEvent = std::function<void(TComponent* Sender, TCloseAction& Action)>;

enum TFormBorderStyle : std::uint8_t { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TBorderIcon : std::uint8_t { biSystemMenu = 1, biMinimize = 2, biMaximize = 4, biHelp = 8 };
using TBorderIcons = std::uint8_t;
enum TPosition : std::uint8_t {
  poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter, poDesktopCenter,
};

class TForm : public TWinControl {
public:
  explicit TForm(TComponent* AOwner);
  ~TForm() override;

  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override;

  // The client area; the window is exactly this size.
  int ClientWidth() const { return Width(); }
  int ClientHeight() const { return Height(); }
  void SetClientWidth(int v) { SetWidth(v); }
  void SetClientHeight(int v) { SetHeight(v); }

  TFormBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TFormBorderStyle v) { FBorderStyle = v; }
  TBorderIcons BorderIcons() const { return FBorderIcons; }
  void SetBorderIcons(TBorderIcons v) { FBorderIcons = v; }
  TPosition Position() const { return FPosition; }
  void SetPosition(TPosition v) { FPosition = v; }
  // The resolution the form was laid out at; positions are used as given.
  int PixelsPerInch() const { return FPixelsPerInch; }
  void SetPixelsPerInch(int v) { FPixelsPerInch = v; }

  TCloseEvent OnClose;

  // Shows the form and runs a modal loop until it closes; returns its
  // ModalResult. Returns mrNone at once when there is no display.
  int ShowModal();
  void Show();
  void Hide();
  void Close();
  // Deferred delete, see the header comment.
  void Release();

  bool Showing() const;
  bool Modal() const { return FInModalLoop; }
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult v) { FModalResult = v; }

  // The X window id while shown, 0 otherwise.
  vesk::win::HWND Handle() const;

  // Called for each message posted to the form's window.
  virtual void WndProc(TMessage& message);
  void Dispatch(TMessage& message) { WndProc(message); }

  // Presses the form's Cancel button (Esc); false when it has none.
  bool PressCancel();

protected:
  virtual void DoClose(TCloseAction& action);
  void UpdateWidget() override;

private:
  struct FormWindow;
  friend struct FormWindow;
  void CreateWindow();
  void DestroyWindow();
  void CloseModal();

  TFormBorderStyle FBorderStyle = bsSizeable;
  TBorderIcons FBorderIcons = biSystemMenu | biMinimize | biMaximize;
  TPosition FPosition = poDefaultPosOnly;
  int FPixelsPerInch = 96;
  TModalResult FModalResult = mrNone;
  bool FInModalLoop = false;
  FormWindow* FWindow = nullptr;
};

class TApplication : public TComponent {
public:
  explicit TApplication(TComponent* AOwner);
  ~TApplication() override;

  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override;

  // Handles the pending window events (without waiting) and the deferred
  // releases.
  void ProcessMessages();
  // Runs the event loop until Terminate is called or no form is shown.
  void Run();
  void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated; }

  // Forms waiting for their deferred release.
  int PendingReleases() const { return int(FPendingRelease.size()); }

private:
  friend class TForm;
  void QueueRelease(TForm* form);
  void ForgetRelease(TForm* form);
  void RunReleases();

  std::vector<TForm*> FPendingRelease;
  bool FTerminated = false;
};

// The application object; owns the forms created with it as owner.
extern TApplication* Application;

// True when a display is open for forms and message boxes. Opens it on the
// first call; never exits the process when there is none.
bool GuiAvailable();

}  // namespace vcl
