// The one outcome type of the OpenPGP core: what happened, and a detail that
// names the file, the key or the reason. Front ends map the code to their
// own numbers, each through one table of its own.
#pragma once

#include <string>
#include <string_view>

namespace vesk::openpgp {

enum class Code {
    Ok,
    NoSignature,           // no signature that counts
    UnsupportedAlgorithm,  // a key uses a public-key algorithm librnp cannot use
    CertCannotEncrypt,     // a recipient has no usable encryption key
    MissingArgument,       // something required was not given
    IncompleteVerification,// verification asked for without what it needs
    CannotDecrypt,         // nothing given opens it, or its integrity fails
    PasswordNotText,       // a password for new protection is not UTF-8
    Unsupported,           // an option or a combination librnp cannot honour
    BadData,               // wrong kind of input, or malformed
    ExpectedText,          // UTF-8 text required
    OutputExists,          // an output that must be new is there already
    MissingInput,          // an input file is not there
    KeyLocked,             // a secret key stays locked with every pass phrase given
    KeyCannotSign,         // a signing key is not signing-capable
    IncompatibleOptions,   // options that exclude each other
    UnsupportedProfile,    // an unknown profile
    KeyNotFound,           // no key of the store has that identifier
    UnknownCommand,        // a subcommand the front end does not have
    UnsupportedDesignator, // a special input/output name not supported there
    AmbiguousInput,        // a special input name that is also an existing file
    Io,                    // reading or writing failed
    Internal,              // anything else (out of memory, a librnp failure we cannot place)
};

struct Status {
    Code code = Code::Ok;
    std::string detail;

    Status() = default;
    Status(Code c, std::string d = {}) : code(c), detail(std::move(d)) {}
    bool ok() const { return code == Code::Ok; }
    explicit operator bool() const { return ok(); }
};

// A short fixed name for the code ("bad data"), for messages.
std::string_view CodeName(Code c);

}  // namespace vesk::openpgp
