#include "Session.h"

#include <sys/prctl.h>

#include <cstring>

#include "Printable.h"
#include "Verdict.h"
#include "Terminal.h"

namespace vesk_cli {

Session::Session(const Options& o)
    : Console(o.quiet, o.statusFd ? *o.statusFd : -1, o.gpgGrammar), o_(o), neverAsk_(o.batch), pass_(*this) {
}

void HoldsSecrets() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

bool Session::CanAsk() const { return !neverAsk_ && HasTerminal(); }

bool Session::FindRings() {
    std::string error;
    if (ResolveHome(o_, rings_, error)) return true;
    Note(error);
    return false;
}

Keyrings& Session::Keys() {
    if (!keys_) keys_.emplace(*this, rings_);
    return *keys_;
}

vesk_keys::LockedRings& Session::LockRings() {
    if (!locked_) locked_ = std::make_unique<vesk_keys::LockedRings>(vesk_keys::Rings{rings_.pub, rings_.sec});
    return *locked_;
}

// --- pass phrases -----------------------------------------------------------

bool PassPhrases::Load() {
    const Options& o = s_.Opts();
    std::string error;
    bool ok = true;
    if (o.passphraseFile)
        ok = ReadPassphraseFile(*o.passphraseFile, text_, error);
    else if (o.passphraseFd)
        ok = ReadPassphraseFd(*o.passphraseFd, text_, error);
    else if (o.passphraseArg) {
        // gpg's --passphrase: copied into locked memory, and the argument
        // wiped, which shortens the time others can read it in /proc.
        const std::size_t n = std::strlen(o.passphraseArg);
        for (std::size_t i = 0; ok && i < n; ++i) ok = text_.Append(o.passphraseArg[i]);
        std::memset(o.passphraseArg, 0, n);
        if (!ok) error = "--passphrase: too long";
    } else
        return true;
    if (!ok) {
        s_.Note(error);
        return false;
    }
    given_ = true;
    return true;
}

bool PassPhrases::MayAsk() const { return !given_ && s_.CanAsk(); }

bool PassPhrases::Answer(const std::string& prompt, std::size_t attempt, std::string& out) {
    if (given_) {
        if (attempt > 0) return false;
        out.assign(text_.c_str(), text_.size());
        return true;
    }
    constexpr std::size_t kTries = 3;
    if (attempt >= kTries || !s_.CanAsk()) return false;
    if (attempt > 0) s_.Note("wrong pass phrase");
    s_.StopBusy();
    SecretText typed;
    std::string error;
    if (!AskSecret(prompt, typed, error)) {
        s_.Note(error);
        return false;
    }
    out.assign(typed.c_str(), typed.size());
    return true;
}

vesk::openpgp::KeyStore::PassProvider PassPhrases::ForKeys() {
    return [this](const vesk::openpgp::KeyInfo& key, std::size_t attempt, std::string& out) {
        // Asked again: the pass phrase handed out before did not open its key.
        Settled(false);
        if (given_ && attempt > 0) return false;
        if (s_.Gpg()) {
            const std::string main = pgp::KeyIdOf(key.primaryFingerprint.empty() ? key.fingerprint : key.primaryFingerprint);
            if (!key.userIds.empty()) s_.GpgStatus("USERID_HINT", main + " " + key.userIds.front());
            s_.GpgStatus("NEED_PASSPHRASE", key.keyId + " " + main + " " +
                                                std::to_string(GpgKeyAlgorithm(key.algorithm)) + " 0");
        }
        // A subkey is named with its primary key's user ID.
        const std::string who = key.userIds.empty() ? std::string() : " \"" + key.userIds.front() + "\"";
        const bool handed = Answer("Pass phrase for key " + pgp::KeyIdOf(key.fingerprint) + who + ": ", attempt, out);
        if (handed) pending_ = key.keyId;
        else if (attempt == 0) s_.GpgStatus("MISSING_PASSPHRASE");
        return handed;
    };
}

void PassPhrases::Settled(bool opened) {
    if (pending_.empty()) return;
    if (opened) s_.GpgStatus("GOOD_PASSPHRASE");
    else s_.GpgStatus("BAD_PASSPHRASE", pending_);
    pending_.clear();
}

bool PassPhrases::ForMessage(std::size_t attempt, std::string& out) {
    return Answer("Password for the message: ", attempt, out);
}

}  // namespace vesk_cli
