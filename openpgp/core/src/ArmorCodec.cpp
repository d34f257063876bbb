#include "openpgp/ArmorCodec.h"
#include "openpgp/CallbackScope.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace vesk::openpgp {

namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBegin = "-----BEGIN PGP MESSAGE-----";
constexpr std::string_view kEnd = "-----END PGP MESSAGE-----";

// CRC-24 tables for eight bytes at a time (the register kept in the top 24 bits).
struct CrcTables {
    uint32_t t[8][256];
    CrcTables()
    {
        constexpr uint32_t poly = 0x864CFBu << 8;
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t v = i << 24;
            for (int k = 0; k < 8; ++k) v = (v & 0x80000000u) ? (v << 1) ^ poly : (v << 1);
            t[0][i] = v;
        }
        for (int k = 1; k < 8; ++k)
            for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    }
};
const CrcTables kCrc;

// Two base64 characters for each 12 bits.
struct B64Pairs {
    char pair[4096][2];
    B64Pairs()
    {
        for (int i = 0; i < 4096; ++i) {
            pair[i][0] = kB64[i >> 6];
            pair[i][1] = kB64[i & 63];
        }
    }
};
const B64Pairs kPairs;

struct B64Decode {
    std::array<int8_t, 256> v;
    B64Decode()
    {
        v.fill(-1);
        for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kB64[i])] = int8_t(i);
    }
};
const B64Decode kDec;

std::string_view TrimRight(std::string_view s)
{
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

} // namespace

std::string Base64Quads(std::string_view quads)
{
    if (quads.size() % 4 != 0) return {};
    std::string out;
    out.reserve(quads.size() / 4 * 3);
    for (size_t i = 0; i < quads.size(); i += 4) {
        int a = kDec.v[static_cast<unsigned char>(quads[i])], b = kDec.v[static_cast<unsigned char>(quads[i + 1])],
            c = kDec.v[static_cast<unsigned char>(quads[i + 2])], d = kDec.v[static_cast<unsigned char>(quads[i + 3])];
        if ((a | b | c | d) < 0) return {};
        uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
        out += char(v >> 16), out += char(v >> 8), out += char(v);
    }
    return out;
}

uint32_t Crc24(uint32_t crc, const unsigned char* p, size_t n)
{
    const auto& t = kCrc.t;
    uint32_t r = crc << 8;
    while (n >= 8) {
        r ^= uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
        r = t[7][r >> 24] ^ t[6][(r >> 16) & 0xff] ^ t[5][(r >> 8) & 0xff] ^ t[4][r & 0xff] ^ t[3][p[4]] ^ t[2][p[5]] ^
            t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n--) r = (r << 8) ^ t[0][(r >> 24) ^ *p++];
    return r >> 8;
}

ArmorWriter::ArmorWriter(Emit emit, void* ctx) : emit_(emit), ctx_(ctx), out_(64 * 1024)
{
    std::string head = std::string(kBegin) + "\n\n";
    emit_(ctx_, head.data(), head.size());
}

void ArmorWriter::Flush()
{
    if (nout_) emit_(ctx_, out_.data(), nout_);
    nout_ = 0;
}

void ArmorWriter::EncodeLine(const unsigned char* p, size_t n)
{
    if (out_.size() - nout_ < 70) Flush();
    char* o = out_.data() + nout_;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        memcpy(o, kPairs.pair[v >> 12], 2);
        memcpy(o + 2, kPairs.pair[v & 0xfff], 2);
        o += 4;
    }
    if (n - i == 1) {
        uint32_t v = uint32_t(p[i]) << 16;
        *o++ = kB64[v >> 18];
        *o++ = kB64[(v >> 12) & 63];
        *o++ = '=';
        *o++ = '=';
    } else if (n - i == 2) {
        uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8;
        *o++ = kB64[v >> 18];
        *o++ = kB64[(v >> 12) & 63];
        *o++ = kB64[(v >> 6) & 63];
        *o++ = '=';
    }
    *o++ = '\n';
    nout_ = size_t(o - out_.data());
}

void ArmorWriter::Write(const unsigned char* p, size_t n)
{
    crc_ = Crc24(crc_, p, n);
    if (npending_) {
        size_t take = std::min(n, sizeof pending_ - npending_);
        memcpy(pending_ + npending_, p, take);
        npending_ += take;
        p += take;
        n -= take;
        if (npending_ < sizeof pending_) return;
        EncodeLine(pending_, sizeof pending_);
        npending_ = 0;
    }
    while (n >= sizeof pending_) {
        EncodeLine(p, sizeof pending_);
        p += sizeof pending_;
        n -= sizeof pending_;
    }
    memcpy(pending_, p, n);
    npending_ = n;
}

void ArmorWriter::Finish()
{
    if (npending_) EncodeLine(pending_, npending_);
    npending_ = 0;
    unsigned char c[3] = {static_cast<unsigned char>(crc_ >> 16), static_cast<unsigned char>(crc_ >> 8),
                          static_cast<unsigned char>(crc_)};
    if (out_.size() - nout_ < 70) Flush();
    out_[nout_++] = '=';
    EncodeLine(c, 3);
    Flush();
    std::string tail = std::string(kEnd) + "\n";
    emit_(ctx_, tail.data(), tail.size());
}

namespace {
constexpr size_t kPipeBlock = 1 << 20;
constexpr size_t kPipeDepth = 8; // blocks in flight at most
} // namespace

struct ArmorPipe::Shared {
    std::mutex mu;
    std::condition_variable changed;
    std::deque<std::vector<unsigned char>> full, spare;
    bool closing = false;
    bool failed = false; // the thread could not armour a block: the armour is lost
    std::thread worker;
};

ArmorPipe::ArmorPipe(ArmorWriter& writer) : writer_(writer)
{
    auto shared = std::make_unique<Shared>();
    Shared* sh = shared.get();
    try {
        sh->worker = std::thread([sh, &writer]() noexcept {
            CallbackScope scope;
            std::unique_lock<std::mutex> lock(sh->mu);
            try {
                for (;;) {
                    sh->changed.wait(lock, [sh] { return !sh->full.empty() || sh->closing; });
                    if (sh->full.empty()) return;
                    std::vector<unsigned char> b = std::move(sh->full.front());
                    sh->full.pop_front();
                    lock.unlock();
                    writer.Write(b.data(), b.size());
                    b.clear();
                    lock.lock();
                    sh->spare.push_back(std::move(b));
                    sh->changed.notify_all();
                }
            } catch (...) {
                // Nothing escapes the thread: the writer learns of it from Finish.
                if (!lock.owns_lock()) lock.lock();
                sh->failed = true;
                sh->full.clear();
                sh->changed.notify_all();
            }
        });
        shared_ = std::move(shared);
    } catch (const std::system_error&) {
        // No thread: armour in the caller's thread.
    }
    block_.reserve(kPipeBlock);
}

ArmorPipe::~ArmorPipe() { Stop(); }

void ArmorPipe::Write(const unsigned char* p, size_t n)
{
    if (failed_) return;
    if (!shared_) {
        writer_.Write(p, n);
        return;
    }
    while (n > 0) {
        size_t take = std::min(n, kPipeBlock - block_.size());
        block_.insert(block_.end(), p, p + take);
        p += take;
        n -= take;
        if (block_.size() == kPipeBlock) Send();
    }
}

void ArmorPipe::Send()
{
    std::unique_lock<std::mutex> lock(shared_->mu);
    shared_->changed.wait(lock, [this] { return shared_->full.size() < kPipeDepth || shared_->failed; });
    if (shared_->failed) {
        failed_ = true;
        block_.clear();
        return;
    }
    shared_->full.push_back(std::move(block_));
    if (!shared_->spare.empty()) {
        block_ = std::move(shared_->spare.front());
        shared_->spare.pop_front();
    } else {
        block_ = std::vector<unsigned char>();
        lock.unlock();
        block_.reserve(kPipeBlock);
    }
    shared_->changed.notify_all();
}

void ArmorPipe::Stop()
{
    if (!shared_) return;
    {
        std::lock_guard<std::mutex> lock(shared_->mu);
        shared_->closing = true;
    }
    shared_->changed.notify_all();
    shared_->worker.join();
    if (shared_->failed) failed_ = true;
    shared_.reset();
}

bool ArmorPipe::Finish()
{
    if (shared_ && !block_.empty() && !failed_) Send();
    Stop(); // the thread armours every block sent before it ends
    if (failed_) return false;
    if (!block_.empty()) writer_.Write(block_.data(), block_.size());
    block_.clear();
    writer_.Finish();
    return true;
}

const char* ArmorFaultText(ArmorFault f)
{
    switch (f) {
    case ArmorFault::None: return "";
    case ArmorFault::CutShort: return "armour cut short (no end line)";
    case ArmorFault::Damaged: return "damaged armour (a line that is not base64)";
    case ArmorFault::Checksum: return "damaged armour (wrong checksum)";
    }
    return "damaged armour";
}

ArmorReader::ArmorReader(const char* data, size_t size) : mem_(data), memSize_(size) { decoded_.reserve(kBlock + 256); }

ArmorReader::ArmorReader(FILE* f) : file_(f), buf_(kMaxLine) { decoded_.reserve(kBlock + 256); }

bool ArmorReader::NextLine(std::string_view& line)
{
    if (!file_) {
        if (memPos_ >= memSize_) return false;
        const char* start = mem_ + memPos_;
        const void* nl = memchr(start, '\n', memSize_ - memPos_);
        size_t len = nl ? size_t(static_cast<const char*>(nl) - start) : memSize_ - memPos_;
        if (len >= kMaxLine) return false; // as from a file
        line = std::string_view(start, len);
        memPos_ += len + (nl ? 1 : 0);
        return true;
    }
    for (;;) {
        const char* start = buf_.data() + bufStart_;
        const void* nl = memchr(start, '\n', bufEnd_ - bufStart_);
        if (nl) {
            size_t len = size_t(static_cast<const char*>(nl) - start);
            line = std::string_view(start, len);
            bufStart_ += len + 1;
            return true;
        }
        if (eof_) {
            if (bufStart_ == bufEnd_) return false;
            line = std::string_view(start, bufEnd_ - bufStart_);
            bufStart_ = bufEnd_;
            return true;
        }
        // Keep the partial line and read the next block behind it.
        memmove(buf_.data(), start, bufEnd_ - bufStart_);
        bufEnd_ -= bufStart_;
        bufStart_ = 0;
        if (bufEnd_ == buf_.size()) return false; // a line longer than kMaxLine: not an armour
        size_t n = fread(buf_.data() + bufEnd_, 1, buf_.size() - bufEnd_, file_);
        if (n == 0) {
            if (ferror(file_)) return false;
            eof_ = true;
        }
        bufEnd_ += n;
    }
}

bool ArmorReader::DecodeBody(std::string_view line)
{
    size_t base = decoded_.size();
    decoded_.resize(base + line.size() / 4 * 3 + 3);
    unsigned char* o = decoded_.data() + base;
    size_t i = 0;
    // Whole quads of plain characters, the usual case, without the per-character checks.
    if (nacc_ == 0 && !padded_) {
        for (; i + 4 <= line.size(); i += 4) {
            int a = kDec.v[static_cast<unsigned char>(line[i])], b = kDec.v[static_cast<unsigned char>(line[i + 1])],
                c = kDec.v[static_cast<unsigned char>(line[i + 2])],
                d = kDec.v[static_cast<unsigned char>(line[i + 3])];
            if ((a | b | c | d) < 0) break;
            uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
            *o++ = static_cast<unsigned char>(v >> 16);
            *o++ = static_cast<unsigned char>(v >> 8);
            *o++ = static_cast<unsigned char>(v);
        }
    }
    bool ok = true;
    for (; i < line.size() && ok; ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c == ' ' || c == '\t' || c == '\r') continue;
        if (c == '=') {
            // Padding ends the data: what the pending quad holds is the last of it.
            if (!padded_) {
                if (nacc_ == 2) {
                    *o++ = static_cast<unsigned char>(acc_ >> 4);
                } else if (nacc_ == 3) {
                    *o++ = static_cast<unsigned char>(acc_ >> 10);
                    *o++ = static_cast<unsigned char>(acc_ >> 2);
                } else {
                    ok = false;
                }
                padded_ = true;
                nacc_ = 0;
            }
            continue;
        }
        int8_t v = kDec.v[c];
        if (v < 0 || padded_) {
            ok = false;
            break;
        }
        acc_ = (acc_ << 6) | uint32_t(v);
        if (++nacc_ == 4) {
            *o++ = static_cast<unsigned char>(acc_ >> 16);
            *o++ = static_cast<unsigned char>(acc_ >> 8);
            *o++ = static_cast<unsigned char>(acc_);
            acc_ = 0;
            nacc_ = 0;
        }
    }
    decoded_.resize(size_t(o - decoded_.data()));
    return ok;
}

// The input ends inside the end line.
bool ArmorReader::CutInEndLine(std::string_view line) const
{
    const bool ended = file_ ? eof_ && bufStart_ == bufEnd_ : memPos_ >= memSize_;
    return ended && !line.empty() && kEnd.substr(0, line.size()) == line;
}

bool ArmorReader::Fail(ArmorFault why)
{
    if (stage_ != Stage::Failed) fault_ = why;
    stage_ = Stage::Failed;
    return false;
}

bool ArmorReader::Step()
{
    std::string_view line;
    if (!NextLine(line)) {
        // Ended before the end line, or a line no armour has (too long, unreadable).
        const bool ended = file_ ? eof_ && !ferror(file_) : memPos_ >= memSize_;
        return Fail(ended ? ArmorFault::CutShort : ArmorFault::Damaged);
    }
    line = TrimRight(line);
    switch (stage_) {
    case Stage::Begin:
        if (line == kBegin) stage_ = Stage::Headers;
        return true;
    case Stage::Headers:
        if (line.empty()) {
            stage_ = Stage::Body;
            return true;
        }
        if (line.find(": ") != std::string_view::npos) return true;
        stage_ = Stage::Body; // no blank line before the data: take it as data
        [[fallthrough]];
    case Stage::Body: {
        if (line.rfind(kEnd, 0) == 0) {
            stage_ = Stage::Done;
            break;
        }
        if (line.size() == 5 && line[0] == '=' && nacc_ == 0) {
            uint32_t v = 0;
            for (size_t i = 1; i < 5; ++i) {
                int8_t d = kDec.v[static_cast<unsigned char>(line[i])];
                if (d < 0) return Fail(ArmorFault::Damaged);
                v = (v << 6) | uint32_t(d);
            }
            haveCrc_ = true;
            wantCrc_ = v;
            stage_ = Stage::Tail;
            return true;
        }
        size_t before = decoded_.size();
        if (!DecodeBody(line)) return Fail(CutInEndLine(line) ? ArmorFault::CutShort : ArmorFault::Damaged);
        crc_ = Crc24(crc_, decoded_.data() + before, decoded_.size() - before);
        return true;
    }
    case Stage::Tail:
        if (line.rfind(kEnd, 0) != 0) return Fail(CutInEndLine(line) ? ArmorFault::CutShort : ArmorFault::Damaged);
        stage_ = Stage::Done;
        break;
    case Stage::Done:
    case Stage::Failed: return stage_ == Stage::Done;
    }
    // At the end line: the data must be whole and match its checksum.
    if (nacc_ != 0) return Fail(ArmorFault::Damaged);
    if (haveCrc_ && wantCrc_ != crc_) return Fail(ArmorFault::Checksum);
    return true;
}

bool ArmorReader::Read(unsigned char* buf, size_t len, size_t* got)
{
    *got = 0;
    while (*got < len) {
        if (rpos_ == decoded_.size()) {
            if (stage_ == Stage::Done) break;
            // Decode a block at a time, so small reads cost a copy and nothing more.
            decoded_.clear();
            rpos_ = 0;
            while (decoded_.size() < kBlock && stage_ != Stage::Done)
                if (stage_ == Stage::Failed || !Step()) return false;
            continue;
        }
        size_t n = std::min(len - *got, decoded_.size() - rpos_);
        memcpy(buf + *got, decoded_.data() + rpos_, n);
        rpos_ += n;
        *got += n;
    }
    return true;
}

size_t ArmorReader::ReadHead(unsigned char* buf, size_t len)
{
    while (decoded_.size() < len && stage_ != Stage::Done && Step()) {
    }
    size_t n = std::min(len, decoded_.size());
    memcpy(buf, decoded_.data(), n);
    return n;
}

bool ArmorReader::Finish()
{
    while (stage_ != Stage::Done) {
        if (stage_ == Stage::Failed || !Step()) return false;
        decoded_.clear();
        rpos_ = 0;
    }
    return true;
}

struct ArmorReadAhead::Shared {
    std::mutex mu;
    std::condition_variable changed;
    std::deque<Block> full;
    bool stopping = false;
    bool failed = false; // the thread could not go on: what follows its last block is lost
    std::thread worker;
};

ArmorReadAhead::ArmorReadAhead(ArmorReader& reader) : reader_(reader)
{
    auto shared = std::make_unique<Shared>();
    Shared* sh = shared.get();
    try {
        sh->worker = std::thread([sh, &reader]() noexcept {
            CallbackScope scope;
            try {
                for (;;) {
                    Block b;
                    b.data.resize(kPipeBlock);
                    size_t got = 0;
                    b.ok = reader.Read(b.data.data(), b.data.size(), &got);
                    b.data.resize(got);
                    b.last = !b.ok || got < kPipeBlock;
                    std::unique_lock<std::mutex> lock(sh->mu);
                    sh->changed.wait(lock, [sh] { return sh->full.size() < kPipeDepth || sh->stopping; });
                    if (sh->stopping) return;
                    bool last = b.last;
                    sh->full.push_back(std::move(b));
                    sh->changed.notify_all();
                    if (last) return;
                }
            } catch (...) {
                // Nothing escapes the thread: the reader's user sees a failed read.
                std::lock_guard<std::mutex> lock(sh->mu);
                sh->failed = true;
                sh->changed.notify_all();
            }
        });
        shared_ = std::move(shared);
    } catch (const std::system_error&) {
        // No thread: read in the caller's thread.
    }
}

ArmorReadAhead::~ArmorReadAhead() { Stop(); }

void ArmorReadAhead::Stop()
{
    if (!shared_) return;
    {
        std::lock_guard<std::mutex> lock(shared_->mu);
        shared_->stopping = true;
    }
    shared_->changed.notify_all();
    shared_->worker.join();
    shared_.reset();
}

// Takes the next decoded block; false when there is none (the end was given, or the thread was stopped).
bool ArmorReadAhead::Next()
{
    if (started_ && cur_.last) return false;
    std::unique_lock<std::mutex> lock(shared_->mu);
    shared_->changed.wait(lock, [this] { return !shared_->full.empty() || shared_->failed; });
    if (shared_->full.empty()) {
        cur_ = Block();
        cur_.ok = false;
        cur_.last = true;
        pos_ = 0;
        started_ = true;
        return true;
    }
    cur_ = std::move(shared_->full.front());
    shared_->full.pop_front();
    shared_->changed.notify_all();
    pos_ = 0;
    started_ = true;
    return true;
}

bool ArmorReadAhead::Read(unsigned char* buf, size_t len, size_t* got)
{
    if (!shared_) return reader_.Read(buf, len, got);
    *got = 0;
    while (*got < len) {
        if (pos_ == cur_.data.size()) {
            if (started_ && !cur_.ok) return false;
            if (!Next()) break;
            continue;
        }
        size_t n = std::min(len - *got, cur_.data.size() - pos_);
        memcpy(buf + *got, cur_.data.data() + pos_, n);
        pos_ += n;
        *got += n;
    }
    return true;
}

} // namespace vesk::openpgp
