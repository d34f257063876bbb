// The engine's operations as the file entry calls them: the same encryption
// and decryption as the buffer entry's, with the output going to a file.
#pragma once

#include <cstdint>

namespace pgpengine {

class FileOutput;
struct Signer;

struct FileCall {
    int32_t mode;
    const char* input; // file name
    const char* privateKey;
    const char* publicKey;
    const char* pass;
    const char* pubRing;
    const char* secRing;
    FileOutput* out;
    Signer* signer; // filled on code 1
};

// May throw; the entry turns that into a code.
int32_t RunFileCall(const FileCall& call);

} // namespace pgpengine
