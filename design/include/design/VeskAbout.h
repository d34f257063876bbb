// The about box of TVesk. An application that wants it links this unit and
// calls InstallVeskAbout() once; the unit also installs itself when loaded.
#pragma once

#include <cstddef>

#include "platform/vcl/Forms.h"

class TVesk;

// The about form: five labels, the picture, a panel and the OK button.
class TfrmVeskAbout : public vcl::TForm {
public:
  // Builds the form with its parts at their fixed places.
  explicit TfrmVeskAbout(vcl::TComponent* AOwner);

  // Class name, parent and factory.
  static const vcl::TClassInfo& StaticClassInfo();
  // StaticClassInfo of the object's class.
  const vcl::TClassInfo& ClassInfo() const override;

  // Parts, in creation order; owned by the form.
  vcl::TLabel* Label1;
  vcl::TLabel* Label2;
  vcl::TImage* Image1;
  vcl::TLabel* Label3;
  vcl::TLabel* Label4;
  vcl::TLabel* Label5;
  vcl::TPanel* Panel1;
  vcl::TButton* Button1;

  // Closes the box.
  void Button1Click(vcl::TComponent* Sender);
  // Frees the box when it closes (caFree).
  void FormClose(vcl::TComponent* Sender, vcl::TCloseAction& Action);
};

// The box while TVesk::About shows it, nullptr otherwise.
extern TfrmVeskAbout* frmVeskAbout;

// TVesk::About's body: creates the box owned by the application object,
// shows it modally and frees it before returning.
void ShowVeskAbout(TVesk& component);
// Installs ShowVeskAbout as TVesk's about handler (done on load; also
// called by the package's Register).
void InstallVeskAbout();

// The picture of Image1: a 100 by 100, 24-bit BMP.
const unsigned char* VeskAboutPicture(std::size_t* size);
