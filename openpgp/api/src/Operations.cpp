#include "Internal.h"

#include "openpgp/KeyLock.h"

namespace vesk::pgp {

EncryptOptions::~EncryptOptions()
{
    for (std::string& p : passwords) Wipe(p);
}

DecryptOptions::~DecryptOptions()
{
    for (std::string& p : passwords) Wipe(p);
}

bool VerifyResult::AnyGood() const noexcept
{
    for (const Signature& s : signatures)
        if (s.good()) return true;
    return false;
}

bool VerifyResult::AllGood() const noexcept
{
    for (const Signature& s : signatures)
        if (!s.good()) return false;
    return !signatures.empty();
}

std::string Version() { return std::string("Vesk OpenPGP " VESK_PGP_VERSION " (") + core::BackendVersion() + ")"; }

namespace {

// Signatures by any key of the store count: the store is the set of keys the caller trusts.
core::VerifyOptions Trusting()
{
    core::VerifyOptions v;
    v.accept = [](const std::string&) { return true; };
    return v;
}

std::vector<Signature> Judged(const KeyStore::Impl& s, const std::vector<core::SignatureResult>& sigs)
{
    using O = core::SignatureResult::Outcome;
    std::vector<Signature> out;
    for (const core::SignatureResult& r : sigs) {
        Signature g;
        switch (r.outcome) {
        case O::Good: g.status = SignatureStatus::Good; break;
        case O::Bad: g.status = SignatureStatus::Bad; break;
        case O::UnknownKey: g.status = SignatureStatus::NoKey; break;
        case O::Unsupported: g.status = SignatureStatus::Unsupported; break;
        case O::OutOfWindow:
        case O::KeyInvalid: g.status = SignatureStatus::KeyInvalid; break;
        }
        if (!g.good()) g.why = std::string(core::ReasonText(r.reason));
        g.fingerprint = r.signingFingerprint;
        if (!r.primaryFingerprint.empty()) g.key = s.Snapshot(r.primaryFingerprint);
        g.created = r.created;
        g.mode = r.mode == core::DataMode::Text ? DataMode::Text : DataMode::Binary;
        out.push_back(std::move(g));
    }
    return out;
}

// Unlocks each signer's signing parts; the keys' snapshots go to `keys` for the callback.
Error UnlockSigners(KeyStore::Impl& s, Unlocked& unlocked, const std::vector<Key>& signers,
                    const PassphraseCallback& cb, std::map<std::string, Key>& keys, std::vector<std::string>& fprs)
{
    for (const Key& k : signers) {
        if (k.IsNull()) return {Code::InvalidArgument, "a null key as signer"};
        keys[k.Fingerprint()] = s.Snapshot(k.Fingerprint());
    }
    for (const Key& k : signers) {
        if (!s.store.HasSecret(k.Fingerprint())) return {Code::KeyNotFound, k.Fingerprint() + ": no secret key"};
        if (Error e = unlocked.Unlock(k.Fingerprint(), s.Provider(cb, keys), core::KeyStore::Usage::Sign)) return e;
        fprs.push_back(k.Fingerprint());
    }
    return {};
}

Error Ready(Input& in, Output& out)
{
    if (!in.impl().error.ok()) return in.impl().error;
    return out.impl().error;
}

} // namespace

Error Encrypt(KeyStore& store, const EncryptOptions& options, Input& in, Output& out)
{
    if (Error e = Ready(in, out)) return e;
    if (options.recipients.empty() && options.passwords.empty())
        return {Code::InvalidArgument, "neither a recipient nor a password"};
    core::Secrets passwords;
    for (const std::string& p : options.passwords) passwords.Add(p);
    core::EncryptOptions o;
    for (const Key& k : options.recipients) {
        if (k.IsNull()) return {Code::InvalidArgument, "a null key as recipient"};
        o.recipients.push_back(k.Fingerprint());
    }
    if (!passwords.Empty()) o.passwords = &passwords;
    o.armor = options.armor;
    o.mode = options.mode == DataMode::Text ? core::DataMode::Text : core::DataMode::Binary;
    KeyStore::Impl& s = store.impl();
    std::lock_guard lock(s.mutex);
    Unlocked unlocked(s.store);
    std::map<std::string, Key> keys;
    if (Error e = UnlockSigners(s, unlocked, options.signers, options.passphrase, keys, o.signers)) return e;
    return out.impl().Finish(FromStatus(core::Encrypt(s.store, o, in.impl().source, out.impl().sink)));
}

Error Sign(KeyStore& store, const SignOptions& options, Input& in, Output& out)
{
    if (Error e = Ready(in, out)) return e;
    if (options.signers.empty()) return {Code::InvalidArgument, "no signer"};
    core::SignOptions o;
    o.form = options.form == SignForm::Detached    ? core::SignForm::Detached
             : options.form == SignForm::Cleartext ? core::SignForm::Cleartext
                                                   : core::SignForm::Inline;
    o.mode = options.mode == DataMode::Text || options.form == SignForm::Cleartext ? core::DataMode::Text
                                                                                   : core::DataMode::Binary;
    o.armor = options.armor;
    KeyStore::Impl& s = store.impl();
    std::lock_guard lock(s.mutex);
    Unlocked unlocked(s.store);
    std::map<std::string, Key> keys;
    if (Error e = UnlockSigners(s, unlocked, options.signers, options.passphrase, keys, o.signers)) return e;
    return out.impl().Finish(FromStatus(core::Sign(s.store, o, in.impl().source, out.impl().sink)));
}

Error Decrypt(KeyStore& store, const DecryptOptions& options, Input& in, Output& out, DecryptResult& result)
{
    result = {};
    if (Error e = Ready(in, out)) return e;
    core::Secrets passwords;
    for (const std::string& p : options.passwords) passwords.Add(p);
    core::DecryptOptions o;
    if (!passwords.Empty()) o.passwords = &passwords;
    o.verify = Trusting();
    KeyStore::Impl& s = store.impl();
    std::lock_guard lock(s.mutex);
    std::map<std::string, Key> keys;
    if (options.passphrase)
        for (const std::string& fpr : s.store.Primaries())
            if (s.store.HasSecret(fpr)) keys[fpr] = s.Snapshot(fpr);
    o.keyPassword = s.Provider(options.passphrase, keys);
    core::DecryptResult r;
    Error e = FromStatus(core::Decrypt(s.store, o, in.impl().source, out.impl().sink, r));
    result.signatures = Judged(s, r.signatures);
    result.recipients = r.recipientKeyIds;
    result.passwordCount = r.passwordPackets;
    return out.impl().Finish(std::move(e));
}

Error Verify(KeyStore& store, Input& in, Output& content, VerifyResult& result)
{
    result = {};
    if (Error e = Ready(in, content)) return e;
    KeyStore::Impl& s = store.impl();
    std::lock_guard lock(s.mutex);
    std::vector<core::SignatureResult> sigs;
    Error e = FromStatus(core::VerifyInline(s.store, Trusting(), in.impl().source, content.impl().sink, sigs));
    result.signatures = Judged(s, sigs);
    return content.impl().Finish(std::move(e));
}

Error VerifyDetached(KeyStore& store, Input& data, Input& signatures, VerifyResult& result)
{
    result = {};
    if (!data.impl().error.ok()) return data.impl().error;
    if (!signatures.impl().error.ok()) return signatures.impl().error;
    KeyStore::Impl& s = store.impl();
    std::lock_guard lock(s.mutex);
    std::vector<core::SignatureResult> sigs;
    Error e = FromStatus(core::VerifyDetached(s.store, Trusting(), data.impl().source, signatures.impl().source, sigs));
    result.signatures = Judged(s, sigs);
    return e;
}

} // namespace vesk::pgp
