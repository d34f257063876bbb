// What a message's first packets tell before librnp reads it.
#pragma once

#include "engine/SessionKeys.h"

#include <string_view>

namespace pgpengine {

class Source;

// OpenPGP data either carries an armour header or starts with a packet that a message can start with.
bool LooksLikeOpenPgp(std::string_view head);

// The session key packets that open the message (armoured or not).
SessionKeyScan ScanMessage(const Source& src);

} // namespace pgpengine
