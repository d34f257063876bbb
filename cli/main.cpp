// vesk: encrypt, sign, decrypt and verify from the command line, through the
// TVesk component; and the keys it does that with.
#include <cstdio>

#include "cli/Commands.h"
#include "cli/Options.h"

int main(int argc, char** argv) {
    using namespace vesk_cli;
    ParseResult parsed = ParseArgs(argc, argv);
    if (!parsed.ok) {
        std::fprintf(stderr, "vesk: %s (%s)\n", parsed.error.c_str(), HelpPointer(argc > 1 ? argv[1] : nullptr).c_str());
        return kExitUsage;
    }
    const Options& o = parsed.options;
    if (o.help) {
        std::fputs(CommandUsage(o.command).c_str(), stdout);
        return 0;
    }
    switch (o.command) {
        case Command::Help: std::fputs(kUsage, stdout); return 0;
        case Command::Version: std::fputs(kVersion, stdout); return 0;
        case Command::Crypt: return RunCrypt(o);
        case Command::Decrypt: return RunDecrypt(o);
        case Command::Genkey: return RunGenkey(o);
        case Command::ListKeys: return RunListKeys(o);
        case Command::Import: return RunImport(o);
        case Command::Export: return RunExport(o);
        case Command::DeleteKey: return RunDeleteKey(o);
        case Command::Demo: return RunDemo();
    }
    return kExitUsage;
}
