// vesk-sop [--debug] SUBCOMMAND [OPTIONS...] [--] [ARGUMENTS...]
#include "Sop.h"

#include "base/StandardDescriptors.h"
#include "base/StopSignals.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <new>

int main(int argc, char** argv)
{
    using namespace vesk::sop;
    // Started with 0, 1 or 2 closed: no key file or spool may take its number.
    if (!vesk::base::ReserveStandardDescriptors()) return 1;
    // Keys and passwords are in this process's memory: no core dump, no
    // ptrace or /proc/PID/mem for other processes of the same user.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // Stopped part way: no temporary of a named output and no part of a
    // result on standard output stays behind.
    vesk::base::InstallStopHandlers(CutBackStdout);
    std::vector<std::string> args(argv + 1, argv + argc);
    while (!args.empty() && args.front() == "--debug") {
        gDebug = true;
        args.erase(args.begin());
    }
    Status st;
    try {
        // Every subcommand's result, help and version included, goes to
        // standard output: with it closed, there is nowhere to put it.
        if (vesk::base::WasClosedAtStart(STDOUT_FILENO))
            Fail(Code::Io, "standard output: it was closed when vesk-sop started");
        if (args.empty()) Fail(Code::MissingArgument, "no subcommand (see vesk-sop --help)");
        if (args.front() == "--help" || args.front() == "help") {
            if (args.size() == 1) {
                WriteOutput("-", ProgramUsage());
                return 0;
            }
            const CommandInfo* about = FindCommand(args[1]);
            if (!about) Fail(Code::UnknownCommand, args[1]);
            WriteOutput("-", Usage(*about));
            return 0;
        }
        const CommandInfo* cmd = FindCommand(args.front());
        if (!cmd) Fail(Code::UnknownCommand, args.front());
        args.erase(args.begin());
        for (const std::string& a : args) {
            if (a == "--") break;
            if (a == "--help") {
                WriteOutput("-", Usage(*cmd));
                return 0;
            }
        }
        SetStdinIsData(cmd->readsStdin);
        return cmd->run(args);
    } catch (const Failure& f) {
        st = f.status;
    } catch (const std::bad_alloc&) {
        st = Status(Code::Internal, "out of memory");
    } catch (const std::exception& e) {
        st = Status(Code::Internal, e.what());
    }
    std::string name(vesk::openpgp::CodeName(st.code));
    // The detail may name files and repeat other words from outside.
    const std::string detail = Printable(st.detail);
    std::fprintf(stderr, "vesk-sop: %s%s%s\n", name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    return ExitCode(st.code);
}
