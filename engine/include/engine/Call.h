// One call of an operation as either entry hands it over: the mode word,
// the input, where the output goes and the keys to use.
#pragma once

#include "contract/PgpLib.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pgpengine {

class FileOutput;
struct Signer;

using pgplib::kModeArmor;
using pgplib::kModeCompress;
using pgplib::kModeDecrypt;
using pgplib::kModeEncrypt;
using pgplib::kModeMemory;
using pgplib::kModeSign;

inline std::string_view Trim(std::string_view s)
{
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
    return s;
}

struct Call {
    int32_t mode = 0;
    const char* input = "";
    size_t inputLen = 0;
    char* out = nullptr;
    size_t capacity = 0;
    std::string privateKey, publicKey, pubRing, secRing;
    const char* pass = ""; // the caller's; never copied
    FileOutput* file = nullptr; // the file entry's output instead of out
    Signer* signer = nullptr;   // filled on a good signature
    bool Memory() const { return mode & kModeMemory; }
};

} // namespace pgpengine
