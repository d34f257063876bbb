// Wiping secrets: the one helper every layer uses. It clears the whole
// capacity, not just the size, so bytes a shorter value left behind go too.
// Header-only, so the engine (which links nothing of ours) uses it as well.
#pragma once

#include <string.h>

#include <type_traits>

#include <string>
#include <vector>

namespace vesk::win {

inline void WipeCapacity(std::string& s) noexcept
{
    if (s.capacity() > 0) explicit_bzero(s.data(), s.capacity());
    s.clear();
}

template <class T> void WipeCapacity(std::vector<T>& v) noexcept
{
    static_assert(std::is_trivially_copyable_v<T>, "bytes only");
    if (v.capacity() > 0) explicit_bzero(static_cast<void*>(v.data()), v.capacity() * sizeof(T));
    v.clear();
}

// A std::string whose buffer is wiped when it goes: for pass-phrase copies.
struct SecretString {
    std::string value;
    SecretString() = default;
    explicit SecretString(std::string v) : value(std::move(v)) {}
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;
    ~SecretString() { WipeCapacity(value); }
};

}  // namespace vesk::win
