/*
 * Gives standard input and output names under which path-based code can open them. StdinFile
 * yields a /proc/self/fd path, either to the regular file already there or to a nameless temporary
 * that CopyAll fills before Open returns. StdoutFile yields a FIFO whose reader thread, Drain,
 * forwards to standard output; Finish stops and joins that thread, then removes the FIFO and its
 * folder. A path holds only while its object lives, and for output only until Finish.
 */
#include "cli/Streams.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vesk_cli {

namespace {

std::string TempDir() {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

int WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return errno;
        p += w;
        n -= size_t(w);
    }
    return 0;
}

// Moves everything from `from` to `to`, in the kernel where it can.
int CopyAll(int from, int to) {
    bool spliceOk = true;
    std::vector<char> buf;
    for (;;) {
        if (spliceOk) {
            // Null offsets make splice use and advance the descriptors' own positions, so the read
            // loop can take over exactly where it stopped.
            ssize_t n = ::splice(from, nullptr, to, nullptr, 1 << 20, SPLICE_F_MOVE);
            if (n > 0) continue;
            if (n == 0) return 0;
            if (errno == EINTR) continue;
            if (errno != EINVAL && errno != ENOSYS) return errno;
            spliceOk = false; // neither end is a pipe
            buf.resize(1 << 20);
        }
        ssize_t n = ::read(from, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        if (int e = WriteAll(to, buf.data(), size_t(n))) return e;
    }
}

}  // namespace

StdinFile::~StdinFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool StdinFile::Open(std::string& error) {
    struct stat st;
    if (::fstat(STDIN_FILENO, &st) != 0) {
        error = std::string("cannot read standard input: ") + std::strerror(errno);
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        path_ = "/proc/self/fd/0";
        return true;
    }
    std::string dir = TempDir();
    // Not every file system supports O_TMPFILE; the fallback makes a named file and unlinks it at
    // once, so that only fd_ keeps it alive.
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        std::string name = dir + "/.vesk-in-XXXXXX";
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ >= 0) ::unlink(name.c_str());
    }
    if (fd_ < 0) {
        error = "cannot make a temporary file in " + dir + ": " + std::strerror(errno);
        return false;
    }
    if (int e = CopyAll(STDIN_FILENO, fd_)) {
        error = std::string("cannot read standard input: ") + std::strerror(e);
        return false;
    }
    // CopyAll leaves fd_ at the end of the data, but opening the /proc path gives a fresh offset
    // at the start, so no rewind is needed.
    path_ = "/proc/self/fd/" + std::to_string(fd_);
    return true;
}

StdoutFile::~StdoutFile() {
    std::string ignored;
    // Destroying a joinable std::thread would end the process, so the destructor goes through
    // Finish too; after an explicit call it finds nothing left to release.
    Finish(ignored);
}

bool StdoutFile::Open(std::string& error) {
    std::string tmpl = TempDir() + "/vesk-out-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        error = "cannot make a private folder in " + TempDir() + ": " + std::strerror(errno);
        return false;
    }
    dir_ = tmpl;
    path_ = dir_ + "/out";
    // The read end opens non-blocking, since a plain open would wait for a writer. dir_ and path_
    // are already set, so Finish can still clean up when a step here fails.
    if (::mkfifo(path_.c_str(), 0600) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0 ||
        (fifo_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        error = std::string("cannot prepare standard output: ") + std::strerror(errno);
        return false;
    }
    thread_ = std::thread([this] { Drain(); });
    return true;
}

void StdoutFile::Drain() {
    // Until a writer comes, the FIFO reports nothing; once one has written
    // and gone, it reports the hang-up.
    std::vector<char> buf(1 << 20);
    for (;;) {
        pollfd fds[2] = {{fifo_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return;
        }
        // Data is looked at before the hang-up and the stop pipe: with 10 bytes waiting and a stop
        // byte sent, this round copies the 10 and a later one ends.
        if (fds[0].revents & POLLIN) {
            ssize_t n = ::read(fifo_, buf.data(), buf.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n < 0) {
                error_ = errno;
                return;
            }
            if (n == 0) return;
            if (int e = WriteAll(STDOUT_FILENO, buf.data(), size_t(n))) {
                error_ = e;
                return; // the writer then fails on the closed FIFO
            }
            continue;
        }
        if (fds[0].revents & (POLLHUP | POLLERR)) return;
        if (fds[1].revents) return;
    }
}

bool StdoutFile::Finish(std::string& error) {
    if (thread_.joinable()) {
        // A writer that came and went has ended the drain by itself; one that
        // never came leaves nothing to wait for.
        char c = 0;
        (void)!::write(stop_[1], &c, 1);
        thread_.join();
    }
    if (fifo_ >= 0) ::close(fifo_);
    fifo_ = -1;
    for (int& fd : stop_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    if (!path_.empty()) ::unlink(path_.c_str());
    if (!dir_.empty()) ::rmdir(dir_.c_str());
    path_.clear();
    dir_.clear();
    // Drain sets error_ without a lock, so it is read only after the join. It is not reset: a
    // repeated Finish reports the same failure.
    if (error_) {
        error = std::string("cannot write standard output: ") + std::strerror(error_);
        return false;
    }
    return true;
}

}  // namespace vesk_cli
