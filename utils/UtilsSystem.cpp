// Processes, windows, message boxes and the keyed checksum.
#include "utils/Utils.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/win/Process.h"
#include "platform/win/WinUser.h"

using namespace vesk::win;

namespace Utils {
namespace {

constexpr const char* kExplorerClass = "TMainFormExplorer";
constexpr UINT kCloseRequest = WM_USER + 200;
constexpr UINT kBoxStyle = 0x11000;  // MB_SYSTEMMODAL + MB_SETFOREGROUND

// The pair most keyed checksums of this kind were written with; stored
// checksums only match when these stay as they are.
constexpr std::uint16_t kKeyMultiplier = 52845;
constexpr std::uint16_t kKeyAddend = 22719;

constexpr const char* kDesignerName = "vesk-designer";

bool BeingTraced() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("TracerPid:", 0) == 0) return std::atol(line.c_str() + 10) != 0;
  }
  return false;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The value of one variable in a NUL-separated environment dump.
bool EnvValue(const std::string& environ, std::string_view name, std::string* value) {
  std::size_t pos = 0;
  while (pos < environ.size()) {
    std::size_t end = environ.find('\0', pos);
    if (end == std::string::npos) end = environ.size();
    std::string_view entry(environ.data() + pos, end - pos);
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
        entry[name.size()] == '=') {
      *value = std::string(entry.substr(name.size() + 1));
      return true;
    }
    pos = end + 1;
  }
  return false;
}

// Our designer, run by this user on this desktop (the same DISPLAY), so a
// designer on another X server does not hide windows on ours.
bool DesignerRunning() {
  const char* display = std::getenv("DISPLAY");
  if (!display) return false;
  const std::string self = std::to_string(getpid());
  const uid_t uid = getuid();
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9' || self == e->d_name) continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    std::string comm = ReadFile(dir + "/comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm != kDesignerName) continue;
    const std::string status = ReadFile(dir + "/status");
    std::size_t at = status.find("\nUid:");
    if (at == std::string::npos ||
        std::strtoul(status.c_str() + at + 5, nullptr, 10) != static_cast<unsigned long>(uid)) {
      continue;
    }
    std::string theirs;
    if (EnvValue(ReadFile(dir + "/environ"), "DISPLAY", &theirs) && theirs == display) {
      found = true;
      break;
    }
  }
  closedir(proc);
  return found;
}

// The development environment counts as running while this process is being
// debugged or our designer runs on the same desktop.
bool DevelopmentEnvironmentRunning() { return BeingTraced() || DesignerRunning(); }

}  // namespace

bool fileExec(std::string_view CmdLine, bool Hide, bool Wait) {
  STARTUPINFOA si;
  std::memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = Hide ? SW_HIDE : SW_SHOWNORMAL;
  PROCESS_INFORMATION pi;
  std::string line(CmdLine);
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE_, NORMAL_PRIORITY_CLASS,
                      nullptr, nullptr, &si, &pi)) {
    return false;
  }
  if (Wait) {
    WaitForInputIdle(pi.hProcess, INFINITE);
    WaitForSingleObject(pi.hProcess, INFINITE);
  }
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return true;
}

void SendCloseMsg(std::int32_t Value) {
  HWND wnd = FindWindowA(kExplorerClass, nullptr);
  if (wnd != 0) PostMessageA(wnd, kCloseRequest, static_cast<WPARAM>(Value), 0);
}

HWND CercaSecondaIstanza(std::string_view ClassName) {
  if (DevelopmentEnvironmentRunning()) return 0;
  return FindWindowA(std::string(ClassName).c_str(), nullptr);
}

std::int32_t MsgBox(std::string_view Text, std::string_view Caption, std::int32_t Flags) {
  const std::string text(Text), caption(Caption);
  return MessageBoxA(0, text.c_str(), caption.c_str(), static_cast<UINT>(Flags) + kBoxStyle);
}

std::string StrEncrypt(std::string_view Text, std::uint16_t Key) {
  std::uint16_t key = Key;
  std::uint16_t sum = 0;
  for (unsigned char c : Text) {
    const auto out = static_cast<std::uint8_t>(c ^ (key >> 8));
    key = static_cast<std::uint16_t>(static_cast<std::uint32_t>(key + out) * kKeyMultiplier + kKeyAddend);
    sum = static_cast<std::uint16_t>(sum + out);
  }
  return std::to_string(sum);
}

}  // namespace Utils
