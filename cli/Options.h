// Command-line interface of `vesk`: what the user asked for, parsed and
// checked before anything touches a key or a file.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vesk_cli {

enum class Command { Crypt, Decrypt, Genkey, Demo, Help };

struct Options {
    Command command = Command::Help;
    std::vector<std::string> to;  // recipients, joined with ";" for the engine
    std::optional<std::string> from;
    bool sign = false;
    bool armor = false;
    bool compress = false;
    bool rsa = false;
    std::optional<std::string> pubring;
    std::optional<std::string> secring;
    std::optional<std::string> passphraseFile;
    std::optional<int> passphraseFd;
    std::optional<std::string> in;
    std::optional<std::string> out;
    std::optional<std::string> text;
    std::optional<std::string> name;
};

struct ParseResult {
    bool ok = false;
    Options options;
    std::string error;  // one line, shown before the usage text
};

ParseResult ParseArgs(int argc, char** argv);

extern const char kUsage[];

// Exit status for a usage error, as scripts expect from command-line tools.
inline constexpr int kExitUsage = 64;

}  // namespace vesk_cli
