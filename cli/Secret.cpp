/*
 * Keeps pass phrases in a fixed-size heap buffer that is wiped with explicit_bzero, and fills it
 * from a file, a descriptor or the system's random source. The buffer does not grow, so no stale
 * copy is left behind by a reallocation, and it stays zero-terminated for c_str.
 */
#include "Secret.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace vesk_cli {

SecretText::SecretText() : buf_(new char[kCapacity + 1]) { std::memset(buf_, 0, kCapacity + 1); }

SecretText::~SecretText() {
    explicit_bzero(buf_, kCapacity + 1);
    delete[] buf_;
}

// The buffer has one byte beyond kCapacity, so the terminator fits even when the text is full. A
// full buffer refuses the character and stays unchanged.
bool SecretText::Append(char c) {
    if (len_ >= kCapacity) return false;
    buf_[len_++] = c;
    buf_[len_] = '\0';
    return true;
}

void SecretText::PopBack() {
    if (len_ > 0) buf_[--len_] = '\0';
}

void SecretText::Clear() {
    explicit_bzero(buf_, kCapacity + 1);
    len_ = 0;
}

namespace {

bool ReadLine(int fd, SecretText& out, std::string& error) {
    out.Clear();
    for (;;) {
        // Reads one byte at a time, so that nothing after the newline is taken from a descriptor
        // others may go on reading. End of input also ends the line, so an empty file gives an
        // empty pass phrase.
        char c = 0;
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = strerror(errno);
            out.Clear();
            return false;
        }
        if (n == 0 || c == '\n') break;
        if (!out.Append(c)) {
            error = "pass phrase too long";
            out.Clear();
            return false;
        }
    }
    // A pass phrase file written on another system may end its line with CR LF.
    if (!out.empty() && out.c_str()[out.size() - 1] == '\r') out.PopBack();
    return true;
}

}  // namespace

bool ReadPassphraseFile(const std::string& path, SecretText& out, std::string& error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read pass phrase file '" + path + "': " + strerror(errno);
        return false;
    }
    std::string why;
    bool ok = ReadLine(fd, out, why);
    close(fd);
    if (!ok) error = "cannot read pass phrase file '" + path + "': " + why;
    return ok;
}

bool ReadPassphraseFd(int fd, SecretText& out, std::string& error) {
    std::string why;
    if (!ReadLine(fd, out, why)) {
        error = "cannot read pass phrase from descriptor " + std::to_string(fd) + ": " + why;
        return false;
    }
    return true;
}

// Each random byte becomes two hex digits, so 16 bytes give 32 characters and 0xA7 gives "a7".
// Requests above 64 bytes are cut to 64.
bool RandomPassphrase(SecretText& out, std::size_t bytes) {
    static const char hex[] = "0123456789abcdef";
    out.Clear();
    unsigned char raw[64];
    if (bytes > sizeof raw) bytes = sizeof raw;
    std::size_t got = 0;
    while (got < bytes) {
        // getrandom may deliver fewer bytes than asked, so the loop goes on from `got`.
        ssize_t n = getrandom(raw + got, bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            explicit_bzero(raw, sizeof raw);
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    for (std::size_t i = 0; i < bytes; ++i) {
        out.Append(hex[raw[i] >> 4]);
        out.Append(hex[raw[i] & 15]);
    }
    explicit_bzero(raw, sizeof raw);
    return true;
}


}  // namespace vesk_cli
