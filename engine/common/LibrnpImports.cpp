#include "engine/common/LibrnpImports.h"

#include <rnp/rnp.h>

#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace pgpengine {
namespace {

#if __WORDSIZE == 64
#define VESK_R_SYM ELF64_R_SYM
#define VESK_R_TYPE ELF64_R_TYPE
#else
#define VESK_R_SYM ELF32_R_SYM
#define VESK_R_TYPE ELF32_R_TYPE
#endif

#if defined(__x86_64__)
constexpr bool kKnownTypes = true;
constexpr uint32_t kJumpSlot = R_X86_64_JUMP_SLOT, kGlobDat = R_X86_64_GLOB_DAT;
#elif defined(__aarch64__)
constexpr bool kKnownTypes = true;
constexpr uint32_t kJumpSlot = R_AARCH64_JUMP_SLOT, kGlobDat = R_AARCH64_GLOB_DAT;
#else
constexpr bool kKnownTypes = false;
constexpr uint32_t kJumpSlot = 0, kGlobDat = 0;
#endif

// Where librnp is loaded: its dynamic section and the pages the loader made
// read-only after relocating it.
struct Librnp {
    uintptr_t base = 0;
    const ElfW(Dyn)* dyn = nullptr;
    uintptr_t readOnlyFrom = 0, readOnlyTo = 0;
    bool found = false;
};

int FindLibrnp(dl_phdr_info* info, size_t, void* out)
{
    auto* lib = static_cast<Librnp*>(out);
    const uintptr_t mark = reinterpret_cast<uintptr_t>(&rnp_ffi_create);
    bool mine = false;
    Librnp here;
    here.base = info->dlpi_addr;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        const uintptr_t from = info->dlpi_addr + ph.p_vaddr;
        if (ph.p_type == PT_LOAD && mark >= from && mark < from + ph.p_memsz) mine = true;
        if (ph.p_type == PT_DYNAMIC) here.dyn = reinterpret_cast<const ElfW(Dyn)*>(from);
        if (ph.p_type == PT_GNU_RELRO) {
            // The loader protects whole pages only: a last page shared with
            // writable data stays writable and must stay so.
            const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
            here.readOnlyFrom = from & ~(page - 1);
            here.readOnlyTo = (from + ph.p_memsz) & ~(page - 1);
        }
    }
    if (!mine) return 0;
    here.found = true;
    *lib = here;
    return 1;
}

// Read once: librnp stays where it is while this copy of the code is loaded
// (it is a dependency of whatever holds this code), and the engine's unload
// must not walk the loader's lists again.
const Librnp& Loaded()
{
    static const Librnp lib = [] {
        Librnp l;
        dl_iterate_phdr(FindLibrnp, &l);
        return l;
    }();
    return lib;
}

} // namespace

std::vector<ImportSlot> LibrnpImports(std::initializer_list<const char*> names)
{
    std::vector<ImportSlot> slots;
    const Librnp& lib = Loaded();
    if (!lib.found || !lib.dyn) return slots;
    const uintptr_t base = lib.base;
    // The loader has made most of these absolute; where not, they are offsets.
    auto at = [base](ElfW(Addr) p) { return p < base ? base + p : uintptr_t(p); };
    const ElfW(Sym)* syms = nullptr;
    const char* strs = nullptr;
    uintptr_t tables[2] = {0, 0};
    size_t sizes[2] = {0, 0};
    bool pltRela = false;
    for (const ElfW(Dyn)* d = lib.dyn; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
        case DT_SYMTAB: syms = reinterpret_cast<const ElfW(Sym)*>(at(d->d_un.d_ptr)); break;
        case DT_STRTAB: strs = reinterpret_cast<const char*>(at(d->d_un.d_ptr)); break;
        case DT_RELA: tables[0] = at(d->d_un.d_ptr); break;
        case DT_RELASZ: sizes[0] = d->d_un.d_val; break;
        case DT_JMPREL: tables[1] = at(d->d_un.d_ptr); break;
        case DT_PLTRELSZ: sizes[1] = d->d_un.d_val; break;
        case DT_PLTREL: pltRela = d->d_un.d_val == DT_RELA; break;
        default: break;
        }
    }
    if (!syms || !strs) return slots;
    if (!pltRela) tables[1] = 0;
    for (int t = 0; t < 2; ++t) {
        const auto* r = reinterpret_cast<const ElfW(Rela)*>(tables[t]);
        for (size_t i = 0; r && i < sizes[t] / sizeof(ElfW(Rela)); ++i) {
            const uint32_t type = VESK_R_TYPE(r[i].r_info);
            if (kKnownTypes && type != kJumpSlot && type != kGlobDat) continue;
            const char* name = strs + syms[VESK_R_SYM(r[i].r_info)].st_name;
            for (const char* wanted : names)
                if (std::strcmp(name, wanted) == 0) slots.push_back({reinterpret_cast<void**>(base + r[i].r_offset), name});
        }
    }
    return slots;
}

bool WriteImportSlot(void** at, void* value)
{
    const Librnp& lib = Loaded();
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    void* start = reinterpret_cast<void*>(uintptr_t(at) & ~(page - 1));
    const bool readOnly = lib.found && uintptr_t(at) >= lib.readOnlyFrom && uintptr_t(at) < lib.readOnlyTo;
    if (readOnly && mprotect(start, page, PROT_READ | PROT_WRITE) != 0) return false;
    __atomic_store_n(at, value, __ATOMIC_SEQ_CST);
    if (readOnly) mprotect(start, page, PROT_READ);
    return true;
}

} // namespace pgpengine
