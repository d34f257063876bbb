// OpenPGP messages built packet by packet at test time, for shapes no writer
// makes on request: compressed packets with bytes after their stream, of an
// exact size, in each length encoding, nested. Sealed with a pass phrase
// (SKESK v4, AES-256, integrity-protected data with its MDC).
#pragma once

#include <cstddef>
#include <string>

namespace enginetest {

enum class Length {
    Fixed,         // new format, five-octet length
    Partial,       // new format, partial body lengths then a fixed last part
    Indeterminate, // old format, to the end of what encloses it
};

// One packet of `tag` around `body`.
std::string Packet(int tag, const std::string& body, Length length = Length::Fixed);

// A binary literal data packet.
std::string Literal(const std::string& data);

// A zlib compressed packet of `packets`, its stream followed inside the packet
// by `padding` random bytes.
std::string Compressed(const std::string& packets, size_t padding, Length length = Length::Fixed);

// The zlib stream (what follows the algorithm octet, before any padding) of
// Compressed(packets, ...): its size decides how much padding makes an exact total.
size_t CompressedStreamSize(const std::string& packets);

struct Sealed {
    std::string message;
    size_t plainStart = 0; // where the packets start in the message (ciphertext offset of plaintext offset 0)
};

// `packets` encrypted with `pass`. Plaintext byte i of `packets` is at
// message[plainStart + i]: changing it there changes that byte (and garbles the
// next block) once decrypted.
Sealed SealWithPassword(const std::string& packets, const std::string& pass);

} // namespace enginetest
