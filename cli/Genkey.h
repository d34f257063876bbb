// Key generation for `vesk genkey` and the demo, through the OpenPGP core.
#pragma once

#include <optional>
#include <string>

namespace vesk_keys {
class LockedRings;
}

namespace vesk_cli {

struct GenkeyRequest {
    std::string userId;                      // "Name <mail>"
    std::string pubring;                     // appended to, created when missing
    std::string secring;                     // appended to, created 0600 when missing
    const std::string* passPhrase = nullptr;  // none: the key is not protected
    bool rsa = false;                        // RSA-3072 instead of Ed25519 + Curve25519
    bool signingOnly = false;                // the primary key alone, no encryption subkey
    unsigned expirySeconds = kDefaultLifetime();
    std::optional<std::string> revocationDir;  // where FPR.rev goes; none: no certificate
    vesk_keys::LockedRings* locked = nullptr;  // the rings as the run read them, when it did
    static constexpr unsigned kDefaultLifetime() { return 2u * 365u * 24u * 3600u; }
};

struct GenkeyResult {
    bool ok = false;
    std::string fingerprint;  // of the primary key, upper-case hex
    std::string revocation;  // the revocation certificate's file, when made
    std::string error;       // why it failed, for the user
};

GenkeyResult GenerateKey(const GenkeyRequest& req);

}  // namespace vesk_cli
