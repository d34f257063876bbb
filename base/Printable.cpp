#include "base/Printable.h"

#include <cstdio>

namespace vesk::base {

namespace {

bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at the start of `s` (RFC 3629: no
// overlong forms, no surrogates, nothing past U+10FFFF), or 0.
std::size_t Utf8Length(std::string_view s)
{
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = at(0);
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    }
    if (n == 0 || s.size() < n || at(1) < lo || at(1) > hi) return 0;
    for (std::size_t i = 2; i < n; ++i)
        if (!Continuation(at(i))) return 0;
    return n;
}

} // namespace

namespace {

// The bytes a terminal acts on escaped, each in `format` (one %02x); with
// `percent`, '%' itself too, for a reader that undoes %XX.
std::string Escaped(std::string_view s, const char* format, bool percent)
{
    std::string out;
    out.reserve(s.size());
    auto escape = [&](std::string_view bytes) {
        for (unsigned char c : bytes) {
            char b[5];
            std::snprintf(b, sizeof b, format, c);
            out += b;
        }
    };
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F || (percent && c == '%'))
                escape(s.substr(i, 1));
            else
                out += char(c);
            ++i;
            continue;
        }
        const std::size_t n = Utf8Length(s.substr(i));
        // U+0080 to U+009F: 8-bit CSI and the like, controls to many terminals.
        if (n == 0 || (c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0)) {
            const std::size_t len = n == 0 ? 1 : n;
            escape(s.substr(i, len));
            i += len;
            continue;
        }
        out.append(s.substr(i, n));
        i += n;
    }
    return out;
}

} // namespace

std::string Printable(std::string_view s) { return Escaped(s, "\\x%02x", false); }

std::string StatusField(std::string_view s) { return Escaped(s, "%%%02X", true); }

} // namespace vesk::base
