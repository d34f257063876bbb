// vesk: encrypt, sign, decrypt and verify from the command line, through the
// TVesk component.
#include <cstdio>

#include "cli/Commands.h"
#include "cli/Options.h"

int main(int argc, char** argv) {
    using namespace vesk_cli;
    ParseResult parsed = ParseArgs(argc, argv);
    if (!parsed.ok) {
        std::fprintf(stderr, "vesk: %s\n%s", parsed.error.c_str(), kUsage);
        return kExitUsage;
    }
    const Options& o = parsed.options;
    switch (o.command) {
        case Command::Help: std::fputs(kUsage, stdout); return 0;
        case Command::Crypt: return RunCrypt(o);
        case Command::Decrypt: return RunDecrypt(o);
        case Command::Genkey: return RunGenkey(o);
        case Command::Demo: return RunDemo();
    }
    return kExitUsage;
}
