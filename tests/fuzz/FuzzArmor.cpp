// The armour reader over memory, a file and its read-ahead thread; the
// armour writer and its pipe, read back by the reader.
#include "engine/Armor.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace pgpengine;

namespace {

constexpr size_t kLargeSize = (1u << 20) + 4096;
// Large inputs (several of the pipe's blocks) are slow: only when three flag bits ask.
constexpr uint8_t kLarge = 0xC2;

// All a reader gives, and whether it called the armour sound.
struct Outcome {
    bool ok;
    std::string bytes;
};

template <class R> Outcome Drain(R& r, size_t chunk)
{
    Outcome o{true, {}};
    std::vector<unsigned char> buf(chunk);
    for (;;) {
        size_t got = 0;
        if (!r.Read(buf.data(), buf.size(), &got)) {
            o.ok = false;
            break;
        }
        o.bytes.append(reinterpret_cast<char*>(buf.data()), got);
        if (got < buf.size()) break;
    }
    return o;
}

void Emit(void* ctx, const char* p, size_t n) { static_cast<std::string*>(ctx)->append(p, n); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t chunk = 1 + (flags >> 4) * 997; // 1 to 14956 bytes a read

    if (flags & 0x01) {
        // Writer (through the pipe when asked) and reader agree on every byte.
        std::string armour;
        ArmorWriter writer(Emit, &armour);
        std::string plain = text;
        if ((flags & kLarge) == kLarge) plain.resize(std::max(plain.size(), kLargeSize), char(flags));
        if (flags & 0x04) {
            ArmorPipe pipe(writer);
            for (size_t i = 0; i < plain.size(); i += chunk)
                pipe.Write(reinterpret_cast<const unsigned char*>(plain.data()) + i, std::min(chunk, plain.size() - i));
            if (!pipe.Finish()) abort();
        } else {
            writer.Write(reinterpret_cast<const unsigned char*>(plain.data()), plain.size());
            writer.Finish();
        }
        ArmorReader reader(armour.data(), armour.size());
        Outcome back = Drain(reader, chunk);
        if (!back.ok || back.bytes != plain || !reader.Finish()) abort();
        return 0;
    }

    ArmorReader mem(text.data(), text.size());
    Outcome fromMemory;
    if (flags & 0x08) {
        unsigned char head[16 * 1024];
        ArmorReader h(text.data(), text.size());
        size_t n = h.ReadHead(head, sizeof head);
        if (n > sizeof head) abort();
    }
    if (flags & 0x04) {
        ArmorReadAhead ahead(mem);
        fromMemory = Drain(ahead, chunk);
        ahead.Stop();
    } else {
        fromMemory = Drain(mem, chunk);
    }
    bool soundMemory = fromMemory.ok && mem.Finish();

    // The same text from a file reads the same.
    FILE* f = tmpfile();
    if (!f) abort();
    if (!text.empty() && fwrite(text.data(), 1, text.size(), f) != text.size()) abort();
    rewind(f);
    ArmorReader file(f);
    Outcome fromFile = Drain(file, chunk);
    bool soundFile = fromFile.ok && file.Finish();
    fclose(f);
    if (soundMemory != soundFile) abort();
    if (fromMemory.ok && fromFile.ok && fromMemory.bytes != fromFile.bytes) abort();
    return 0;
}
