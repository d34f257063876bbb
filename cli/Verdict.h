// How vesk takes each signature of a message, and all of them together:
// the words, the status-line fields and the result. Pure functions, apart
// from the store lookups the caller does.
#pragma once

#include <string>
#include <string_view>

#include "Exit.h"
#include "openpgp/Operations.h"

namespace vesk_cli {

enum class Verdict {
    Good,
    Bad,        // does not verify, or the message holds data outside what was signed
    Refused,    // verifies, but the key or the signature may not count (expired, weak hash...)
    NotChecked, // by a key we lack, or of a kind this build cannot check
};

struct SignatureVerdict {
    Verdict verdict = Verdict::Bad;
    vesk::openpgp::SignatureResult::Reason reason{}; // what the words and SIG_REASON name
    const char* status = "BAD";                      // the SIG status line's word
};

SignatureVerdict Judge(const vesk::openpgp::SignatureResult& s);

// The SIG_REASON status line's word for a reason ("KEY_CANNOT_SIGN").
std::string_view ReasonWord(vesk::openpgp::SignatureResult::Reason r);

// The line on standard error for one signature that is not good; `key` the
// short key ID, `uid` its certificate's first user ID (may be empty).
std::string RefusalLine(const SignatureVerdict& v, const std::string& key, const std::string& uid);

// What the signatures together give. `signerDemanded`: --signer was given,
// `goodBySigner`: one of its keys made a good signature.
struct Tally {
    bool good = false, bad = false, refused = false, notChecked = false;
    bool signerDemanded = false, goodBySigner = false;
};
Result Overall(const Tally& t);

// gpg's numbers (OpenPGP's) for librnp's names of a public-key and a hash
// algorithm; 0 when unknown.
int GpgKeyAlgorithm(std::string_view name);
int GpgHashAlgorithm(std::string_view name);
int GpgCipherAlgorithm(std::string_view name);

}  // namespace vesk_cli
