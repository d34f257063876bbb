#include "openpgp/KeyExpiry.h"

#include "StoreImpl.h"

namespace vesk::openpgp {

Status SetKeyExpiry(KeyStore& store, const std::string& fpr, std::uint32_t seconds)
{
    rnp::Key primary = rnp::Locate(rnp::FfiOf(store), fpr);
    if (!primary) return {Code::KeyNotFound, fpr};
    if (!rnp::Flag(rnp_key_have_secret, primary.get())) return {Code::BadData, fpr + " is not a secret key"};
    if (rnp::Flag(rnp_key_is_locked, primary.get())) return {Code::KeyLocked, fpr};
    uint32_t primaryCreated = 0;
    rnp_key_get_creation(primary.get(), &primaryCreated);
    auto set = [](rnp_key_handle_t k, uint32_t expiry) -> Status {
        rnp_result_t r = rnp_key_set_expiration(k, expiry);
        if (r == RNP_ERROR_BAD_PASSWORD) return {Code::KeyLocked, rnp::Fingerprint(k)};
        if (r != RNP_SUCCESS) return {Code::Internal, rnp::Fingerprint(k) + ": " + rnp::Reason(r)};
        return {};
    };
    if (Status st = set(primary.get(), seconds); !st) return st;
    for (const rnp::Key& sub : rnp::Subkeys(primary.get())) {
        if (rnp::Flag(rnp_key_is_revoked, sub.get())) continue;
        // A subkey's expiry counts from its own creation.
        uint32_t created = 0;
        rnp_key_get_creation(sub.get(), &created);
        uint32_t expiry = 0;
        if (seconds != 0) {
            const std::uint64_t end = std::uint64_t(primaryCreated) + seconds;
            expiry = end > created ? static_cast<uint32_t>(end - created) : 1;
        }
        if (Status st = set(sub.get(), expiry); !st) return st;
    }
    store.impl().indexStale = true;
    return {};
}

} // namespace vesk::openpgp
