// vesk genkey: a new key pair in the keyrings, and a revocation certificate
// for it beside the secret keyring, as gpg keeps one.
#include "Genkey.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Commands.h"
#include "Io.h"
#include "Keyrings.h"
#include "Printable.h"
#include "Terminal.h"
#include "base/OutputFile.h"
#include "base/Secure.h"
#include "base/StandardDescriptors.h"
#include "keys/Keys.h"
#include "openpgp/KeyStore.h"
#include "openpgp/Operations.h"

namespace vesk_cli {

namespace {

vesk_keys::Bytes ToBytes(std::string& s) {
    vesk_keys::Bytes b;
    b.data.assign(s.begin(), s.end());
    vesk::base::WipeCapacity(s);
    return b;
}

// Makes the key and stores it; its failure names what failed.
pgp::Status Generate(const GenkeyRequest& req, GenkeyResult& result) {
    pgp::GenerateOptions g;
    g.userIds = {req.userId};
    g.password = req.passPhrase;
    g.profile = req.rsa ? "compatibility" : "";
    g.expirySeconds = req.expirySeconds;
    g.signingOnly = req.signingOnly;
    std::string secret;
    pgp::Sink sink = pgp::Sink::ToMemory(secret);
    if (pgp::Status st = pgp::GenerateKey(g, sink); !st) return {st.code, "cannot generate the key: " + st.detail};
    pgp::KeyStore store;
    pgp::Source src = pgp::Source::FromMemory(secret, "the new key");
    std::vector<std::string> fprs;
    if (pgp::Status st = store.Load(src, pgp::Want::Keys, &fprs); !st || fprs.empty())
        return {st ? pgp::Code::Internal : st.code, "cannot read the new key: " + st.detail};
    result.fingerprint = fprs.front();
    std::string pub;
    pgp::Sink pubSink = pgp::Sink::ToMemory(pub);
    if (pgp::Status st = store.Export(result.fingerprint, false, pubSink); !st)
        return {st.code, "cannot export the new key: " + st.detail};
    // Under the keyrings' lock, so a parallel genkey or import keeps its keys.
    const vesk_keys::Bytes pubBytes = ToBytes(pub), secBytes = ToBytes(secret);
    if (pgp::Status st = req.locked ? vesk_keys::AddKeys(*req.locked, pubBytes, secBytes)
                                    : vesk_keys::AddKeys({req.pubring, req.secring}, pubBytes, secBytes);
        !st)
        return st;

    if (req.revocationDir) {
        // Made after the key is stored: the store's copy is revoked by it.
        const std::string pw = req.passPhrase ? *req.passPhrase : std::string();
        auto give = [&](const pgp::KeyInfo&, std::size_t attempt, std::string& out) {
            if (attempt > 0 || !req.passPhrase) return false;
            out = pw;
            return true;
        };
        std::string rev, armoured;
        pgp::Sink revSink = pgp::Sink::ToMemory(rev), armourSink = pgp::Sink::ToMemory(armoured);
        pgp::Status st = store.Unlock(result.fingerprint, give, pgp::KeyStore::Usage::Certify);
        if (st) st = pgp::RevocationCertificate(store, result.fingerprint, revSink);
        pgp::Source revSrc = pgp::Source::FromMemory(rev, "revocation");
        if (st) st = pgp::Armor(revSrc, armourSink, pgp::ArmorLabel::PublicKey);
        if (!st) return {st.code, "key " + result.fingerprint + " made, but no revocation certificate: " + st.detail};
        ::mkdir(req.revocationDir->c_str(), 0700);
        const std::string path = *req.revocationDir + "/" + result.fingerprint + ".rev";
        const std::string text =
            "This is a revocation certificate for the key " + result.fingerprint +
            ".\nImport it with 'vesk revoke' when the key is lost or compromised:\nthe key is then revoked "
            "for everyone you give it to.\n\n" +
            armoured;
        if (int e = vesk::base::WriteOutputFile(path, text.data(), text.size(), 0600, false))
            return {pgp::Code::Io,
                    "key " + result.fingerprint + " made, but cannot write '" + path + "': " + std::strerror(e)};
        result.revocation = path;
    }
    return {};
}

}  // namespace

GenkeyResult GenerateKey(const GenkeyRequest& req) {
    GenkeyResult result;
    try {
        const pgp::Status st = Generate(req, result);
        result.ok = st.ok();
        result.error = st.detail;
    } catch (const std::exception& e) {
        // Out of memory, most likely: said as the reason, like any other.
        result.ok = false;
        result.error = e.what();
    }
    return result;
}

int RunGenkey(Session& s) {
    const Options& o = s.Opts();
    HoldsSecrets();
    PassPhrases& pass = s.Pass();
    if (!pass.Load()) return Status(Exit::Failure);
    if (!s.FindRings()) return Status(Exit::Failure);
    const HomeRings& rings = s.Rings();
    // A second key with the same user ID makes that address name two keys,
    // and encryption to it fail: only on purpose.
    // A public keyring that cannot be read has no such key: genkey says why when it writes there.
    // It is read once, under the lock the new key is then added under.
    vesk_keys::LockedRings& locked = s.LockRings();
    Keyrings& keys = s.Keys();
    std::vector<std::string> same;
    if (!keys.Public(false)) same = vesk_keys::KeysWithUserId(keys.Store(), *o.name);
    if (!same.empty() && !o.yes) {
        const std::string what = "key " + same.front() + " already has the user ID '" + *o.name + "'";
        if (!s.CanAsk() || !AskYes("vesk: " + what + ". Make another? (y/N) "))
            return s.Complain(what + ": give --yes to make another");
    }
    std::string pw;
    if (!o.noProtection) {
        SecretText typed;
        const SecretText* p = &pass.Text();
        if (!pass.Given() && s.CanAsk()) {
            std::string error;
            switch (AskNewSecret("Pass phrase for the new key: ", "Repeat the pass phrase: ", typed, error)) {
            case NewSecret::Failed: return s.Complain(error);
            case NewSecret::Differ: return s.Complain("the two pass phrases differ: no key made");
            case NewSecret::Ok: break;
            }
            p = &typed;
        }
        if (p->empty())
            return s.Complain(
                "genkey needs a pass phrase (--passphrase-file, --passphrase-fd or the terminal) to protect the key, "
                "or --no-protection");
        pw.assign(p->c_str(), p->size());
    }
    std::string error;
    if (!EnsureHome(rings, error)) return s.Complain(error);

    GenkeyRequest req;
    req.userId = *o.name;
    req.pubring = rings.pub;
    req.secring = rings.sec;
    req.passPhrase = o.noProtection ? nullptr : &pw;
    req.rsa = o.rsa;
    req.locked = &locked;
    if (o.expire) req.expirySeconds = *ParseDuration(*o.expire);
    const std::string secDir =
        rings.sec.find('/') == std::string::npos ? "." : rings.sec.substr(0, rings.sec.rfind('/'));
    req.revocationDir = (secDir.empty() ? std::string("/") : secDir) + "/openpgp-revocs.d";
    GenkeyResult r;
    {
        Busy busy(s);
        r = GenerateKey(req);
    }
    vesk::base::WipeCapacity(pw);
    if (!r.ok) return s.Complain("genkey: " + r.error);
    std::printf("%s %s\n", r.fingerprint.c_str(), Printable(req.userId).c_str());
    // The key is made; a fingerprint line that was lost is still said. With
    // standard output closed from the start nobody was to read it.
    if (!vesk::base::WasClosedAtStart(STDOUT_FILENO) && !StdoutFinished(s)) return s.Report(Result::OutputError);
    s.Inform("revocation certificate in '" + r.revocation + "'");
    return s.Report(Result::Ok);
}

namespace {

constexpr const char* kOptionNames[] = {
    "yes",     "name",    "rsa",     "expire",          "no-protection",
    "homedir", "pubring", "secring", "passphrase-file", "passphrase-fd",
};

std::optional<std::string> CheckGenkey(Options& o) {
    if (!o.args.empty()) return "genkey takes no argument, not '" + o.args.front() + "'";
    if (!o.name || o.name->find_first_not_of(" \t") == std::string::npos) return "genkey needs --name";
    return std::nullopt;
}

}  // namespace

extern const CommandSpec kGenkeyCommand = {
    "genkey",
    "--name \"User ID <mail>\" [--rsa] [--expire DURATION|never] [--no-protection]",
    "genkey --name \"User ID <mail>\" [--rsa] [--expire DURATION|never] [--no-protection] [--yes]",
    kOptionNames,
    CheckGenkey,
    RunGenkey,
};

}  // namespace vesk_cli
