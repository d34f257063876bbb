// The keyring faults a call met, and the cause of the code it ended with
// (which key an identifier could not give, why the message was corrupt),
// kept per thread for the detail query (_pgplib_detail, defined with them).
// Internal to the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pgpengine {

// Forgets the faults of the thread's previous call: each entry calls it first.
void ClearRingFaults() noexcept;
// Keeps what is wrong with the public (or secret) keyring, for this call.
void NoteRingFault(bool secret, std::string_view text) noexcept;
// Keeps the cause of `code` (not -1 or -2, which are the keyrings'), for
// this call; the query gives it only for that code.
void NoteFault(std::int32_t code, std::string_view text) noexcept;

// How many bytes of `text` fit a field of `capacity` bytes with its NUL,
// without cutting a UTF-8 character.
std::size_t FittingBytes(std::string_view text, std::size_t capacity) noexcept;

} // namespace pgpengine
