// Messages of text, framed by the core around text signatures librnp made:
// librnp 0.16 writes literal data of binary format only.
#pragma once

#include "openpgp/Io.h"
#include "openpgp/Status.h"
#include "openpgp/raw/Rnp.h"

#include <string>
#include <vector>

namespace vesk::openpgp {

// A whole text input; ExpectedText unless it is UTF-8.
Status ReadText(Source& in, std::string& text);

// One-pass signatures in signer order, the text as literal data, then the
// text signatures, the last signer's first. Unsupported for text librnp
// cannot make a text signature over (lines ending in blanks, a lone CR).
Status SignedTextMessage(rnp_ffi_t ffi, const std::vector<std::string>& signers, const std::string& text,
                         std::string& message);

} // namespace vesk::openpgp
