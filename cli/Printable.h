// What vesk says on standard error and the terminal often repeats what it
// was given: arguments, file names, user IDs read from keys. Those are shown
// as they are but for the bytes a terminal acts on, so that no line end,
// escape sequence or other control in them reaches the terminal.
#pragma once

#include <string>
#include <string_view>

namespace vesk_cli {

// `s` with every C0 control, DEL, C1 control (U+0080 to U+009F) and byte that
// is not part of well-formed UTF-8 written as \xNN, one per byte; the rest,
// other UTF-8 included, as it is.
std::string Printable(std::string_view s);

// "vesk: " and `line` made printable, as one line on standard error.
void SayError(std::string_view line);

}  // namespace vesk_cli
