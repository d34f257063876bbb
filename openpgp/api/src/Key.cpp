/*
 * Answers questions about a key from a shared, constant Impl that Snapshot fills from the core
 * store. The accessors read that Impl, or a static empty one for a null Key, so they do not reach
 * the store and need no lock. PartOf gathers what the core knows of one primary or subkey, and the
 * ValidityOf overloads translate the core's states into the public enum.
 */
#include "Internal.h"

#include <ctime>

namespace vesk::pgp {

namespace {

const Key::Impl& Empty()
{
    // Accessors hand out references into this object, so it has to be static. Its default validity
    // makes a null key's State() Invalid.
    static const Key::Impl empty;
    return empty;
}

} // namespace

Key::Key() = default;
Key::Key(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
Key::Key(const Key&) = default;
Key::Key(Key&&) noexcept = default;
Key& Key::operator=(const Key&) = default;
Key& Key::operator=(Key&&) noexcept = default;
Key::~Key() = default;

// Both branches are const lvalues, so the expression copies nothing, and a returned reference
// stays valid as long as some Key holds the Impl.
#define VESK_KEY_IMPL (impl_ ? *impl_ : Empty())

bool Key::IsNull() const noexcept { return !impl_; }
const std::string& Key::Fingerprint() const { return VESK_KEY_IMPL.primary.fingerprint; }
const std::string& Key::KeyId() const { return VESK_KEY_IMPL.primary.keyId; }
const Subkey& Key::Primary() const { return VESK_KEY_IMPL.primary; }
const std::vector<Subkey>& Key::Subkeys() const { return VESK_KEY_IMPL.subkeys; }
const std::vector<UserId>& Key::UserIds() const { return VESK_KEY_IMPL.userIds; }
const std::string& Key::PrimaryUserId() const { return VESK_KEY_IMPL.primaryUserId; }
std::int64_t Key::Created() const { return VESK_KEY_IMPL.primary.created; }
std::int64_t Key::Expires() const { return VESK_KEY_IMPL.primary.expires; }
Validity Key::State() const { return VESK_KEY_IMPL.primary.validity; }
bool Key::IsRevoked() const { return impl_ && State() == Validity::Revoked; }
bool Key::IsExpired() const { return impl_ && State() == Validity::Expired; }
bool Key::HasSecret() const { return VESK_KEY_IMPL.hasSecret; }
bool Key::CanEncrypt() const { return VESK_KEY_IMPL.canEncrypt; }
bool Key::CanSign() const { return VESK_KEY_IMPL.canSign; }

#undef VESK_KEY_IMPL

std::string Key::Description() const
{
    if (!impl_) return {};
    std::string d = impl_->primaryUserId.empty() ? std::string("(no user ID)") : impl_->primaryUserId;
    d += " (" + impl_->primary.algorithm + " key 0x" + impl_->primary.keyId;
    std::time_t t = static_cast<std::time_t>(impl_->primary.created);
    std::tm tm{};
    char day[16];
    // gmtime_r gives UTC: created 1714521600 prints as 2024-05-01, ten characters and a
    // terminator. strftime returns 0 when the text does not fit, and the date is then left out.
    if (gmtime_r(&t, &tm) && std::strftime(day, sizeof day, "%Y-%m-%d", &tm)) d += std::string(", created ") + day;
    return d + ")";
}

namespace {

Validity ValidityOf(core::KeyState s)
{
    switch (s) {
    case core::KeyState::Usable: return Validity::Valid;
    case core::KeyState::Expired: return Validity::Expired;
    case core::KeyState::Revoked: return Validity::Revoked;
    case core::KeyState::Invalid: break;
    }
    return Validity::Invalid;
}

Validity ValidityOf(core::UidBinding b)
{
    switch (b) {
    case core::UidBinding::Bound: return Validity::Valid;
    case core::UidBinding::Revoked: return Validity::Revoked;
    case core::UidBinding::Expired: return Validity::Expired;
    case core::UidBinding::BadSignature: break;
    }
    return Validity::Invalid;
}

Subkey PartOf(const core::KeyStore& store, const std::string& fpr)
{
    Subkey s;
    s.fingerprint = fpr;
    if (std::optional<core::KeyInfo> info = store.Find(fpr)) {
        s.keyId = info->keyId;
        s.locked = info->locked;
    }
    // When the core has no details the defaults stand, and the part reads as Invalid with no
    // capabilities.
    if (std::optional<core::KeyDetails> d = store.Details(fpr)) {
        s.algorithm = d->algorithm;
        s.bits = d->bits;
        s.curve = d->curve;
        s.created = d->created;
        s.expires = d->expires;
        // Positional, so the order must match Capabilities; all four are bool, and a swap would
        // still compile.
        s.capabilities = {d->caps.sign, d->caps.certify, d->caps.encrypt, d->caps.authenticate};
        s.validity = ValidityOf(d->state);
        s.secret = d->secret;
    }
    return s;
}

} // namespace

Key KeyStore::Impl::Snapshot(const std::string& fpr) const
{
    if (!store.Find(fpr) || !store.Details(fpr)) return {};
    auto k = std::make_shared<Key::Impl>();
    k->primary = PartOf(store, fpr);
    for (const std::string& sub : store.Subkeys(fpr)) k->subkeys.push_back(PartOf(store, sub));
    // Needed before the loop, which marks a user ID primary by comparing its text with this one.
    k->primaryUserId = store.PrimaryUserId(fpr);
    for (const core::UserId& u : store.UserIds(fpr))
        k->userIds.push_back({u.text, ValidityOf(u.binding), u.text == k->primaryUserId});
    k->hasSecret = store.HasSecret(fpr);
    // Decided now and stored, so a key that expires later still reports the old answer until a new
    // snapshot is taken.
    k->canEncrypt = !store.UsableKey(fpr, core::Purpose::Encrypt).empty();
    k->canSign = !store.UsableKey(fpr, core::Purpose::Sign).empty();
    return Key(std::move(k));
}

} // namespace vesk::pgp
