#include "engine/common/LoadKeys.h"
#include "engine/Callback.h"
#include "engine/FileInput.h"

#include <functional>

namespace pgpengine {

namespace {

bool Load(rnp_ffi_t ffi, const std::string& fmt, const std::function<InputPtr()>& open, uint32_t flags)
{
    InputPtr whole = open();
    if (!whole) return false;
    CallbackScope::Suspend librnp; // its key store does not survive every failed allocation
    // A failed load adds nothing: librnp reads into a store of its own first.
    if (rnp_load_keys(ffi, fmt.c_str(), whole.get(), flags) == RNP_SUCCESS) return true;
    if (fmt != "GPG") return false;
    whole.reset(); // one input over a file at a time
    InputPtr again = open();
    return again && rnp_import_keys(ffi, again.get(), flags | RNP_LOAD_SAVE_PERMISSIVE, nullptr) == RNP_SUCCESS;
}

} // namespace

bool LoadKeys(rnp_ffi_t ffi, const std::string& fmt, const std::string& path, uint32_t flags)
{
    return Load(ffi, fmt, [&path] {
        rnp_input_t in = nullptr;
        if (rnp_input_from_path(&in, path.c_str()) != RNP_SUCCESS) in = nullptr;
        return InputPtr(in);
    }, flags);
}

bool LoadKeys(rnp_ffi_t ffi, const std::string& fmt, const OpenedFile& file, uint32_t flags)
{
    FileReader reader(file);
    return Load(ffi, fmt, [&reader] { return reader.Input(); }, flags);
}

bool LoadKeys(rnp_ffi_t ffi, const std::string& fmt, const uint8_t* data, std::size_t size, uint32_t flags)
{
    return Load(ffi, fmt, [data, size] {
        rnp_input_t in = nullptr;
        if (rnp_input_from_memory(&in, data, size, false) != RNP_SUCCESS) in = nullptr;
        return InputPtr(in);
    }, flags);
}

} // namespace pgpengine
