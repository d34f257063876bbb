#include "design/VeskAbout.h"

#include "component/Vesk_Unit.h"

TfrmVeskAbout* frmVeskAbout = nullptr;

namespace {

using namespace vcl;

TLabel* MakeLabel(TfrmVeskAbout* form, const char* name, int l, int t, int w, int h, const char* caption) {
  auto* label = new TLabel(form);
  label->SetName(name);
  label->SetParent(form);
  label->SetBounds(l, t, w, h);
  label->SetCaption(caption);
  return label;
}

}  // namespace

TfrmVeskAbout::TfrmVeskAbout(TComponent* AOwner) : TForm(AOwner) {
  SetName("frmVeskAbout");
  SetClientWidth(354);
  SetClientHeight(213);
  SetBorderStyle(bsToolWindow);
  SetBorderIcons(biSystemMenu);
  SetCaption("TVesk About Box");
  TFont font;
  font.Name = "MS Sans Serif";
  font.Height = -11;
  font.Charset = DEFAULT_CHARSET;
  font.Color = clWindowText;
  font.Style = 0;
  SetFont(font);
  SetPosition(poScreenCenter);
  SetPixelsPerInch(96);
  OnClose = [this](TComponent* sender, TCloseAction& action) { FormClose(sender, action); };

  Label1 = MakeLabel(this, "Label1", 120, 8, 144, 20, "TVesk Component");
  TFont big = font;
  big.Height = -16;
  big.Style = fsBold;
  Label1->SetFont(big);

  Label2 = MakeLabel(this, "Label2", 122, 29, 53, 13, "Version 1.0");

  Image1 = new TImage(this);
  Image1->SetName("Image1");
  Image1->SetParent(this);
  Image1->SetBounds(13, 8, 100, 100);
  std::size_t size = 0;
  const unsigned char* bmp = VeskAboutPicture(&size);
  Image1->Picture().Bitmap.LoadFromMemory(bmp, size);
  Image1->SetAutoSize(true);
  Image1->SetCenter(true);
  Image1->SetStretch(true);
  Image1->SetTransparent(true);

  Label3 = MakeLabel(this, "Label3", 122, 45, 204, 13, "Copyright (c) 2026 The Vesk Project");
  Label4 = MakeLabel(this, "Label4", 122, 93, 144, 65,
                     "The Vesk Project\r\n"
                     "1 Example Street\r\n"
                     "00000 Sample Town\r\n"
                     "www.vesk.example\r\n"
                     "info@vesk.example");
  Label5 = MakeLabel(this, "Label5", 121, 60, 159, 26,
                     "By the Vesk team, dev@vesk.example\r\n"
                     "With thanks to librnp");

  Panel1 = new TPanel(this);
  Panel1->SetName("Panel1");
  Panel1->SetParent(this);
  Panel1->SetBounds(11, 175, 336, 2);
  Panel1->SetBevelOuter(bvLowered);
  Panel1->SetTabOrder(0);

  Button1 = new TButton(this);
  Button1->SetName("Button1");
  Button1->SetParent(this);
  Button1->SetBounds(272, 185, 75, 25);
  Button1->SetCaption("&Close");
  Button1->SetCancel(true);
  Button1->SetTabOrder(1);
  Button1->OnClick = [this](TComponent* sender) { Button1Click(sender); };
}

const TClassInfo& TfrmVeskAbout::StaticClassInfo() {
  static const TClassInfo info{"TfrmVeskAbout", &TForm::StaticClassInfo(), {}, {}};
  return info;
}
const TClassInfo& TfrmVeskAbout::ClassInfo() const { return StaticClassInfo(); }

void TfrmVeskAbout::Button1Click(TComponent*) { Close(); }

void TfrmVeskAbout::FormClose(TComponent*, TCloseAction& Action) { Action = caFree; }

void ShowVeskAbout(TVesk&) {
  frmVeskAbout = new TfrmVeskAbout(Application);
  // Freed on every path, so the box never outlives the call; the deferred
  // release FormClose asked for then finds nothing.
  struct Free {
    ~Free() {
      delete frmVeskAbout;
      frmVeskAbout = nullptr;
    }
  } free;
  frmVeskAbout->ShowModal();
}

void InstallVeskAbout() { TVesk::SetAboutHandler(&ShowVeskAbout); }

namespace {
struct Install {
  Install() { InstallVeskAbout(); }
} install;
}  // namespace
