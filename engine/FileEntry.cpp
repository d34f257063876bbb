// The file entry and the signer query. Both only translate their call: the
// operations are the buffer entry's, with the output sent to a file instead.
#include "engine/Codes.h"
#include "engine/FileOutput.h"
#include "engine/Operations.h"
#include "engine/Signer.h"
#include "contract/PgpLib.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#define PGPLIB_EXPORT extern "C" __attribute__((visibility("default")))

PGPLIB_EXPORT int32_t _pgplib_file(int32_t mode, const char* inputFile, const char* outputFile,
                                   const char* privateKey, const char* publicKey, const char* passPhrase,
                                   const char* pubRing, const char* secRing, TPgpSigner* signer);
PGPLIB_EXPORT int32_t _pgplib_signer(TPgpSigner* signer);
static_assert(std::is_same_v<decltype(&_pgplib_file), TPgpLibFileEntry>, "the entry must match the contract");
static_assert(std::is_same_v<decltype(&_pgplib_signer), TPgpLibSignerEntry>, "the entry must match the contract");

namespace pgpengine {

Signer& LastSigner()
{
    thread_local Signer last;
    return last;
}

void ExportSigner(const Signer& s, TPgpSigner* out)
{
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    auto copy = [](const std::string& from, char* to, size_t cap) {
        size_t n = std::min(from.size(), cap - 1);
        // Back off to the start of a UTF-8 character.
        if (n < from.size())
            while (n > 0 && (static_cast<unsigned char>(from[n]) & 0xC0) == 0x80) --n;
        std::memcpy(to, from.data(), n);
    };
    if (s.fingerprint.empty()) return;
    copy(s.fingerprint, out->Fingerprint, sizeof out->Fingerprint);
    copy(s.userId, out->UserId, sizeof out->UserId);
    out->Time = s.time;
}

} // namespace pgpengine

PGPLIB_EXPORT int32_t _pgplib_file(int32_t mode, const char* inputFile, const char* outputFile,
                                   const char* privateKey, const char* publicKey, const char* passPhrase,
                                   const char* pubRing, const char* secRing, TPgpSigner* signer)
{
    using namespace pgpengine;
    ExportSigner(Signer(), signer);
    const bool enc = mode & pgplib::kModeEncrypt, dec = mode & pgplib::kModeDecrypt;
    // Exactly one operation per call, on a named file.
    if (enc == dec || (mode & pgplib::kModeMemory) || !inputFile) return kInputError;
    if (!outputFile || !*outputFile) return kOutputError;
    try {
        Signer who;
        FileOutput out(outputFile, enc && (mode & pgplib::kModeArmor));
        out.Open();
        FileCall call{mode, inputFile, privateKey, publicKey, passPhrase, pubRing, secRing, &out, &who};
        int32_t code;
        try {
            code = RunFileCall(call);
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
    try {
        ExportSigner(LastSigner(), signer);
        return LastSigner().fingerprint.empty() ? 0 : 1;
    } catch (...) {
        ExportSigner(Signer(), signer);
        return 0;
    }
}
