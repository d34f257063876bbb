// Pass phrases for `vesk`: read from a file or a file descriptor, never from
// the command line, never echoed, wiped when dropped.
#pragma once

#include <cstddef>
#include <string>

namespace vesk_cli {

// A fixed buffer, so that no reallocation leaves copies of the secret behind.
class SecretText {
public:
    static constexpr std::size_t kCapacity = 4096;
    SecretText();
    ~SecretText();
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    const char* c_str() const { return buf_; }
    std::size_t size() const { return len_; }
    bool empty() const { return len_ == 0; }
    bool Append(char c);  // false when full
    void PopBack();
    void Clear();

private:
    char* buf_;
    std::size_t len_ = 0;
};

// Reads the first line (without its LF or CR LF). Returns false with a reason
// on failure. From a descriptor one byte at a time, so that whatever follows
// the line (input on the same descriptor) is left unread.
bool ReadPassphraseFile(const std::string& path, SecretText& out, std::string& error);
bool ReadPassphraseFd(int fd, SecretText& out, std::string& error);

// Fills `out` with a random pass phrase (hex) for throw-away keys.
bool RandomPassphrase(SecretText& out, std::size_t bytes);


}  // namespace vesk_cli
