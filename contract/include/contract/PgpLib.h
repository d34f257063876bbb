// The contract between the component and an engine library, included by
// both sides and by the tests so that each fact lives once: the entries the
// component looks up, the bits of the mode word, and the engine's result
// codes. Only the buffer entry is required; an engine may offer the others.
#pragma once

#include <cstdint>

namespace pgplib {

// Mode word bits.
constexpr std::int32_t kModeDecrypt = 0x01;
constexpr std::int32_t kModeEncrypt = 0x02;
constexpr std::int32_t kModeSign = 0x04;     // encrypt only
constexpr std::int32_t kModeArmor = 0x08;    // encrypt only
constexpr std::int32_t kModeCompress = 0x10;
constexpr std::int32_t kModeMemory = 0x40;   // the input is the text itself, not a file name
constexpr std::int32_t kModeAlways = 0x80;

// Result codes an engine returns; 0 and 1 are success.
enum Code : std::int32_t {
    kOk = 0,
    kGoodSignature = 1,
    kBadSignature = 2,
    kPubRingError = -1,
    kSecRingError = -2,
    kInputError = -3,
    kOutputError = -4, // the file entry only: the output could not be written
    kPubKeyNotFound = -5,
    kSecKeyNotFound = -6,
    kKeyMissing = -7,
    kNotPgp = -8,
    kCorrupt = -9,
    kWrongPassPhrase = -10,
    kWrongSignature = -11,
    kSessionKey = -12,
    kBufferTooSmall = -13,
};

}  // namespace pgplib

extern "C" {

// The buffer entry. out/outLen: on entry *outLen is the capacity of out; on
// return the number of bytes written. The engine never writes past the
// capacity; when the output does not fit it returns -13 and may report the
// size it needs in *outLen. Every text argument is NUL-terminated, never null.
typedef std::int32_t (*TPgpLibEntry)(std::int32_t mode, const char* input, std::int32_t inputLen, char* out,
                                     std::int32_t* outLen, const char* privateKey, const char* publicKey,
                                     const char* passPhrase, std::int32_t reserved, const char* pubRing,
                                     const char* secRing);

// Who made the good signature of a verified message. Texts are
// NUL-terminated; a user ID longer than the field is cut at a character
// boundary. All empty (and Time 0) when there is nothing to tell.
struct TPgpSigner {
    char Fingerprint[72]; // of the primary key, upper-case hex
    char UserId[1024];    // the primary key's primary user ID
    std::int64_t Time;    // signature creation, seconds since 1970-01-01 UTC
};

// The file entry: reads the input file and writes the output file in
// bounded chunks, whatever their size. The output is written beside the
// target and put in its place only on codes 0 and 1; on any other code the
// target is as it was and no temporary remains. The bytes written are those
// the component's buffer path delivers: armoured encryption with CR LF line
// ends, anything else raw. The codes are those of the buffer entry, plus -4
// when the output cannot be written. `signer` (may be null) is filled on
// code 1 and emptied otherwise. The mode word must not have kModeMemory.
typedef std::int32_t (*TPgpLibFileEntry)(std::int32_t mode, const char* inputFile, const char* outputFile,
                                         const char* privateKey, const char* publicKey, const char* passPhrase,
                                         const char* pubRing, const char* secRing, TPgpSigner* signer);

// The signer of the message the last buffer-entry call on this thread
// verified: 1 and `signer` filled after code 1, else 0 and `signer` emptied.
typedef std::int32_t (*TPgpLibSignerEntry)(TPgpSigner* signer);

// Why the last call of the buffer or the file entry on this thread ended
// with `code`, in one line of text that holds no secret: for -1 (the public
// keyring) and -2 (the secret one) the keyring fault that call met, the file
// and the cause; for another failing code the cause the engine knows, e.g.
// the recipient or signer identifier and why it gives no usable key. Copies
// up to capacity - 1 bytes and a NUL into text (cut at a character
// boundary) and returns the whole detail's length in bytes: 0 when the call
// met no such fault, or ended with another code.
typedef std::int32_t (*TPgpLibDetailEntry)(std::int32_t code, char* text, std::int32_t capacity);

}  // extern "C"

// File name the component loads and names of the entries it looks up.
#define PGPLIB_DLL_NAME "PGPLIB.DLL"
#define PGPLIB_ENTRY_NAME "_pgplib"
#define PGPLIB_FILE_ENTRY_NAME "_pgplib_file"
#define PGPLIB_SIGNER_ENTRY_NAME "_pgplib_signer"
#define PGPLIB_DETAIL_ENTRY_NAME "_pgplib_detail"
