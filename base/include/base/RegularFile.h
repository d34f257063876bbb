// Opening a file that must be a regular file (a keyring, a key file, an
// input read more than once): without blocking until fstat says what it is,
// so that a FIFO or a device in its place is refused at once instead of
// waiting for a writer. The one way every layer opens such files.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <sys/stat.h>

namespace vesk::base {

// The descriptor (O_CLOEXEC, blocking again), with `st` filled; or -1 with
// `error` set to the errno value that stopped it (ENOENT: it does not
// exist), or to 0 when it is there but no regular file.
int OpenRegularFile(const std::string& path, struct stat& st, int& error) noexcept;

// Reads what is left of `fd`, handing each piece to `take`, `limit` bytes in
// all at most: 0 at the end of the data, E2BIG when there is more than
// `limit` (that piece not handed over), else read(2)'s errno. The buffer the
// pieces pass through is wiped, since key data may be secret.
int ReadUpTo(int fd, std::size_t limit, const std::function<void(const char*, std::size_t)>& take);

} // namespace vesk::base
