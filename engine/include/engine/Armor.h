// The engine armours messages with the core's message armour.
#pragma once

#include "openpgp/ArmorCodec.h"

namespace pgpengine {
using vesk::openpgp::ArmorPipe;
using vesk::openpgp::ArmorReadAhead;
using vesk::openpgp::ArmorReader;
using vesk::openpgp::ArmorWriter;
using vesk::openpgp::Crc24;
using vesk::openpgp::kCrc24Init;
} // namespace pgpengine
