#include "Console.h"

#include <unistd.h>

#include <cstdio>

#include "Io.h"
#include "Printable.h"
#include "base/WriteAll.h"

namespace vesk_cli {

Console::Console(bool quiet, int statusFd, bool gpg)
    : quiet_(quiet), statusFd_(statusFd), gpg_(gpg), indicator_(STDERR_FILENO) {}

void Console::StopBusy() {
    if (busy_) indicator_.Stop();
}

void Console::Note(const std::string& line) {
    StopBusy();
    // As gpg's own lines begin: drivers match them so ("gpg: public key is").
    SayError(line, gpg_ ? "gpg" : "vesk");
}

void Console::Inform(const std::string& line) {
    if (!quiet_) Note(line);
}

void Console::InformMore(const std::string& line) {
    if (quiet_) return;
    StopBusy();
    std::fprintf(stderr, "%s\n", Printable(line).c_str());
}

int Console::Complain(const std::string& line) {
    Note(line);
    return Status(Exit::Failure);
}

int Console::Report(Result r) {
    const ResultInfo& info = Describe(r);
    if (gpg_) {
        // gpg's way: success is silent, a signature's lines said what it
        // is, and every other failure is status 2.
        if (r == Result::Ok || r == Result::GoodSignature) return 0;
        if (r == Result::BadSignature) {
            GpgStatus("FAILURE", "gpg-exit 33554433");
            return Status(Exit::BadSignature);
        }
        if (r == Result::NotChecked) return Status(Exit::Failure);
        if (r != Result::SignatureRefused) Note(info.description);
        // gpg's general error (its source and GPG_ERR_GENERAL), as it ends a failed run.
        GpgStatus("FAILURE", "gpg-exit 33554433");
        return Status(Exit::Failure);
    }
    const std::string line = std::to_string(info.code) + " " + info.description;
    if (info.exit == Exit::Ok) Inform(line);
    else Note(line);
    StatusLine("RESULT", std::to_string(info.code) + " " + std::to_string(Status(info.exit)));
    return Status(info.exit);
}

// One write per line, so that lines from a pipe's other writers never
// interleave inside one.
void WriteStatusLine(int fd, const char* prefix, const std::string& keyword, const std::string& args) {
    const std::string line = std::string(prefix) + " " + keyword + (args.empty() ? "" : " " + args) + "\n";
    vesk::base::WriteAll(fd, line.data(), line.size());
}

void Console::GpgStatus(const std::string& keyword, const std::string& args) {
    if (statusFd_ < 0 || !gpg_) return;
    WriteStatusLine(statusFd_, "[GNUPG:]", keyword, vesk::base::StatusField(args));
}

void Console::StatusLine(const std::string& keyword, const std::string& args) {
    if (statusFd_ < 0 || gpg_) return;
    // A user ID or a name in the arguments is shown as standard error shows
    // it: no line end may fake a line, no escape sequence reach a terminal.
    WriteStatusLine(statusFd_, "[VESK:]", keyword, Printable(args));
}

Busy::Busy(Console& c, const Input* in, const Output* out) : c_(c) {
    const bool enabled = ::isatty(STDERR_FILENO) == 1 && !(out && out->Streams() && ::isatty(STDOUT_FILENO) == 1);
    c_.busy_ = true;
    BusyIndicator::Progress progress;
    if (in && in->fd >= 0 && in->size >= 0) progress = {in->fd, in->start, in->size};
    c_.indicator_.Start(enabled, progress);
}

Busy::~Busy() {
    c_.StopBusy();
    c_.busy_ = false;
}

}  // namespace vesk_cli
