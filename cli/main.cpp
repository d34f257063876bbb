// vesk: encrypt, sign, decrypt and verify from the command line, over the
// OpenPGP core; and the keys it does that with.
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "openpgp/Operations.h"

#include "Commands.h"
#include "Console.h"
#include "Exit.h"
#include "Options.h"
#include "Printable.h"
#include "Io.h"
#include "base/StandardDescriptors.h"
#include "base/WriteAll.h"
#include "base/StandardOutput.h"
#include "base/StopSignals.h"

int main(int argc, char** argv) {
    using namespace vesk_cli;
    // Started with 0, 1 or 2 closed: no key file or spool may take its number.
    if (!vesk::base::ReserveStandardDescriptors()) return Status(Exit::Failure);
    // Interrupted or terminated: no half-written temporary, no scratch copy
    // of the input or output and no part of a result written straight into
    // standard output stays behind.
    vesk::base::InstallStopHandlers(vesk::base::CutBackStdout);
    // A reader that went away is a write error to report, not a silent death.
    signal(SIGPIPE, SIG_IGN);
    ParseResult parsed = ParseArgs(argc, argv);
    if (!parsed.ok && parsed.options.gpgGrammar) {
        // gpg's way: the line alone, its status lines, and its failure status.
        SayError(parsed.error);
        if (parsed.statusFd)
            for (const std::string& line : parsed.gpgStatus) {
                const std::size_t sp = line.find(' ');
                WriteStatusLine(*parsed.statusFd, "[GNUPG:]", line.substr(0, sp),
                                sp == std::string::npos ? std::string() : line.substr(sp + 1));
            }
        return Status(Exit::Failure);
    }
    if (!parsed.ok) {
        SayError(parsed.error + " (" + HelpPointer(argc > 1 ? argv[1] : nullptr) + ")");
        return Status(Exit::Usage);
    }
    Options& given = parsed.options;
    if (given.loggerFd && *given.loggerFd != STDERR_FILENO && ::dup2(*given.loggerFd, STDERR_FILENO) < 0) {
        SayError("--logger-fd " + std::to_string(*given.loggerFd) + ": " + std::strerror(errno));
        return Status(Exit::Failure);
    }
    if (given.statusFile) {
        // Status lines into a file of their own, made afresh as gpg makes it.
        const int fd = ::open(given.statusFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            SayError("can't create '" + *given.statusFile + "': " + std::strerror(errno));
            return Status(Exit::Failure);
        }
        given.statusFd = fd;
    }
    const Options& o = given;
    Session session(o);
    // Help and the version are the whole output: a write of them that fails is a failure.
    if (o.help) {
        std::fputs(CommandUsage(*o.command).c_str(), stdout);
        return StdoutFinished(session) ? 0 : Status(Exit::Failure);
    }
    if (o.version) {
        // "librnp 0.16.3 (Botan ...)": the version alone.
        std::string backend = vesk::openpgp::BackendVersion();
        std::string v = backend.substr(0, backend.find(' ', 7));
        std::printf("%s (%s, built in)\n", kVersion, v.c_str());
        return StdoutFinished(session) ? 0 : Status(Exit::Failure);
    }
    if (!o.command) {
        std::fputs(Usage().c_str(), stdout);
        return StdoutFinished(session) ? 0 : Status(Exit::Failure);
    }
    return o.command->run(session);
}
