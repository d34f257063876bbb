/*
 * Backs the Windows library-loading calls with dlopen, dlsym and dlclose, so a module handle is
 * simply the dlopen handle. A name is tried as given first, and only a bare name ending in .dll,
 * in either case, is then mapped to Linux library names. Null arguments and failed lookups give
 * null or FALSE_.
 */
#include "platform/win/Loader.h"

#include <dlfcn.h>

#include <cctype>
#include <string>

#include <vesk/Version.h>

namespace vesk::win {

namespace {

bool EndsWithDll(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext) c = char(std::toupper(static_cast<unsigned char>(c)));
  return ext == ".DLL";
}

}  // namespace

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
  if (!lpLibFileName || !*lpLibFileName) return nullptr;
  std::string name(lpLibFileName);
  void* h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h && name.find('/') == std::string::npos && EndsWithDll(name)) {
    // For "Foo.DLL" the stem is "foo", so libfoo.so with the major version appended is tried, and
    // cutting at the last dot leaves libfoo.so.
    std::string stem = name.substr(0, name.size() - 4);
    for (char& c : stem) c = char(std::tolower(static_cast<unsigned char>(c)));
    // Our libraries' SONAME first: a runtime install has no development link.
    std::string mapped = "lib" + stem + ".so." + std::to_string(VESK_VERSION_MAJOR);
    h = dlopen(mapped.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      mapped.resize(mapped.rfind('.'));
      h = dlopen(mapped.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
  }
  return h;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (!hModule || !lpProcName) return nullptr;
  void* p = dlsym(hModule, lpProcName);
  // Function and object pointers share a representation on this platform.
  return reinterpret_cast<FARPROC>(p);
}

BOOL FreeLibrary(HMODULE hLibModule) {
  if (!hLibModule) return FALSE_;
  return dlclose(hLibModule) == 0 ? TRUE_ : FALSE_;
}

}  // namespace vesk::win
