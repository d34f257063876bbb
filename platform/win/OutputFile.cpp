/*
 * Writes a file so that its target is replaced whole or left alone: bytes gather in a buffer, go
 * to a temporary in the target's folder, and Commit syncs that and links or renames it into place.
 * Character devices, FIFOs and sockets are written directly instead. Open must succeed before
 * Write, WriteFrom or Commit, and an error from a write sticks, so that Commit returns it without
 * publishing. Commit, Discard and destruction end in Drop, which removes a leftover temporary.
 * Named temporaries also sit in a table shared by the whole process.
 */
#include "platform/win/OutputFile.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/win/Secure.h"

namespace vesk::win {

namespace {

// Named temporaries being written, for RemoveNamedTemporaries. A signal
// handler reads this, so it is fixed storage and atomics only.
constexpr int kSlots = 32;
// A slot goes 0, 1, 2 when taken and 2, 1, 0 when released. The name changes only in state 1, so
// state 2 promises a complete one.
struct Slot {
    std::atomic<int> state{0}; // 0 free, 1 being filled or emptied, 2 a name to remove
    char name[PATH_MAX];
};
Slot gSlots[kSlots];
std::atomic<bool> gNamedOnly{false};

int Register(const std::string& name)
{
    if (name.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        // Reset on each pass, because a failed exchange overwrites it with the state it found.
        int expected = 0;
        if (gSlots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(gSlots[i].name, name.c_str(), name.size() + 1);
            gSlots[i].state.store(2);
            return i;
        }
    }
    return -1; // all taken: this one is not removed on a signal
}

void Unregister(int slot)
{
    if (slot < 0) return;
    // Leaves state 2 before the name is touched, so a handler running in between skips the slot.
    gSlots[slot].state.store(1);
    gSlots[slot].name[0] = '\0';
    gSlots[slot].state.store(0);
}

mode_t CurrentUmask()
{
    // umask() cannot be read without being set, which would race other threads.
    std::ifstream status("/proc/self/status");
    std::string line;
    // The value is octal: "Umask:" is 6 characters, strtoul skips the blank after it, and 0022
    // becomes 18 decimal.
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) return mode_t(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

// "/x/a" gives "/x", "/a" gives "/" and a bare "a" gives ".", so the result can always be opened
// as a folder name.
std::string DirOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Follows symlinks to the path they end at (which need not exist yet).
int Resolve(const std::string& path, std::string& out)
{
    std::string p = path;
    // The limit turns a cycle of links into ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0) {
            if (errno != ENOENT) return errno;
            out = p;
            return 0;
        }
        if (!S_ISLNK(st.st_mode)) {
            out = p;
            return 0;
        }
        char buf[PATH_MAX];
        ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
        if (n < 0) return errno;
        // readlink cuts a long target without saying so, so a full buffer has to count as too
        // long.
        if (size_t(n) == sizeof buf) return ENAMETOOLONG;
        std::string link(buf, size_t(n));
        // A relative link counts from the folder holding the link: "/a/b" pointing to "c" becomes
        // "/a/c".
        p = link[0] == '/' ? link : DirOf(p) + "/" + link;
    }
    return ELOOP;
}

// The suffix need not be unique: callers create the name with O_EXCL or linkat, and draw another
// on EEXIST.
std::string RandomSuffix()
{
    unsigned long long r = 0;
    if (::getrandom(&r, sizeof r, 0) != sizeof r) r ^= (unsigned long long)(uintptr_t)&r ^ (unsigned long long)::getpid();
    char s[32];
    std::snprintf(s, sizeof s, ".%016llx.tmp", r);
    return s;
}

void SyncDir(const std::string& dir)
{
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd); // the name is in place either way; a folder that cannot sync has nothing more to give
    ::close(fd);
}

// A write that a vanished reader turns into EPIPE instead of a SIGPIPE for
// the whole program.
template <class Write>
ssize_t NoSigpipe(Write write)
{
    sigset_t pipeSet, old, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    // A SIGPIPE already pending before the write belongs to someone else and must not be swallowed
    // below.
    sigpending(&pending);
    bool wasPending = sigismember(&pending, SIGPIPE);
    ssize_t w = write();
    int e = errno;
    if (w < 0 && e == EPIPE && !wasPending) {
        // Takes the signal this write raised, without waiting, while it is still blocked.
        // Restoring the mask first would deliver it.
        struct timespec zero{};
        sigtimedwait(&pipeSet, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = e;
    return w;
}

}  // namespace

// An open output has one of three forms: inPlace, with no temporary; unnamed, with no path until
// Commit; or a path in temp that Drop must unlink.
struct OutputFile::State {
    std::string target;        // the real path
    int fd = -1;
    bool inPlace = false;
    bool unnamed = false;      // O_TMPFILE
    bool existed = false;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string temp;          // a named temporary
    int slot = -1;
    std::vector<char> buf;
    size_t used = 0;
    int error = 0;
    off_t written = 0, started = 0; // bytes written, and those whose disk write was started

    ~State() { Drop(); }

    // Can be called repeatedly. The unlink comes before Unregister, so a signal between them still
    // finds the name. Once a rename has succeeded temp is empty, and nothing is removed.
    void Drop()
    {
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (!temp.empty()) ::unlink(temp.c_str());
        temp.clear();
        Unregister(slot);
        slot = -1;
        WipeCapacity(buf);
        used = 0;
    }

    int WriteAll(const char* p, size_t n)
    {
        while (n > 0) {
            // Only an in-place output can be a pipe or socket, so temporaries skip the signal mask
            // calls.
            ssize_t w = inPlace ? NoSigpipe([&] { return ::write(fd, p, n); }) : ::write(fd, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return errno;
            // Without this a write that takes nothing would loop forever.
            if (w == 0) return EIO;
            p += w;
            n -= size_t(w);
            Wrote(w);
        }
        return 0;
    }

    void Wrote(off_t n)
    {
        written += n;
        // Start the disk writes of a large file as it grows, so that they
        // overlap the work producing it instead of all waiting for the fsync.
        constexpr off_t kWriteBehind = 8 << 20;
        // With full 256 KiB flushes, the 32nd brings written to 8 MiB and starts that range; the
        // next start comes at 16 MiB.
        if (!inPlace && written - started >= kWriteBehind) {
            ::sync_file_range(fd, started, written - started, SYNC_FILE_RANGE_WRITE);
            started = written;
        }
    }

    // The rest of `in` through the kernel; by hand where it cannot (a
    // target opened for appending, say).
    int Pump(int in)
    {
        for (;;) {
            constexpr size_t kMax = 1 << 30;
            // The null offset makes sendfile advance the input's own position, so the read loop
            // below can take over without repeating or losing bytes.
            ssize_t n = inPlace ? NoSigpipe([&] { return ::sendfile(fd, in, nullptr, kMax); })
                                : ::sendfile(fd, in, nullptr, kMax);
            if (n > 0) {
                Wrote(n);
                continue;
            }
            if (n == 0) return 0;
            if (errno == EINTR) continue;
            if (errno != EINVAL && errno != ENOSYS) return errno;
            break;
        }
        for (;;) {
            // The buffer is free for this because WriteFrom flushes it before calling Pump.
            ssize_t n = ::read(in, buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno;
            if (n == 0) return 0;
            int e = WriteAll(buf.data(), size_t(n));
            explicit_bzero(buf.data(), size_t(n));
            if (e) return e;
        }
    }

    // A descriptor named by the caller, written in place when it is not a
    // regular file; 1 when it is one (then it is replaced by its path).
    int OpenDescriptor(int d)
    {
        struct stat st;
        if (::fstat(d, &st) != 0) return errno;
        if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)) return 1;
        int flags = ::fcntl(d, F_GETFL);
        if (flags < 0) return errno;
        if ((flags & O_ACCMODE) == O_RDONLY) return EBADF;
        // A duplicate, so closing the output leaves the caller's descriptor open.
        fd = ::fcntl(d, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return errno;
        inPlace = true;
        return 0;
    }

    // The buffer is emptied even on failure, since part of it may already be written and a retry
    // would repeat those bytes.
    int Flush()
    {
        int e = WriteAll(buf.data(), used);
        explicit_bzero(buf.data(), used);
        used = 0;
        return e;
    }

    // A failure may leave fd open; OutputFile::Open then calls Drop, which closes it. A socket has
    // to be connected to, as open() does not work on one.
    int OpenInPlace(const struct stat& st)
    {
        if (S_ISSOCK(st.st_mode)) {
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            if (target.size() >= sizeof addr.sun_path) return ENAMETOOLONG;
            std::memcpy(addr.sun_path, target.c_str(), target.size() + 1);
            fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return errno;
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return errno;
            ::shutdown(fd, SHUT_RD);
            inPlace = true;
            return 0;
        }
        // As opening it would: a FIFO waits for its reader.
        fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return errno;
        inPlace = true;
        return 0;
    }

    int OpenTemp(std::optional<mode_t> newMode, bool keepMode)
    {
        const std::string dir = DirOf(target);
        // With no newMode and a umask of 022, a new file gets 0666 & ~022 = 0644. An existing file
        // keeps its mode only if keepMode is set.
        if (!existed || !keepMode) mode = newMode ? *newMode : 0666 & ~CurrentUmask();
        // Commit names an unnamed file through /proc/self/fd, so that path is checked before
        // relying on it.
        if (!gNamedOnly.load() && ::access("/proc/self/fd", X_OK) == 0) {
            // Mode 0600 keeps the unfinished data private; Commit sets the final mode.
            fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
            if (fd >= 0) {
                unnamed = true;
                return 0;
            }
            // These errors mean unnamed files are not supported here, so a named temporary is
            // tried. Others, such as EACCES, would stop that too.
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
        }
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = target + RandomSuffix();
            fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd >= 0) {
                temp = name;
                slot = Register(temp);
                return 0;
            }
            if (errno != EEXIST) return errno;
        }
        return EEXIST;
    }

    int Open(const std::string& path, std::optional<mode_t> newMode, bool keepMode)
    {
        if (path.empty()) return ENOENT;
        if (int d = DescriptorOfName(path); d >= 0) {
            target = path;
            int e = OpenDescriptor(d);
            // A regular file goes on to Resolve, which follows the descriptor's link to the real
            // path.
            if (e != 1) return e;
        }
        int e = Resolve(path, target);
        if (e) return e;
        // The target can change type between the stat and the open, so each open is checked with
        // fstat and a mismatch starts over, three times at most.
        for (int attempt = 0; attempt < 3; ++attempt) {
            struct stat st;
            if (::stat(target.c_str(), &st) != 0) {
                if (errno != ENOENT) return errno;
                existed = false;
                return OpenTemp(newMode, keepMode);
            }
            if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
                if ((e = OpenInPlace(st)) != 0) return e;
                struct stat now;
                if (::fstat(fd, &now) != 0) return errno;
                if (!S_ISREG(now.st_mode)) return 0;
                ::close(fd); // swapped for a regular file meanwhile: replace that instead
                fd = -1;
                inPlace = false;
                continue;
            }
            if (S_ISDIR(st.st_mode)) return EISDIR;
            if (!S_ISREG(st.st_mode)) return EINVAL;
            // Replaced only where it could have been opened for writing; non-blocking
            // in case a FIFO took its place since the stat.
            int probe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            if (probe < 0) {
                if (errno == ENXIO) continue; // a FIFO now
                return errno;
            }
            struct stat now;
            int r = ::fstat(probe, &now);
            ::close(probe);
            if (r != 0) return errno;
            if (!S_ISREG(now.st_mode)) continue;
            existed = true;
            mode = now.st_mode & 07777;
            uid = now.st_uid;
            gid = now.st_gid;
            return OpenTemp(newMode, keepMode);
        }
        return EAGAIN;
    }

    int Commit()
    {
        if (int e = Flush()) return e;
        if (inPlace) {
            int r = ::close(fd);
            fd = -1;
            // On Linux the descriptor is gone even after EINTR, so that counts as closed and is
            // not retried.
            return r == 0 || errno == EINTR ? 0 : errno;
        }
        // Mode and owner are set through the descriptor before the target name refers to this
        // file, so nobody opens it there with the temporary's 0600.
        if (::fchmod(fd, mode) != 0) return errno;
        if (existed && (uid != ::geteuid() || gid != ::getegid()))
            (void)!::fchown(fd, uid, gid); // kept where we may; otherwise the file is ours, as a new one would be
        // Must precede the link or rename; otherwise a crash could leave the target name on data
        // that never reached the disk.
        if (::fsync(fd) != 0) return errno;
        if (unnamed) {
            char proc[64];
            std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
            if (!existed) {
                if (::linkat(AT_FDCWD, proc, AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return Finish();
                // Something created the target since Open, so it is replaced by rename like an
                // existing one.
                if (errno != EEXIST) return errno;
            }
            // linkat cannot replace: link under a passing name, complete and synced, and rename over.
            for (int attempt = 0; attempt < 100 && temp.empty(); ++attempt) {
                std::string name = target + RandomSuffix();
                if (::linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                    temp = name;
                    slot = Register(temp);
                } else if (errno != EEXIST) {
                    return errno;
                }
            }
            if (temp.empty()) return EEXIST;
        }
        if (::rename(temp.c_str(), target.c_str()) != 0) return errno;
        // The temporary name is now the target, so Drop must have nothing to unlink.
        temp.clear();
        return Finish();
    }

    int Finish()
    {
        Unregister(slot);
        slot = -1;
        int r = ::close(fd);
        fd = -1;
        SyncDir(DirOf(target));
        return r == 0 || errno == EINTR ? 0 : errno;
    }
};

OutputFile::OutputFile() = default;
OutputFile::~OutputFile() = default;

int OutputFile::Open(const std::string& path, std::optional<mode_t> newMode, bool keepMode)
{
    // Opening again destroys the previous State, which discards any output not yet committed.
    s_ = std::make_unique<State>();
    s_->buf.resize(256 * 1024);
    int e = s_->Open(path, newMode, keepMode);
    if (e) {
        // Kept beyond Drop, so a later Write or Commit reports why the open failed instead of
        // EBADF.
        s_->error = e;
        s_->Drop();
    }
    return e;
}

int OutputFile::Write(const void* p, std::size_t n)
{
    if (!s_ || s_->fd < 0) return s_ && s_->error ? s_->error : EBADF;
    if (s_->error) return s_->error;
    const char* c = static_cast<const char*>(p);
    int e = 0;
    if (n >= s_->buf.size()) {
        // Large blocks skip the copy, but the buffered bytes must go out first to keep the order.
        if (!(e = s_->Flush())) e = s_->WriteAll(c, n);
    } else {
        // With 200000 bytes held, another 100000 would pass 262144, so the buffer is flushed and
        // then holds just the new 100000.
        if (s_->used + n > s_->buf.size()) e = s_->Flush();
        if (!e) {
            std::memcpy(s_->buf.data() + s_->used, c, n);
            s_->used += n;
        }
    }
    if (e) s_->error = e;
    return e;
}

int OutputFile::Commit()
{
    if (!s_ || s_->fd < 0) return s_ && s_->error ? s_->error : EBADF;
    // After a recorded error the commit steps are skipped, so a regular target keeps its old
    // contents.
    int e = s_->error ? s_->error : s_->Commit();
    s_->Drop();
    return e;
}

// Bytes an in-place output has already written cannot be taken back.
void OutputFile::Discard()
{
    if (s_) s_->Drop();
}

int OutputFile::WriteFrom(int fd)
{
    if (!s_ || s_->fd < 0) return s_ && s_->error ? s_->error : EBADF;
    if (s_->error) return s_->error;
    int e = s_->Flush();
    if (!e) e = s_->Pump(fd);
    if (e) s_->error = e;
    return e;
}

// Drop leaves the flag alone, so the answer still holds after Commit or Discard.
bool OutputFile::InPlace() const { return s_ && s_->inPlace; }

int WriteOutputFile(const std::string& path, const void* data, std::size_t n, std::optional<mode_t> newMode,
                    bool keepMode)
{
    // An early return destroys f, which removes the temporary.
    OutputFile f;
    if (int e = f.Open(path, newMode, keepMode)) return e;
    if (int e = f.Write(data, n)) return e;
    return f.Commit();
}

int DescriptorOfName(const std::string& path)
{
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const size_t len = std::strlen(prefix);
        // At most nine digits are accepted, so n stays within 999999999 and cannot overflow.
        // "/dev/fd/12" gives 12, while "/dev/fd/" and "/dev/fd/1x" give -1.
        if (path.compare(0, len, prefix) != 0 || path.size() == len || path.size() > len + 9) continue;
        int n = 0;
        for (size_t i = len; i < path.size(); ++i) {
            if (path[i] < '0' || path[i] > '9') return -1;
            n = n * 10 + (path[i] - '0');
        }
        return n;
    }
    return -1;
}

// Uses just atomic loads and unlink, so that a signal handler can call it; the slots are left as
// they are.
void RemoveNamedTemporaries() noexcept
{
    for (Slot& s : gSlots)
        if (s.state.load() == 2) ::unlink(s.name);
}

// Read when a temporary is opened, so it affects later opens and not outputs already in progress.
void SetNamedTemporariesOnly(bool on) { gNamedOnly.store(on); }

}  // namespace vesk::win
