// Words from outside (arguments, file names, user IDs read from keys) are
// often repeated on a terminal or a status line. They are shown as they are
// but for the bytes a terminal acts on, so that no line end, escape sequence
// or other control in them reaches it. The one escaper of every front end.
#pragma once

#include <string>
#include <string_view>

namespace vesk::base {

// `s` with every C0 control, DEL, C1 control (U+0080 to U+009F) and byte that
// is not part of well-formed UTF-8 written as \xNN, one per byte; the rest,
// other UTF-8 included, as it is.
std::string Printable(std::string_view s);

// The same bytes, and '%', as %XX: a field of a "[GNUPG:]" status line, which
// its readers unescape that way; no line end in a user ID can start a line.
std::string StatusField(std::string_view s);

} // namespace vesk::base
