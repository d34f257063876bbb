// vesk import: keys from files or standard input merged into the keyrings.
#include "Commands.h"
#include "Run.h"
#include "keys/Keys.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/Secure.h"

namespace vesk_cli {

namespace {

int Fail(const vesk_keys::Failure& f) { return Complain(f.what()); }

bool ReadAll(int fd, std::string& out, std::string& error) {
    char chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = strerror(errno);
            return false;
        }
        if (n == 0) return true;
        out.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace

int RunImport(const Options& o) {
    HomeRings rings;
    std::string error;
    if (!Rings(o, rings)) return Status(Exit::Failure);
    std::vector<vesk_keys::ImportSource> sources;
    bool unreadable = false;
    std::vector<std::string> names = o.args.empty() ? std::vector<std::string>{"-"} : o.args;
    for (const std::string& name : names) {
        vesk_keys::ImportSource src;
        if (name == "-") {
            src.name = "standard input";
            std::string all;
            if (!ReadAll(STDIN_FILENO, all, error)) {
                Note("cannot read standard input: " + error);
                unreadable = true;
                continue;
            }
            src.data.data.assign(all.begin(), all.end());
            vesk::win::WipeCapacity(all);
        } else {
            src.name = "'" + name + "'";
            try {
                vesk_keys::ReadFile(name, src.data, false);
            } catch (const vesk_keys::Failure& f) {
                Note(f.what());
                unreadable = true;
                continue;
            }
        }
        sources.push_back(std::move(src));
    }
    // Nothing read: no home is made for it.
    if (!sources.empty() && !EnsureHome(rings, error)) return Complain(error);
    vesk_keys::ImportReport report;
    try {
        report = vesk_keys::ImportKeys({rings.pub, rings.sec}, sources);
    } catch (const vesk_keys::Failure& f) {
        return Fail(f);
    }
    for (const std::string& line : report.skipped) Note(line);
    Inform(std::to_string(report.added) + " new, " + std::to_string(report.changed) + " changed, " +
         std::to_string(report.unchanged) + " unchanged, " + std::to_string(report.skipped.size()) + " skipped");
    const bool nothing = report.added + report.changed + report.unchanged == 0;
    return unreadable || (nothing && !report.skipped.empty()) ? Status(Exit::Failure) : 0;
}

}  // namespace vesk_cli
