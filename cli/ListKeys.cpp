// vesk list-keys: the keys of a keyring, for people or in gpg's colon format.
#include "Commands.h"
#include "KeyList.h"
#include "Io.h"
#include "base/WriteAll.h"
#include "keys/Keys.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vesk_cli {

int RunListKeys(Session& s) {
    const Options& o = s.Opts();
    if (StdoutClosed(s) || !s.FindRings()) return Status(Exit::Failure);
    const HomeRings& rings = s.Rings();
    const std::string& path = o.secret ? rings.sec : rings.pub;
    vesk_keys::Bytes bytes;
    pgp::KeyStore store;
    std::vector<std::string> fprs;
    pgp::Status st = vesk_keys::ReadRing(path, o.secret, o.secret ? rings.secNamed : rings.pubNamed, bytes);
    if (st) st = vesk_keys::LoadRing(store, bytes, path, o.secret);
    if (st) st = vesk_keys::Select(store, o.secret, o.args, path, fprs);
    if (!st) return s.Complain(st.detail);
    std::string text;
    if (o.gpgGrammar) {
        // gpg calls a key one's own when its secret is held: the listed
        // keys take their secret parts from the other keyring too.
        if (!o.secret) {
            vesk_keys::Bytes secret;
            bool there = false;
            pgp::Status sec = vesk_keys::ReadRing(rings.sec, true, false, secret, &there);
            if (sec && there) sec = vesk_keys::LoadRing(store, secret, rings.sec, true);
            if (!sec) return s.Complain(sec.detail);
        }
        GpgListStyle style;
        if (!o.keyidFormat.empty())
            if (std::optional<KeyIdFormat> f = ParseKeyIdFormat(o.keyidFormat)) style.keyid = *f;
        style.fingerprints = o.withFingerprint || o.fingerprintListing ? 1 : 0;
        if (o.args.empty()) style.ring = path;
        text = o.withColons ? FormatKeysGpgColons(store, fprs, o.secret) : FormatKeysGpg(store, fprs, o.secret, style);
    } else {
        text = o.withColons ? FormatKeysColons(store, fprs, o.secret) : FormatKeys(store, fprs, o.secret);
    }
    if (int e = vesk::base::WriteAll(STDOUT_FILENO, text.data(), text.size()))
        return s.Complain(std::string("cannot write standard output: ") + strerror(e));
    return StdoutFinished(s) ? 0 : Status(Exit::Failure);
}

namespace {

constexpr const char* kOptionNames[] = {
    "secret", "with-colons", "homedir", "pubring", "secring",
};

}  // namespace

extern const CommandSpec kListKeysCommand = {
    "list-keys",
    "[--secret] [--with-colons] [ID]...",
    "list-keys [--secret] [--with-colons] [ID]...",
    kOptionNames,
    nullptr,
    RunListKeys,
};

}  // namespace vesk_cli
