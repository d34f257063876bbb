// The package's main unit: what the designer is told about the package.
#include "platform/vcl/DesignIntf.h"

// Bitmaps embedded from package/ at build time.
const unsigned char* VeskPaletteBitmap(std::size_t* size);

// The lambda fills the static once, on the first call, and later calls return the same pointer, so
// the caller must not free it.
extern "C" __attribute__((visibility("default"))) const vcl::TPackageInfo* GetPackageInfo() {
  static const vcl::TPackageInfo info = [] {
    vcl::TPackageInfo p;
    p.Name = "TVesk";
    p.Description = "TVesk Component for Delphi";
    p.DesignOnly = true;
    p.Requires = {"vcl30"};
    p.Contains = {"Utils", "Vesk_Unit", "VeskAbout", "Veskreg", "TVesk"};
    vcl::TVersionInfo& v = p.Version;
    v.FileVersion[0] = v.ProductVersion[0] = 1;
    v.Language = 0x0410;
    v.CodePage = 1252;
    v.Strings = {{"CompanyName", ""},     {"FileDescription", ""}, {"FileVersion", "1.0.0.0"},
                 {"InternalName", ""},    {"LegalCopyright", ""},  {"LegalTrademarks", ""},
                 {"OriginalFilename", ""}, {"ProductName", ""},     {"ProductVersion", "1.0.0.0"},
                 {"Comments", ""}};
    std::size_t size = 0;
    // VeskPaletteBitmap reports the length through its argument, so it has to run before the
    // resource entry that takes both values. The entry is given the pointer to the embedded bytes.
    const unsigned char* bmp = VeskPaletteBitmap(&size);
    p.Resources.push_back({"TVesk", "BITMAP", bmp, size});
    return p;
  }();
  return &info;
}
