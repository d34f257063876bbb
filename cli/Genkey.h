// Key generation for `vesk genkey` and the demo. The component has no key
// generation of its own, so this talks to librnp directly.
#pragma once

#include <string>

namespace vesk_cli {

struct GenkeyRequest {
    std::string userId;      // "Name <mail>"
    std::string pubring;     // appended to, created when missing
    std::string secring;     // appended to, created 0600 when missing
    const char* passPhrase;  // NUL-terminated, not kept
    bool rsa = false;        // RSA-3072 instead of Ed25519 + Curve25519
};

struct GenkeyResult {
    bool ok = false;
    std::string fingerprint;  // of the primary key, upper-case hex
    std::string error;        // why it failed, for the user
};

// Keys expire two years after creation: a lost key stops being used on its own.
inline constexpr unsigned kKeyLifetimeSeconds = 2u * 365u * 24u * 3600u;

GenkeyResult GenerateKey(const GenkeyRequest& req);

}  // namespace vesk_cli
