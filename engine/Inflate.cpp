// sq pads its compressed packets: bytes follow the compressed stream inside
// the packet, and the integrity check of the encrypted data comes after them.
// librnp stops reading a compressed packet where zlib reports the end of the
// stream, so when the padding runs past what it has read ahead, the check is
// never reached and the message fails. Its own zlib calls are routed through
// ours, which reads such a packet to its end, discarding what follows the
// stream; the integrity check itself stays librnp's.
#include "engine/Inflate.h"

#include "engine/common/LibrnpImports.h"

#include <rnp/rnp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace pgpengine {
namespace {

// librnp 0.16 refills its compressed-data buffer this many bytes at a time
// and reads to the end of the packet for each refill: a shorter one means the
// packet has ended. Other versions are left as they are.
constexpr size_t kRefill = 16384;

// The streams librnp opened through us, each with the start of the buffer it
// refills (known from its first inflate call, which follows the first refill).
std::mutex g_mu;
std::unordered_map<const z_stream*, const Bytef*> g_streams;

void Track(z_streamp z, int status)
{
    if (status != Z_OK) return;
    std::lock_guard<std::mutex> g(g_mu);
    g_streams[z] = nullptr;
}

int OpenStream(z_streamp z, const char* version, int size)
{
    int r = inflateInit_(z, version, size);
    Track(z, r);
    return r;
}

int OpenRawStream(z_streamp z, int windowBits, const char* version, int size)
{
    int r = inflateInit2_(z, windowBits, version, size);
    Track(z, r);
    return r;
}

// Null for a stream not opened through us (say, one open before the routing).
const Bytef* BufferStart(z_streamp z)
{
    std::lock_guard<std::mutex> g(g_mu);
    auto it = g_streams.find(z);
    if (it == g_streams.end()) return nullptr;
    if (!it->second && z->avail_in != 0) it->second = z->next_in;
    return it->second;
}

int ReadToTheEnd(z_streamp z, int flush)
{
    const Bytef* start = BufferStart(z);
    int r = inflate(z, flush);
    if (r != Z_STREAM_END || !start || z->next_in < start) return r;
    size_t filled = size_t(z->next_in + z->avail_in - start);
    if (filled > kRefill) return r;
    // A full buffer that the stream ends in exactly may be the packet's last
    // (an unpadded packet of a multiple of the refill): end there, as librnp does.
    if (z->avail_in == 0) return r;
    // Bytes after the end of the stream: not data, but part of the packet.
    z->next_in += z->avail_in;
    z->avail_in = 0;
    // A short buffer is the packet's last. A full one may have more behind it:
    // ask for it, and zlib reports the end again on each refill.
    return filled < kRefill ? Z_STREAM_END : Z_OK;
}

int EndStream(z_streamp z)
{
    {
        std::lock_guard<std::mutex> g(g_mu);
        g_streams.erase(z);
    }
    return inflateEnd(z);
}

void* Replacement(const char* name)
{
    if (std::strcmp(name, "inflate") == 0) return reinterpret_cast<void*>(&ReadToTheEnd);
    if (std::strcmp(name, "inflateEnd") == 0) return reinterpret_cast<void*>(&EndStream);
    if (std::strcmp(name, "inflateInit_") == 0) return reinterpret_cast<void*>(&OpenStream);
    if (std::strcmp(name, "inflateInit2_") == 0) return reinterpret_cast<void*>(&OpenRawStream);
    return nullptr;
}

struct Slot {
    void** at;
    void* was;
    void* ours;
};

// librnp's import slots we changed; put back when the engine is unloaded,
// since librnp may stay loaded (and call zlib) without us.
struct Patch {
    std::vector<Slot> slots;
    ~Patch()
    {
        for (const Slot& s : slots)
            if (__atomic_load_n(s.at, __ATOMIC_SEQ_CST) == s.ours) WriteImportSlot(s.at, s.was);
    }
};

Patch g_patch;

// Points librnp's imports of inflate and its companions at ours. Only a
// complete set is changed: a stream must open, read and close through us.
size_t PatchLibrnp()
{
    static const char* const kNames[] = {"inflate", "inflateEnd", "inflateInit_", "inflateInit2_"};
    const auto imports = LibrnpImports({kNames[0], kNames[1], kNames[2], kNames[3]});
    for (const char* n : kNames)
        if (std::none_of(imports.begin(), imports.end(), [n](const ImportSlot& s) { return std::strcmp(s.name, n) == 0; }))
            return 0;
    std::vector<Slot> slots;
    for (const ImportSlot& s : imports) slots.push_back({s.at, __atomic_load_n(s.at, __ATOMIC_SEQ_CST), Replacement(s.name)});
    // The opening calls first, so that no stream reaches our inflate unknown.
    size_t written = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (const Slot& s : slots) {
            bool opening = s.ours == reinterpret_cast<void*>(&OpenStream) ||
                           s.ours == reinterpret_cast<void*>(&OpenRawStream);
            if (opening != (pass == 0)) continue;
            if (WriteImportSlot(s.at, s.ours)) {
                g_patch.slots.push_back(s);
                ++written;
            }
        }
    return written;
}

} // namespace

bool ReadCompressedPacketsToTheirEnd()
{
    static bool patched = [] {
        uint32_t v = rnp_version();
        if (sizeof(void*) != 8 || rnp_version_major(v) != 0 || rnp_version_minor(v) != 16) return false;
        return PatchLibrnp() > 0;
    }();
    return patched;
}

} // namespace pgpengine
