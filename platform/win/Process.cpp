#include "platform/win/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

extern char** environ;

namespace vesk::win {

namespace {

// Not every libc names it yet; the kernel value is fixed.
constexpr idtype_t kPidfdIdType = static_cast<idtype_t>(3);

// The raw system call: glibc 2.36 declares pidfd_open without C linkage in
// C++, and older libcs do not declare it at all.
int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0u));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Waits on a pidfd without blocking; true once the child is reaped (or was
// reaped by someone else, which leaves nothing to wait for).
bool TryReap(int pidfd, pid_t pid, int* status) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  int rc;
  do {
    rc = pidfd >= 0 ? waitid(kPidfdIdType, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG)
                    : waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    if (status) *status = -1;
    return true;
  }
  if (info.si_pid == 0) return false;
  if (status) {
    *status = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  }
  return true;
}

// Reaps children whose handles were closed while they still ran. One
// detached thread polls all their pidfds; it is started on first need and
// lives as long as the process (the object is never destroyed, so the
// thread cannot outlive it).
class Reaper {
 public:
  static Reaper& Get() {
    static Reaper* instance = new Reaper;
    return *instance;
  }

  void Adopt(int pidfd, pid_t pid) {
    if (pidfd < 0) {
      // No pidfd (very old kernel): a blocking wait on its own thread.
      std::thread([pid] {
        int st;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
      }).detach();
      return;
    }
    std::lock_guard lock(mutex_);
    if (wake_ < 0) {
      wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (wake_ < 0) {
        // Cannot poll: fall back to a blocking wait for this child.
        std::thread([pidfd] {
          siginfo_t info;
          while (waitid(kPidfdIdType, static_cast<id_t>(pidfd), &info, WEXITED) < 0 &&
                 errno == EINTR) {
          }
          close(pidfd);
        }).detach();
        return;
      }
      std::thread([this] { Run(); }).detach();
    }
    pending_.push_back(pidfd);
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_, &one, sizeof one);
  }

 private:
  void Run() {
    std::vector<int> fds;
    std::vector<pollfd> polls;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        fds.insert(fds.end(), pending_.begin(), pending_.end());
        pending_.clear();
      }
      polls.assign(1, pollfd{wake_, POLLIN, 0});
      for (int fd : fds) polls.push_back(pollfd{fd, POLLIN, 0});
      if (poll(polls.data(), polls.size(), -1) < 0) continue;
      if (polls[0].revents & POLLIN) {
        std::uint64_t count;
        [[maybe_unused]] ssize_t n = read(wake_, &count, sizeof count);
      }
      std::vector<int> still;
      for (std::size_t i = 1; i < polls.size(); ++i) {
        int fd = polls[i].fd;
        if (polls[i].revents != 0 && TryReap(fd, 0, nullptr)) {
          close(fd);
        } else {
          still.push_back(fd);
        }
      }
      fds.swap(still);
    }
  }

  std::mutex mutex_;
  int wake_ = -1;
  std::vector<int> pending_;
};

// What a process handle and its first-thread handle share.
struct ProcessState {
  pid_t pid = 0;
  int pidfd = -1;
  WORD showWindow = SW_SHOWNORMAL;
  std::mutex mutex;
  bool reaped = false;
  int status = 0;

  ~ProcessState() {
    if (reaped) {
      if (pidfd >= 0) close(pidfd);
    } else if (TryReap(pidfd, pid, &status)) {
      if (pidfd >= 0) close(pidfd);
    } else {
      Reaper::Get().Adopt(pidfd, pid);
    }
  }

  // True once the child has ended and been reaped.
  bool Poll() {
    std::lock_guard lock(mutex);
    if (!reaped && TryReap(pidfd, pid, &status)) reaped = true;
    return reaped;
  }
};

enum class Kind { Process, Thread };

struct KernelObject {
  Kind kind;
  std::shared_ptr<ProcessState> state;
};

// Handles this layer handed out, so that a stale or foreign handle is
// refused instead of followed.
std::mutex gHandlesMutex;
std::unordered_set<KernelObject*> gHandles;

// What a handle names, copied while the handle is known to be open: a
// CloseHandle on another thread may delete the handle right after.
struct Found {
  std::shared_ptr<ProcessState> state;
  Kind kind = Kind::Process;
};

Found Lookup(HANDLE h) {
  std::lock_guard lock(gHandlesMutex);
  auto* ko = static_cast<KernelObject*>(h);
  if (!gHandles.count(ko)) return {};
  return {ko->state, ko->kind};
}

HANDLE Register(Kind kind, std::shared_ptr<ProcessState> state) {
  auto* ko = new KernelObject{kind, std::move(state)};
  std::lock_guard lock(gHandlesMutex);
  gHandles.insert(ko);
  return ko;
}

// Copies a Windows-style environment block ("A=1\0B=2\0\0") into pointers.
std::vector<char*> EnvironmentFromBlock(char* block) {
  std::vector<char*> env;
  for (char* p = block; *p; p += std::strlen(p) + 1) env.push_back(p);
  env.push_back(nullptr);
  return env;
}

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
  posix_spawnattr_t attr;
  SpawnAttributes() { posix_spawnattr_init(&attr); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
};

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> items;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n && IsBlank(line[i])) ++i;
  if (i == n) return items;

  // Program name: quotes group, nothing is escaped.
  std::string program;
  bool quoted = false;
  for (; i < n; ++i) {
    char c = line[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (IsBlank(c) && !quoted) {
      break;
    } else {
      program += c;
    }
  }
  items.push_back(std::move(program));

  for (;;) {
    while (i < n && IsBlank(line[i])) ++i;
    if (i == n) break;
    std::string arg;
    quoted = false;
    while (i < n) {
      std::size_t slashes = 0;
      while (i < n && line[i] == '\\') {
        ++slashes;
        ++i;
      }
      if (i < n && line[i] == '"') {
        arg.append(slashes / 2, '\\');
        if (slashes % 2 == 1) {
          arg += '"';
          ++i;
        } else if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      arg.append(slashes, '\\');
      if (i == n || (IsBlank(line[i]) && !quoted)) break;
      arg += line[i++];
    }
    items.push_back(std::move(arg));
  }
  return items;
}

BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL bInheritHandles, DWORD, LPVOID lpEnvironment,
                    LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation) {
  if (lpProcessInformation) std::memset(lpProcessInformation, 0, sizeof *lpProcessInformation);

  std::vector<std::string> items =
      vesk::win::SplitCommandLine(lpCommandLine ? lpCommandLine : "");
  if (lpApplicationName && *lpApplicationName) {
    if (items.empty()) items.emplace_back(lpApplicationName);
  } else if (items.empty() || items.front().empty()) {
    errno = ENOENT;
    return FALSE_;
  }
  std::vector<char*> argv;
  for (auto& s : items) argv.push_back(s.data());
  argv.push_back(nullptr);

  FileActions files;
  // Without inheritance the child gets only the standard streams, not every
  // descriptor the caller happened to leave open.
  if (!bInheritHandles) posix_spawn_file_actions_addclosefrom_np(&files.actions, 3);
  if (lpCurrentDirectory && *lpCurrentDirectory) {
    posix_spawn_file_actions_addchdir_np(&files.actions, lpCurrentDirectory);
  }

  // The child starts with default signal dispositions and an empty mask, as
  // a freshly created process would, whatever the caller blocks or ignores.
  SpawnAttributes attrs;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attrs.attr, &all);
  posix_spawnattr_setsigmask(&attrs.attr, &none);
  posix_spawnattr_setflags(&attrs.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> env;
  char** envp = environ;
  if (lpEnvironment) {
    env = EnvironmentFromBlock(static_cast<char*>(lpEnvironment));
    envp = env.data();
  }

  pid_t pid = 0;
  int rc = lpApplicationName && *lpApplicationName
               ? posix_spawn(&pid, lpApplicationName, &files.actions, &attrs.attr, argv.data(), envp)
               : posix_spawnp(&pid, argv[0], &files.actions, &attrs.attr, argv.data(), envp);
  if (rc != 0) {
    errno = rc;
    return FALSE_;
  }

  auto state = std::make_shared<ProcessState>();
  state->pid = pid;
  // The child cannot be reaped by us before this, so its pid is still its own.
  state->pidfd = PidfdOpen(pid);
  if (lpStartupInfo && (lpStartupInfo->dwFlags & STARTF_USESHOWWINDOW)) {
    state->showWindow = lpStartupInfo->wShowWindow;
  }

  HANDLE process = Register(Kind::Process, state);
  HANDLE thread = Register(Kind::Thread, state);
  if (lpProcessInformation) {
    lpProcessInformation->hProcess = process;
    lpProcessInformation->hThread = thread;
    lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
    lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
  } else {
    CloseHandle(thread);
    CloseHandle(process);
  }
  return TRUE_;
}

DWORD WaitForInputIdle(HANDLE hProcess, DWORD) {
  Found h = Lookup(hProcess);
  if (!h.state || h.kind != Kind::Process) return WAIT_FAILED;
  return 0;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  auto state = Lookup(hHandle).state;
  if (!state) return WAIT_FAILED;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(dwMilliseconds);
  for (;;) {
    if (state->Poll()) return WAIT_OBJECT_0;
    int timeout = -1;
    if (dwMilliseconds != INFINITE) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return WAIT_TIMEOUT;
      timeout = static_cast<int>(left);
    }
    if (state->pidfd >= 0) {
      pollfd p{state->pidfd, POLLIN, 0};
      if (poll(&p, 1, timeout) < 0 && errno != EINTR) return WAIT_FAILED;
    } else {
      // No pidfd: short sleeps between non-blocking checks.
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout < 0 || timeout > 10 ? 10 : timeout));
    }
  }
}

BOOL GetExitCodeProcess(HANDLE hProcess, DWORD* lpExitCode) {
  Found h = Lookup(hProcess);
  if (!h.state || h.kind != Kind::Process || !lpExitCode) return FALSE_;
  *lpExitCode = h.state->Poll() ? static_cast<DWORD>(h.state->status) : STILL_ACTIVE;
  return TRUE_;
}

BOOL CloseHandle(HANDLE hObject) {
  KernelObject* ko = static_cast<KernelObject*>(hObject);
  {
    std::lock_guard lock(gHandlesMutex);
    if (!gHandles.erase(ko)) return FALSE_;
  }
  delete ko;  // the last handle of a process hands it to the reaper if needed
  return TRUE_;
}

}  // namespace vesk::win
