// The outcome of every call of the Vesk OpenPGP API: a code and a detail
// that names the file, the key or the reason.
//
// Exceptions: no function of this API throws, except std::bad_alloc when
// memory runs out and Error::Check(), which turns a failure into an
// Exception for callers who prefer to write straight-line code. What a
// callback of the caller throws is caught and becomes Code::Internal.
#pragma once

#include "vesk/openpgp/Export.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace vesk::pgp {

enum class Code {
    Ok,
    KeyNotFound,          // no key has that identifier, or none does the job
    AmbiguousKey,         // an identifier names more than one usable key
    KeyLocked,            // a secret key stays locked with every pass phrase given
    KeyCannotEncrypt,     // a recipient has no usable encryption key
    KeyCannotSign,        // a signer has no usable signing key
    UnsupportedAlgorithm, // a key uses an algorithm that cannot be used
    CannotDecrypt,        // nothing given opens the message, or its integrity fails
    NoSignature,          // no signature that counts
    BadData,              // wrong kind of input, or malformed
    InvalidArgument,      // an option missing, out of range, or not UTF-8 where text is required
    Unsupported,          // an option or a combination that cannot be honoured
    MissingInput,         // an input file is not there
    Io,                   // reading or writing failed
    Internal,             // anything else
};

// A short fixed name for the code ("bad data").
VESK_PGP_API std::string_view CodeName(Code code) noexcept;

class Exception;

class VESK_PGP_API Error {
public:
    Error() = default;
    Error(Code code, std::string detail = {}) : code_(code), detail_(std::move(detail)) {}

    Code code() const noexcept { return code_; }
    const std::string& detail() const noexcept { return detail_; }
    bool ok() const noexcept { return code_ == Code::Ok; }
    // True on a failure, as std::error_code: `if (Error e = ...) report(e);`
    explicit operator bool() const noexcept { return !ok(); }
    // "key not found: 0xABCD..." (the code's name, then the detail).
    std::string message() const;
    // Throws Exception on a failure; nothing otherwise.
    void Check() const;

private:
    Code code_ = Code::Ok;
    std::string detail_;
};

class VESK_PGP_API Exception : public std::runtime_error {
public:
    explicit Exception(Error error);
    const Error& error() const noexcept { return error_; }

private:
    Error error_;
};

// Clears a string that held a secret, its whole buffer, and empties it.
VESK_PGP_API void Wipe(std::string& secret) noexcept;

} // namespace vesk::pgp
