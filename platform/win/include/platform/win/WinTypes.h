// Basic types of the OS-services layer. They keep the widths the units
// were written against: 32-bit integers and handles, native pointers.
#pragma once

#include <cstdint>

namespace vesk::win {

using BOOL = std::int32_t;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using WPARAM = std::uint32_t;
using LPARAM = std::int32_t;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;

// Window handle: a 32-bit value, 0 for no window (an X11 window id fits).
using HWND = std::uint32_t;
// Opaque handles owned by this layer.
using HANDLE = void*;
using HMODULE = void*;
using FARPROC = void (*)();

constexpr BOOL FALSE_ = 0;
constexpr BOOL TRUE_ = 1;
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr UINT WM_USER = 0x0400;

}  // namespace vesk::win
