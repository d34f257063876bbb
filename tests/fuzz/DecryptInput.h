// The decrypt target's input: one flags byte, an identifier line when
// kId is set, then the message.
#pragma once

#include <cstdint>

namespace fuzzseed {

constexpr const char* kPass = "fuzz pass";
constexpr uint8_t kFile = 0x01;      // the message comes from a file, not memory
constexpr uint8_t kLarge = 0x22;     // both bits: padded with line ends to 1 MiB and more (the threaded armour)
constexpr uint8_t kId = 0x04;        // an identifier (the key to decrypt with) comes first, ended by LF
constexpr uint8_t kWrongPass = 0x08; // another pass phrase
constexpr uint8_t kSmallOut = 0x10;  // an output buffer too small for most messages

} // namespace fuzzseed
