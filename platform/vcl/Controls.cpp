/*
 * Implements the visual controls on top of FLTK. Each control keeps its own state and may exist
 * without a widget; CreateChildWidgets asks the children for theirs through CreateWidget, and
 * UpdateWidget then copies position, visibility, enabled state and caption across. User input
 * takes the other way, from the widget's callback to Click and OnClick. An FLTK group deletes the
 * widgets inside it, so controls must forget their FWidget pointers before such a group goes.
 * Parents list their children but do not own them; ownership belongs to TComponent.
 */
#include "platform/vcl/Controls.h"

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <memory>

#include "platform/vcl/Forms.h"

namespace vcl {

// ---------------------------------------------------------------------------
// Class information

namespace {

// The Factory makes a plain T for the given owner. Each StaticClassInfo keeps the result in a
// static, since classes are told apart by the address of their info.
template <class T>
TClassInfo MakeInfo(const char* name, const TClassInfo& parent) {
  TClassInfo info;
  info.Name = name;
  info.Parent = &parent;
  info.Factory = [](TComponent* owner) -> TComponent* { return new T(owner); };
  return info;
}

Fl_Color ToFl(TColor c) {
  TRGB rgb = ColorToRGB(c);
  return fl_rgb_color(rgb.r, rgb.g, rgb.b);
}

// Our faces live in the toolkit's free font slots so that its own widgets
// (message boxes) keep their fonts. "Arial" lets fontconfig pick the
// installed sans face with the metrics closest to the classic UI font
// (Liberation Sans, Nimbus Sans, ...), falling back to the default sans.
Fl_Font FaceOf(const TFont& f) {
  static const Fl_Font base = [] {
    const char* names[] = {" Arial", "BArial", "IArial", "PArial",
                           " Times New Roman", "BTimes New Roman", "ITimes New Roman", "PTimes New Roman",
                           " Courier New", "BCourier New", "ICourier New", "PCourier New"};
    for (int i = 0; i < 12; ++i) Fl::set_font(Fl_Font(FL_FREE_FONT + i), names[i]);
    return Fl_Font(FL_FREE_FONT);
  }();
  int family = 0;
  switch (FontFamilyOf(f.Name)) {
    case TFontFamily::Sans: family = 0; break;
    case TFontFamily::Serif: family = 4; break;
    case TFontFamily::Mono: family = 8; break;
  }
  // Matches the order of the names within a family: bold adds 1 and italic 2. A bold italic serif
  // font gives 4 + 3, the slot of "PTimes New Roman".
  int style = ((f.Style & fsBold) ? 1 : 0) + ((f.Style & fsItalic) ? 2 : 0);
  return Fl_Font(base + family + style);
}

// Line ends inside captions may come as CR LF; the toolkit breaks at LF.
std::string ToolkitText(const std::string& s) {
  std::string r;
  r.reserve(s.size());
  for (char c : s)
    if (c != '\r') r += c;
  return r;
}

// Draws text without the toolkit's "@symbol" interpretation, so that
// captions such as e-mail addresses come out as written.
class LabelBox : public Fl_Box {
public:
  LabelBox(int x, int y, int w, int h) : Fl_Box(x, y, w, h) {}
  std::string text;
  bool transparent = true;
  Fl_Align textAlign = FL_ALIGN_TOP_LEFT;
  Fl_Font face = FL_HELVETICA;
  int fontSize = 11;
  Fl_Color textColor = FL_BLACK;
  // "&" underlines the next character, as on buttons.
  bool accel = true;

  void draw() override {
    if (!transparent) {
      fl_color(color());
      fl_rectf(x(), y(), w(), h());
    }
    fl_push_clip(x(), y(), w(), h());
    fl_font(face, fontSize);
    fl_color(active_r() ? textColor : fl_inactive(textColor));
    // This flag is global to the toolkit, so it is set for this one text and cleared afterwards.
    // The final 0 passed to fl_draw is what turns symbols off.
    fl_draw_shortcut = accel ? 1 : 0;
    fl_draw(text.c_str(), x(), y(), w(), h(), textAlign | FL_ALIGN_INSIDE, nullptr, 0);
    fl_draw_shortcut = 0;
    fl_pop_clip();
  }
};

// Fl_RGB_Image does not copy the pixels it is given, so data has to live as long as image. Members
// are destroyed in reverse order, so the image goes first.
class ImageBox : public Fl_Box {
public:
  ImageBox(int x, int y, int w, int h) : Fl_Box(x, y, w, h) {}
  std::vector<unsigned char> data;
  std::unique_ptr<Fl_RGB_Image> image;
  int dx = 0, dy = 0;

  void draw() override {
    if (image) image->draw(x() + dx, y() + dy);
  }
};

class ButtonWidget : public Fl_Button {
public:
  ButtonWidget(int x, int y, int w, int h, TButton* owner) : Fl_Button(x, y, w, h), button(owner) {}
  TButton* button;

  // Keys not dealt with here go to Fl_Button, which handles space and the "&" shortcuts. Returning
  // 1 tells the toolkit that the event is used up.
  int handle(int event) override {
    // Enter presses the Default button from anywhere on the form.
    if (event == FL_SHORTCUT && button->Default() &&
        (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter) && active_r() && visible_r()) {
      do_callback();
      return 1;
    }
    // Enter on the focused button presses it, as space does.
    if (event == FL_KEYBOARD && Fl::focus() == this &&
        (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter)) {
      do_callback();
      return 1;
    }
    return Fl_Button::handle(event);
  }
};

}  // namespace

// Returns the lower-cased character after the first single "&", or 0 if there is none. A doubled
// "&&" is a literal ampersand and is skipped: "Save && &Exit" gives 'e'.
char AccelCharOf(const std::string& caption) {
  for (std::size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != '&') continue;
    if (caption[i + 1] == '&') {
      ++i;
      continue;
    }
    return static_cast<char>(std::tolower(static_cast<unsigned char>(caption[i + 1])));
  }
  return 0;
}

// Drops each "&" marker and keeps the character after it, so "Save && &Exit" becomes "Save &
// Exit". An "&" at the very end is dropped.
std::string StripAccelChars(const std::string& caption) {
  std::string r;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&' && i + 1 < caption.size()) ++i;
    else if (caption[i] == '&') continue;
    r += caption[i];
  }
  return r;
}

// ---------------------------------------------------------------------------
// TControl

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {}

// For a windowed control ~TWinControl has already run and made the children forget their widgets,
// so deleting the group here leaves no stale pointers in them.
TControl::~TControl() {
  if (FWidget) {
    // The toolkit's widget destructor takes it out of its group.
    delete FWidget;
    FWidget = nullptr;
  }
  if (FParent) FParent->RemoveControl(this);
}

const TClassInfo& TControl::StaticClassInfo() {
  static const TClassInfo info{"TControl", &TComponent::StaticClassInfo(), {}, {}};
  return info;
}
const TClassInfo& TControl::ClassInfo() const { return StaticClassInfo(); }

// Moving to another parent destroys the widget, and none is made here for the new place. Passing
// null only takes the control out of its parent.
void TControl::SetParent(TWinControl* parent) {
  if (parent == FParent) return;
  if (FWidget) {
    // The toolkit deletes a group's widgets with it: the controls inside
    // forget theirs first.
    Fl_Widget* widget = FWidget;
    DropWidget();
    delete widget;
  }
  if (FParent) FParent->RemoveControl(this);
  FParent = parent;
  if (FParent) FParent->InsertControl(this);
}

// Climbs to the topmost parent and returns null if that is not a form. Called on a form without a
// parent, it returns the form itself.
TForm* TControl::ParentForm() const {
  const TControl* c = this;
  while (c->FParent) c = c->FParent;
  return dynamic_cast<TForm*>(const_cast<TControl*>(c));
}

void TControl::SetBounds(int left, int top, int width, int height) {
  FLeft = left;
  FTop = top;
  FWidth = std::max(0, width);
  FHeight = std::max(0, height);
  UpdateWidget();
}

void TControl::SetCaption(const std::string& caption) {
  FCaption = caption;
  UpdateWidget();
}

void TControl::SetVisible(bool v) {
  FVisible = v;
  UpdateWidget();
}

void TControl::SetEnabled(bool v) {
  FEnabled = v;
  UpdateWidget();
}

// While the parent's font is in use the question goes up the chain, ending at the first control
// with a font of its own or without a parent.
const TFont& TControl::Font() const {
  if (FParentFont && FParent) return FParent->Font();
  return FFont;
}

void TControl::SetFont(const TFont& font) {
  FFont = font;
  FParentFont = false;
}

void TControl::SetParentFont(bool v) {
  if (v == FParentFont) return;
  // The inherited font is copied before the link is cut, so the control looks the same afterwards.
  if (!v) FFont = Font();
  FParentFont = v;
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

Fl_Widget* TControl::CreateWidget(Fl_Group*) { return nullptr; }

// Does nothing without a widget, so properties can be set in any order beforehand;
// CreateChildWidgets calls it again once the widgets exist.
void TControl::UpdateWidget() {
  if (!FWidget) return;
  // Child positions are relative to the parent control; toolkit widgets
  // are placed in window coordinates.
  int x = FLeft, y = FTop;
  // The loop leaves out the topmost parent, whose corner is the origin of the window. A label at
  // (10, 5) in a panel at (20, 30) on a form lands at (30, 35).
  for (const TControl* p = FParent; p && p->FParent; p = p->FParent) {
    x += p->FLeft;
    y += p->FTop;
  }
  if (!dynamic_cast<TForm*>(this)) FWidget->resize(x, y, FWidth, FHeight);
  if (FVisible) FWidget->show(); else FWidget->hide();
  if (FEnabled) FWidget->activate(); else FWidget->deactivate();
  if (auto* label = dynamic_cast<LabelBox*>(FWidget)) {
    auto* self = static_cast<TLabel*>(this);
    label->text = ToolkitText(FCaption);
    label->accel = self->ShowAccelChar();
    if (self->AutoSize() && !self->WordWrap()) {
      // An auto-sized label grows to show its text in whatever face the
      // font mapped to; its Width and Height keep the designed values.
      int tw = 0, th = 0;
      fl_font(label->face, label->fontSize);
      // With the flag set, "&" is measured as a marker and not as a visible character, the same
      // way LabelBox::draw shows it. Being global, it is cleared straight after.
      fl_draw_shortcut = label->accel ? 1 : 0;
      fl_measure(label->text.c_str(), tw, th, 0);
      fl_draw_shortcut = 0;
      label->size(std::max(FWidth, tw), std::max(FHeight, th));
    }
  } else if (dynamic_cast<TButton*>(this)) {
    // copy_label makes the widget keep its own copy; label would store only a pointer into this
    // temporary string.
    FWidget->copy_label(ToolkitText(FCaption).c_str());
  }
  FWidget->redraw();
}

// ---------------------------------------------------------------------------
// TWinControl

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

TWinControl::~TWinControl() {
  // Children owned elsewhere (or deleted after us by our owner) must not
  // reach back into this half-destroyed parent.
  for (TControl* c : FControls) {
    // Without a parent, the child's own destructor will not call RemoveControl on this object.
    c->FParent = nullptr;
    if (c->FWidget) c->DropWidget();
  }
  FControls.clear();
  FTabList.clear();
}

const TClassInfo& TWinControl::StaticClassInfo() {
  static const TClassInfo info{"TWinControl", &TControl::StaticClassInfo(), {}, {}};
  return info;
}
const TClassInfo& TWinControl::ClassInfo() const { return StaticClassInfo(); }

// Every child enters FControls, but only windowed ones enter the tab list, at its end. FParent is
// set by the caller, SetParent.
void TWinControl::InsertControl(TControl* c) {
  FControls.push_back(c);
  if (auto* w = dynamic_cast<TWinControl*>(c)) FTabList.push_back(w);
}

void TWinControl::RemoveControl(TControl* c) {
  std::erase(FControls, c);
  // Called from ~TControl too, where c is no longer a TWinControl to
  // dynamic_cast: compare addresses instead.
  std::erase_if(FTabList, [c](TWinControl* w) { return static_cast<TControl*>(w) == c; });
}

// The position is found by searching the parent's list, not stored, so it stays right when
// siblings come and go. Without a parent it is -1.
int TWinControl::TabOrder() const {
  if (!Parent()) return -1;
  const auto& list = Parent()->FTabList;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : int(it - list.begin());
}

void TWinControl::SetTabOrder(int order) {
  if (!Parent()) return;
  auto& list = Parent()->FTabList;
  std::erase(list, this);
  // The control is already out of the list, so the upper limit is the place after the last
  // sibling. In A, B, C, moving A to 5 clamps to 2 and gives B, C, A.
  order = std::clamp(order, 0, int(list.size()));
  list.insert(list.begin() + order, this);
}

// Only forgets the pointers, through all levels of children, and deletes nothing. It is for
// widgets that a toolkit group is deleting or is about to delete.
void TWinControl::DropWidget() {
  FWidget = nullptr;
  for (TControl* c : FControls) c->DropWidget();
}

void TWinControl::CreateChildWidgets(Fl_Group* group) {
  group->begin();
  // Creation order decides both drawing and focus in FLTK. Controls without a window come first,
  // so they lie beneath the windowed ones, which follow in tab order.
  for (TControl* c : FControls)
    if (!dynamic_cast<TWinControl*>(c)) c->FWidget = c->CreateWidget(group);
  for (TWinControl* c : FTabList) c->FWidget = c->CreateWidget(group);
  group->end();
  // The constructors were given positions relative to the parent; this pass moves the widgets to
  // window coordinates and applies caption, visibility and enabled state.
  for (TControl* c : FControls) c->UpdateWidget();
}

// ---------------------------------------------------------------------------
// TLabel

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner) {}

const TClassInfo& TLabel::StaticClassInfo() {
  static const TClassInfo info = MakeInfo<TLabel>("TLabel", TControl::StaticClassInfo());
  return info;
}
const TClassInfo& TLabel::ClassInfo() const { return StaticClassInfo(); }

// Colours, font, alignment and transparency are read only here, while the text and the "&" setting
// arrive with UpdateWidget. The box joins the group that is open at the time.
Fl_Widget* TLabel::CreateWidget(Fl_Group*) {
  auto* box = new LabelBox(Left(), Top(), Width(), Height());
  const TFont& f = Font();
  box->face = FaceOf(f);
  box->fontSize = f.PixelHeight();
  box->textColor = ToFl(f.Color);
  box->transparent = FTransparent;
  box->color(ToFl(Color()));
  Fl_Align a = FAlignment == taCenter ? FL_ALIGN_TOP : FAlignment == taRightJustify ? FL_ALIGN_TOP_RIGHT
                                                                                     : FL_ALIGN_TOP_LEFT;
  if (FWordWrap) a |= FL_ALIGN_WRAP;
  box->textAlign = a;
  return box;
}

// ---------------------------------------------------------------------------
// TImage

TImage::TImage(TComponent* AOwner) : TControl(AOwner) {}

const TClassInfo& TImage::StaticClassInfo() {
  static const TClassInfo info = MakeInfo<TImage>("TImage", TControl::StaticClassInfo());
  return info;
}
const TClassInfo& TImage::ClassInfo() const { return StaticClassInfo(); }

Fl_Widget* TImage::CreateWidget(Fl_Group*) {
  auto* box = new ImageBox(Left(), Top(), Width(), Height());
  const TBitmap& bmp = FPicture.Bitmap;
  if (bmp.Empty()) return box;
  int w = bmp.Width(), h = bmp.Height();
  // The bottom left pixel sets the transparent colour: with FTransparent on, every pixel equal to
  // it gets alpha 0 and the rest stay opaque.
  TRGB key = bmp.Pixel(0, h - 1);
  box->data.reserve(std::size_t(w) * h * 4);
  for (const TRGB& p : bmp.Pixels()) {
    box->data.push_back(p.r);
    box->data.push_back(p.g);
    box->data.push_back(p.b);
    box->data.push_back(FTransparent && p == key ? 0 : 255);
  }
  auto image = std::make_unique<Fl_RGB_Image>(box->data.data(), w, h, 4);
  if (FStretch && (w != Width() || h != Height()) && Width() > 0 && Height() > 0) {
    // The scaled copy has pixels of its own. It is made before reset deletes the image it comes
    // from.
    image.reset(static_cast<Fl_RGB_Image*>(image->copy(Width(), Height())));
    w = Width();
    h = Height();
  }
  if (FCenter) {
    // An image 32 pixels wide in a control 100 wide starts at (100 - 32) / 2 = 34. One larger than
    // the control gets a negative offset.
    box->dx = (Width() - w) / 2;
    box->dy = (Height() - h) / 2;
  }
  box->image = std::move(image);
  return box;
}

// ---------------------------------------------------------------------------
// TPanel

TPanel::TPanel(TComponent* AOwner) : TWinControl(AOwner) {}

const TClassInfo& TPanel::StaticClassInfo() {
  static const TClassInfo info = MakeInfo<TPanel>("TPanel", TWinControl::StaticClassInfo());
  return info;
}
const TClassInfo& TPanel::ClassInfo() const { return StaticClassInfo(); }

Fl_Widget* TPanel::CreateWidget(Fl_Group*) {
  auto* g = new Fl_Group(Left(), Top(), Width(), Height());
  // A two-pixel panel with a lowered bevel is the usual etched rule.
  Fl_Boxtype box = FL_FLAT_BOX;
  if (FBevelOuter == bvLowered) box = FL_THIN_DOWN_BOX;
  else if (FBevelOuter == bvRaised) box = FL_THIN_UP_BOX;
  g->box(box);
  g->color(ToFl(Color()));
  // The Fl_Group constructor makes g the current group, so it is closed here. CreateChildWidgets
  // opens and closes it again, and later siblings then go into the outer group.
  g->end();
  CreateChildWidgets(g);
  return g;
}

// ---------------------------------------------------------------------------
// TButton

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner) { FTabStop = true; }

const TClassInfo& TButton::StaticClassInfo() {
  static const TClassInfo info = MakeInfo<TButton>("TButton", TWinControl::StaticClassInfo());
  return info;
}
const TClassInfo& TButton::ClassInfo() const { return StaticClassInfo(); }

void TButton::Click() {
  // The form's modal result is set first, so a handler that closes the
  // form does not lose it.
  if (FModalResult != mrNone)
    if (TForm* f = ParentForm()) f->SetModalResult(FModalResult);
  TControl::Click();
}

Fl_Widget* TButton::CreateWidget(Fl_Group*) {
  auto* b = new ButtonWidget(Left(), Top(), Width(), Height(), this);
  const TFont& f = Font();
  b->labelfont(FaceOf(f));
  b->labelsize(f.PixelHeight());
  b->labelcolor(ToFl(f.Color));
  b->color(ToFl(Color()));
  // FLTK takes a plain function here, so the lambda captures nothing and reaches the TButton
  // through the widget. The cast holds because this callback is set only on a ButtonWidget.
  b->callback([](Fl_Widget* w, void*) { static_cast<ButtonWidget*>(w)->button->Click(); });
  return b;
}

// ---------------------------------------------------------------------------

namespace {
// Its static instance registers the four classes while the program or library loads, so that
// CreateComponentByName can make them by name.
struct RegisterControls {
  RegisterControls() {
    RegisterClass(TLabel::StaticClassInfo());
    RegisterClass(TImage::StaticClassInfo());
    RegisterClass(TPanel::StaticClassInfo());
    RegisterClass(TButton::StaticClassInfo());
  }
} registerControls;
}  // namespace

}  // namespace vcl
