// Reading keyring files into an ffi the same way wherever keys are read: the
// engine's keyrings and key management.
#pragma once

#include "engine/Rnp.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace pgpengine {

class OpenedFile;

// Loads a keyring file into the ffi. A ring holding keys librnp cannot parse
// (newer key versions, algorithms it lacks) is read again key by key, skipping
// those, as gpg does; a keybox is read whole. False: nothing could be read.
bool LoadKeys(rnp_ffi_t ffi, const std::string& fmt, const std::string& path, uint32_t flags);
// The same for a file opened once (engine/FileInput.h): each pass reads that
// descriptor from its start, never the name again.
bool LoadKeys(rnp_ffi_t ffi, const std::string& fmt, const OpenedFile& file, uint32_t flags);
// The same for keyring bytes already in memory.
bool LoadKeys(rnp_ffi_t ffi, const std::string& fmt, const uint8_t* data, std::size_t size, uint32_t flags);

} // namespace pgpengine
