// Who made the good signature of a verified message, as the entries report it.
#pragma once

#include "contract/PgpLib.h"

#include <cstdint>
#include <string>

namespace pgpengine {

struct Signer {
    std::string fingerprint; // of the primary key
    std::string userId;      // its primary user ID
    int64_t time = 0;        // signature creation, seconds since the epoch
    void Clear() { *this = Signer(); }
};

// Copies into the contract's fixed fields (cutting a long user ID at a
// character boundary); an empty out when `s` is empty.
void ExportSigner(const Signer& s, TPgpSigner* out);

} // namespace pgpengine
