#include "engine/common/Quiet.h"

#include "engine/common/LibrnpImports.h"

#include <cstdio>
#include <mutex>

namespace pgpengine {

namespace {

bool Redirect()
{
    const auto slots = LibrnpImports({"stderr"});
    if (slots.empty()) return true; // librnp does not name stderr at all: nothing to silence
    void** slot = slots.front().at;
    // The slot holds the address of the variable `stderr`; anything else means
    // it was redirected already (by another copy of this code) or is not what we think.
    void* const current = __atomic_load_n(slot, __ATOMIC_SEQ_CST);
    if (current != static_cast<void*>(&stderr)) return current != nullptr;

    // Never freed, and all in libc: the redirection must outlive this
    // library, which may be unloaded while librnp stays.
    FILE* sink = std::fopen("/dev/null", "we");
    if (!sink) return false;
    FILE** holder = new FILE*(sink);
    if (!WriteImportSlot(slot, holder)) {
        std::fclose(sink);
        delete holder;
        return false;
    }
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
