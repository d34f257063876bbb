// What `vesk` says while it runs: the lines on standard error, the result
// line, the machine-readable lines on the --status-fd descriptor, and the
// busy line that any of them stops first.
#pragma once

#include <string>

#include "Busy.h"
#include "Exit.h"

namespace vesk_cli {

// "PREFIX KEYWORD ARGS" on `fd` in one write; `args` as they are, escaped
// already. Console's status lines go through it, and so do the lines of a
// command line refused before there is a console.
void WriteStatusLine(int fd, const char* prefix, const std::string& keyword, const std::string& args);

class Console {
public:
    // --quiet; the --status-fd descriptor (-1: none); gpg's command line
    // (its status lines, its wording and exit statuses).
    Console(bool quiet, int statusFd, bool gpg = false);
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Every line vesk writes to standard error goes through these: the lines
    // repeat file names, key identifiers and user IDs as given.
    void Note(const std::string& line);
    // A line that tells how things went, not that something failed: --quiet drops it.
    void Inform(const std::string& line);
    // Inform's line that carries on the one before it: no program name.
    void InformMore(const std::string& line);
    // Note, and the failure status.
    int Complain(const std::string& line);
    // The result line, last of a command's lines; returns the exit status.
    int Report(Result r);
    // One machine-readable line on the --status-fd descriptor (when given):
    // "[VESK:] KEYWORD ARGS".
    void StatusLine(const std::string& keyword, const std::string& args = {});
    // With gpg's command line, gpg's status line instead: "[GNUPG:] KEYWORD
    // ARGS", ARGS escaped as its readers unescape them.
    void GpgStatus(const std::string& keyword, const std::string& args = {});
    bool Gpg() const { return gpg_; }

    // Stops the busy line, if one runs, before a question on the terminal.
    void StopBusy();

private:
    friend class Busy;
    bool quiet_;
    int statusFd_;
    bool gpg_;
    BusyIndicator indicator_;
    bool busy_ = false;
};

struct Input;
class Output;

// The spinner on standard error while an operation runs, when that is a
// terminal (and standard output, when the result streams there, is not:
// the two would mix); a question on the terminal or any line on standard
// error stops it first. With the input's size known it tells how far the
// operation has got once it has run a while.
class Busy {
public:
    explicit Busy(Console& c, const Input* in = nullptr, const Output* out = nullptr);
    ~Busy();
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    Console& c_;
};

}  // namespace vesk_cli
