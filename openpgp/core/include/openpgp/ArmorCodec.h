// OpenPGP armour for messages ("PGP MESSAGE"), written and read at memory
// speed: librnp's own armour is slower than the encryption, ends lines in
// CR LF, and takes a bad checksum for a warning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::openpgp {

uint32_t Crc24(uint32_t crc, const unsigned char* p, size_t n);

// Whole quads of base64 (no padding, no spaces) as the bytes they code;
// empty when a character is not of the alphabet or the length is not a
// multiple of 4.
std::string Base64Quads(std::string_view quads);
constexpr uint32_t kCrc24Init = 0xB704CE;

// Armours what is written to it; lines of 64 characters ended by LF.
class ArmorWriter {
public:
    using Emit = void (*)(void* ctx, const char* p, size_t n);
    ArmorWriter(Emit emit, void* ctx);
    void Write(const unsigned char* p, size_t n);
    void Finish();

private:
    void EncodeLine(const unsigned char* p, size_t n);
    void Flush();
    Emit emit_;
    void* ctx_;
    uint32_t crc_ = kCrc24Init;
    unsigned char pending_[48];
    size_t npending_ = 0;
    std::vector<char> out_;
    size_t nout_ = 0;
};

// Runs an ArmorWriter on a thread of its own, so that armouring and its
// checksum overlap the encryption instead of adding to it. Write copies the
// bytes into blocks that the thread armours in order; Finish waits for it and
// ends the armour. Without a thread (none could be started) it armours in the
// caller's thread.
class ArmorPipe {
public:
    explicit ArmorPipe(ArmorWriter& writer);
    ~ArmorPipe();
    ArmorPipe(const ArmorPipe&) = delete;
    ArmorPipe& operator=(const ArmorPipe&) = delete;
    void Write(const unsigned char* p, size_t n);
    // False when the thread failed (out of memory) and the armour is incomplete.
    bool Finish();
    // Waits for the thread, leaving the armour unfinished (a failed operation).
    void Stop();

private:
    struct Shared;
    void Send();
    ArmorWriter& writer_;
    std::unique_ptr<Shared> shared_;
    std::vector<unsigned char> block_;
    bool failed_ = false;
};

// Why an armour could not be read: what a caller names in its message.
enum class ArmorFault { None, CutShort, Damaged, Checksum };
// "armour cut short (no end line)" and the like; empty for None.
const char* ArmorFaultText(ArmorFault f);

// Reads the bytes inside a "PGP MESSAGE" armour from memory or a file,
// checking the checksum; false from Read means damaged or cut short.
// Lines before the armour's header line are skipped.
class ArmorReader {
public:
    ArmorReader(const char* data, size_t size); // memory
    explicit ArmorReader(FILE* f);              // file, read in blocks
    bool Read(unsigned char* buf, size_t len, size_t* got);
    // Decodes up to `len` bytes from the start of the armour, as far as the
    // text goes: for looking at the first packets of a message whose armour
    // may be cut short here. Returns the count; use a fresh reader.
    size_t ReadHead(unsigned char* buf, size_t len);
    // Reads what is left, so that the checksum and the end line are checked
    // even when the reader's user stopped early; true when all was sound.
    bool Finish();
    // Why reading failed (None while it has not).
    ArmorFault Fault() const { return fault_; }

private:
    bool NextLine(std::string_view& line);
    bool Fail(ArmorFault why);
    bool CutInEndLine(std::string_view line) const;
    bool Step(); // decodes one more line; false on failure
    bool DecodeBody(std::string_view line);
    static constexpr size_t kBlock = 64 * 1024;

public:
    // The longest line read: armour lines are short, and a line buffer has a bound.
    static constexpr size_t kMaxLine = 1 << 20;

private:
    enum class Stage { Begin, Headers, Body, Tail, Done, Failed };
    Stage stage_ = Stage::Begin;
    ArmorFault fault_ = ArmorFault::None;
    const char* mem_ = nullptr;
    size_t memSize_ = 0, memPos_ = 0;
    FILE* file_ = nullptr;
    std::vector<char> buf_;
    size_t bufStart_ = 0, bufEnd_ = 0;
    bool eof_ = false;
    uint32_t acc_ = 0;
    int nacc_ = 0;
    bool padded_ = false;
    uint32_t crc_ = kCrc24Init;
    bool haveCrc_ = false;
    uint32_t wantCrc_ = 0;
    std::vector<unsigned char> decoded_;
    size_t rpos_ = 0;
};

// Runs an ArmorReader ahead on a thread of its own, so that decoding and its
// checksum overlap the decryption. Read gives the same bytes as the reader's
// Read, in order, and fails where it would fail. Stop ends the thread and
// leaves the reader where it got to (for its Finish). Without a thread it
// reads in the caller's thread.
class ArmorReadAhead {
public:
    explicit ArmorReadAhead(ArmorReader& reader);
    ~ArmorReadAhead();
    ArmorReadAhead(const ArmorReadAhead&) = delete;
    ArmorReadAhead& operator=(const ArmorReadAhead&) = delete;
    bool Read(unsigned char* buf, size_t len, size_t* got);
    void Stop();

private:
    struct Block {
        std::vector<unsigned char> data;
        bool ok = true, last = false;
    };
    struct Shared;
    bool Next();
    ArmorReader& reader_;
    std::unique_ptr<Shared> shared_;
    Block cur_;
    size_t pos_ = 0;
    bool started_ = false;
};

} // namespace vesk::openpgp
