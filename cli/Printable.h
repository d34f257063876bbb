// What vesk says on standard error and the terminal often repeats what it
// was given: arguments, file names, user IDs read from keys. Those are shown
// as they are but for the bytes a terminal acts on, so that no line end,
// escape sequence or other control in them reaches the terminal.
#pragma once

#include "base/Printable.h"

#include <string>
#include <string_view>

namespace vesk_cli {

using vesk::base::Printable;

// "vesk: " (or `program` and ": ") and `line` made printable, as one line on standard error.
void SayError(std::string_view line, const char* program = "vesk");

}  // namespace vesk_cli
