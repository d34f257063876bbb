// vesk list-keys: the keys of a keyring, for people or in gpg's colon format.
#include "cli/Commands.h"
#include "cli/Run.h"
#include "keys/Keys.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vesk_cli {

namespace {

int Fail(const vesk_keys::Failure& f) { return Complain(f.what()); }

// The keyring a listing or export reads must be readable when it was named.
bool RingReadable(const HomeRings& rings, bool secret) {
    std::string problem = vesk_keys::RingProblem(secret ? rings.sec : rings.pub, secret,
                                                 secret ? rings.secNamed : rings.pubNamed);
    if (problem.empty()) return true;
    Note(problem);
    return false;
}

bool WriteAll(int fd, const char* p, std::size_t left) {
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const std::string& data) { return WriteAll(fd, data.data(), data.size()); }

}  // namespace

int RunListKeys(const Options& o) {
    HomeRings rings;
    if (!Rings(o, rings) || !RingReadable(rings, o.secret)) return Status(Exit::Failure);
    try {
        auto keys = vesk_keys::ListKeys({rings.pub, rings.sec}, o.secret, o.args);
        std::string text = o.withColons ? vesk_keys::FormatKeysColons(keys, o.secret)
                                        : vesk_keys::FormatKeys(keys, o.secret);
        if (!WriteAll(STDOUT_FILENO, text)) return Complain(std::string("cannot write standard output: ") + strerror(errno));
    } catch (const vesk_keys::Failure& f) {
        return Fail(f);
    }
    return 0;
}

}  // namespace vesk_cli
