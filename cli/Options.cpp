#include "Options.h"

#include <getopt.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <algorithm>
#include <vector>

#include <vesk/Version.h>

#include "Commands.h"

namespace vesk_cli {

const char kVersion[] = "vesk " VESK_VERSION_STRING;

namespace {

enum Id {
    kTo = 256, kFrom, kSign, kArmor, kCompress, kPubring, kSecring, kPassFile, kPassFd, kIn, kOut, kText,
    kName, kRsa, kHomedir, kYes, kVersionOpt, kHelp, kSecretOpt, kColons, kPassInline, kQuiet, kBatch,
    kSymmetric, kClear, kDetach, kTextMode, kExpire, kNoProtection, kSigner, kStatusFd, kNewPassFile, kNewPassFd,
};

struct OptionDef {
    const char* name;
    char shortName;  // 0: none
    int hasArg;
    Id id;
    bool common;       // taken by every command; the rest as a command's spec lists them
    const char* arg;   // shown in help
    const char* help;  // empty: not shown
};

constexpr OptionDef kOptions[] = {
    {"recipient", 'r', required_argument, kTo, false, "ID", "encrypt for this key (repeatable)"},
    {"to", 0, required_argument, kTo, false, "ID", "the same as --recipient"},
    {"symmetric", 'c', no_argument, kSymmetric, false, nullptr, "a password opens the message too (or alone)"},
    {"local-user", 'u', required_argument, kFrom, false, "ID",
     "sign with (decrypt with) this secret key"},
    {"from", 0, required_argument, kFrom, false, "ID", "the same as --local-user"},
    {"sign", 's', no_argument, kSign, false, nullptr, "sign as well"},
    {"clear", 0, no_argument, kClear, false, nullptr, "a cleartext signature (the text stays readable)"},
    {"clearsign", 0, no_argument, kClear, false, nullptr, ""},
    {"detach", 0, no_argument, kDetach, false, nullptr, "the signature alone, in a file of its own"},
    {"detach-sign", 'b', no_argument, kDetach, false, nullptr, ""},
    {"textmode", 't', no_argument, kTextMode, false, nullptr, "a text signature: line ends do not count"},
    {"signer", 0, required_argument, kSigner, false, "ID",
     "fail unless this key made a good signature (repeatable: any of them)"},
    {"armor", 'a', no_argument, kArmor, false, nullptr, "ASCII armour"},
    {"armour", 0, no_argument, kArmor, false, nullptr, ""},
    {"compress", 'z', no_argument, kCompress, false, nullptr, "compress before encrypting"},
    {"output", 'o', required_argument, kOut, false, "FILE", "write to FILE ('-': standard output)"},
    {"out", 0, required_argument, kOut, false, "FILE", "the same as --output"},
    {"in", 0, required_argument, kIn, false, "FILE", "read FILE, the same as giving FILE"},
    {"text", 0, required_argument, kText, false, "TEXT", "the input itself"},
    {"yes", 0, no_argument, kYes, false, nullptr,
     "overwrite an existing output (delete, make a key whose user ID exists) without asking"},
    {"name", 0, required_argument, kName, false, "UID", "the new key's user ID"},
    {"rsa", 0, no_argument, kRsa, false, nullptr, "RSA-3072 instead of Ed25519 and Curve25519"},
    {"expire", 0, required_argument, kExpire, false, "DURATION",
     "expire after DURATION (N days, Nd, Nw, Nm, Ny) or never (default: 2y)"},
    {"no-protection", 0, no_argument, kNoProtection, false, nullptr,
     "no pass phrase on the key (for automation; passwd: remove it)"},
    {"status-fd", 0, required_argument, kStatusFd, false, "N", "machine-readable status lines on descriptor N"},
    {"secret", 0, no_argument, kSecretOpt, false, nullptr,
     "secret keys (delete-key: the secret key alone)"},
    {"with-colons", 0, no_argument, kColons, false, nullptr, "gpg's colon-separated listing"},
    {"homedir", 0, required_argument, kHomedir, false, "DIR", "keyrings in DIR instead of the home"},
    {"pubring", 0, required_argument, kPubring, false, "FILE", "this public keyring"},
    {"secring", 0, required_argument, kSecring, false, "FILE", "this secret keyring"},
    {"passphrase-file", 0, required_argument, kPassFile, false, "FILE", "pass phrase from FILE's first line"},
    {"passphrase-fd", 0, required_argument, kPassFd, false, "N", "pass phrase from descriptor N's first line"},
    {"new-passphrase-file", 0, required_argument, kNewPassFile, false, "FILE",
     "the new pass phrase from FILE's first line"},
    {"new-passphrase-fd", 0, required_argument, kNewPassFd, false, "N",
     "the new pass phrase from descriptor N's first line"},
    {"passphrase", 0, optional_argument, kPassInline, true, nullptr, ""},
    {"password", 0, optional_argument, kPassInline, true, nullptr, ""},
    {"quiet", 'q', no_argument, kQuiet, true, nullptr, "say nothing on standard error unless something fails"},
    {"batch", 0, no_argument, kBatch, true, nullptr, "never ask on the terminal"},
    {"version", 0, no_argument, kVersionOpt, true, nullptr, "print the version"},
    {"help", 'h', no_argument, kHelp, true, nullptr, "this help"},
};

// Options that may be given more than once.
bool Repeatable(Id id) {
    return id == kTo || id == kYes || id == kArmor || id == kSign || id == kCompress || id == kQuiet || id == kBatch ||
           id == kSigner || id == kSymmetric;
}

// gpg's spellings of a command, taken in its place.
struct CommandAlias {
    const char* spelled;
    const char* name;
};
constexpr CommandAlias kCommandAliases[] = {
    {"encrypt", "crypt"}, {"-e", "crypt"}, {"--encrypt", "crypt"}, {"-d", "decrypt"}, {"--decrypt", "decrypt"},
    {"--gen-key", "genkey"}, {"--list-keys", "list-keys"}, {"--import", "import"}, {"--export", "export"},
    {"--delete-key", "delete-key"}, {"--sign", "sign"}, {"--clearsign", "sign"}, {"--detach-sign", "sign"},
    {"--verify", "verify"}, {"--symmetric", "crypt"}, {"--passwd", "passwd"}, {"--change-passphrase", "passwd"},
};

// Edits (insert, delete, replace, swap of neighbours) that turn a into b.
size_t Distance(std::string_view a, std::string_view b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The known word nearest to what was typed, if it is near enough to be a
// slip of the keyboard: " (did you mean 'WORD'?)", else empty.
std::string Suggestion(std::string_view typed, const std::vector<std::string>& known) {
    std::string best;
    size_t bestDistance = 0;
    for (const std::string& k : known) {
        size_t dist = Distance(typed, k);
        if (best.empty() || dist < bestDistance) {
            best = k;
            bestDistance = dist;
        }
    }
    const size_t limit = typed.size() <= 4 ? 1 : typed.size() <= 8 ? 2 : 3;
    if (best.empty() || bestDistance > limit) return {};
    return " (did you mean '" + best + "'?)";
}

// Whether the command takes the option (none: only the common ones, as
// after --version).
bool Takes(const CommandSpec* c, const OptionDef& d) {
    if (d.common) return true;
    if (!c) return false;
    for (const char* name : c->options)
        if (std::strcmp(name, d.name) == 0) return true;
    return false;
}

const OptionDef* ById(int val) {
    for (const OptionDef& d : kOptions)
        if (d.id == val || (d.shortName != 0 && d.shortName == val)) return &d;
    return nullptr;
}

std::string Shown(const OptionDef& d) { return std::string("--") + d.name; }

// An option word as typed but without a value given with it: what follows a
// misspelt --passphrase-file= may be the pass phrase itself.
std::string WithoutValue(std::string_view word) {
    if (word.starts_with("--")) return std::string(word.substr(0, word.find('=')));
    if (word.starts_with("-")) return std::string(word.substr(0, 2));
    return std::string(word);
}

ParseResult Fail(std::string why) {
    ParseResult r;
    r.error = std::move(why);
    return r;
}

}  // namespace

// What follows the commands' lines in the whole usage.
const char kUsageNotes[] =
    "       vesk --version | --help | COMMAND --help\n"
    "\n"
    "Every command but demo takes --homedir DIR, --pubring FILE and --secring FILE;\n"
    "crypt, decrypt, sign, genkey and passwd take --passphrase-file FILE or\n"
    "--passphrase-fd N; crypt, decrypt, sign and verify take --status-fd N.\n"
    "Keyrings are pubring.gpg and secring.gpg in $VESK_HOME, else in\n"
    "$XDG_DATA_HOME/vesk, else in ~/.local/share/vesk (or in --homedir DIR).\n"
    "Without FILE (or with '-') the input is standard input; crypt FILE writes\n"
    "FILE.gpg (FILE.asc with -a) and decrypt FILE.gpg (.pgp, .asc) writes FILE;\n"
    "otherwise without -o (or with '-o -') the result goes to standard output.\n"
    "Results are written only when the command succeeds (verify: only when a\n"
    "signature is good).\n"
    "A pass phrase is read from the first line of a file or descriptor, or asked\n"
    "for on the terminal, never taken from the command line. An existing output\n"
    "file is replaced only with --yes or after a yes on the terminal.\n"
    "Every command takes -q (--quiet: standard error only for failures) and --batch\n"
    "(never ask on the terminal). Short options bundle (-sa); '--' ends the options.\n"
    "Exit status: 0 done (or good signature), 1 bad signature, 2 any other\n"
    "failure (a refused signature too: expired key, weak hash...), 3 signature\n"
    "not checked (no public key), 4 no good signature by a --signer key, 64\n"
    "usage error.\n";

std::string Usage() {
    std::string out;
    for (const CommandSpec* c : AllCommands()) {
        std::string line = (out.empty() ? "usage: vesk " : "       vesk ") + std::string(c->name);
        if (c->synopsis[0] != '\0') {
            // The synopses start in one column.
            if (line.size() < 23) line.append(23 - line.size(), ' ');
            line += c->synopsis;
        }
        out += line + "\n";
    }
    return out + kUsageNotes;
}

std::string CommandUsage(const CommandSpec& c) {
    std::string out = std::string("usage: vesk ") + c.usage + "\n\n";
    for (const OptionDef& d : kOptions) {
        if (!Takes(&c, d) || d.help[0] == '\0') continue;
        std::string line = "  ";
        line += d.shortName ? std::string("-") + d.shortName + ", " : std::string("    ");
        line += Shown(d);
        if (d.arg) line += std::string(" ") + d.arg;
        if (line.size() < 28) line.append(28 - line.size(), ' ');
        else line += "  ";
        out += line + d.help + "\n";
    }
    return out;
}

std::string HelpPointer(const char* argv1) {
    for (const CommandAlias& a : kCommandAliases)
        if (argv1 && std::strcmp(argv1, a.spelled) == 0) argv1 = a.name;
    for (const CommandSpec* d : AllCommands())
        if (argv1 && std::strcmp(argv1, d->name) == 0) return std::string("see 'vesk ") + d->name + " --help'";
    return "see 'vesk --help'";
}

namespace {

ParseResult ParseVeskArgs(int argc, char** argv);

// Whether the long option `--name` is one of the `vesk COMMAND` form's.
bool VeskOption(std::string_view name) {
    for (const OptionDef& d : kOptions)
        if (name == d.name) return true;
    return false;
}

bool CommandWord(std::string_view word) {
    for (const CommandSpec* d : AllCommands())
        if (word == d->name) return true;
    return false;
}

}  // namespace

ParseResult ParseArgs(int argc, char** argv) {
    if (argc < 2) return Fail("no command given");
    const std::string_view first = argv[1];
    if (!first.starts_with("-") || first == "--help" || first == "-h" || (first == "--version" && argc == 2))
        return ParseVeskArgs(argc, argv);
    bool alias = false;
    for (const CommandAlias& a : kCommandAliases) alias = alias || first == a.spelled;
    if (alias) {
        // gpg's spelling of a command first: the line is the `vesk COMMAND`
        // form's when it holds an option only that form has, or when that
        // form refuses it and it holds none only gpg's has.
        bool veskOnly = false, gpgOnly = false;
        for (int i = 2; i < argc; ++i) {
            const std::string_view w = argv[i];
            if (w == "--") break;
            if (w.size() > 1 && w[0] == '-' && w[1] != '-') {
                // A bundle's letters up to the first that takes a value.
                for (char c : w.substr(1)) {
                    if (!IsGpgLetter(c)) break;
                    const OptionDef* d = ById(c);
                    gpgOnly = gpgOnly || !d;
                    if (GpgLetterTakesValue(c)) break;
                }
                continue;
            }
            if (!w.starts_with("--")) continue;
            const std::string_view name = w.substr(2, w.find('=') == std::string_view::npos ? w.npos : w.find('=') - 2);
            const bool ours = VeskOption(name), theirs = IsGpgOption(name);
            veskOnly = veskOnly || (ours && !theirs);
            gpgOnly = gpgOnly || (theirs && !ours);
        }
        if (veskOnly) return ParseVeskArgs(argc, argv);
        ParseResult vesk = ParseVeskArgs(argc, argv);
        if (!vesk.ok && !gpgOnly) return vesk;
    }
    ParseResult gpg = ParseGpgArgs(argc, argv);
    if (!gpg.options.command && !gpg.options.version) {
        // `vesk --homedir DIR list-keys`: the command word after options.
        for (int i = 2; i < argc; ++i)
            if (CommandWord(argv[i])) return Fail("a command comes first, not '" + WithoutValue(first) + "'");
    }
    return gpg;
}

namespace {

ParseResult ParseVeskArgs(int argc, char** argv) {
    std::string_view cmd = argv[1];
    Options o;
    if (cmd == "help" || cmd == "--help" || cmd == "-h") {
        ParseResult r;
        r.ok = argc == 2;
        if (!r.ok) r.error = "'" + std::string(cmd) + "' takes nothing more";
        r.options = std::move(o);
        return r;
    }
    if (cmd == "--version") {
        o.version = true;
        ParseResult r;
        r.ok = argc == 2;
        if (!r.ok) r.error = "'--version' takes nothing more";
        r.options = std::move(o);
        return r;
    }
    const std::string typedCommand(cmd);
    for (const CommandAlias& a : kCommandAliases)
        if (cmd == a.spelled) cmd = a.name;
    // gpg's commands that are one of ours with an option.
    o.clear = typedCommand == "--clearsign";
    o.detach = typedCommand == "--detach-sign";
    o.symmetric = typedCommand == "--symmetric";
    const CommandSpec* def = nullptr;
    for (const CommandSpec* d : AllCommands())
        if (cmd == d->name) def = d;
    if (!def) {
        std::vector<std::string> names;
        for (const CommandSpec* d : AllCommands()) names.emplace_back(d->name);
        if (cmd.starts_with("-")) return Fail("a command comes first, not '" + WithoutValue(cmd) + "'");
        return Fail("unknown command '" + std::string(cmd) + "'" + Suggestion(cmd, names));
    }
    o.command = def;
    // Whose options the ones that follow must be: after --version, none but the common ones.
    const CommandSpec* taking = def;

    std::vector<option> longs;
    std::string shorts = ":";
    for (const OptionDef& d : kOptions) {
        longs.push_back(option{d.name, d.hasArg, nullptr, d.id});
        if (d.shortName && shorts.find(d.shortName) == std::string::npos) {
            shorts += d.shortName;
            if (d.hasArg == required_argument) shorts += ':';
        }
    }
    longs.push_back(option{nullptr, 0, nullptr, 0});

    // getopt_long over the words after the command, the command standing in
    // for the program name; it keeps global state, reset for each parse.
    std::vector<char*> words(argv + 1, argv + argc);
    words.push_back(nullptr);
    const int n = argc - 1;
    optind = 0;  // glibc: 0 reinitialises completely
    opterr = 0;
    std::uint64_t seen = 0;
    auto seenBit = [](Id id) { return std::uint64_t(1) << (id - kTo); };
    for (;;) {
        int index = -1;
        int c = getopt_long(n, words.data(), shorts.c_str(), longs.data(), &index);
        if (c == -1) break;
        const std::string word = words[optind - 1] ? words[optind - 1] : "";
        if (c == '?') {
            if (optopt != 0) {
                const OptionDef* d = ById(optopt);
                if (d && word.starts_with("--") && word.find('=') != std::string::npos)
                    return Fail(Shown(*d) + " takes no value");
                if (optopt < 256) return Fail(std::string("unknown option '-") + char(optopt) + "'");
            }
            const std::string typed = WithoutValue(word);
            std::vector<std::string> known;
            for (const OptionDef& k : kOptions)
                if (Takes(taking, k) && k.help[0] != '\0') known.push_back(Shown(k));
            return Fail("unknown option '" + typed + "'" + (typed.starts_with("--") ? Suggestion(typed, known) : ""));
        }
        if (c == ':') {
            std::string spelled = word.starts_with("--") ? word.substr(0, word.find('='))
                                                         : std::string("-") + char(optopt);
            return Fail(spelled + " needs a value");
        }
        const OptionDef* d = index >= 0 ? &kOptions[index] : ById(c);
        if (!d) return Fail("unknown option '" + WithoutValue(word) + "'");
        const std::string spelled = index >= 0 ? Shown(*d) : std::string("-") + char(c);
        if (d->id == kPassInline)
            return Fail("a pass phrase is never taken from the command line: use --passphrase-file or --passphrase-fd");
        if (!Takes(taking, *d))
            return Fail(spelled + " is not an option of '" + std::string(cmd) + "'");
        if ((seen & seenBit(d->id)) && !Repeatable(d->id)) return Fail(spelled + " given twice");
        seen |= seenBit(d->id);
        const std::string value = optarg ? optarg : "";
        switch (d->id) {
            case kTo: o.to.push_back(value); break;
            case kFrom: o.from = value; break;
            case kSign: o.sign = true; break;
            case kArmor: o.armor = true; break;
            case kCompress: o.compress = true; break;
            case kRsa: o.rsa = true; break;
            case kYes: o.yes = true; break;
            case kSecretOpt: o.secret = true; break;
            case kColons: o.withColons = true; break;
            case kQuiet: o.quiet = true; break;
            case kBatch: o.batch = true; break;
            case kHomedir: o.homedir = value; break;
            case kPubring: o.pubring = value; break;
            case kSecring: o.secring = value; break;
            case kPassFile: o.passphraseFile = value; break;
            case kIn: o.in = value; break;
            case kOut: o.out = value; break;
            case kText: o.text = value; break;
            case kName: o.name = value; break;
            case kHelp: o.help = true; break;
            case kVersionOpt:
                o.version = true;
                taking = nullptr;
                break;
            case kPassFd:
            case kNewPassFd: {
                int fd = -1;
                auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), fd);
                if (ec != std::errc() || end != value.data() + value.size() || fd < 0 || value.empty())
                    return Fail(Shown(*d) + " needs a file descriptor number");
                (d->id == kPassFd ? o.passphraseFd : o.newPassphraseFd) = fd;
                break;
            }
            case kNewPassFile: o.newPassphraseFile = value; break;
            case kSymmetric: o.symmetric = true; break;
            case kClear: o.clear = true; break;
            case kDetach: o.detach = true; break;
            case kTextMode: o.textMode = true; break;
            case kNoProtection: o.noProtection = true; break;
            case kSigner: o.signers.push_back(value); break;
            case kExpire:
                if (!ParseDuration(value)) return Fail("--expire needs a duration (N days, Nd, Nw, Nm, Ny) or never");
                o.expire = value;
                break;
            case kStatusFd: {
                int fd = -1;
                auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), fd);
                if (ec != std::errc() || end != value.data() + value.size() || fd < 0 || value.empty())
                    return Fail("--status-fd needs a file descriptor number");
                o.statusFd = fd;
                break;
            }
            case kPassInline: break;
        }
    }
    for (int i = optind; i < n; ++i) o.args.emplace_back(words[i]);

    ParseResult r;
    if (o.help || o.version) {
        // Asked for help or the version: nothing else is checked.
        r.ok = true;
        if (o.help) o.version = false;
        r.options = std::move(o);
        return r;
    }
    if ((seen & seenBit(kPassFile)) && (seen & seenBit(kPassFd)))
        return Fail("give either --passphrase-file or --passphrase-fd, not both");
    if (def->check)
        if (std::optional<std::string> problem = def->check(o)) return Fail(std::move(*problem));
    r.ok = true;
    r.options = std::move(o);
    return r;
}

}  // namespace

std::optional<std::string> TakeInputFile(Options& o) {
    if (o.args.size() > 1) return "one input file at most, not '" + o.args[1] + "' too";
    if (!o.args.empty() && o.in) return "give the input file once, as --in FILE or as FILE";
    if (!o.args.empty()) o.in = o.args.front();
    return std::nullopt;
}

std::optional<unsigned> ParseDuration(const std::string& s) {
    if (s == "never" || s == "0") return 0u;
    unsigned long long n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end == s.data() || n == 0) return std::nullopt;
    const std::string unit(end, s.data() + s.size());
    unsigned long long day = 24ull * 3600ull, per = 0;
    if (unit.empty() || unit == "d") per = day;
    else if (unit == "w") per = 7 * day;
    else if (unit == "m") per = 30 * day;
    else if (unit == "y") per = 365 * day;
    else return std::nullopt;
    if (n > 0xffffffffull / per) return std::nullopt;
    return unsigned(n * per);
}

std::string GpgKeyId(const Options& o, const std::string& id) {
    if (o.keyidFormat == "short") return id.substr(id.size() - 8);
    if (o.keyidFormat == "0xshort") return "0x" + id.substr(id.size() - 8);
    if (o.keyidFormat == "0xlong") return "0x" + id;
    return id;
}

}  // namespace vesk_cli
