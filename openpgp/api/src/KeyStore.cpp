#include "Internal.h"

#include "openpgp/KeyExpiry.h"
#include "openpgp/KeyLock.h"
#include "openpgp/Operations.h"

#include <string.h>

#include <set>

namespace vesk::pgp {

// --- errors ---------------------------------------------------------------

std::string_view CodeName(Code code) noexcept
{
    switch (code) {
    case Code::Ok: return "success";
    case Code::KeyNotFound: return "key not found";
    case Code::AmbiguousKey: return "ambiguous key";
    case Code::KeyLocked: return "key locked";
    case Code::KeyCannotEncrypt: return "key cannot encrypt";
    case Code::KeyCannotSign: return "key cannot sign";
    case Code::UnsupportedAlgorithm: return "unsupported algorithm";
    case Code::CannotDecrypt: return "cannot decrypt";
    case Code::NoSignature: return "no good signature";
    case Code::BadData: return "bad data";
    case Code::InvalidArgument: return "invalid argument";
    case Code::Unsupported: return "unsupported";
    case Code::MissingInput: return "missing input";
    case Code::Io: return "input/output error";
    case Code::Internal: break;
    }
    return "internal error";
}

std::string Error::message() const
{
    std::string m(CodeName(code_));
    if (!detail_.empty()) m += ": " + detail_;
    return m;
}

void Error::Check() const
{
    if (!ok()) throw Exception(*this);
}

Exception::Exception(Error error) : std::runtime_error(error.message()), error_(std::move(error)) {}

void Wipe(std::string& secret) noexcept
{
    if (secret.capacity() > 0) explicit_bzero(secret.data(), secret.capacity());
    secret.clear();
}

Error FromStatus(const core::Status& st)
{
    using C = core::Code;
    Code c = Code::Internal;
    switch (st.code) {
    case C::Ok: return {};
    case C::NoSignature: c = Code::NoSignature; break;
    case C::UnsupportedAlgorithm: c = Code::UnsupportedAlgorithm; break;
    case C::CertCannotEncrypt: c = Code::KeyCannotEncrypt; break;
    case C::CannotDecrypt: c = Code::CannotDecrypt; break;
    case C::Unsupported: c = Code::Unsupported; break;
    case C::BadData: c = Code::BadData; break;
    case C::MissingInput: c = Code::MissingInput; break;
    case C::KeyLocked: c = Code::KeyLocked; break;
    case C::KeyCannotSign: c = Code::KeyCannotSign; break;
    case C::KeyNotFound: c = Code::KeyNotFound; break;
    case C::Io:
    case C::OutputExists: c = Code::Io; break;
    case C::MissingArgument:
    case C::IncompleteVerification:
    case C::PasswordNotText:
    case C::ExpectedText:
    case C::IncompatibleOptions:
    case C::UnsupportedProfile:
    case C::UnknownCommand:
    case C::UnsupportedDesignator:
    case C::AmbiguousInput: c = Code::InvalidArgument; break;
    case C::Internal: break;
    }
    return {c, st.detail};
}

// --- pass phrases ---------------------------------------------------------

core::KeyStore::PassProvider KeyStore::Impl::Provider(const PassphraseCallback& cb,
                                                      const std::map<std::string, Key>& keys) const
{
    if (!cb) return {};
    return [&cb, &keys](const core::KeyInfo& info, std::size_t attempt, std::string& out) {
        PassphraseRequest req;
        auto it = keys.find(info.primaryFingerprint);
        if (it != keys.end()) req.key = it->second;
        req.fingerprint = info.fingerprint;
        req.description = req.key.Description();
        req.attempt = attempt;
        try {
            return cb(req, out);
        } catch (...) {
            Wipe(out);
            return false;
        }
    };
}

Unlocked::~Unlocked()
{
    for (const std::string& fpr : relock_) core::LockKey(store_, fpr);
}

Error Unlocked::Unlock(const std::string& fpr, const core::KeyStore::PassProvider& provider,
                       core::KeyStore::Usage usage)
{
    std::vector<std::string> parts = store_.Subkeys(fpr);
    parts.insert(parts.begin(), fpr);
    for (const std::string& p : parts)
        if (core::ProtectionOf(store_, p) == core::Protection::Locked) relock_.push_back(p);
    return FromStatus(store_.Unlock(fpr, provider, usage));
}

// --- the store ------------------------------------------------------------

KeyStore::KeyStore() : impl_(std::make_unique<Impl>()) {}
KeyStore::~KeyStore() = default;
KeyStore::KeyStore(KeyStore&&) noexcept = default;
KeyStore& KeyStore::operator=(KeyStore&&) noexcept = default;

namespace {

std::vector<Key> Snapshots(const KeyStore::Impl& s, const std::vector<std::string>& fprs)
{
    std::vector<Key> keys;
    std::set<std::string> seen;
    for (const std::string& f : fprs)
        if (seen.insert(f).second)
            if (Key k = s.Snapshot(f); !k.IsNull()) keys.push_back(std::move(k));
    return keys;
}

core::Status Adopt(core::KeyStore& store, std::string_view bytes, const std::string& name,
                   std::vector<std::string>* got)
{
    core::Source src = core::Source::FromView(bytes, name);
    return store.Load(src, core::Want::Certs, got);
}

} // namespace

Error KeyStore::Copy(KeyStore& out) const
{
    std::string bytes;
    {
        std::lock_guard lock(impl_->mutex);
        for (const std::string& fpr : impl_->store.Primaries()) {
            core::Sink sink = core::Sink::ToMemory(bytes);
            const bool secret = impl_->store.HasSecret(fpr);
            if (core::Status st = impl_->store.Export(fpr, secret, sink); !st) {
                Wipe(bytes);
                return FromStatus(st);
            }
        }
    }
    KeyStore copy;
    core::Status st = bytes.empty() ? core::Status{} : Adopt(copy.impl_->store, bytes, "copy", nullptr);
    Wipe(bytes);
    if (!st) return FromStatus(st);
    out = std::move(copy);
    return {};
}

Error KeyStore::LoadFile(const std::string& path, std::vector<Key>* loaded)
{
    std::lock_guard lock(impl_->mutex);
    std::vector<std::string> got;
    if (core::Status st = impl_->store.LoadFile(path, core::Want::Certs, &got); !st) return FromStatus(st);
    if (loaded) *loaded = Snapshots(*impl_, got);
    return {};
}

Error KeyStore::Import(Input& in, std::vector<Key>* imported)
{
    if (!in.impl().error.ok()) return in.impl().error;
    std::lock_guard lock(impl_->mutex);
    std::vector<std::string> got;
    if (core::Status st = impl_->store.Load(in.impl().source, core::Want::Certs, &got); !st) return FromStatus(st);
    if (imported) *imported = Snapshots(*impl_, got);
    return {};
}

std::vector<Key> KeyStore::Keys() const
{
    std::lock_guard lock(impl_->mutex);
    return Snapshots(*impl_, impl_->store.Primaries());
}

std::optional<Key> KeyStore::Find(std::string_view id) const
{
    std::lock_guard lock(impl_->mutex);
    std::optional<core::KeyInfo> info = impl_->store.Find(id);
    if (!info) return std::nullopt;
    Key k = impl_->Snapshot(info->primaryFingerprint);
    if (k.IsNull()) return std::nullopt;
    return k;
}

std::vector<Key> KeyStore::Search(std::string_view identifier, bool secretOnly) const
{
    std::lock_guard lock(impl_->mutex);
    return Snapshots(*impl_, impl_->store.Match(identifier, secretOnly ? core::Among::Secret : core::Among::Public));
}

Error KeyStore::Resolve(std::string_view identifier, bool sign, Key& out) const
{
    std::lock_guard lock(impl_->mutex);
    core::Resolved r = impl_->store.Resolve(identifier, sign ? core::Purpose::Sign : core::Purpose::Encrypt);
    const std::string name(identifier);
    switch (r.result) {
    case core::Lookup::Found: out = impl_->Snapshot(r.primaryFpr); return {};
    case core::Lookup::Ambiguous: {
        std::string names;
        for (const std::string& f : impl_->store.Match(identifier, sign ? core::Among::Secret : core::Among::Public))
            names += (names.empty() ? "" : ", ") + f;
        return {Code::AmbiguousKey, name + " names " + names};
    }
    case core::Lookup::NotFound: break;
    }
    return {Code::KeyNotFound, name + (sign ? ": no usable signing key" : ": no usable encryption key")};
}

Error KeyStore::Export(const Key& key, Output& out, bool secret, bool armor) const
{
    if (!out.impl().error.ok()) return out.impl().error;
    std::string bytes;
    core::Status st;
    {
        std::lock_guard lock(impl_->mutex);
        core::Sink sink = core::Sink::ToMemory(bytes);
        st = impl_->store.Export(key.Fingerprint(), secret, sink);
    }
    if (st) {
        core::Source src = core::Source::FromView(bytes, "key");
        if (armor)
            st = core::Armor(src, out.impl().sink, secret ? core::ArmorLabel::SecretKey : core::ArmorLabel::PublicKey);
        else if (!out.impl().sink.Write(bytes.data(), bytes.size()))
            st = {core::Code::Io, "writing the key"};
    }
    Wipe(bytes);
    return out.impl().Finish(FromStatus(st));
}

Error KeyStore::Remove(const Key& key)
{
    std::lock_guard lock(impl_->mutex);
    return FromStatus(impl_->store.Remove(key.Fingerprint(), true));
}

Error KeyStore::Generate(const GenerateOptions& options, Key* made)
{
    if (options.userIds.empty()) return {Code::InvalidArgument, "a new key needs a user ID"};
    if (options.expiresAfter < 0 || options.expiresAfter > 0xFFFFFFFFLL)
        return {Code::InvalidArgument, "expiry out of range"};
    core::GenerateOptions g;
    g.userIds = options.userIds;
    g.profile = options.type == KeyType::Rsa3072 ? "compatibility" : "rfc4880";
    g.signingOnly = options.signingOnly;
    g.expirySeconds = static_cast<std::uint32_t>(options.expiresAfter);
    if (!options.passphrase.empty()) g.password = &options.passphrase;
    std::string bytes;
    core::Sink sink = core::Sink::ToMemory(bytes);
    core::Status st = core::GenerateKey(g, sink);
    std::vector<std::string> got;
    if (st) {
        std::lock_guard lock(impl_->mutex);
        st = Adopt(impl_->store, bytes, "generated", &got);
        if (st && made && !got.empty()) *made = impl_->Snapshot(got.front());
    }
    Wipe(bytes);
    return FromStatus(st);
}

Error KeyStore::ChangePassphrase(const Key& key, const PassphraseCallback& old, std::string_view newPassphrase)
{
    std::string fresh(newPassphrase);
    std::lock_guard lock(impl_->mutex);
    std::map<std::string, Key> keys{{key.Fingerprint(), impl_->Snapshot(key.Fingerprint())}};
    core::Status st = core::ChangePassword(impl_->store, key.Fingerprint(), impl_->Provider(old, keys),
                                           fresh.empty() ? nullptr : &fresh);
    Wipe(fresh);
    return FromStatus(st);
}

Error KeyStore::Revoke(const Key& key, const PassphraseCallback& passphrase, Output* certificate)
{
    if (certificate && !certificate->impl().error.ok()) return certificate->impl().error;
    std::string cert;
    core::Status st;
    {
        std::lock_guard lock(impl_->mutex);
        std::map<std::string, Key> keys{{key.Fingerprint(), impl_->Snapshot(key.Fingerprint())}};
        Unlocked unlocked(impl_->store);
        if (Error e =
                unlocked.Unlock(key.Fingerprint(), impl_->Provider(passphrase, keys), core::KeyStore::Usage::Certify))
            return e;
        core::Sink sink = core::Sink::ToMemory(cert);
        st = core::RevocationCertificate(impl_->store, key.Fingerprint(), sink);
        std::vector<core::RevocationCheck> found;
        if (st) st = impl_->store.ImportRevocations(cert, key.Fingerprint(), found);
    }
    if (st && certificate) {
        core::Source src = core::Source::FromView(cert, "revocation");
        return certificate->impl().Finish(
            FromStatus(core::Armor(src, certificate->impl().sink, core::ArmorLabel::PublicKey)));
    }
    if (certificate) return certificate->impl().Finish(FromStatus(st));
    return FromStatus(st);
}

Error KeyStore::SetExpiry(const Key& key, std::int64_t seconds, const PassphraseCallback& passphrase)
{
    if (seconds < 0 || seconds > 0xFFFFFFFFLL) return {Code::InvalidArgument, "expiry out of range"};
    std::lock_guard lock(impl_->mutex);
    std::map<std::string, Key> keys{{key.Fingerprint(), impl_->Snapshot(key.Fingerprint())}};
    Unlocked unlocked(impl_->store);
    if (Error e = unlocked.Unlock(key.Fingerprint(), impl_->Provider(passphrase, keys), core::KeyStore::Usage::Certify))
        return e;
    return FromStatus(core::SetKeyExpiry(impl_->store, key.Fingerprint(), static_cast<std::uint32_t>(seconds)));
}

} // namespace vesk::pgp
