#include "base/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vesk::base {

int OpenRegularFile(const std::string& path, struct stat& st, int& error) noexcept
{
    error = 0;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        error = 0;
    } else {
        int flags = ::fcntl(fd, F_GETFL);
        if (flags != -1 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return fd;
        error = errno;
    }
    ::close(fd);
    return -1;
}

int ReadUpTo(int fd, std::size_t limit, const std::function<void(const char*, std::size_t)>& take)
{
    char chunk[65536];
    std::size_t got = 0;
    int result = 0;
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result = errno;
            break;
        }
        if (n == 0) break;
        if (std::size_t(n) > limit - got) {
            result = E2BIG;
            break;
        }
        got += std::size_t(n);
        take(chunk, std::size_t(n));
    }
    ::explicit_bzero(chunk, sizeof chunk);
    return result;
}

} // namespace vesk::base
