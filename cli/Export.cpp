// vesk export: keys out of the keyrings, binary or armoured.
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

int RunExport(const Options& o) {
    HomeRings rings;
    if (!Rings(o, rings) || !RingReadable(rings, o.secret)) return Status(Exit::Failure);
    const bool toStdout = !o.out || *o.out == "-";
    if (!o.armor && toStdout && ::isatty(STDOUT_FILENO) == 1)
        return Complain("not writing binary keys to the terminal: give -a for armour, or -o FILE");
    if (!toStdout && !MayWrite(o, *o.out)) return Status(Exit::Failure);
    vesk_keys::Bytes data;
    try {
        vesk_keys::ExportKeys({rings.pub, rings.sec}, o.secret, o.armor, o.args, data);
        if (!toStdout) {
            vesk_keys::WriteFileAtomically(*o.out, data, o.secret ? vesk_keys::Access::OwnerOnly : vesk_keys::Access::Default);
            return 0;
        }
    } catch (const vesk_keys::Failure& f) {
        return Fail(f);
    }
    if (!WriteAll(STDOUT_FILENO, std::string(data.data.begin(), data.data.end())))
        return Complain(std::string("cannot write standard output: ") + strerror(errno));
    return 0;
}

}  // namespace vesk_cli
