// vesk revoke: a revocation certificate applied to the keyrings, from a
// file, standard input, or the one genkey kept for a key.
#include <sys/stat.h>

#include "Commands.h"
#include "Keyrings.h"
#include "Select.h"
#include "keys/Keys.h"

namespace vesk_cli {

int RunRevoke(Session& s) {
    const Options& o = s.Opts();
    if (!s.FindRings()) return Status(Exit::Failure);
    const HomeRings& rings = s.Rings();
    // The key ID is looked up in what the rewrite then changes, read once under the lock.
    vesk_keys::LockedRings& locked = s.LockRings();
    vesk_keys::ImportSource src;
    std::string file = o.args.empty() ? std::string("-") : o.args.front();
    std::string onlyKey;
    struct stat st {};
    if (file != "-" && ::stat(file.c_str(), &st) != 0) {
        // A key ID: the certificate genkey kept for it, which must revoke that key.
        // A public keyring that cannot be read names no key.
        Keyrings& keyrings = s.Keys();
        std::vector<std::string> keys;
        if (!keyrings.Public(false)) keys = KeysNamed(s, file);
        if (keys.size() != 1)
            return s.Complain("'" + file + "' is no file, and " +
                              (keys.empty() ? std::string("names no key") : "names several keys"));
        const std::string dir =
            rings.sec.find('/') == std::string::npos ? "." : rings.sec.substr(0, rings.sec.rfind('/'));
        onlyKey = keys.front();
        file = dir + "/openpgp-revocs.d/" + onlyKey + ".rev";
    }
    // Only revocation signatures are taken, each verified against the key
    // it revokes; a certificate's keys and user IDs are not imported.
    src.name = vesk_keys::InputName(file);
    vesk_keys::RevokeReport r;
    pgp::Status done = vesk_keys::ReadKeyData(file, src.data);
    if (done) done = vesk_keys::ApplyRevocations(locked, src, onlyKey, r);
    if (!done) return s.Complain(done.detail);
    if (r.changed == 0) {
        // Nothing to do is no failure: gpg, too, takes a revocation it holds already quietly.
        s.Inform("the key was revoked already; nothing changed");
        return s.Report(Result::Ok);
    }
    s.Inform("revoked: " + std::to_string(r.changed) + " key(s) changed");
    return s.Report(Result::Ok);
}

namespace {

constexpr const char* kOptionNames[] = {
    "homedir",
    "pubring",
    "secring",
};

std::optional<std::string> CheckRevoke(Options& o) {
    if (o.args.size() > 1) return "revoke takes one file or key ID, not '" + o.args[1] + "' too";
    return std::nullopt;
}

}  // namespace

extern const CommandSpec kRevokeCommand = {
    "revoke", "[FILE | ID]", "revoke [FILE]", kOptionNames, CheckRevoke, RunRevoke,
};

}  // namespace vesk_cli
