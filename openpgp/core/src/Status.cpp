/*
 * Gives each status code a short fixed phrase for people to read; the views point at string
 * literals, so they stay valid for the whole run and need no owner.
 */
#include "openpgp/Status.h"

namespace vesk::openpgp {

std::string_view CodeName(Code c)
{
    // There is no default case, so a compiler that checks switches over enums can point out a code
    // added without a phrase.
    switch (c) {
    case Code::Ok: return "ok";
    case Code::NoSignature: return "no acceptable signature";
    case Code::UnsupportedAlgorithm: return "unsupported public-key algorithm";
    case Code::CertCannotEncrypt: return "certificate cannot encrypt";
    case Code::MissingArgument: return "missing argument";
    case Code::IncompleteVerification: return "incomplete verification";
    case Code::CannotDecrypt: return "cannot decrypt";
    case Code::PasswordNotText: return "password is not UTF-8 text";
    case Code::Unsupported: return "unsupported";
    case Code::BadData: return "bad data";
    case Code::ExpectedText: return "expected UTF-8 text";
    case Code::OutputExists: return "output exists";
    case Code::MissingInput: return "missing input";
    case Code::KeyLocked: return "key is locked";
    case Code::KeyCannotSign: return "key cannot sign";
    case Code::IncompatibleOptions: return "incompatible options";
    case Code::UnsupportedProfile: return "unsupported profile";
    case Code::KeyNotFound: return "key not found";
    case Code::UnknownCommand: return "unsupported subcommand";
    case Code::UnsupportedDesignator: return "unsupported special designator";
    case Code::AmbiguousInput: return "ambiguous input";
    case Code::Io: return "input/output error";
    case Code::Internal: return "internal error";
    }
    // Reached when the value matches no case, for instance an integer cast to Code; the caller
    // still gets printable text.
    return "unknown";
}

} // namespace vesk::openpgp
