// The OpenPGP packets the core frames itself around signatures librnp made
// (librnp 0.16 writes no text literal data), and the core's one reading of
// librnp's packet listing.
#pragma once

#include "openpgp/Status.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::openpgp::packets {

// A new-format packet header for a body of `length` octets (below 2^32):
// one-, two- or five-octet length, as librnp writes its own.
std::string Header(std::uint8_t tag, std::size_t length);

// A literal data packet of UTF-8 text ('u'), the text as given, with no
// file name and no date.
std::string TextLiteral(std::string_view text);

// What a one-pass signature packet repeats of its signature.
struct SignatureFields {
    std::uint8_t type = 0;
    std::uint8_t hashAlg = 0;
    std::uint8_t pkAlg = 0;
    std::string keyId; // 8 octets
};

// A one-pass signature packet (version 3) announcing `sig`; `last`: no
// other one-pass signature follows it before the data.
std::string OnePass(const SignatureFields& sig, bool last);

// One packet as librnp lists it.
struct Packet {
    int tag = 0;
    int depth = 0;                       // 0: top level; n: inside n compressed packets
    std::size_t offset = 0;              // of its header, within its own layer
    std::string header;                  // the header's octets
    std::optional<std::size_t> length;   // of the body; none for partial or indeterminate lengths
    std::string body;                    // the body's first 2048 octets at most, when listed with bodies
    std::optional<SignatureFields> signature; // of a signature librnp could read
};

// Every packet of `bin`, compressed ones' contents after them, in order.
// BadData when librnp cannot list them.
Status List(std::string_view bin, bool bodies, std::vector<Packet>& out);

// One signature packet, whole, and its fields.
struct Signature {
    SignatureFields fields;
    std::string packet;
};

// The signature packets of `sigs`, in order; BadData unless it holds
// signature packets only, each of which librnp could read.
Status SplitSignatures(std::string_view sigs, std::vector<Signature>& out);

} // namespace vesk::openpgp::packets
