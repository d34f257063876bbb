// gpg's command line: commands are options that may stand anywhere, short
// options bundle (-bsau KEY), a long option's value follows '=' or is the
// next word, and '--' ends the options. It fills the same Options the
// `vesk COMMAND` form fills, for the same command code to run.
#include "Options.h"

#include <charconv>
#include <cstring>
#include <string_view>

#include "Commands.h"
#include "Home.h"
#include "base/Printable.h"
#include "base/RegularFile.h"

#include <fcntl.h>
#include <unistd.h>

namespace vesk_cli {

// These specs are defined extern elsewhere, and their addresses serve as identities: Choose stores
// one in Options::command, and ParseGpgArgs compares that pointer to decide which options apply. A
// new gpg command needs a declaration here, an id before kCommandCount, a row in kGpgOptions and a
// branch in Choose.
extern const CommandSpec kCryptCommand, kDecryptCommand, kSignCommand, kVerifyCommand, kListKeysCommand,
    kImportCommand, kExportCommand, kDeleteKeyCommand, kPasswdCommand, kQuickGenKeyCommand, kQuickSetExpireCommand,
    kGenRevokeCommand, kListConfigCommand;

namespace {

// The order carries meaning: ids below kCommandCount are commands and index the `given` array, the
// rest are options handled in take's switch. An id put on the wrong side of kCommandCount would be
// recorded as a command or fall through to the switch's default.
enum G {
    // Commands.
    gEncrypt, gDecrypt, gSign, gDetach, gClear, gVerify, gSymmetric, gListKeys, gListSecret, gFingerprint,
    gImport, gExport, gExportSecret, gPasswd, gDeleteKeys, gDeleteSecret, gVersion, gQuickGen, gQuickSetExpire,
    gGenRevoke, gListConfig,
    // Has no row in the option table; it equals the number of command ids before it, and
    // oRecipient restarts at the same value so that no number is skipped.
    kCommandCount,
    // Options.
    oRecipient = kCommandCount, oHidden, oThrowKeyids, oEncryptTo, oNoEncryptTo, oLocalUser, oDefaultKey, oArmor,
    oOutput, oYes, oBatch, oQuiet, oVerbose, oStatusFd, oStatusFile, oLoggerFd, oColons, oWithFingerprint,
    oKeyidFormat, oCompressAlgo, oCipherAlgo, oDigestAlgo, oTextmode, oNoDefaultKeyring, oKeyring,
    oSecretKeyring, oHomedir, oPinentryMode, oPassFd, oPassFile, oPassphrase, oListOnly,
    oIgnored,     // tunes gpg's own machinery: taken, nothing to do
    oIgnoredArg,  // the same, with a value
};

// One spelling of an option. Several rows may share an id, as "armor" and "armour" do, and then
// differ in nothing the parser acts on.
struct GpgOption {
    const char* name;
    char shortName;  // 0: none
    // Decides whether the parser consumes a value, so a wrong flag would shift the meaning of the
    // words that follow.
    bool hasArg;
    G id;
};

// Searched from the top by both lookups, so the first row with a given name or letter wins. A
// short letter therefore belongs on one row, with aliases carrying 0, as "clearsign" and "armour"
// do.
constexpr GpgOption kGpgOptions[] = {
    {"encrypt", 'e', false, gEncrypt},
    {"decrypt", 'd', false, gDecrypt},
    {"sign", 's', false, gSign},
    {"detach-sign", 'b', false, gDetach},
    {"clear-sign", 0, false, gClear},
    {"clearsign", 0, false, gClear},
    {"verify", 0, false, gVerify},
    {"symmetric", 'c', false, gSymmetric},
    {"list-keys", 'k', false, gListKeys},
    {"list-public-keys", 0, false, gListKeys},
    {"list-secret-keys", 'K', false, gListSecret},
    {"fingerprint", 0, false, gFingerprint},
    {"import", 0, false, gImport},
    {"export", 0, false, gExport},
    {"export-secret-keys", 0, false, gExportSecret},
    {"change-passphrase", 0, false, gPasswd},
    {"passwd", 0, false, gPasswd},
    {"delete-keys", 0, false, gDeleteKeys},
    {"delete-key", 0, false, gDeleteKeys},
    {"delete-secret-keys", 0, false, gDeleteSecret},
    {"version", 0, false, gVersion},
    {"quick-gen-key", 0, false, gQuickGen},
    {"quick-generate-key", 0, false, gQuickGen},
    {"quick-set-expire", 0, false, gQuickSetExpire},
    {"gen-revoke", 0, false, gGenRevoke},
    {"generate-revocation", 0, false, gGenRevoke},
    {"list-config", 0, false, gListConfig},

    {"recipient", 'r', true, oRecipient},
    {"hidden-recipient", 'R', true, oHidden},
    {"throw-keyids", 0, false, oThrowKeyids},
    {"encrypt-to", 0, true, oEncryptTo},
    {"no-encrypt-to", 0, false, oNoEncryptTo},
    {"local-user", 'u', true, oLocalUser},
    {"default-key", 0, true, oDefaultKey},
    {"armor", 'a', false, oArmor},
    {"armour", 0, false, oArmor},
    {"output", 'o', true, oOutput},
    {"yes", 0, false, oYes},
    {"batch", 0, false, oBatch},
    {"quiet", 'q', false, oQuiet},
    {"verbose", 'v', false, oVerbose},
    {"status-fd", 0, true, oStatusFd},
    {"status-file", 0, true, oStatusFile},
    {"logger-fd", 0, true, oLoggerFd},
    {"with-colons", 0, false, oColons},
    {"with-fingerprint", 0, false, oWithFingerprint},
    {"keyid-format", 0, true, oKeyidFormat},
    {"compress-algo", 0, true, oCompressAlgo},
    {"cipher-algo", 0, true, oCipherAlgo},
    {"digest-algo", 0, true, oDigestAlgo},
    {"textmode", 't', false, oTextmode},
    {"no-default-keyring", 0, false, oNoDefaultKeyring},
    {"keyring", 0, true, oKeyring},
    {"secret-keyring", 0, true, oSecretKeyring},
    {"homedir", 0, true, oHomedir},
    {"pinentry-mode", 0, true, oPinentryMode},
    {"passphrase-fd", 0, true, oPassFd},
    {"passphrase-file", 0, true, oPassFile},
    {"passphrase", 0, true, oPassphrase},
    {"list-only", 0, false, oListOnly},

    {"use-agent", 0, false, oIgnored},
    {"no-use-agent", 0, false, oIgnored},
    {"no-tty", 0, false, oIgnored},
    {"no-greeting", 0, false, oIgnored},
    {"no-verbose", 0, false, oIgnored},
    {"no-permission-warning", 0, false, oIgnored},
    {"no-secmem-warning", 0, false, oIgnored},
    {"no-auto-key-retrieve", 0, false, oIgnored},
    {"no-auto-key-locate", 0, false, oIgnored},
    {"always-trust", 0, false, oIgnored},
    {"fixed-list-mode", 0, false, oIgnored},
    {"utf8-strings", 0, false, oIgnored},
    {"expert", 0, false, oIgnored},
    {"lock-never", 0, false, oIgnored},
    {"trust-model", 0, true, oIgnoredArg},
    {"display-charset", 0, true, oIgnoredArg},
    {"charset", 0, true, oIgnoredArg},
    {"agent-program", 0, true, oIgnoredArg},
    {"keyserver", 0, true, oIgnoredArg},
    {"auto-key-locate", 0, true, oIgnoredArg},
    {"compress-level", 'z', true, oIgnoredArg},
};

// Matches the whole name exactly: "recip" does not find "recipient". The name comes without its
// dashes, which lets the command line and vesk.conf share the lookup.
const GpgOption* ByName(std::string_view name) {
    for (const GpgOption& d : kGpgOptions)
        if (name == d.name) return &d;
    return nullptr;
}

// The argument must not be 0, since that would match the first row without a letter, "clear-sign".
// IsGpgLetter tests for it, and the bundle loop cannot pass it because argv words end at their
// NUL.
const GpgOption* ByLetter(char c) {
    for (const GpgOption& d : kGpgOptions)
        if (d.shortName == c) return &d;
    return nullptr;
}

// The result carries fresh Options, not the half-filled ones, with just gpgGrammar set so that
// whoever reports the error still knows which command form was used.
ParseResult Fail(std::string why) {
    ParseResult r;
    r.options.gpgGrammar = true;
    r.error = std::move(why);
    return r;
}

// An algorithm named as gpg names it (its name in any case, or its number):
// fine when it is the one this build uses, else why not.
struct Algorithms {
    const char* what;                    // "cipher", "digest"
    // The position is the OpenPGP number, so the empty strings must stay: removing the two after
    // BLOWFISH would move AES256 from 9 to 7.
    std::initializer_list<const char*> names; // gpg's, by number from 1 (empty: no such number)
    const char* used;                    // the one this build writes
};

// Takes the value by copy because it upper-cases and trims it; the caller keeps the user's
// spelling. "s9", "9" and "aes256" all end as AES256 and pass, while "aes192" is recognised but
// refused with the reason.
std::optional<std::string> CheckAlgorithm(const Algorithms& a, std::string v) {
    for (char& c : v) c = char(std::toupper(static_cast<unsigned char>(c)));
    // gpg's S and H prefixes mark a number, as in S9 or H8. The digit test keeps names such as
    // SHA256 whole, where the S is followed by a letter.
    if (!v.empty() && (v[0] == 'S' || v[0] == 'H') && v.size() > 1 && std::isdigit(static_cast<unsigned char>(v[1])))
        v.erase(0, 1);
    std::string name;
    int number = 1;
    for (const char* n : a.names) {
        // The test on *n skips the gaps, so number 5 or an empty value selects nothing and ends as
        // invalid. The counter still advances past a gap, which keeps later numbers right.
        if (*n && (v == n || v == std::to_string(number))) name = n;
        ++number;
    }
    // gpg calls AES with a 128-bit key plain "AES". It is mapped to the table's name so that the
    // user hears that it cannot be used, not that it is invalid.
    if (a.what == std::string_view("cipher") && v == "AES") name = "AES128";
    // An unknown algorithm and a known one that is not written here get different messages, so
    // this test has to come before the comparison with `used`.
    if (name.empty()) return std::string("selected ") + a.what + " algorithm is invalid";
    if (name != a.used)
        return std::string(a.what) + " algorithm " + name + " cannot be used: this build " +
               (a.what == std::string_view("cipher") ? "encrypts with " : "signs with ") + a.used + " only";
    return std::nullopt;
}

constexpr Algorithms kCiphers = {
    "cipher",
    {"IDEA", "3DES", "CAST5", "BLOWFISH", "", "", "AES128", "AES192", "AES256", "TWOFISH", "CAMELLIA128",
     "CAMELLIA192", "CAMELLIA256"},
    "AES256",
};
constexpr Algorithms kDigests = {
    "digest",
    {"MD5", "SHA1", "RIPEMD160", "", "", "", "", "SHA256", "SHA384", "SHA512", "SHA224"},
    "SHA256",
};

// The whole string must be a number that fits an int and is not negative: "3" gives 3, while "",
// "3x", "-1" and an overflowing number give nullopt. The end test catches trailing text, at which
// from_chars simply stops.
std::optional<int> Descriptor(const std::string& value) {
    int fd = -1;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), fd);
    if (value.empty() || ec != std::errc() || end != value.data() + value.size() || fd < 0) return std::nullopt;
    return fd;
}

// What the commands given together make: one of ours, with the options
// that say which form of it.
struct Chosen {
    // Null with ok still true means that no command was given, or that --version was, which is
    // marked in Options instead.
    const CommandSpec* command = nullptr;
    bool ok = true;
};

// The branches run from the commands that combine with others to those that stand alone. The first
// match picks the command and then checks that nothing outside its own set was given too: -s -e
// becomes encryption with signing, whereas -d -s enters the signing branch and fails there because
// gDecrypt is not allowed. Options may already be changed when ok is false, so the caller must
// drop them.
Chosen Choose(const bool (&given)[kCommandCount], Options& o) {
    // True when no command outside `allowed` was given. It does not demand that the allowed ones
    // are present; the branch condition has already seen to that.
    auto only = [&](std::initializer_list<G> allowed) {
        for (int g = 0; g < kCommandCount; ++g) {
            if (!given[g]) continue;
            bool in = false;
            for (G a : allowed) in = in || a == g;
            if (!in) return false;
        }
        return true;
    };
    Chosen c;
    if (given[gVersion]) {
        o.version = true;
        c.ok = only({gVersion});
    } else if (given[gEncrypt] || given[gSymmetric]) {
        // Encryption is tested before signing because -s is a modifier here. With the order turned
        // round, -se would reach the signing branch and be refused as a conflict.
        c.command = &kCryptCommand;
        o.symmetric = given[gSymmetric];
        o.sign = given[gSign];
        c.ok = only({gEncrypt, gSymmetric, gSign});
    } else if (given[gSign] || given[gDetach] || given[gClear]) {
        c.command = &kSignCommand;
        o.detach = given[gDetach];
        o.clear = given[gClear];
        // -s may accompany -b or --clear-sign, as in the common -sb, but a signature cannot be
        // both detached and clear-signed.
        c.ok = only({gSign, gDetach, gClear}) && !(o.detach && o.clear);
    } else if (given[gDecrypt]) {
        c.command = &kDecryptCommand;
        c.ok = only({gDecrypt});
    } else if (given[gVerify]) {
        c.command = &kVerifyCommand;
        c.ok = only({gVerify});
    } else if (given[gListKeys] || given[gListSecret] || given[gFingerprint]) {
        c.command = &kListKeysCommand;
        o.secret = given[gListSecret];
        o.fingerprintListing = given[gFingerprint];
        // The listing commands may be combined: --fingerprint -K lists secret keys with the
        // fingerprint form switched on.
        c.ok = only({gListKeys, gListSecret, gFingerprint});
    } else if (given[gImport]) {
        c.command = &kImportCommand;
        c.ok = only({gImport});
    } else if (given[gExport] || given[gExportSecret]) {
        c.command = &kExportCommand;
        o.secret = given[gExportSecret];
        // Two separate tests, not one set with both, so that exporting public and secret keys in
        // one run is a conflict. Deletion below follows the same rule.
        c.ok = only({gExport}) || only({gExportSecret});
    } else if (given[gDeleteKeys] || given[gDeleteSecret]) {
        c.command = &kDeleteKeyCommand;
        o.secret = given[gDeleteSecret];
        c.ok = only({gDeleteKeys}) || only({gDeleteSecret});
    } else if (given[gQuickGen]) {
        c.command = &kQuickGenKeyCommand;
        c.ok = only({gQuickGen});
    } else if (given[gQuickSetExpire]) {
        c.command = &kQuickSetExpireCommand;
        c.ok = only({gQuickSetExpire});
    } else if (given[gGenRevoke]) {
        c.command = &kGenRevokeCommand;
        c.ok = only({gGenRevoke});
    } else if (given[gListConfig]) {
        c.command = &kListConfigCommand;
        c.ok = only({gListConfig});
    } else if (given[gPasswd]) {
        c.command = &kPasswdCommand;
        c.ok = only({gPasswd});
    }
    return c;
}

// vesk.conf, as gpg.conf: its text, none when there is no such file, or why
// it cannot be read. It must be a regular file, and small.
std::optional<std::string> ReadConfig(const std::string& path, std::string& text) {
    constexpr std::size_t kMaxConfig = 64 * 1024;
    struct stat st {};
    int error = 0;
    const int fd = vesk::base::OpenRegularFile(path, st, error);
    if (fd < 0) {
        // A missing file is the normal case and leaves `text` as the caller passed it. Other
        // failures are reported, so that settings the user believes to be active are not skipped
        // in silence.
        if (error == ENOENT) return std::nullopt;
        // A negative descriptor with error 0 is how OpenRegularFile says that the path is
        // something other than a regular file.
        return "cannot read '" + path + "': " + (error ? std::strerror(error) : "not a regular file");
    }
    // Refuses by the recorded size before reading anything. The read below has the same limit,
    // because a file can grow after it was opened.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxConfig) {
        ::close(fd);
        return "'" + path + "' is over 64 KiB: not a configuration file";
    }
    text.clear();
    const int e = vesk::base::ReadUpTo(fd, kMaxConfig, [&](const char* p, std::size_t n) { text.append(p, n); });
    ::close(fd);
    if (e == E2BIG) return "'" + path + "' is over 64 KiB: not a configuration file";
    if (e != 0) return "cannot read '" + path + "': " + std::strerror(e);
    return std::nullopt;
}

// --homedir from the command line, as the configuration file's home is found before the rest is read.
std::optional<std::string> HomedirArg(int argc, char** argv) {
    // Stays empty when the option is absent. A later --homedir replaces an earlier one, as it does
    // in the full parse.
    std::optional<std::string> dir;
    for (int i = 1; i < argc; ++i) {
        const std::string_view w = argv[i];
        if (w == "--") break;
        if (w == "--homedir" && i + 1 < argc) dir = argv[++i];
        else if (w.starts_with("--homedir=")) dir = std::string(w.substr(10));
    }
    return dir;
}

}  // namespace

bool IsGpgOption(std::string_view name) { return ByName(name) != nullptr; }
bool IsGpgLetter(char c) { return c != 0 && ByLetter(c) != nullptr; }
// The test for a known letter must come first, as ByLetter returns null for an unknown one.
bool GpgLetterTakesValue(char c) { return IsGpgLetter(c) && ByLetter(c)->hasArg; }

// Works in stages whose order matters: vesk.conf, the command line, the choice of command from
// those given, removal of options that do not apply, and last the command's own check. Options
// keep accumulating in `o`, which is moved into the result on success; on failure the caller gets
// fresh Options from Fail instead.
ParseResult ParseGpgArgs(int argc, char** argv) {
    Options o;
    o.gpgGrammar = true;
    bool given[kCommandCount] = {};
    bool noDefaultKeyring = false;
    std::optional<std::string> keyring;

    // One option with its value (nullptr: none given with it), as spelled.
    auto take = [&](const GpgOption& d, const char* value, const std::string& spelled) -> std::optional<std::string> {
        const std::string v = value ? value : "";
        // Commands are just marked here, since they may come in any order and number; Choose
        // judges the combination once the whole line has been read.
        if (d.id < kCommandCount) {
            given[d.id] = true;
            return std::nullopt;
        }
        switch (d.id) {
            // List options add up, so recipients from vesk.conf and from the command line are
            // joined. Single-valued ones such as -o are overwritten by the later use.
            case oRecipient: o.to.push_back(v); break;
            case oHidden: o.hiddenTo.push_back(v); break;
            case oThrowKeyids: o.throwKeyids = true; break;
            case oEncryptTo: o.encryptTo.push_back(v); break;
            case oNoEncryptTo: o.noEncryptTo = true; break;
            case oLocalUser: o.from = v; break;
            case oDefaultKey: o.defaultKey = v; break;
            case oArmor: o.armor = true; break;
            case oOutput: o.out = v; break;
            case oYes: o.yes = true; break;
            case oBatch: o.batch = true; break;
            case oQuiet: o.quiet = true; break;
            case oVerbose: o.verbose = true; break;
            case oListOnly: o.listOnly = true; break;
            case oColons: o.withColons = true; break;
            case oWithFingerprint: o.withFingerprint = true; break;
            case oTextmode: o.textMode = true; break;
            case oNoDefaultKeyring: noDefaultKeyring = true; break;
            case oKeyring: keyring = v; break;
            case oSecretKeyring: o.secring = v; break;
            case oHomedir: o.homedir = v; break;
            case oPassFile: o.passphraseFile = v; break;
            case oStatusFile: o.statusFile = v; break;
            // Only the algorithms this build writes are taken: a request for
            // another (a stronger one above all) is never silently dropped.
            case oCipherAlgo:
                if (auto problem = CheckAlgorithm(kCiphers, v)) return problem;
                o.cipherAlgo = v;
                break;
            case oDigestAlgo:
                if (auto problem = CheckAlgorithm(kDigests, v)) return problem;
                o.digestAlgo = v;
                break;
            // Keeps a pointer into argv, not a copy, so it is valid for as long as argv is. The
            // configuration reader refuses this option before calling take, as its value lives in
            // a string that ends with the line.
            case oPassphrase: o.passphraseArg = const_cast<char*>(value); break;
            case oStatusFd:
            case oLoggerFd:
            case oPassFd: {
                std::optional<int> fd = Descriptor(v);
                // Names the option as the user wrote it, with dashes on the command line and
                // without them in vesk.conf.
                if (!fd) return spelled + " needs a file descriptor number";
                (d.id == oStatusFd ? o.statusFd : d.id == oLoggerFd ? o.loggerFd : o.passphraseFd) = *fd;
                break;
            }
            case oKeyidFormat:
                if (v != "short" && v != "long" && v != "0xshort" && v != "0xlong" && v != "none")
                    return "unknown keyid-format '" + v + "'";
                o.keyidFormat = v;
                break;
            case oCompressAlgo:
                // Accepts gpg's names and numbers, and reduces them to a yes or no in `compress`;
                // the chosen word is kept beside it in compressAlgo.
                if (v == "none" || v == "uncompressed" || v == "0") o.compress = false;
                else if (v == "zip" || v == "zlib" || v == "bzip2" || v == "1" || v == "2" || v == "3")
                    o.compress = true;
                else return "compress algorithm '" + v + "' is unknown";
                o.compressAlgo = v;
                break;
            case oPinentryMode:
                // The mode is checked against gpg's five words and then not stored, so an accepted
                // value changes nothing in Options.
                if (v != "loopback" && v != "default" && v != "ask" && v != "cancel" && v != "error")
                    return "invalid pinentry mode '" + v + "'";
                break;
            // Reached by oIgnored and oIgnoredArg. Their values were already consumed by the
            // caller, so they cannot be mistaken for file names.
            default: break;
        }
        return std::nullopt;
    };

    // vesk.conf in the home first, so that the command line's options win:
    // long options without their dashes, one a line, "#" comments.
    {
        // A separate Options holds just the home directory for this lookup, so that nothing found
        // by the early scan leaks into `o` before the proper parse.
        Options where;
        where.homedir = HomedirArg(argc, argv);
        HomeRings home;
        std::string error;
        std::string text;
        // When no home can be resolved, parsing goes on without a configuration file, and the
        // error text is not used here.
        if (ResolveHome(where, home, error)) {
            const std::string path = home.dir + "/vesk.conf";
            if (auto problem = ReadConfig(path, text)) return Fail(*problem);
            std::size_t lineNo = 0;
            for (std::size_t at = 0; at < text.size();) {
                // The last line may lack its newline: find then gives npos, and min turns that
                // into the text's end. Setting `at` to end + 1 goes past the size and ends the
                // loop.
                const std::size_t end = std::min(text.find('\n', at), text.size());
                std::string line = text.substr(at, end - at);
                at = end + 1;
                ++lineNo;
                const std::string where = path + ":" + std::to_string(lineNo) + ": ";
                // Carriage returns count as blanks, so a file with CRLF line ends reads the same.
                // A line of blanks, or one whose first other character is '#', is skipped but
                // still counted in lineNo.
                const std::size_t b = line.find_first_not_of(" \t\r");
                if (b == std::string::npos || line[b] == '#') continue;
                line = line.substr(b, line.find_last_not_of(" \t\r") + 1 - b);
                const std::size_t sp = line.find_first_of(" \t");
                const std::string name = line.substr(0, sp);
                // The search for the value's start cannot fail: the line was trimmed at its end,
                // so something other than a blank follows the first gap. "keyring   my ring.gpg"
                // gives the value "my ring.gpg", inner blanks kept.
                std::string value = sp == std::string::npos ? "" : line.substr(line.find_first_not_of(" \t", sp));
                const GpgOption* d = ByName(name);
                if (!d) return Fail(where + "unknown option '" + vesk::base::Printable(name) + "'");
                // A command here would apply to each run and conflict with the one the user typed;
                // homedir would come too late, as it decided which file is being read.
                if (d->id < kCommandCount || d->id == oHomedir || d->id == oPassphrase)
                    return Fail(where + "'" + name + "' cannot be given in the configuration file" +
                                (d->id == oPassphrase ? ": use passphrase-file" : ""));
                // Stricter than the command line, where an empty value such as --passphrase '' is
                // accepted.
                if (d->hasArg && value.empty()) return Fail(where + "'" + name + "' needs a value");
                if (!d->hasArg && !value.empty()) return Fail(where + "'" + name + "' takes no value");
                if (auto problem = take(*d, value.c_str(), name)) return Fail(where + *problem);
            }
        }
    }

    // A failure of the command line itself: gpg's FAILURE line too, on the descriptor given so far.
    auto Failed = [&](std::string why) {
        ParseResult r = Fail(std::move(why));
        // Options from Fail know no descriptor, so the one seen so far is copied over. A
        // --status-fd that stands after the faulty word has not been read yet and gets no status
        // line.
        r.statusFd = o.statusFd;
        r.gpgStatus = {"FAILURE option-parser 33554433"};
        return r;
    };

    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--") {
            ++i;
            break;
        }
        if (word.starts_with("--")) {
            // The first '=' splits the word: --output=a=b gives the name "output" and the value
            // "a=b".
            const std::size_t eq = word.find('=');
            const std::string name(word.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2));
            const GpgOption* d = ByName(name);
            if (!d) return Failed("invalid option \"--" + name + "\"");
            // Built from the name alone, so error messages made from it do not repeat the value,
            // which may be a pass phrase.
            const std::string spelled = "--" + name;
            const char* value = nullptr;
            if (d->hasArg) {
                // Points into argv[i], whose terminating NUL also ends the value. In the other
                // form ++i consumes the next word even when it begins with a dash, so -o style
                // values may look like options.
                if (eq != std::string_view::npos) value = argv[i] + eq + 1;
                else if (i + 1 < argc) value = argv[++i];
                else return Failed("missing argument for option \"" + spelled + "\"");
            } else if (eq != std::string_view::npos) {
                return Failed("option \"" + spelled + "\" does not expect an argument");
            }
            if (auto problem = take(*d, value, spelled)) return Failed(*problem);
            continue;
        }
        // The length test lets a lone "-" through as an argument, the usual name for standard
        // input.
        if (word.size() > 1 && word[0] == '-') {
            // A bundle: letters, the last one that takes a value taking the
            // rest of the word or the next word.
            for (std::size_t k = 1; k < word.size(); ++k) {
                const GpgOption* d = ByLetter(word[k]);
                if (!d) return Failed(std::string("invalid option \"-") + word[k] + "\"");
                const std::string spelled = std::string("-") + word[k];
                const char* value = nullptr;
                if (d->hasArg) {
                    // In -uKEY the value is "KEY", the rest of the word; in -bsau KEY the u ends
                    // the word and the next word is taken.
                    if (k + 1 < word.size()) value = argv[i] + k + 1;
                    else if (i + 1 < argc) value = argv[++i];
                    else return Failed("missing argument for option \"" + spelled + "\"");
                }
                if (auto problem = take(*d, value, spelled)) return Failed(*problem);
                // The remaining letters, if there are any, were the value just taken and must not
                // be read as options.
                if (d->hasArg) break;
            }
            continue;
        }
        o.args.emplace_back(word);
    }
    // After "--" words are copied without a look at their dashes, so a file named "-x" can be
    // given. Without "--", i has already reached argc and nothing happens.
    for (; i < argc; ++i) o.args.emplace_back(argv[i]);

    if (noDefaultKeyring || keyring) o.pubring = keyring;
    Chosen chosen = Choose(given, o);
    if (!chosen.ok) return Failed("conflicting commands");
    o.command = chosen.command;
    ParseResult r;
    // Ends before the test for a command, as --version leaves it null.
    if (o.version) {
        r.options = std::move(o);
        r.ok = true;
        return r;
    }
    if (!o.command) return Failed("no command given");
    if (o.command == &kCryptCommand && (!o.hiddenTo.empty() || o.throwKeyids))
        // librnp 0.16 writes each recipient's key ID into the message and has no way to leave it out.
        return Failed(std::string(o.throwKeyids ? "--throw-keyids" : "--hidden-recipient") +
                    " is not supported: this build cannot leave recipients' key IDs out of a message; use -r");
    // gpg takes every option with every command and uses what applies: the
    // rest is dropped here, for the command's own checks not to refuse it.
    const bool signs = o.command == &kSignCommand || (o.command == &kCryptCommand && o.sign);
    // --default-key gives way to an explicit --local-user. Commands that do not sign lose both the
    // signer and the fallback to it.
    if (signs && !o.from) o.from = o.defaultKey;
    if (!signs) o.from.reset();
    if (o.command == &kCryptCommand) {
        // Has to precede the test for missing addressees, which looks at the joined list.
        if (!o.noEncryptTo) o.to.insert(o.to.end(), o.encryptTo.begin(), o.encryptTo.end());
    } else {
        o.to.clear();
        o.hiddenTo.clear();
        o.compress = false;
    }
    if (o.command != &kSignCommand) o.textMode = false;
    if (o.command != &kDecryptCommand) o.listOnly = false;
    // Encryption with a pass phrase alone needs no recipient, so -c is exempt. The general failure
    // status is replaced by the lines that drivers expect for this case.
    if (o.command == &kCryptCommand && !o.symmetric && o.to.empty()) {
        ParseResult r = Failed("no valid addressees");
        r.gpgStatus = {"NO_RECP 0", "FAILURE encrypt 16"};
        return r;
    }
    // -d FILE writes the plaintext to standard output, as gpg does.
    if (o.command == &kDecryptCommand && !o.out) o.out = "-";
    // Runs last because a check sees the Options as cleaned above and may change them, as the one
    // for --quick-set-expire does with its "*" argument.
    if (o.command->check)
        if (std::optional<std::string> problem = o.command->check(o)) return Failed(std::move(*problem));
    r.options = std::move(o);
    r.ok = true;
    return r;
}

}  // namespace vesk_cli
