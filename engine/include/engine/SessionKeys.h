// The session key packets that open a binary message, read before librnp reads it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pgpengine {

// What the packets that open a binary message tell before it is read.
struct SessionKeyScan {
    std::vector<std::string> ids; // key IDs (16 hex digits) of the public-key session keys, in message order
    bool publicKey = false;       // a public-key session key, hidden recipients included
    bool hidden = false;          // a public-key session key that names no key
    bool symmetric = false;       // a pass-phrase session key
    bool v6Keys = false;          // a version 6 public-key session key to a v6 key
    int next = -1;                // tag of the first other packet; 0 not a packet, -1 unknown
    int nextVersion = -1;         // the version octet that packet starts with, when read
};

// Reads session key (and marker) packets up to the first other packet, or
// until the bytes run out.
SessionKeyScan ScanSessionKeys(const unsigned char* p, size_t n);

} // namespace pgpengine
