// sq pads its compressed packets: bytes follow the compressed stream inside
// the packet, and the integrity check of the encrypted data comes after them.
// librnp stops reading a compressed packet where zlib reports the end of the
// stream, so when the padding runs past what it has read ahead, the check is
// never reached and the message fails. Its own zlib calls are routed through
// ours, which reads such a packet to its end, discarding what follows the
// stream; the integrity check itself stays librnp's.
#include "engine/Inflate.h"

#include <rnp/rnp.h>
#include <zlib.h>

#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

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
    uintptr_t readOnlyFrom = 0, readOnlyTo = 0; // the pages the loader made read-only after relocation
    std::vector<Slot> slots;

    bool Write(void** at, void* value) const
    {
        uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
        void* base = reinterpret_cast<void*>(uintptr_t(at) & ~(page - 1));
        bool readOnly = uintptr_t(at) >= readOnlyFrom && uintptr_t(at) < readOnlyTo;
        if (readOnly && mprotect(base, page, PROT_READ | PROT_WRITE) != 0) return false;
        __atomic_store_n(at, value, __ATOMIC_SEQ_CST);
        if (readOnly) mprotect(base, page, PROT_READ);
        return true;
    }
    ~Patch()
    {
        for (const Slot& s : slots)
            if (__atomic_load_n(s.at, __ATOMIC_SEQ_CST) == s.ours) Write(s.at, s.was);
    }
};

Patch g_patch;

#if defined(__x86_64__)
constexpr uint32_t kJumpSlot = R_X86_64_JUMP_SLOT, kGlobDat = R_X86_64_GLOB_DAT;
#elif defined(__aarch64__)
constexpr uint32_t kJumpSlot = R_AARCH64_JUMP_SLOT, kGlobDat = R_AARCH64_GLOB_DAT;
#else
constexpr uint32_t kJumpSlot = ~0u, kGlobDat = ~0u;
#endif

struct Found {
    size_t slots = 0;
};

// Points librnp's imports of inflate and its companions at ours. Only a
// complete set is changed: a stream must open, read and close through us.
int PatchLibrnp(dl_phdr_info* info, size_t, void* out)
{
    uintptr_t mark = reinterpret_cast<uintptr_t>(&rnp_ffi_create);
    const ElfW(Dyn)* dyn = nullptr;
    bool mine = false;
    uintptr_t relroFrom = 0, relroTo = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        uintptr_t from = info->dlpi_addr + ph.p_vaddr;
        if (ph.p_type == PT_LOAD && mark >= from && mark < from + ph.p_memsz) mine = true;
        if (ph.p_type == PT_DYNAMIC) dyn = reinterpret_cast<const ElfW(Dyn)*>(from);
        if (ph.p_type == PT_GNU_RELRO) {
            relroFrom = from;
            relroTo = from + ph.p_memsz;
        }
    }
    if (!mine) return 0;
    if (!dyn) return 1;
    uintptr_t base = info->dlpi_addr;
    // The loader has made most of these absolute; where not, they are offsets.
    auto at = [base](ElfW(Addr) p) { return p < base ? base + p : uintptr_t(p); };
    const ElfW(Sym)* syms = nullptr;
    const char* strs = nullptr;
    uintptr_t jmprel = 0, rela = 0;
    size_t jmprelSize = 0, relaSize = 0;
    bool pltRela = false;
    for (const ElfW(Dyn)* d = dyn; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
        case DT_SYMTAB: syms = reinterpret_cast<const ElfW(Sym)*>(at(d->d_un.d_ptr)); break;
        case DT_STRTAB: strs = reinterpret_cast<const char*>(at(d->d_un.d_ptr)); break;
        case DT_JMPREL: jmprel = at(d->d_un.d_ptr); break;
        case DT_PLTRELSZ: jmprelSize = d->d_un.d_val; break;
        case DT_PLTREL: pltRela = d->d_un.d_val == DT_RELA; break;
        case DT_RELA: rela = at(d->d_un.d_ptr); break;
        case DT_RELASZ: relaSize = d->d_un.d_val; break;
        default: break;
        }
    }
    if (!syms || !strs) return 1;
    std::vector<Slot> slots;
    bool named[4] = {};
    auto scan = [&](uintptr_t table, size_t size) {
        const auto* r = reinterpret_cast<const ElfW(Rela)*>(table);
        for (size_t i = 0; table && i < size / sizeof(ElfW(Rela)); ++i) {
            uint32_t type = ELF64_R_TYPE(r[i].r_info);
            if (type != kJumpSlot && type != kGlobDat) continue;
            const char* name = strs + syms[ELF64_R_SYM(r[i].r_info)].st_name;
            void* ours = Replacement(name);
            if (!ours) continue;
            static const char* const kNames[] = {"inflate", "inflateEnd", "inflateInit_", "inflateInit2_"};
            for (int n = 0; n < 4; ++n)
                if (std::strcmp(name, kNames[n]) == 0) named[n] = true;
            void** slot = reinterpret_cast<void**>(base + r[i].r_offset);
            slots.push_back({slot, *slot, ours});
        }
    };
    if (pltRela) scan(jmprel, jmprelSize);
    scan(rela, relaSize);
    for (bool n : named)
        if (!n) return 1;
    // The loader protects whole pages only: a last page shared with writable
    // data stays writable and must stay so.
    uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    g_patch.readOnlyFrom = relroFrom & ~(page - 1);
    g_patch.readOnlyTo = relroTo & ~(page - 1);
    // The opening calls first, so that no stream reaches our inflate unknown.
    for (int pass = 0; pass < 2; ++pass)
        for (const Slot& s : slots) {
            bool opening = s.ours == reinterpret_cast<void*>(&OpenStream) ||
                           s.ours == reinterpret_cast<void*>(&OpenRawStream);
            if (opening != (pass == 0)) continue;
            if (g_patch.Write(s.at, s.ours)) {
                g_patch.slots.push_back(s);
                static_cast<Found*>(out)->slots++;
            }
        }
    return 1;
}

} // namespace

bool ReadCompressedPacketsToTheirEnd()
{
    static bool patched = [] {
        uint32_t v = rnp_version();
        if (sizeof(void*) != 8 || rnp_version_major(v) != 0 || rnp_version_minor(v) != 16) return false;
        Found found;
        dl_iterate_phdr(PatchLibrnp, &found);
        return found.slots > 0;
    }();
    return patched;
}

} // namespace pgpengine
