// Process services: start a program from a command line, wait for it, close
// its handles. Names, argument order and results follow the services the
// units were written against; underneath it is posix_spawnp and pidfds.
//
// - The program is the first item of the command line and is searched on
//   PATH; the command line is split by the usual Windows quoting rules and
//   never handed to a shell.
// - The child gets the caller's environment and current folder.
// - A process handle closed without waiting is reaped by a background thread,
//   so no zombie is left behind; no signal handler is installed.
// - The show state (wShowWindow) is recorded but has no effect: Linux has no
//   common way to ask a program to start with its first window hidden.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win/WinTypes.h"

namespace vesk::win {

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Field order as the caller fills it. With native pointers the record is
// larger than the 68 bytes of the 32-bit layout; cb holds sizeof, as usual.
struct STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  BYTE* lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using STARTUPINFO = STARTUPINFOA;
using LPSTARTUPINFOA = STARTUPINFOA*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;

constexpr WORD SW_HIDE = 0;
constexpr WORD SW_SHOWNORMAL = 1;

constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
constexpr DWORD WAIT_TIMEOUT = 0x00000102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD STILL_ACTIVE = 0x00000103;

// Starts the program named by the first item of lpCommandLine (or by
// lpApplicationName when given, used as a path without PATH search).
// Security attributes, inheritance and creation flags are accepted and have
// no effect; lpEnvironment and lpCurrentDirectory, when not null, give the
// child a NUL-separated, double-NUL-ended environment block and a folder.
// Returns FALSE when the program cannot be started (errno tells why).
BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                    LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                    DWORD dwCreationFlags, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                    LPSTARTUPINFOA lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);

// Linux programs have no input-idle state: returns 0 at once for a process
// handle, WAIT_FAILED for anything else.
DWORD WaitForInputIdle(HANDLE hProcess, DWORD dwMilliseconds);

// Waits until the process (or its first thread, which ends with it) has
// ended: WAIT_OBJECT_0, WAIT_TIMEOUT when dwMilliseconds ran out first,
// WAIT_FAILED for a handle this layer did not hand out.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);

// Exit status of an ended process (its exit code, or 128 + the signal that
// ended it), STILL_ACTIVE while it runs.
BOOL GetExitCodeProcess(HANDLE hProcess, DWORD* lpExitCode);

// Releases a handle from CreateProcessA. A process that is still running is
// left running and reaped in the background once it ends.
BOOL CloseHandle(HANDLE hObject);

// Splits a command line the way the started program's run-time would: the
// first item by the program-name rule (quotes group, backslashes are plain),
// the rest by the argument rules (2n backslashes + quote: n backslashes and a
// quote toggle; 2n+1 backslashes + quote: n backslashes and a literal quote;
// "" inside quotes: a literal quote).
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

}  // namespace vesk::win
