// What a message's first packets tell before librnp reads it.
#pragma once

#include "engine/SessionKeys.h"
#include "openpgp/Sniff.h"

#include <string_view>

namespace pgpengine {

class Source;

// What the first bytes of the input are, by the core's rules.
using vesk::openpgp::InputKind;
using vesk::openpgp::KindOf;

// The session key packets that open the message (armoured or not).
SessionKeyScan ScanMessage(const Source& src);

} // namespace pgpengine
