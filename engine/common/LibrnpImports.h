// librnp's own references to what it imports (functions and variables of
// other libraries), read from its relocation tables, and the means to point
// one elsewhere. The engine uses it where librnp 0.16 offers no switch:
// keeping its diagnostics off standard error, reading compressed packets to
// their end.
#pragma once

#include <initializer_list>
#include <vector>

namespace pgpengine {

struct ImportSlot {
    void** at;        // the slot the loader filled in librnp
    const char* name; // the imported symbol, from librnp's string table
};

// librnp's slots for the named imports (function jump slots and the entries
// of variables), in table order; empty when librnp's tables cannot be read.
std::vector<ImportSlot> LibrnpImports(std::initializer_list<const char*> names);

// Writes a slot atomically, lifting the loader's read-only protection of the
// page for the moment where it applies. False when the page stays locked.
bool WriteImportSlot(void** at, void* value);

} // namespace pgpengine
