// The store's state, shared by the operations of the core.
#pragma once

#include "Rnp.h"

#include <map>
#include <string>
#include <vector>

namespace vesk::openpgp {

struct KeyStore::Impl {
    rnp::Ffi ffi = rnp::NewFfi();
    std::vector<std::string> primaries;                     // first-load order
    std::map<std::string, std::vector<std::string>> origins; // primary -> inputs it came from
    std::vector<SkippedKey> skipped;

    void Note(const std::string& primary, const std::string& origin);
    KeyInfo Info(rnp_key_handle_t k) const;
};

} // namespace vesk::openpgp
