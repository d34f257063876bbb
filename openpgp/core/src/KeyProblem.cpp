#include "openpgp/KeyProblem.h"

#include <optional>
#include <vector>

namespace vesk::openpgp {

namespace {

const char* NoKeyFor(Purpose purpose)
{
    switch (purpose) {
    case Purpose::Encrypt: return " has no encryption subkey that can be used";
    case Purpose::Sign: return " has no signing key that can be used";
    case Purpose::Decrypt: break;
    }
    return " has no decryption subkey that can be used";
}

std::string Joined(const std::vector<std::string>& items, const char* separator)
{
    std::string list;
    for (const std::string& s : items) list += (list.empty() ? "" : separator) + s;
    return list;
}

} // namespace

std::string KeyProblem(const KeyStore& store, std::string_view role, std::string_view ident, Purpose purpose,
                       std::string_view ring)
{
    const std::string who = std::string(role) + " '" + std::string(ident) + "'";
    const Among among = purpose == Purpose::Encrypt ? Among::Public : Among::Secret;
    const std::vector<std::string> found = store.Match(ident, among);
    if (found.empty()) return who + ": no key in '" + std::string(ring) + "' matches it";
    std::vector<std::string> usable, why;
    for (const std::string& fpr : found) {
        if (!store.UsableKey(fpr, purpose).empty()) {
            usable.push_back(fpr);
            continue;
        }
        const std::optional<KeyDetails> d = store.Details(fpr);
        const KeyState state = d ? d->state : KeyState::Invalid;
        why.push_back(fpr + (state == KeyState::Revoked   ? " is revoked"
                             : state == KeyState::Expired ? " has expired"
                             : state == KeyState::Invalid ? " is not valid"
                                                          : NoKeyFor(purpose)));
    }
    if (usable.size() > 1)
        return who + " matches " + std::to_string(usable.size()) + " keys (" + Joined(usable, ", ") +
               "): name one by its fingerprint";
    return who + ": key " + Joined(why, "; ");
}

} // namespace vesk::openpgp
