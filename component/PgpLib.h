// The one entry of the engine library, shared by the component (which calls
// it) and the engine (which exports it), so the signature lives once.
//
// mode: operation and option bits (0x01 decrypt, 0x02 encrypt, 0x04 sign,
// 0x08 armour, 0x10 compress, 0x40 input in memory, 0x80 always set).
// out/outLen: on entry *outLen is the capacity of out; on return the number
// of bytes written. The engine never writes past the capacity; when the
// output does not fit it returns -13 and may report the size it needs in
// *outLen. Every text argument is NUL-terminated, never null.
#pragma once

#include <cstdint>

extern "C" {
typedef std::int32_t (*TPgpLibEntry)(std::int32_t mode, const char* input, std::int32_t inputLen, char* out,
                                     std::int32_t* outLen, const char* privateKey, const char* publicKey,
                                     const char* passPhrase, std::int32_t reserved, const char* pubRing,
                                     const char* secRing);
}

// File name the component loads and name of the entry it looks up.
#define PGPLIB_DLL_NAME "PGPLIB.DLL"
#define PGPLIB_ENTRY_NAME "_pgplib"
