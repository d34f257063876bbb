/*
 * Turns a Code into the number the process exits with; main calls it last, after printing the
 * caught failure. Codes need not map one to one: BadData and KeyNotFound both give 41, Io and
 * Internal both 1.
 */
#include "Sop.h"

namespace vesk::sop {

int ExitCode(Code code)
{
    switch (code) {
    case Code::Ok: return 0;
    case Code::NoSignature: return 3;
    case Code::UnsupportedAlgorithm: return 13;
    case Code::CertCannotEncrypt: return 17;
    case Code::MissingArgument: return 19;
    case Code::IncompleteVerification: return 23;
    case Code::CannotDecrypt: return 29;
    case Code::PasswordNotText: return 31;
    case Code::Unsupported: return 37;
    case Code::BadData: return 41;
    case Code::ExpectedText: return 53;
    case Code::OutputExists: return 59;
    case Code::MissingInput: return 61;
    case Code::KeyLocked: return 67;
    case Code::UnknownCommand: return 69;
    case Code::UnsupportedDesignator: return 71;
    case Code::AmbiguousInput: return 73;
    case Code::KeyCannotSign: return 79;
    case Code::IncompatibleOptions: return 83;
    case Code::UnsupportedProfile: return 89;
    // A key the input names but does not hold is input of the wrong kind.
    case Code::KeyNotFound: return 41;
    case Code::Io:
    case Code::Internal: return 1;
    }
    // Reached only by a value no case lists. With no default label, compilers can warn when a new
    // Code is left out.
    return 1;
}

} // namespace vesk::sop
