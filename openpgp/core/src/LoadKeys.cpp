#include "openpgp/raw/LoadKeys.h"

#include "openpgp/CallbackScope.h"

namespace vesk::openpgp {

bool LoadKeys(rnp_ffi_t ffi, const std::string& fmt, const std::function<rnp::Input()>& open, uint32_t flags)
{
    rnp::Input whole = open();
    if (!whole) return false;
    CallbackScope::Suspend librnp; // its key store does not survive every failed allocation
    // A failed load adds nothing: librnp reads into a store of its own first.
    if (rnp_load_keys(ffi, fmt.c_str(), whole.get(), flags) == RNP_SUCCESS) return true;
    if (fmt != "GPG") return false;
    whole.reset(); // one input over a file at a time
    rnp::Input again = open();
    return again && rnp_import_keys(ffi, again.get(), flags | RNP_LOAD_SAVE_PERMISSIVE, nullptr) == RNP_SUCCESS;
}

} // namespace vesk::openpgp
