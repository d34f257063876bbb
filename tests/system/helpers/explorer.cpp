// Started by the window tests: an explorer main form built with our forms,
// which records the close request it receives and then closes.
//   explorer READY OUT
// Writes its window id to READY once shown; on the close request appends
// "message wParam lParam" to OUT and ends with status 0.
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/vcl/Forms.h"

using namespace vesk::win;

namespace {

const char* gOut = nullptr;
bool gClosed = false;

class TMainFormExplorer : public vcl::TForm {
 public:
  using vcl::TForm::TForm;

  static const vcl::TClassInfo& StaticClassInfo() {
    static const vcl::TClassInfo info = [] {
      vcl::TClassInfo i;
      i.Name = "TMainFormExplorer";
      i.Parent = &vcl::TForm::StaticClassInfo();
      return i;
    }();
    return info;
  }
  const vcl::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  void WndProc(vcl::TMessage& message) override {
    if (message.Msg == WM_USER + 200) {
      std::ofstream(gOut, std::ios::app)
          << message.Msg << " " << message.WParam << " " << message.LParam << "\n";
      gClosed = true;
      Close();
      return;
    }
    vcl::TForm::WndProc(message);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || !vcl::GuiAvailable()) return 2;
  gOut = argv[2];
  auto* form = new TMainFormExplorer(vcl::Application);
  form->SetCaption("Explorer");
  form->SetClientWidth(240);
  form->SetClientHeight(120);
  form->Show();
  if (form->Handle() == 0) return 2;
  {
    const std::string tmp = std::string(argv[1]) + ".tmp";
    std::ofstream(tmp) << form->Handle() << "\n";
    std::rename(tmp.c_str(), argv[1]);
  }
  vcl::Application->Run();
  return gClosed ? 0 : 4;
}
