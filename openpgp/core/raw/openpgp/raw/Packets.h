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
    int depth = 0;                            // 0: top level; n: inside n compressed packets
    std::size_t offset = 0;                   // of its header, within its own layer
    std::string header;                       // the header's octets
    std::optional<std::size_t> length;        // of the body; none for partial or indeterminate lengths
    std::string body;                         // the body's first 2048 octets at most, when listed with bodies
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

// What of the newer encryption that librnp does not read the first packets
// of a message use, as far as `head` (binary, or a message's armour) holds
// them: "a password with Argon2" (a password session key whose S2K is
// Argon2), "a version 6 password session key", "SEIPDv2 with GCM"; empty
// for anything else, the version 6 public-key session keys and SEIPDv2 with
// EAX or OCB that it reads included.
std::string NewerEncryptionNotRead(std::string_view head);

// Watches a message go by, in order and in constant memory, for data
// outside one message: a second message's data packet after the first's
// (literal, compressed or encrypted data at the top level) in packets, or a
// second armour or cleartext block after the end of the first in text.
// Text after an armour's end that starts no other block (a mailing list's
// footer) is not a second message.
class StructureWatch {
public:
    void Feed(const unsigned char* p, std::size_t n);
    bool Extra() const { return extra_; }
    // Whether what was fed stops inside a packet (its header or its body):
    // data that ends there was cut short.
    bool InsidePacket() const
    {
        return mode_ == Mode::Packets && !extra_ &&
               (at_ == At::Length || ((at_ == At::Body || at_ == At::Partial) && left_ > 0));
    }

private:
    void FeedPacket(unsigned char c);
    void FeedText(unsigned char c);
    enum class Mode { Unknown, Packets, Text } mode_ = Mode::Unknown;
    // Packets: where in the current packet the next octet falls.
    enum class At { Header, Length, Body, Partial, Rest } at_ = At::Header;
    bool partial_ = false; // the body goes on in chunks of partial length
    int tag_ = 0;
    int lengthOctets_ = 0; // still to read
    bool newFormat_ = false;
    std::uint64_t left_ = 0; // of the body (or chunk)
    int dataPackets_ = 0;
    // Text: the start of the current line, and whether an armour block ended.
    std::string line_;
    bool lineStart_ = true;
    bool ended_ = false;
    bool extra_ = false;
};

} // namespace vesk::openpgp::packets
