// Registration of the package, the component editor's verbs and the
// package's identity as a designer sees it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "component/Vesk_Unit.h"
#include "design/VeskAbout.h"
#include "design/Veskreg.h"
#include "platform/vcl/DesignIntf.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Graphics.h"
#include "platform/win/Loader.h"

using namespace vesk::win;

// Checks what a designer sees of the package: the palette entry and editor that Register adds, the
// single About verb, the manifest and pictures, and the two entries exported by the built package
// file. The last tests feed hand-made bitmaps to vcl::TBitmap, which the palette picture test also
// relies on. The design registry, the about handler and the message capture outlive a single test,
// so tests that change them put them back. The bitmap tests share ReadHeader, ReadFile and
// MakeBmp, which work on raw bytes and so do not depend on the reader under test.
extern "C" const vcl::TPackageInfo* GetPackageInfo();

namespace {

// Components are made without an engine on the path; the load failure
// message is expected and must not reach standard error in every test.
class Quiet : public ::testing::Environment {
public:
  void SetUp() override { vcl::SetShowMessageCapture([](std::string_view) {}); }
  // An empty function ends the capture once the last test has run.
  void TearDown() override { vcl::SetShowMessageCapture({}); }
};
// Runs during static initialisation, so the environment is known before the tests start.
// GoogleTest takes ownership and deletes it; the pointer only gives the call something to
// initialise.
const auto* const quiet = ::testing::AddGlobalTestEnvironment(new Quiet);

// Overrides About to count calls, so a test can tell that the editor reached the component through
// virtual dispatch without opening a box.
class CountingVesk : public TVesk {
public:
  using TVesk::TVesk;
  void About() override { ++abouts; }
  int abouts = 0;
};

// Each test starts from a registry holding only what one Register call adds, whatever ran before
// it.
class RegisteredPackage : public ::testing::Test {
protected:
  void SetUp() override {
    vcl::ClearDesignRegistry();
    Register();
  }
  void TearDown() override {
    vcl::ClearDesignRegistry();
    // Leaves the package's own about handler in place for the tests that follow.
    InstallVeskAbout();
  }
};

TEST_F(RegisteredPackage, PutsTVeskOnItsPageWithTVeskEditor) {
  ASSERT_EQ(vcl::PalettePages(), std::vector<std::string>{"Arveno_Components"});
  auto entries = vcl::PaletteEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Page, "Arveno_Components");
  EXPECT_EQ(entries[0].ComponentClass, &TVesk::StaticClassInfo());
  EXPECT_EQ(vcl::ComponentEditorName(TVesk::StaticClassInfo()), "TVeskEditor");
  // Form files name the class, so it must be creatable by name too.
  EXPECT_EQ(vcl::FindClass("TVesk"), &TVesk::StaticClassInfo());

  TVesk vesk(nullptr);
  auto editor = vcl::CreateComponentEditor(&vesk, nullptr);
  EXPECT_NE(dynamic_cast<TVeskEditor*>(editor.get()), nullptr);
  EXPECT_EQ(editor->Component(), &vesk);
}

TEST_F(RegisteredPackage, RegisteringAgainKeepsOneEntry) {
  // SetUp has already registered once, so this is the second call on the same registry; the count
  // must stay at 1, not reach 2.
  Register();
  EXPECT_EQ(vcl::PaletteEntries().size(), 1u);
}

TEST_F(RegisteredPackage, OtherComponentsGetTheBaseEditorWithoutVerbs) {
  vcl::TComponent plain(nullptr);
  // Nothing is registered for TComponent, so creation falls back to an editor that is not a
  // TVeskEditor, and the name lookup gives an empty string.
  auto editor = vcl::CreateComponentEditor(&plain, nullptr);
  EXPECT_EQ(dynamic_cast<TVeskEditor*>(editor.get()), nullptr);
  EXPECT_EQ(editor->GetVerbCount(), 0);
  EXPECT_TRUE(vcl::ComponentEditorName(vcl::TComponent::StaticClassInfo()).empty());
}

TEST(VeskEditor, OneVerbWhateverTheComponentState) {
  TVesk vesk(nullptr);
  TVeskEditor editor(&vesk, nullptr);
  EXPECT_EQ(editor.GetVerbCount(), 1);
  EXPECT_EQ(editor.GetVerb(0), "About.....");
  vesk.SetIOType(ioFile);
  vesk.SetVeskFlags({SIGN, ASCII, COMPRESS});
  vesk.SetInput("x");
  vesk.Crypt();  // leaves an error code behind: no engine here
  // Without a real failure here the checks below would only repeat those on a fresh component.
  ASSERT_NE(vesk.ErrorCode(), 0);
  EXPECT_EQ(editor.GetVerbCount(), 1);
  EXPECT_EQ(editor.GetVerb(0), "About.....");
}

TEST(VeskEditor, VerbZeroReachesAnOverriddenAbout) {
  CountingVesk vesk(nullptr);
  TVeskEditor editor(&vesk, nullptr);
  // Calling through the base type proves that ExecuteVerb is overridden, not merely hidden by a
  // method of the same name.
  vcl::TComponentEditor& base = editor;
  base.ExecuteVerb(0);
  EXPECT_EQ(vesk.abouts, 1);
  // The inherited Edit (a double click) runs verb 0 as well.
  base.Edit();
  EXPECT_EQ(vesk.abouts, 2);
}

TEST(VeskEditor, OtherVerbIndexesDoNothing) {
  CountingVesk vesk(nullptr);
  TVeskEditor editor(&vesk, nullptr);
  // With one verb, 1 is the first index past the end; -1 guards against a test that only looks at
  // the upper bound.
  for (int index : {1, 2, -1, 100}) editor.ExecuteVerb(index);
  EXPECT_EQ(vesk.abouts, 0);
}

TEST(VeskEditor, VerbZeroOnPlainTVeskRunsTheInstalledAboutBox) {
  static int shown = 0;
  // The static lets the lambda count without a capture, but it keeps its value when the test is
  // repeated in one process, hence the reset.
  shown = 0;
  TVesk::SetAboutHandler([](TVesk&) { ++shown; });
  TVesk vesk(nullptr);
  TVeskEditor editor(&vesk, nullptr);
  editor.ExecuteVerb(1);
  EXPECT_EQ(shown, 0);
  editor.ExecuteVerb(0);
  EXPECT_EQ(shown, 1);
  // The handler is shared by all TVesk objects, so the counting lambda must not stay installed
  // after this test.
  InstallVeskAbout();
  EXPECT_EQ(TVesk::AboutHandler(), &ShowVeskAbout);
}

// ---------------------------------------------------------------------------
// Package identity

TEST(PackageIdentity, ManifestValues) {
  const vcl::TPackageInfo* p = GetPackageInfo();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Description, "TVesk Component for Delphi");
  EXPECT_TRUE(p->DesignOnly);
  EXPECT_FALSE(p->RunOnly);
  EXPECT_EQ(p->Requires, std::vector<std::string>{"vcl30"});
  // The outer parentheses keep the commas in the braces from being taken as macro argument
  // separators.
  EXPECT_EQ(p->Contains, (std::vector<std::string>{"Utils", "Vesk_Unit", "VeskAbout", "Veskreg", "TVesk"}));
  EXPECT_EQ(vcl::FormatVersion(p->Version.FileVersion), "1.0.0.0");
  EXPECT_EQ(vcl::FormatVersion(p->Version.ProductVersion), "1.0.0.0");
  EXPECT_EQ(p->Version.Language, 0x0410);
  EXPECT_EQ(p->Version.CodePage, 1252);
  for (const auto& [name, value] : p->Version.Strings) {
    if (name == "FileVersion" || name == "ProductVersion") EXPECT_EQ(value, "1.0.0.0") << name;
    else EXPECT_EQ(value, "") << name;
  }
}

// fileSize is the number of bytes actually held, declaredSize the one the header states; a sound
// file has them equal.
struct BmpHeader {
  std::int32_t width, height;
  int bits, compression, colours;
  std::size_t fileSize, declaredSize;
};

// Reads the fields at their fixed offsets, low byte first: 18 00 00 00 (hex) at offset 18 is a
// width of 24. The checks are EXPECT because ASSERT cannot be used in a function that returns a
// value, so reading goes on after a failure.
BmpHeader ReadHeader(const unsigned char* d, std::size_t n) {
  auto u32 = [&](std::size_t at) { return std::uint32_t(d[at] | d[at + 1] << 8 | d[at + 2] << 16 | d[at + 3] << 24); };
  EXPECT_GE(n, 54u);
  EXPECT_EQ(d[0], 'B');
  EXPECT_EQ(d[1], 'M');
  EXPECT_EQ(u32(14), 40u) << "BITMAPINFOHEADER";
  // Height is signed, since a negative one marks rows stored top-down; the callers expect positive
  // heights and so bottom-up files.
  return {std::int32_t(u32(18)), std::int32_t(u32(22)), d[28] | d[29] << 8, int(u32(30)), int(u32(46)), n, u32(2)};
}

// Binary mode keeps every byte as stored. A file that cannot be opened gives an empty vector,
// which then fails the comparison with the embedded picture.
std::vector<unsigned char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PackageIdentity, PaletteBitmapIsA24By24SixteenColourBmp) {
  const vcl::TPackageResource* r = GetPackageInfo()->FindResource("TVesk", "BITMAP");
  ASSERT_NE(r, nullptr);
  BmpHeader h = ReadHeader(r->Data, r->Size);
  EXPECT_EQ(h.width, 24);
  EXPECT_EQ(h.height, 24);
  EXPECT_EQ(h.bits, 4);
  EXPECT_EQ(h.compression, 0);
  // Zero in this field means the full palette for the depth, which is 16 entries at 4 bits.
  EXPECT_TRUE(h.colours == 0 || h.colours == 16);
  EXPECT_EQ(h.declaredSize, h.fileSize);
  // The embedded copy is the file kept in package/.
  auto file = ReadFile(VESK_PACKAGE_DIR "/TVesk.bmp");
  EXPECT_EQ(file, std::vector<unsigned char>(r->Data, r->Data + r->Size));

  vcl::TBitmap bmp;
  bmp.LoadFromMemory(r->Data, r->Size);
  EXPECT_EQ(bmp.BitsPerPixel(), 4);
  EXPECT_EQ(bmp.PaletteSize(), 16);
  // A drawing, not a blank: more than two colours are used.
  std::vector<vcl::TRGB> seen;
  // A linear search is enough: 24 by 24 pixels with at most 16 palette entries.
  for (const auto& p : bmp.Pixels())
    if (std::find(seen.begin(), seen.end(), p) == seen.end()) seen.push_back(p);
  EXPECT_GT(seen.size(), 2u);
}

TEST(PackageIdentity, AboutPictureIsA100By100TrueColourBmp) {
  std::size_t size = 0;
  const unsigned char* d = VeskAboutPicture(&size);
  BmpHeader h = ReadHeader(d, size);
  EXPECT_EQ(h.width, 100);
  EXPECT_EQ(h.height, 100);
  EXPECT_EQ(h.bits, 24);
  EXPECT_EQ(h.compression, 0);
  EXPECT_EQ(ReadFile(VESK_PACKAGE_DIR "/VeskAbout.bmp"), std::vector<unsigned char>(d, d + size));
}

// What the designer does: load the package file by path and find its two
// entries.
TEST(PackageIdentity, PackageFileExportsRegisterAndIdentity) {
  HMODULE h = LoadLibraryA(VESK_DESIGN_PACKAGE);
  ASSERT_NE(h, nullptr);
  auto reg = reinterpret_cast<vcl::TPackageRegisterProc>(GetProcAddress(h, vcl::kPackageRegisterEntry));
  auto info = reinterpret_cast<vcl::TPackageInfoProc>(GetProcAddress(h, vcl::kPackageInfoEntry));
  EXPECT_NE(reg, nullptr);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info()->Description, "TVesk Component for Delphi");
  // Freed last, because info is code inside the loaded package and must be called while it is
  // still mapped.
  FreeLibrary(h);
}

// ---------------------------------------------------------------------------
// The bitmap reader behind TImage and the palette

std::vector<unsigned char> MakeBmp(int w, int h, int bits, const std::vector<unsigned char>& palette,
                                   const std::vector<unsigned char>& rows) {
  // 14 bytes of file header and 40 of info header, all zero, so fields not set below, such as
  // compression and colours used, stay 0. The caller supplies rows already padded to 4 bytes and
  // in stored order.
  std::vector<unsigned char> b(54);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  // Pixel data starts after the palette: at 54 with none, at 62 with two 4-byte entries.
  put32(10, std::uint32_t(54 + palette.size()));
  put32(14, 40);
  put32(18, std::uint32_t(w));
  put32(22, std::uint32_t(h));
  b[26] = 1;
  b[28] = static_cast<unsigned char>(bits);
  b.insert(b.end(), palette.begin(), palette.end());
  b.insert(b.end(), rows.begin(), rows.end());
  // Written after the inserts, when the full length is known: 54 + 16 = 70 for the 2x2 24-bit
  // image.
  put32(2, std::uint32_t(b.size()));
  return b;
}

TEST(Bitmap, ReadsBottomUpRowsAndPalettes) {
  // 2x2, 24-bit, rows padded to 8 bytes, bottom row first: blue, green / red, white.
  auto bmp24 = MakeBmp(2, 2, 24, {}, {255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0});
  vcl::TBitmap a;
  a.LoadFromMemory(bmp24.data(), bmp24.size());
  EXPECT_EQ(a.Pixel(0, 0), (vcl::TRGB{255, 0, 0}));
  EXPECT_EQ(a.Pixel(1, 0), (vcl::TRGB{255, 255, 255}));
  // Stored bytes run blue, green, red, so the leading 255, 0, 0 is pure blue, and being in the
  // first stored row it lands at y = 1.
  EXPECT_EQ(a.Pixel(0, 1), (vcl::TRGB{0, 0, 255}));
  EXPECT_EQ(a.Pixel(1, 1), (vcl::TRGB{0, 255, 0}));

  // 3x1, 4-bit: indices 1, 0, 1 (high nibble first), two-entry palette.
  auto bmp4 = MakeBmp(3, 1, 4, {0, 0, 0, 0, 10, 20, 30, 0}, {0x10, 0x10, 0, 0});
  bmp4[46] = 2;  // colours used
  vcl::TBitmap b;
  b.LoadFromMemory(bmp4.data(), bmp4.size());
  EXPECT_EQ(b.BitsPerPixel(), 4);
  // Index 1 picks palette bytes 10, 20, 30, 0, again blue first, giving red 30, green 20, blue 10.
  // The low nibble of the second row byte is padding, as the image is 3 pixels wide.
  EXPECT_EQ(b.Pixel(0, 0), (vcl::TRGB{30, 20, 10}));
  EXPECT_EQ(b.Pixel(1, 0), (vcl::TRGB{0, 0, 0}));
  EXPECT_EQ(b.Pixel(2, 0), (vcl::TRGB{30, 20, 10}));
}

TEST(Bitmap, RejectsWhatItCannotReadWithoutReadingPastTheData) {
  auto good = MakeBmp(2, 2, 24, {}, std::vector<unsigned char>(16, 0));
  // One byte short: the header still declares 70 bytes, but only 69 are passed.
  auto truncated = std::vector<unsigned char>(good.begin(), good.end() - 1);
  auto compressed = good;
  compressed[30] = 1;
  auto badIndex = MakeBmp(1, 1, 4, {0, 0, 0, 0}, {0xF0, 0, 0, 0});
  badIndex[46] = 1;  // one palette entry, pixel uses index 15
  auto notBmp = good;
  notBmp[0] = 'X';
  for (const auto* data : {&truncated, &compressed, &badIndex, &notBmp}) {
    vcl::TBitmap b;
    EXPECT_THROW(b.LoadFromMemory(data->data(), data->size()), vcl::EInvalidGraphic);
    // A failed load must leave no half-read picture; each case uses a new bitmap, so none hides
    // the result of another.
    EXPECT_TRUE(b.Empty());
  }
}

}  // namespace
