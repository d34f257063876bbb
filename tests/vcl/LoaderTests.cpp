// The library loader, against the test engine found via LD_LIBRARY_PATH.
#include <gtest/gtest.h>

#include "platform/win/Loader.h"

using namespace vesk::win;

namespace {

TEST(Loader, DllNamesMapToSharedLibrariesInTheSearchOrder) {
  for (const char* name : {"PGPLIB.DLL", "pgplib.dll", "PgpLib.Dll", "libpgplib.so"}) {
    HMODULE h = LoadLibraryA(name);
    ASSERT_NE(h, nullptr) << name;
    EXPECT_NE(GetProcAddress(h, "_pgplib"), nullptr) << name;
    EXPECT_EQ(GetProcAddress(h, "no_such_export"), nullptr);
    EXPECT_EQ(FreeLibrary(h), TRUE_);
  }
}

TEST(Loader, MissingLibrariesAndNullHandles) {
  EXPECT_EQ(LoadLibraryA("NOSUCHLIB.DLL"), nullptr);
  EXPECT_EQ(LoadLibraryA(""), nullptr);
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  // A name with a folder is taken as it is: no mapping.
  EXPECT_EQ(LoadLibraryA("./PGPLIB.DLL"), nullptr);
  EXPECT_EQ(GetProcAddress(nullptr, "_pgplib"), nullptr);
  EXPECT_EQ(FreeLibrary(nullptr), FALSE_);
}

TEST(Loader, TheOsCountsLoads) {
  HMODULE a = LoadLibraryA("PGPLIB.DLL");
  HMODULE b = LoadLibraryA("PGPLIB.DLL");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  FreeLibrary(a);
  // Still loaded through the second load.
  EXPECT_NE(GetProcAddress(b, "_pgplib"), nullptr);
  FreeLibrary(b);
}

}  // namespace
