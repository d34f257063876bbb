#include "Select.h"

#include "Outcome.h"

#include "openpgp/KeyProblem.h"

namespace vesk_cli {

namespace {

using pgp::Among;
using pgp::KeyState;
using pgp::Purpose;

// Whether the key, or a subkey of it, can sign now with secret material held.
bool Signs(const pgp::KeyStore& store, const std::string& fpr) {
    auto signs = [&](const std::string& key) {
        const std::optional<pgp::KeyDetails> d = store.Details(key);
        return d && d->secret && d->state == KeyState::Usable && d->caps.sign;
    };
    if (signs(fpr)) return true;
    for (const std::string& sub : store.Subkeys(fpr))
        if (signs(sub)) return true;
    return false;
}

} // namespace

std::optional<Result> Recipients(Session& s, const std::vector<std::string>& ids, std::vector<std::string>& fprs) {
    const Keyrings& keys = s.Keys();
    const pgp::KeyStore& store = keys.Store();
    std::vector<std::string> problems;
    for (const std::string& id : ids) {
        const pgp::Resolved r = store.Resolve(id, Purpose::Encrypt);
        if (r.result == pgp::Lookup::Found)
            fprs.push_back(r.primaryFpr);
        else {
            problems.push_back(pgp::KeyProblem(store, "recipient", id, Purpose::Encrypt, keys.Paths().pub));
            s.GpgStatus("INV_RECP", "0 " + id);
        }
    }
    if (problems.empty()) return std::nullopt;
    for (const std::string& line : problems) s.Note(line);
    return Result::PublicKeyNotFound;
}

std::vector<std::string> KeysNamed(Session& s, const std::string& id) {
    return s.Keys().Store().Match(id, Among::Public);
}

bool RequiredSigners(Session& s, const std::vector<std::string>& signers, std::set<std::string>& out) {
    for (const std::string& id : signers) {
        std::vector<std::string> named = KeysNamed(s, id);
        if (named.empty()) {
            s.Note("--signer '" + id + "': no key in '" + s.Rings().pub + "' matches it");
            return false;
        }
        out.insert(named.begin(), named.end());
    }
    return true;
}

std::string Signer(Session& s, const std::optional<std::string>& id, int& status) {
    Keyrings& keys = s.Keys();
    const std::optional<Keyrings::Problem> problem = keys.Secret(true);
    if (problem && problem->check) {
        s.Note(problem->text);
        status = s.Report(Result::SecringError);
        return {};
    }
    const pgp::KeyStore& store = keys.Store();
    const std::string& secPath = keys.Paths().sec;
    // A secret keyring whose keys cannot be loaded has none that signs.
    std::vector<std::string> candidates;
    if (!problem) candidates = id ? store.Match(*id, Among::Secret) : store.AllPrimaries();
    std::vector<std::string> signers;
    for (const std::string& fpr : candidates)
        if (Signs(store, fpr)) signers.push_back(fpr);
    if (id) {
        if (signers.empty()) {
            status = s.Report(Result::SecretKeyNotFound);
            return {};
        }
        return signers.front();
    }
    if (signers.size() == 1) return signers.front();
    status = Status(Exit::Usage);
    if (signers.empty()) {
        s.Note("-s needs a secret key that signs, and '" + secPath + "' has none: make one with genkey");
        return {};
    }
    s.Note("-s without -u: '" + secPath + "' has " + std::to_string(signers.size()) +
           " keys that sign; choose one with -u ID:");
    for (const std::string& fpr : signers) {
        std::string uid;
        for (const pgp::UserId& u : store.UserIds(fpr))
            if (uid.empty() && u.binding == pgp::UidBinding::Bound) uid = u.text;
        s.Note("  " + fpr + (uid.empty() ? "" : " \"" + uid + "\""));
    }
    return {};
}

std::optional<Result> UnlockSigners(Session& s, pgp::KeyStore& store, const std::vector<std::string>& fprs) {
    for (const std::string& fpr : fprs) {
        pgp::Status st = store.Unlock(fpr, s.Pass().ForKeys(), pgp::KeyStore::Usage::Sign);
        s.Pass().Settled(bool(st));
        if (st.code == pgp::Code::KeyLocked) return Result::WrongPassPhrase;
        if (st.code == pgp::Code::KeyNotFound) return Result::SecretKeyNotFound;
        if (!st) return ForStatus(s, st);
    }
    return std::nullopt;
}

} // namespace vesk_cli
