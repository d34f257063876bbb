// Library loader: loading a library by name, looking up an export,
// releasing it. Over dlopen/dlsym/dlclose.
//
// A bare name (no '/') ending in ".DLL" (any case) is tried as given, then
// as "lib" + lower-case stem + ".so." + our major version (the SONAME our
// libraries carry), then + ".so": "PGPLIB.DLL" finds libpgplib.so.1.
// The OS default search order applies (the RUNPATH of the library doing the
// load, LD_LIBRARY_PATH, the linker cache, the default folders).
#pragma once

#include "platform/win/WinTypes.h"

namespace vesk::win {

// 0 when the library cannot be loaded. Each successful load must be matched
// by one FreeLibrary; the OS counts loads of the same library.
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
// nullptr when the module is 0 or has no such export.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// Releases one load; FreeLibrary(0) does nothing and returns FALSE_.
BOOL FreeLibrary(HMODULE hLibModule);

}  // namespace vesk::win
