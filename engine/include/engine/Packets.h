// What a message's first packets tell before librnp reads it.
#pragma once

#include "engine/SessionKeys.h"

#include <string_view>

namespace pgpengine {

class Source;

// What the first bytes of the input are. Data that starts with a packet
// header is binary, whatever text its packets carry; only other data is
// searched for an armour header line, at the start of a line.
enum class InputKind { Binary, Armored, ClearSigned, Other };
InputKind KindOf(std::string_view head);

// OpenPGP data either carries a message's armour header or starts with a
// packet that a message can start with.
bool LooksLikeOpenPgp(std::string_view head);

// The session key packets that open the message (armoured or not).
SessionKeyScan ScanMessage(const Source& src);

} // namespace pgpengine
