// Controls placed on forms: labels, images, panels and buttons. A control
// keeps its position and size exactly as given (left, top, width, height in
// pixels, relative to its parent) and only gets a toolkit widget while its
// form is shown.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/vcl/Classes.h"
#include "platform/vcl/Graphics.h"

class Fl_Widget;
class Fl_Group;

namespace vcl {

class TWinControl;
class TForm;

using TNotifyEvent = std::function<void(TComponent* Sender)>;

// Result of a modal form: 0 while it runs.
using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;

enum TAlignment : std::uint8_t { taLeftJustify, taRightJustify, taCenter };
enum TBevelCut : std::uint8_t { bvNone, bvLowered, bvRaised, bvSpace };

class TControl : public TComponent {
public:
  explicit TControl(TComponent* AOwner);
  // Leaves its parent, and its widget leaves the shown form.
  ~TControl() override;

  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override;

  TWinControl* Parent() const { return FParent; }
  // The control is shown inside Parent; nullptr takes it off.
  void SetParent(TWinControl* parent);
  // The form this control sits on (itself for a form), nullptr if none.
  TForm* ParentForm() const;

  int Left() const { return FLeft; }
  int Top() const { return FTop; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  void SetLeft(int v) { SetBounds(v, FTop, FWidth, FHeight); }
  void SetTop(int v) { SetBounds(FLeft, v, FWidth, FHeight); }
  void SetWidth(int v) { SetBounds(FLeft, FTop, v, FHeight); }
  void SetHeight(int v) { SetBounds(FLeft, FTop, FWidth, v); }
  virtual void SetBounds(int left, int top, int width, int height);

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& caption);

  bool Visible() const { return FVisible; }
  void SetVisible(bool v);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool v);

  // With ParentFont (the default) the control uses its parent's font.
  // Assigning a font gives the control its own.
  const TFont& Font() const;
  void SetFont(const TFont& font);
  bool ParentFont() const { return FParentFont; }
  void SetParentFont(bool v);

  TColor Color() const { return FColor; }
  void SetColor(TColor c) { FColor = c; }

  TNotifyEvent OnClick;
  virtual void Click();

  // The toolkit widget while the form is shown, nullptr otherwise.
  Fl_Widget* Widget() const { return FWidget; }

protected:
  friend class TWinControl;
  friend class TForm;
  // Builds this control's widget inside group (the parent's widget).
  virtual Fl_Widget* CreateWidget(Fl_Group* group);
  // Pushes the control's properties into its widget, if it has one.
  virtual void UpdateWidget();
  // The form was hidden or is going away: the toolkit deleted the widgets.
  virtual void DropWidget() { FWidget = nullptr; }

  Fl_Widget* FWidget = nullptr;

private:
  TWinControl* FParent = nullptr;
  int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
  std::string FCaption;
  bool FVisible = true;
  bool FEnabled = true;
  bool FParentFont = true;
  TFont FFont;
  TColor FColor = clBtnFace;
};

// A control that can hold other controls and take the keyboard focus.
class TWinControl : public TControl {
public:
  explicit TWinControl(TComponent* AOwner);
  ~TWinControl() override;

  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override;

  int ControlCount() const { return int(FControls.size()); }
  TControl* Controls(int index) const { return FControls.at(std::size_t(index)); }

  // Position in the parent's tab order, from 0; new controls go last.
  // Setting a value moves the control there (clipped to the list).
  int TabOrder() const;
  void SetTabOrder(int order);
  bool TabStop() const { return FTabStop; }
  void SetTabStop(bool v) { FTabStop = v; }

  // Windowed children of this control in tab order.
  const std::vector<TWinControl*>& TabList() const { return FTabList; }

protected:
  friend class TControl;
  void DropWidget() override;
  // Creates the children's widgets inside group: plain controls first in
  // creation order, then windowed ones in tab order, which is the order the
  // toolkit moves the focus in.
  void CreateChildWidgets(Fl_Group* group);

  bool FTabStop = false;

private:
  void InsertControl(TControl* c);
  void RemoveControl(TControl* c);

  std::vector<TControl*> FControls;
  std::vector<TWinControl*> FTabList;
};

class TLabel : public TControl {
public:
  explicit TLabel(TComponent* AOwner);
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override;

  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool v) { FAutoSize = v; }
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool v) { FWordWrap = v; }
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool v) { FTransparent = v; }
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment v) { FAlignment = v; }
  // "&" marks the next character as the accelerator; "&&" is an "&".
  bool ShowAccelChar() const { return FShowAccelChar; }
  void SetShowAccelChar(bool v) { FShowAccelChar = v; }

protected:
  Fl_Widget* CreateWidget(Fl_Group* group) override;

private:
  // The label keeps the size it was given: AutoSize is recorded, not applied,
  // so that layouts stay exactly as designed.
  bool FAutoSize = true;
  bool FWordWrap = false;
  bool FTransparent = false;
  bool FShowAccelChar = true;
  TAlignment FAlignment = taLeftJustify;
};

class TImage : public TControl {
public:
  explicit TImage(TComponent* AOwner);
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override;

  TPicture& Picture() { return FPicture; }
  const TPicture& Picture() const { return FPicture; }
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool v) { FAutoSize = v; }
  bool Center() const { return FCenter; }
  void SetCenter(bool v) { FCenter = v; }
  bool Stretch() const { return FStretch; }
  void SetStretch(bool v) { FStretch = v; }
  // The colour of the bottom-left pixel lets the background through.
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool v) { FTransparent = v; }

protected:
  Fl_Widget* CreateWidget(Fl_Group* group) override;

private:
  TPicture FPicture;
  bool FAutoSize = false;
  bool FCenter = false;
  bool FStretch = false;
  bool FTransparent = false;
};

class TPanel : public TWinControl {
public:
  explicit TPanel(TComponent* AOwner);
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override;

  TBevelCut BevelOuter() const { return FBevelOuter; }
  void SetBevelOuter(TBevelCut v) { FBevelOuter = v; }
  TBevelCut BevelInner() const { return FBevelInner; }
  void SetBevelInner(TBevelCut v) { FBevelInner = v; }

protected:
  Fl_Widget* CreateWidget(Fl_Group* group) override;

private:
  TBevelCut FBevelOuter = bvRaised;
  TBevelCut FBevelInner = bvNone;
};

class TButton : public TWinControl {
public:
  explicit TButton(TComponent* AOwner);
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override;

  // A Cancel button is pressed by Esc anywhere on its form.
  bool Cancel() const { return FCancel; }
  void SetCancel(bool v) { FCancel = v; }
  // A Default button is pressed by Enter.
  bool Default() const { return FDefault; }
  void SetDefault(bool v) { FDefault = v; }
  // When not mrNone, pressing the button ends its modal form with it.
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult v) { FModalResult = v; }

  void Click() override;

protected:
  Fl_Widget* CreateWidget(Fl_Group* group) override;

private:
  bool FCancel = false;
  bool FDefault = false;
  TModalResult FModalResult = mrNone;
};

// The accelerator of a caption ('c' for "&Close"), 0 when it has none.
char AccelCharOf(const std::string& caption);
// A caption as displayed: accelerator marks removed, "&&" shown as "&".
std::string StripAccelChars(const std::string& caption);

}  // namespace vcl
