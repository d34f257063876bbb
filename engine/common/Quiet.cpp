#include "engine/common/Quiet.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace pgpengine {

namespace {

#if __WORDSIZE == 64
#define VESK_R_SYM ELF64_R_SYM
#else
#define VESK_R_SYM ELF32_R_SYM
#endif

struct RelroRange {
    uintptr_t base = 0, start = 0, end = 0;
};

// The pages the loader made read-only after relocating the object at `base`.
int FindRelro(dl_phdr_info* info, size_t, void* data)
{
    auto* r = static_cast<RelroRange*>(data);
    if (info->dlpi_addr != r->base) return 0;
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_GNU_RELRO) continue;
        r->start = (info->dlpi_addr + ph.p_vaddr) & ~(page - 1);
        r->end = (info->dlpi_addr + ph.p_vaddr + ph.p_memsz) & ~(page - 1);
    }
    return 1;
}

bool Redirect()
{
    void* anchor = dlsym(RTLD_DEFAULT, "rnp_ffi_create");
    Dl_info info{};
    link_map* lm = nullptr;
    if (!anchor || !dladdr1(anchor, &info, reinterpret_cast<void**>(&lm), RTLD_DL_LINKMAP) || !lm) return false;

    const uintptr_t base = lm->l_addr;
    // glibc stores the dynamic section's addresses relocated on the targets we build for.
    auto addr = [base](ElfW(Addr) a) { return a < base ? base + a : a; };
    const ElfW(Sym)* symtab = nullptr;
    const char* strtab = nullptr;
    const ElfW(Rela)* rela[2] = {nullptr, nullptr};
    size_t relaSize[2] = {0, 0};
    bool pltIsRela = true;
    for (const ElfW(Dyn)* d = lm->l_ld; d && d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
        case DT_SYMTAB: symtab = reinterpret_cast<const ElfW(Sym)*>(addr(d->d_un.d_ptr)); break;
        case DT_STRTAB: strtab = reinterpret_cast<const char*>(addr(d->d_un.d_ptr)); break;
        case DT_RELA: rela[0] = reinterpret_cast<const ElfW(Rela)*>(addr(d->d_un.d_ptr)); break;
        case DT_RELASZ: relaSize[0] = d->d_un.d_val; break;
        case DT_JMPREL: rela[1] = reinterpret_cast<const ElfW(Rela)*>(addr(d->d_un.d_ptr)); break;
        case DT_PLTRELSZ: relaSize[1] = d->d_un.d_val; break;
        case DT_PLTREL: pltIsRela = d->d_un.d_val == DT_RELA; break;
        }
    }
    if (!symtab || !strtab) return false;
    if (!pltIsRela) rela[1] = nullptr;

    FILE*** slot = nullptr;
    for (int t = 0; t < 2 && !slot; ++t) {
        if (!rela[t]) continue;
        for (size_t i = 0; i < relaSize[t] / sizeof(ElfW(Rela)); ++i) {
            const ElfW(Sym)& s = symtab[VESK_R_SYM(rela[t][i].r_info)];
            if (std::strcmp(strtab + s.st_name, "stderr") == 0) {
                slot = reinterpret_cast<FILE***>(base + rela[t][i].r_offset);
                break;
            }
        }
    }
    if (!slot) return true; // librnp does not name stderr at all: nothing to silence
    // The slot holds the address of the variable `stderr`; anything else means
    // it was redirected already (by another copy of this code) or is not what we think.
    FILE** const current = *static_cast<FILE** volatile*>(slot);
    if (current != &stderr) return current != nullptr;

    // Never freed, and all in libc: the redirection must outlive this
    // library, which may be unloaded while librnp stays.
    FILE* sink = std::fopen("/dev/null", "we");
    if (!sink) return false;
    FILE** holder = new FILE*(sink);

    RelroRange relro;
    relro.base = base;
    dl_iterate_phdr(FindRelro, &relro);
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t at = reinterpret_cast<uintptr_t>(slot) & ~(page - 1);
    const bool readOnly = at >= relro.start && at < relro.end;
    if (readOnly && mprotect(reinterpret_cast<void*>(at), page, PROT_READ | PROT_WRITE) != 0) {
        std::fclose(sink);
        delete holder;
        return false;
    }
    *static_cast<FILE** volatile*>(slot) = holder;
    if (readOnly) mprotect(reinterpret_cast<void*>(at), page, PROT_READ);
    return true;
}

} // namespace

bool QuietLibrnp()
{
    static std::once_flag once;
    static bool done = false;
    std::call_once(once, [] { done = Redirect(); });
    return done;
}

} // namespace pgpengine
