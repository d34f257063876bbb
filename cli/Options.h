// Command-line interface of `vesk`: what the user asked for, parsed and
// checked before anything touches a key or a file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_cli {

struct CommandSpec;

struct Options {
    const CommandSpec* command = nullptr;  // none: the whole usage
    bool version = false;  // --version: the version alone
    bool help = false;  // `vesk COMMAND --help`: that command's usage
    std::vector<std::string> to;  // recipients, joined with ";" for the engine
    std::optional<std::string> from;
    bool sign = false;
    bool symmetric = false;  // crypt -c: a password opens the message too
    bool clear = false;      // sign --clear: a cleartext signature
    bool detach = false;     // sign --detach: the signature alone
    bool textMode = false;   // sign --textmode: a text signature (line ends canonical)
    bool noProtection = false;  // genkey: the new key has no pass phrase; passwd: remove it
    std::optional<std::string> expire;  // genkey: DURATION or "never"
    std::vector<std::string> signers;   // decrypt, verify: a good signature by one of these is required
    std::optional<int> statusFd;
    bool armor = false;
    bool compress = false;
    bool rsa = false;
    bool yes = false;     // overwrite or delete without asking
    bool secret = false;  // list, export or delete secret keys
    bool withColons = false;
    bool quiet = false;  // only failures on standard error
    bool batch = false;  // never ask on the terminal
    std::optional<std::string> homedir;
    std::optional<std::string> pubring;
    std::optional<std::string> secring;
    std::optional<std::string> passphraseFile;
    std::optional<int> passphraseFd;
    std::optional<std::string> newPassphraseFile;  // passwd: the new pass phrase
    std::optional<int> newPassphraseFd;
    std::optional<std::string> in;   // input file; "-" or none: standard input
    std::optional<std::string> out;  // output file; "-" or none: standard output
    std::optional<std::string> text;
    std::optional<std::string> name;
    std::vector<std::string> args;  // key identifiers (list-keys, export, delete-key, passwd), files (import, verify, revoke)

    // gpg's command line (argv[1] not one of the command words): results
    // where gpg puts them, gpg's wording, exit statuses 0, 1 and 2, and
    // "[GNUPG:]" status lines.
    bool gpgGrammar = false;
    std::string keyidFormat;          // "short", "long", "0xlong" or "none"; empty: the default
    bool withFingerprint = false;     // --with-fingerprint: fingerprints in the listing
    bool fingerprintListing = false;  // the --fingerprint command: list-keys with fingerprints
    bool verbose = false;             // -v
    bool listOnly = false;            // --list-only: decrypt lists the recipients, decrypts nothing
    std::optional<std::string> statusFile;  // --status-file: status lines into this file
    std::optional<int> loggerFd;            // --logger-fd: standard error's lines to this descriptor
    // --passphrase: the argument word itself, copied out and wiped when read.
    char* passphraseArg = nullptr;
    std::vector<std::string> hiddenTo;   // -R: recipients whose key IDs the message must not show
    bool throwKeyids = false;            // --throw-keyids: no key IDs in the message at all
    std::vector<std::string> encryptTo;  // --encrypt-to: also encrypted to these
    bool noEncryptTo = false;            // --no-encrypt-to: --encrypt-to ignored
    std::optional<std::string> defaultKey;  // --default-key: the signer when -u is not given
    std::optional<std::string> compressAlgo;
    std::optional<std::string> cipherAlgo;
    std::optional<std::string> digestAlgo;
};

struct ParseResult {
    bool ok = false;
    Options options;
    std::string error;  // one line naming the problem, with what was typed as it was (see Printable.h)
    // gpg's command line: its status lines for the failure ("KEYWORD ARGS"),
    // for the --status-fd given before it.
    std::vector<std::string> gpgStatus;
    std::optional<int> statusFd;
};

ParseResult ParseArgs(int argc, char** argv);

// gpg's command line, taken when argv[1] is not one of the command words
// (GpgGrammar.cpp); its errors are gpg's lines, for exit status 2.
ParseResult ParseGpgArgs(int argc, char** argv);
// Whether `name` (without the dashes) is one of gpg's long options taken there.
bool IsGpgOption(std::string_view name);
// The same for a short option's letter, and whether it takes a value.
bool IsGpgLetter(char c);
bool GpgLetterTakesValue(char c);

// The whole usage text, and one command's usage with its options.
std::string Usage();
std::string CommandUsage(const CommandSpec& c);
// What follows a usage error's line: where to read more.
std::string HelpPointer(const char* argv1);

extern const char kVersion[];

// For a command that reads one input: FILE, the one argument, taken as --in
// FILE; the problem's line when there are more, or --in too.
std::optional<std::string> TakeInputFile(Options& o);

// Seconds in "never", "N", "Nd", "Nw", "Nm" or "Ny" (days, weeks, months of
// 30 days, years of 365), as genkey --expire takes them; nullopt when not one.
std::optional<unsigned> ParseDuration(const std::string& s);

// A key ID (16 digits) as gpg's --keyid-format shows it in its lines (long by default).
std::string GpgKeyId(const Options& o, const std::string& id);

}  // namespace vesk_cli
