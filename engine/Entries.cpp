// The engine's entries. Each only translates its call into a Call for the
// operations (the same ones behind every entry) and the outcome back.
#include "engine/Codes.h"
#include "engine/Detail.h"
#include "engine/FileOutput.h"
#include "engine/Io.h"
#include "engine/Operations.h"
#include "engine/Signer.h"
#include "contract/PgpLib.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#define PGPLIB_EXPORT extern "C" __attribute__((visibility("default")))

PGPLIB_EXPORT int32_t _pgplib(int32_t mode, const char* input, int32_t inputLen, char* out, int32_t* outLen,
                              const char* privateKey, const char* publicKey, const char* passPhrase,
                              int32_t reserved, const char* pubRing, const char* secRing);
PGPLIB_EXPORT int32_t _pgplib_file(int32_t mode, const char* inputFile, const char* outputFile,
                                   const char* privateKey, const char* publicKey, const char* passPhrase,
                                   const char* pubRing, const char* secRing, TPgpSigner* signer);
PGPLIB_EXPORT int32_t _pgplib_signer(TPgpSigner* signer);
static_assert(std::is_same_v<decltype(&_pgplib), TPgpLibEntry>, "the entry must match the contract");
static_assert(std::is_same_v<decltype(&_pgplib_file), TPgpLibFileEntry>, "the entry must match the contract");
static_assert(std::is_same_v<decltype(&_pgplib_signer), TPgpLibSignerEntry>, "the entry must match the contract");

namespace pgpengine {
namespace {

std::string Str(const char* s) { return s ? std::string(s) : std::string(); }

// The key and keyring strings both entries take, as the operations read them.
void TakeKeys(Call& c, const char* privateKey, const char* publicKey, const char* passPhrase,
              const char* pubRing, const char* secRing)
{
    c.privateKey = Str(privateKey);
    c.publicKey = Str(publicKey);
    c.pubRing = Str(pubRing);
    c.secRing = Str(secRing);
    c.pass = passPhrase ? passPhrase : "";
}

} // namespace

// What the last buffer-entry call on this thread verified, for the signer
// query. Plain data: a thread_local with a destructor would keep the library
// loaded after its last dlclose.
thread_local TPgpSigner tLastSigner;

void ExportSigner(const Signer& s, TPgpSigner* out)
{
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    auto copy = [](const std::string& from, char* to, size_t cap) {
        std::memcpy(to, from.data(), FittingBytes(from, cap));
    };
    if (s.fingerprint.empty()) return;
    copy(s.fingerprint, out->Fingerprint, sizeof out->Fingerprint);
    copy(s.userId, out->UserId, sizeof out->UserId);
    out->Time = s.time;
}

} // namespace pgpengine

PGPLIB_EXPORT int32_t _pgplib(int32_t mode, const char* input, int32_t inputLen, char* out, int32_t* outLen,
                              const char* privateKey, const char* publicKey, const char* passPhrase,
                              int32_t /*reserved*/, const char* pubRing, const char* secRing)
{
    using namespace pgpengine;
    if (!outLen) return kBufferTooSmall;
    int32_t capacity = *outLen;
    if (!out || capacity < 0) capacity = 0;
    Sink guard{out, size_t(capacity)};
    ExportSigner(Signer(), &tLastSigner);
    ClearRingFaults();
    try {
        Signer who;
        Call c;
        c.mode = mode;
        c.input = input ? input : "";
        c.inputLen = input && inputLen > 0 ? size_t(inputLen) : 0;
        c.out = out;
        c.capacity = size_t(capacity);
        TakeKeys(c, privateKey, publicKey, passPhrase, pubRing, secRing);
        c.signer = &who;
        if (!(c.mode & kModeMemory) && !input) return Finish(c, guard, kInputError, outLen);
        bool enc = mode & kModeEncrypt, dec = mode & kModeDecrypt;
        // Exactly one operation per call.
        if (enc == dec) return Finish(c, guard, kInputError, outLen);
        int32_t code = enc ? Encrypt(c, outLen) : Decrypt(c, outLen);
        if (code == kGoodSignature) ExportSigner(who, &tLastSigner);
        return code;
    } catch (...) {
        ExportSigner(Signer(), &tLastSigner);
        // Whatever was written of the output is not to be trusted.
        if (out && capacity > 0) memset(out, 0, size_t(capacity));
        *outLen = 0;
        return (mode & kModeDecrypt) ? kCorrupt : kInputError;
    }
}

PGPLIB_EXPORT int32_t _pgplib_file(int32_t mode, const char* inputFile, const char* outputFile,
                                   const char* privateKey, const char* publicKey, const char* passPhrase,
                                   const char* pubRing, const char* secRing, TPgpSigner* signer)
{
    using namespace pgpengine;
    ExportSigner(Signer(), signer);
    ClearRingFaults();
    const bool enc = mode & kModeEncrypt, dec = mode & kModeDecrypt;
    // Exactly one operation per call, on a named file.
    if (enc == dec || (mode & kModeMemory) || !inputFile) return kInputError;
    if (!outputFile || !*outputFile) return kOutputError;
    try {
        Signer who;
        FileOutput out(outputFile, enc && (mode & kModeArmor));
        out.Open();
        Call c;
        c.mode = mode;
        c.input = inputFile;
        c.capacity = SIZE_MAX; // the file takes it all
        TakeKeys(c, privateKey, publicKey, passPhrase, pubRing, secRing);
        c.file = &out;
        c.signer = &who;
        int32_t code, outLen = 0;
        try {
            code = enc ? Encrypt(c, &outLen) : Decrypt(c, &outLen);
        } catch (...) {
            code = dec ? kCorrupt : kInputError;
        }
        // A failed write stops the operation, whatever it would have said;
        // a target that could not be opened matters once the operation succeeds.
        if (out.Error() && (code == kOk || code == kGoodSignature || !out.Dropping())) code = kOutputError;
        if (code == kOk || code == kGoodSignature) {
            if (out.Commit() != 0) code = kOutputError;
        } else {
            out.Discard();
        }
        if (code == kGoodSignature) ExportSigner(who, signer);
        return code;
    } catch (...) {
        return kOutputError;
    }
}

PGPLIB_EXPORT int32_t _pgplib_signer(TPgpSigner* signer)
{
    using namespace pgpengine;
    if (signer) *signer = tLastSigner;
    return tLastSigner.Fingerprint[0] ? 1 : 0;
}
