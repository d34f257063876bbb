// _pgplib decryption of arbitrary messages, from memory or from a file,
// with and without a named key, over keyrings that hold the seeds' keys.
#include "DecryptInput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// Splits each input into flags, an optional identifier and a message, which one engine call
// decrypts from memory or from a scratch file. Codes 0 and 1 must come with a length inside the
// capacity; after other codes the buffer may hold only its fill bytes or zeros. One scratch file
// serves the whole process, so each run in file mode rewrites it before the call.
extern "C" int32_t _pgplib(int32_t mode, const char* input, int32_t inputLen, char* out, int32_t* outLen,
                           const char* privateKey, const char* publicKey, const char* passPhrase, int32_t reserved,
                           const char* pubRing, const char* secRing);

namespace {

constexpr int32_t kDecryptMode = 0x01 | 0x80;
constexpr int32_t kMemoryMode = 0x40;
constexpr size_t kLargeSize = (1u << 20) + 4096;

struct Files {
    std::string pub = VESK_FUZZ_DIR "/keys/pubring.gpg";
    std::string sec = VESK_FUZZ_DIR "/keys/secring.gpg";
    std::string input;
    Files()
    {
        const char* tmp = getenv("TMPDIR");
        std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/vesk-fuzz-XXXXXX";
        std::vector<char> buf(name.begin(), name.end());
        buf.push_back('\0');
        // mkstemp fills in the name in place, so it gets a writable, terminated copy. The file
        // must exist from here on, because WriteWhole opens it without O_CREAT.
        int fd = mkstemp(buf.data());
        if (fd < 0) abort();
        close(fd);
        input = buf.data();
    }
    ~Files() { unlink(input.c_str()); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Files files;
    uint8_t flags = 0;
    std::string_view rest;
    std::string id;
    if (!fuzzseed::SplitInput(data, size, flags, rest, id)) return 0;
    std::string message(rest);
    // Only pads, never cuts: a 10-byte message grows to 1052672 bytes, a longer one than that
    // stays as it is.
    if ((flags & fuzzseed::kLarge) == fuzzseed::kLarge) message.resize(std::max(message.size(), kLargeSize), '\n');

    int32_t mode = kDecryptMode;
    const char* input;
    int32_t inputLen;
    if (flags & fuzzseed::kFile) {
        fuzzseed::WriteWhole(files.input, message);
        input = files.input.c_str();
        inputLen = 0;
    } else {
        mode |= kMemoryMode;
        input = message.data();
        inputLen = int32_t(message.size());
    }
    const int32_t capacity = (flags & fuzzseed::kSmallOut) ? 64 : int32_t(message.size() * 4 + 4096);
    // The 64 bytes past the capacity are a guard: with capacity 64 the buffer has 128 bytes, and
    // bytes 64 to 127 must still be 0x5a after the call.
    std::vector<char> out(size_t(capacity) + 64, '\x5a');
    int32_t outLen = capacity;
    const char* pass = (flags & fuzzseed::kWrongPass) ? "not the pass" : fuzzseed::kPass;
    int32_t code = _pgplib(mode, input, inputLen, out.data(), &outLen, id.c_str(), "", pass, 0, files.pub.c_str(),
                           files.sec.c_str());
    // Never past the capacity; a failure leaves nothing of the output behind.
    for (size_t i = size_t(capacity); i < out.size(); ++i)
        if (out[i] != '\x5a') abort();
    if (code != 0 && code != 1) {
        // Code -13 is the one failure that may report a nonzero length; its buffer contents are
        // held to the same rule.
        if (outLen != 0 && code != -13) abort();
        for (int32_t i = 0; i < capacity; ++i)
            if (out[size_t(i)] != '\x5a' && out[size_t(i)] != 0) abort();
    } else if (outLen < 0 || outLen > capacity) {
        abort();
    }
    return 0;
}
