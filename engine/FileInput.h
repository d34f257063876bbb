// Files the engine reads, opened once: with O_CLOEXEC, and O_NONBLOCK until
// fstat says it is a regular file (a FIFO put in its place cannot block the
// open), then read by librnp from that descriptor, each pass from its start,
// so nothing swapped in under the name between two reads is read instead.
#pragma once

#include "engine/Rnp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace pgpengine {

class OpenedFile {
public:
    OpenedFile() = default;
    ~OpenedFile() { Close(); }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    // False unless the path names a regular file we could open for reading.
    bool Open(const std::string& path) noexcept
    {
        Close();
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd_ < 0) return false;
        if (::fstat(fd_, &st_) != 0 || !S_ISREG(st_.st_mode) ||
            ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK) != 0) {
            Close();
            return false;
        }
        return true;
    }
    void Close() noexcept
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int Fd() const { return fd_; }
    const struct stat& Stat() const { return st_; }

    // Reads up to n bytes from `offset`; the count, or -1.
    ssize_t ReadAt(void* buf, size_t n, off_t offset) const noexcept
    {
        for (;;) {
            ssize_t r = ::pread(fd_, buf, n, offset);
            if (r >= 0 || errno != EINTR) return r;
        }
    }

private:
    int fd_ = -1;
    struct stat st_{};
};

// Feeds librnp from an OpenedFile: each Input() reads it from its start.
// The reader outlives the inputs it makes, and makes one at a time.
class FileReader {
public:
    explicit FileReader(const OpenedFile& f) : file_(f) {}
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    InputPtr Input()
    {
        pos_ = 0;
        rnp_input_t in = nullptr;
        if (rnp_input_from_callback(&in, Read, nullptr, this) != RNP_SUCCESS) return InputPtr();
        return InputPtr(in);
    }

private:
    // Called by librnp: failures are returned, never thrown.
    static bool Read(void* ctx, void* buf, size_t len, size_t* got) noexcept
    {
        auto* self = static_cast<FileReader*>(ctx);
        ssize_t n = self->file_.ReadAt(buf, len, self->pos_);
        if (n < 0) {
            *got = 0;
            return false;
        }
        self->pos_ += n;
        *got = size_t(n);
        return true;
    }
    const OpenedFile& file_;
    off_t pos_ = 0;
};

} // namespace pgpengine
