#include "cli/Options.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace vesk_cli {

const char kUsage[] =
    "usage: vesk crypt   [--to ID]... [--sign --from ID] [--armor] [--compress]\n"
    "                    [--pubring FILE] [--secring FILE]\n"
    "                    [--passphrase-file FILE | --passphrase-fd N]\n"
    "                    [--in FILE --out FILE | --text TEXT]\n"
    "       vesk decrypt [--from ID] [--pubring FILE] [--secring FILE]\n"
    "                    [--passphrase-file FILE | --passphrase-fd N]\n"
    "                    [--in FILE --out FILE | --text TEXT]\n"
    "       vesk genkey  --name \"User ID <mail>\" --pubring FILE --secring FILE [--rsa]\n"
    "                    [--passphrase-file FILE | --passphrase-fd N]\n"
    "       vesk demo\n"
    "\n"
    "Without --in/--out or --text the input is read from standard input and the\n"
    "result is written to standard output. A pass phrase is read from the first\n"
    "line of a file or file descriptor, never from the command line.\n"
    "Decrypted text on standard output ends at its first NUL byte: use\n"
    "--in/--out for binary data.\n"
    "Exit status: 0 done (or good signature), 1 bad signature, 2 any other\n"
    "failure, 64 usage error.\n";

namespace {

enum Arg : unsigned {
    kTo = 1u << 0, kFrom = 1u << 1, kSign = 1u << 2, kArmor = 1u << 3, kCompress = 1u << 4,
    kPubring = 1u << 5, kSecring = 1u << 6, kPassFile = 1u << 7, kPassFd = 1u << 8,
    kIn = 1u << 9, kOut = 1u << 10, kText = 1u << 11, kName = 1u << 12, kRsa = 1u << 13,
};

struct OptionDef {
    const char* name;
    Arg arg;
    bool takesValue;
};

constexpr OptionDef kOptionDefs[] = {
    {"--to", kTo, true},           {"--from", kFrom, true},
    {"--sign", kSign, false},      {"--armor", kArmor, false},
    {"--compress", kCompress, false}, {"--pubring", kPubring, true},
    {"--secring", kSecring, true}, {"--passphrase-file", kPassFile, true},
    {"--passphrase-fd", kPassFd, true}, {"--in", kIn, true},
    {"--out", kOut, true},         {"--text", kText, true},
    {"--name", kName, true},       {"--rsa", kRsa, false},
};

constexpr unsigned kPass = kPassFile | kPassFd;
constexpr unsigned kIo = kIn | kOut | kText;
constexpr unsigned kAllowed[] = {
    /* Crypt */ kTo | kFrom | kSign | kArmor | kCompress | kPubring | kSecring | kPass | kIo,
    /* Decrypt */ kFrom | kPubring | kSecring | kPass | kIo,
    /* Genkey */ kName | kPubring | kSecring | kPass | kRsa,
    /* Demo */ 0,
    /* Help */ 0,
};

ParseResult Fail(std::string why) {
    ParseResult r;
    r.error = std::move(why);
    return r;
}

}  // namespace

ParseResult ParseArgs(int argc, char** argv) {
    if (argc < 2) return Fail("no command given");
    std::string_view cmd = argv[1];
    Options o;
    if (cmd == "crypt") o.command = Command::Crypt;
    else if (cmd == "decrypt") o.command = Command::Decrypt;
    else if (cmd == "genkey") o.command = Command::Genkey;
    else if (cmd == "demo") o.command = Command::Demo;
    else if (cmd == "help" || cmd == "--help" || cmd == "-h") o.command = Command::Help;
    else return Fail("unknown command '" + std::string(cmd) + "'");

    unsigned seen = 0;
    for (int i = 2; i < argc; ++i) {
        std::string_view a = argv[i];
        std::string_view key = a;
        std::optional<std::string_view> inlineValue;
        if (auto eq = a.find('='); a.starts_with("--") && eq != std::string_view::npos) {
            key = a.substr(0, eq);
            inlineValue = a.substr(eq + 1);
        }
        if (key == "--passphrase" || key == "--password")
            return Fail("a pass phrase is never taken from the command line: use --passphrase-file or --passphrase-fd");
        const OptionDef* def = nullptr;
        for (const OptionDef& s : kOptionDefs)
            if (key == s.name) def = &s;
        if (def == nullptr) return Fail("unknown option '" + std::string(a) + "'");
        if ((kAllowed[static_cast<int>(o.command)] & def->arg) == 0)
            return Fail(std::string(def->name) + " is not an option of '" + std::string(cmd) + "'");
        if ((seen & def->arg) && def->arg != kTo)
            return Fail(std::string(def->name) + " given twice");
        seen |= def->arg;

        std::string value;
        if (def->takesValue) {
            if (inlineValue) value = *inlineValue;
            else if (i + 1 < argc) value = argv[++i];
            else return Fail(std::string(def->name) + " needs a value");
        } else if (inlineValue) {
            return Fail(std::string(def->name) + " takes no value");
        }

        switch (def->arg) {
            case kTo: o.to.push_back(value); break;
            case kFrom: o.from = value; break;
            case kSign: o.sign = true; break;
            case kArmor: o.armor = true; break;
            case kCompress: o.compress = true; break;
            case kRsa: o.rsa = true; break;
            case kPubring: o.pubring = value; break;
            case kSecring: o.secring = value; break;
            case kPassFile: o.passphraseFile = value; break;
            case kIn: o.in = value; break;
            case kOut: o.out = value; break;
            case kText: o.text = value; break;
            case kName: o.name = value; break;
            case kPassFd: {
                int fd = -1;
                auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), fd);
                if (ec != std::errc() || end != value.data() + value.size() || fd < 0 || value.empty())
                    return Fail("--passphrase-fd needs a file descriptor number");
                o.passphraseFd = fd;
                break;
            }
        }
    }

    if ((seen & kPassFile) && (seen & kPassFd))
        return Fail("give either --passphrase-file or --passphrase-fd, not both");
    if ((seen & kText) && (seen & (kIn | kOut)))
        return Fail("--text cannot be combined with --in/--out");
    if (((seen & kIn) != 0) != ((seen & kOut) != 0))
        return Fail("--in and --out go together");
    if (o.command == Command::Crypt && o.from && !o.sign)
        return Fail("--from needs --sign when encrypting");
    if (o.command == Command::Genkey) {
        if (!o.name || o.name->find_first_not_of(" \t") == std::string::npos)
            return Fail("genkey needs --name");
        if (!o.pubring || !o.secring) return Fail("genkey needs --pubring and --secring");
    }

    ParseResult r;
    r.ok = true;
    r.options = std::move(o);
    return r;
}

}  // namespace vesk_cli
