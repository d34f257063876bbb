// The store's state, shared by the operations of the core.
#pragma once

#include "openpgp/raw/KeyIndex.h"
#include "openpgp/raw/Rnp.h"

#include <map>
#include <string>
#include <vector>

namespace vesk::openpgp {

struct KeyStore::Impl {
    rnp::Ffi ffi = rnp::NewFfi();
    std::vector<std::string> primaries;                     // first-load order
    std::map<std::string, std::vector<std::string>> origins; // primary -> inputs it came from
    std::vector<SkippedKey> skipped;
    // Built again on the first lookup after a load or a change.
    mutable KeyIndex index;
    mutable bool indexStale = true;

    void Note(const std::string& primary, const std::string& origin);
    KeyInfo Info(rnp_key_handle_t k) const;
    const KeyIndex& Index() const;
};

} // namespace vesk::openpgp
