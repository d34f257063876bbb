#include "engine/Detail.h"
#include "contract/PgpLib.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

extern "C" __attribute__((visibility("default"))) int32_t _pgplib_detail(int32_t code, char* text, int32_t capacity);
static_assert(std::is_same_v<decltype(&_pgplib_detail), TPgpLibDetailEntry>, "the entry must match the contract");

namespace pgpengine {
namespace {

// Room for a name as long as the system takes (PATH_MAX) and the words around it.
constexpr std::size_t kFaultBytes = 4096 + 512;

// Plain data: a thread_local with a destructor would keep the library
// loaded after its last dlclose.
struct RingFaults {
    char pub[kFaultBytes];
    char sec[kFaultBytes];
    // The cause of the call's code; several keys' fingerprints fit.
    int32_t code;
    char cause[kFaultBytes];
};
thread_local RingFaults tFaults;

void Put(std::string_view text, char* to, std::size_t capacity) noexcept
{
    const std::size_t n = FittingBytes(text, capacity);
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

} // namespace

std::size_t FittingBytes(std::string_view text, std::size_t capacity) noexcept
{
    if (capacity == 0) return 0;
    std::size_t n = std::min(text.size(), capacity - 1);
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

void ClearRingFaults() noexcept
{
    tFaults.pub[0] = '\0';
    tFaults.sec[0] = '\0';
    tFaults.code = 0;
    tFaults.cause[0] = '\0';
}

void NoteRingFault(bool secret, std::string_view text) noexcept
{
    Put(text, secret ? tFaults.sec : tFaults.pub, kFaultBytes);
}

void NoteFault(int32_t code, std::string_view text) noexcept
{
    tFaults.code = code;
    Put(text, tFaults.cause, sizeof tFaults.cause);
}

} // namespace pgpengine

extern "C" __attribute__((visibility("default"))) int32_t _pgplib_detail(int32_t code, char* text, int32_t capacity)
{
    using namespace pgpengine;
    const char* fault = code == pgplib::kPubRingError       ? tFaults.pub
                        : code == pgplib::kSecRingError     ? tFaults.sec
                        : code != 0 && code == tFaults.code ? tFaults.cause
                                                            : "";
    const std::string_view all(fault);
    if (text && capacity > 0) Put(all, text, std::size_t(capacity));
    return int32_t(all.size());
}
