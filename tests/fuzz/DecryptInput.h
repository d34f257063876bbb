// The decrypt target's input: one flags byte, an identifier line when
// kId is set, then the message; and what the targets share to read theirs.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzzseed {

constexpr const char* kPass = "fuzz pass";
constexpr uint8_t kFile = 0x01;      // the message comes from a file, not memory
constexpr uint8_t kLarge = 0x22;     // both bits: padded with line ends to 1 MiB and more (the threaded armour)
constexpr uint8_t kId = 0x04;        // an identifier (the key to decrypt with) comes first, ended by LF
constexpr uint8_t kWrongPass = 0x08; // another pass phrase
constexpr uint8_t kSmallOut = 0x10;  // an output buffer too small for most messages

// Splits a target's input: the flags byte, then (when kId is set) the
// identifier line, then the rest; without kId `id` keeps the value it came
// with. False for an empty input, or kId without a line (no LF within 256
// bytes): the targets skip those.
inline bool SplitInput(const uint8_t* data, size_t size, uint8_t& flags, std::string_view& rest, std::string& id)
{
    if (size < 1) return false;
    flags = data[0];
    rest = std::string_view(reinterpret_cast<const char*>(data + 1), size - 1);
    if (!(flags & kId)) return true;
    size_t nl = rest.find('\n');
    if (nl == std::string_view::npos || nl > 256) return false;
    id.assign(rest.substr(0, nl));
    rest.remove_prefix(nl + 1);
    return true;
}

// Replaces a scratch file's content; a fuzz run cannot go on without it.
inline void WriteWhole(const std::string& path, std::string_view bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) abort();
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
        if (w <= 0) abort();
        done += size_t(w);
    }
    close(fd);
}

} // namespace fuzzseed
