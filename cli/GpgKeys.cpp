// The key commands of gpg's command line that drivers call and the
// `vesk COMMAND` form words otherwise: --quick-gen-key, --quick-set-expire,
// --gen-revoke and --list-config. Each does its work through what genkey,
// passwd and revoke use.
#include <ctime>
#include <cstdio>

#include <vesk/Version.h>

#include "Commands.h"
#include "Genkey.h"
#include "Io.h"
#include "Keyrings.h"
#include "Outcome.h"
#include "Terminal.h"
#include "base/Secure.h"
#include "keys/Keys.h"
#include "openpgp/KeyExpiry.h"
#include "openpgp/Operations.h"

namespace vesk_cli {

// When a key made or changed now expires, as gpg takes EXPIRE: never, none,
// 0 or "-"; N days, Nd, Nw, Nm, Ny from now; seconds=N; an ISO date
// (YYYY-MM-DD, or YYYYMMDDTHHMMSS, UTC). 0: never; nullopt: none of these.
std::optional<std::int64_t> ParseGpgExpiry(const std::string& s, std::int64_t now) {
    // 0 is reserved for a key that does not expire; Lifetime passes it on unchanged.
    if (s == "never" || s == "none" || s == "-" || s == "0") return 0;
    if (s.starts_with("seconds=")) {
        const std::string n = s.substr(8);
        // Ten digits at most keeps stoll and the sum far from overflowing, so no exception can
        // come from here. Whether the result fits a key's 32-bit lifetime is left to Lifetime.
        if (n.empty() || n.size() > 10 || n.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        return now + std::stoll(n);
    }
    std::tm tm{};
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    char tail = 0;
    // The trailing %c detects extra text: "2030-01-31" fills three fields and matches,
    // "2030-01-31x" fills four and does not. With the short form the time stays 00:00:00; the long
    // form must fill six fields.
    const bool iso = std::sscanf(s.c_str(), "%4d-%2d-%2d%c", &y, &mo, &d, &tail) == 3 ||
                     std::sscanf(s.c_str(), "%4d%2d%2dT%2d%2d%2d%c", &y, &mo, &d, &h, &mi, &sec, &tail) == 6;
    if (iso) {
        if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return std::nullopt;
        // struct tm counts years from 1900 and months from 0, so 2030-01-31 is stored as 130, 0
        // and 31.
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = sec;
        // timegm reads the fields as UTC, where mktime would shift them by the user's time zone.
        const std::int64_t t = timegm(&tm);
        // A date that is not in the future is refused, so a mistyped year does not yield a key
        // that has already expired.
        return t > now ? std::optional<std::int64_t>(t) : std::nullopt;
    }
    // Durations come last, after the fixed words and dates have been ruled out, and count from
    // now.
    if (std::optional<unsigned> secs = ParseDuration(s)) return now + *secs;
    return std::nullopt;
}

namespace {

// The expiry as a lifetime from `created`, as a key's self-signature holds it.
std::optional<std::uint32_t> Lifetime(std::int64_t at, std::int64_t created) {
    // 0 has to be handled before the comparison below, which would refuse it as lying before the
    // creation time.
    if (at == 0) return 0u;
    // OpenPGP stores the lifetime as 32-bit seconds after creation, with 0 meaning no expiry. A
    // time equal to `created` would thus turn into "never", and an earlier or too distant one
    // would wrap.
    if (at <= created || at - created > 0xFFFFFFFFll) return std::nullopt;
    return static_cast<std::uint32_t>(at - created);
}

// The certificates go beside the secret keyring: "a/sec.gpg" gives "a/openpgp-revocs.d", and a
// bare "sec.gpg" gives "./openpgp-revocs.d".
std::string RevocationDir(const HomeRings& rings) {
    const std::string dir = rings.sec.find('/') == std::string::npos ? "." : rings.sec.substr(0, rings.sec.rfind('/'));
    return (dir.empty() ? std::string("/") : dir) + "/openpgp-revocs.d";
}

// Arguments are checked first, then the rings are found and locked, the pass phrase is settled,
// and the key is made last. A mistake in the arguments therefore ends the run before any prompt
// for a new pass phrase.
int RunQuickGenKey(Session& s) {
    const Options& o = s.Opts();
    HoldsSecrets();
    PassPhrases& pass = s.Pass();
    if (!pass.Load()) return Status(Exit::Failure);
    const std::string& uid = o.args[0];
    // Trailing arguments may be left out. CheckQuickGenKey has made sure that there are one to
    // four, so args[0] exists.
    const std::string algo = o.args.size() > 1 ? o.args[1] : "default";
    const std::string usage = o.args.size() > 2 ? o.args[2] : "default";
    const std::string expire = o.args.size() > 3 ? o.args[3] : "2y";
    GenkeyRequest req;
    req.userId = uid;
    // Our default is gpg's future default: Ed25519 signing, Curve25519
    // encryption. A named algorithm makes gpg's one primary key that signs
    // and certifies; "encrypt" adds the encryption subkey.
    const bool both = algo == "default" || algo == "future-default" || algo == "-";
    if (!both && algo != "ed25519" && algo != "rsa3072" && algo != "rsa")
        return s.Complain("algorithm '" + algo + "' is not supported: give default, future-default, ed25519 or rsa3072");
    req.rsa = algo == "rsa3072" || algo == "rsa";
    if (usage == "encr" || usage == "encrypt") req.signingOnly = false;
    else if (usage == "default" || usage == "-" || usage == "sign" || usage == "cert" || usage == "sign,cert" ||
             usage == "cert,sign")
        req.signingOnly = !both;
    else return s.Complain("usage '" + usage + "' is not supported: give default, sign, cert or encrypt");
    const std::int64_t now = std::time(nullptr);
    const std::optional<std::int64_t> at = ParseGpgExpiry(expire, now);
    // Measured from `now`, the same moment the expiry was computed from, so "seconds=3600" gives
    // exactly 3600.
    const std::optional<std::uint32_t> lifetime = at ? Lifetime(*at, now) : std::nullopt;
    if (!lifetime) return s.Complain("'" + expire + "' is not a valid expiration time");
    req.expirySeconds = *lifetime;

    if (!s.FindRings()) return Status(Exit::Failure);
    const HomeRings& rings = s.Rings();
    // Taken before the search for an existing user ID and handed on to GenerateKey, so that the
    // search and the writing work through the same locked rings.
    vesk_keys::LockedRings& locked = s.LockRings();
    Keyrings& keys = s.Keys();
    // The search runs only if the public ring could be loaded; a problem there skips it and does
    // not stop the run.
    if (!keys.Public(false) && !vesk_keys::KeysWithUserId(keys.Store(), uid).empty() && !o.yes)
        return s.Complain("a key for \"" + uid + "\" already exists: give --yes to make another");
    // No pass phrase given (gpg's `--passphrase ''` gives an empty one): asked, or refused.
    vesk::base::SecretString pw;
    if (pass.Given()) {
        pw.value.assign(pass.Text().c_str(), pass.Text().size());
    } else if (s.CanAsk()) {
        SecretText typed;
        std::string error;
        switch (AskNewSecret("Pass phrase for the new key: ", "Repeat the pass phrase: ", typed, error)) {
        case NewSecret::Failed: return s.Complain(error);
        case NewSecret::Differ: return s.Complain("the two pass phrases differ: no key made");
        case NewSecret::Ok: break;
        }
        pw.value.assign(typed.c_str(), typed.size());
    } else {
        return s.Complain("no pass phrase for the new key: give --passphrase-fd, --passphrase-file, or --passphrase "
                          "'' for none");
    }
    std::string error;
    // Done after the checks and the prompts, so a refused request or two differing pass phrases
    // end the run before the home is set up.
    if (!EnsureHome(rings, error)) return s.Complain(error);
    req.pubring = rings.pub;
    req.secring = rings.sec;
    // An empty pass phrase, given or typed, becomes a null pointer, which asks for an unprotected
    // key. Otherwise the request points at `pw`, which must outlive the GenerateKey call.
    req.passPhrase = pw.value.empty() ? nullptr : &pw.value;
    req.locked = &locked;
    req.revocationDir = RevocationDir(rings);
    GenkeyResult r;
    {
        Busy busy(s);
        r = GenerateKey(req);
    }
    if (!r.ok) return s.Complain("key generation failed: " + r.error);
    s.GpgStatus("KEY_CONSIDERED", r.fingerprint + " 0");
    s.Inform("revocation certificate stored as '" + r.revocation + "'");
    // gpg's letters: P for a primary key alone, B for a primary key with a subkey. It follows
    // signingOnly, so the two must stay in step.
    s.GpgStatus("KEY_CREATED", std::string(req.signingOnly ? "P " : "B ") + r.fingerprint);
    return s.Report(Result::Ok);
}

// The one secret key `id` names, or the status to end with.
std::optional<std::string> OneSecretKey(Session& s, const std::string& id, int& status) {
    // `status` is written just on the paths that return nullopt; a caller must not use it when a
    // fingerprint comes back.
    Keyrings& keyrings = s.Keys();
    if (auto problem = keyrings.Secret(true)) {
        s.Note(problem->text);
        // A ring that failed its check is reported differently from one that simply offers no
        // secret key.
        status = s.Report(problem->check ? Result::SecringError : Result::SecretKeyNotFound);
        return std::nullopt;
    }
    const std::vector<std::string> keys = keyrings.Store().Match(id, pgp::Among::Secret);
    // Several matches are refused, not resolved by taking the first, because the callers change or
    // revoke the key they get.
    if (keys.size() != 1) {
        status = s.Complain("\"" + id + "\" " + (keys.empty() ? "names no secret key" : "names several secret keys"));
        return std::nullopt;
    }
    return keys.front();
}

// The new expiry replaces the old one and is counted from now, though the key stores it from its
// creation. For a key made 100 days ago, "30d" becomes a lifetime of 130 days, 11232000 seconds.
int RunQuickSetExpire(Session& s) {
    const Options& o = s.Opts();
    HoldsSecrets();
    PassPhrases& pass = s.Pass();
    if (!pass.Load()) return Status(Exit::Failure);
    if (!s.FindRings()) return Status(Exit::Failure);
    // Locked before the key is looked up, so the fingerprint and creation time belong to the rings
    // that Update changes.
    vesk_keys::LockedRings& locked = s.LockRings();
    int status = 0;
    const std::optional<std::string> fpr = OneSecretKey(s, o.args[0], status);
    if (!fpr) return status;
    const std::optional<pgp::KeyDetails> d = s.Keys().Store().Details(*fpr);
    const std::optional<std::int64_t> at = ParseGpgExpiry(o.args[1], std::time(nullptr));
    // Missing details leave `lifetime` empty as well, so the creation time is not read from an
    // empty optional.
    const std::optional<std::uint32_t> lifetime = at && d ? Lifetime(*at, d->created) : std::nullopt;
    if (!lifetime) return s.Complain("'" + o.args[1] + "' is not a valid expiration time");
    s.GpgStatus("KEY_CONSIDERED", *fpr + " 0");
    // The new self-signatures are made in the secret keyring as read under
    // the lock, and the certificate they make is merged into the public one.
    const pgp::KeyStore::PassProvider ask = pass.ForKeys();
    // Carries the locked-key case out of the callback, so that it ends as a wrong pass phrase and
    // not as a general complaint.
    bool locked_out = false;
    pgp::Status st = locked.Update([&](pgp::KeyStore& pub, pgp::KeyStore& sec, vesk_keys::Changed& changed) {
        // Changing the expiry means signing the key anew, so the part that certifies is unlocked.
        // Each later step runs only while `u` is good, and the first failure is what Update gets
        // back.
        pgp::Status u = sec.Unlock(*fpr, ask, pgp::KeyStore::Usage::Certify);
        pass.Settled(bool(u));
        if (u.code == pgp::Code::KeyLocked) locked_out = true;
        if (u) u = pgp::SetKeyExpiry(sec, *fpr, *lifetime);
        std::string cert;
        pgp::Sink sink = pgp::Sink::ToMemory(cert);
        if (u) u = sec.Export(*fpr, false, sink);
        // Merged only when the public ring already has the key; one held in the secret ring alone
        // is not added to the public one.
        if (u && pub.Find(*fpr)) u = pub.Merge(cert, false);
        changed = {true, true};
        return u;
    });
    // Must precede the general test, as a locked key also leaves the status failed.
    if (locked_out) return s.Report(Result::WrongPassPhrase);
    if (!st) return s.Complain(st.detail);
    return s.Report(Result::Ok);
}

// Takes no keyring lock, unlike --quick-set-expire: the certificate goes to the output and no ring
// is updated here.
int RunGenRevoke(Session& s) {
    const Options& o = s.Opts();
    HoldsSecrets();
    PassPhrases& pass = s.Pass();
    if (!pass.Load()) return Status(Exit::Failure);
    if (!s.FindRings()) return Status(Exit::Failure);
    int status = 0;
    const std::optional<std::string> fpr = OneSecretKey(s, o.args[0], status);
    if (!fpr) return status;
    if (auto r = s.Keys().Load(false, true)) return s.Report(*r);
    pgp::KeyStore& store = s.Keys().Store();
    Output out(s);
    // The output is prepared before the key is unlocked, so an output that cannot be used ends the
    // run before the pass phrase is needed.
    if (!out.Prepare(false, false, "revocation certificate")) return Status(Exit::Failure);
    pgp::Status st = store.Unlock(*fpr, pass.ForKeys(), pgp::KeyStore::Usage::Certify);
    pass.Settled(bool(st));
    if (st.code == pgp::Code::KeyLocked) return s.Report(Result::WrongPassPhrase);
    // The certificate is first made in binary in memory and then armored from there. The source
    // over `rev` is therefore set up after the sink has been filled.
    std::string rev;
    pgp::Sink revSink = pgp::Sink::ToMemory(rev);
    if (st) st = pgp::RevocationCertificate(store, *fpr, revSink);
    pgp::Source revSrc = pgp::Source::FromMemory(rev, "revocation");
    // OpenPGP armor has no label of its own for revocation certificates; they travel as a public
    // key block, which is what importing programs look for.
    if (st) st = pgp::Armor(revSrc, out.sink(), pgp::ArmorLabel::PublicKey);
    if (!st) return s.Report(ForStatus(s, st));
    if (auto r = out.Finish()) return s.Report(*r);
    s.Inform("Revocation certificate created.");
    return s.Report(Result::Ok);
}

// What this build reads and writes, by gpg's numbers and names: librnp
// 0.16's algorithms as Debian builds it.
int RunListConfig(Session& s) {
    // Numbers and names are parallel lists matched by position, for example cipher 9 with AES256,
    // so an entry must be added to or removed from both lines at the same place.
    const std::string items = std::string("cfg:version:") + VESK_VERSION_STRING +
                              "\n"
                              "cfg:pubkey:1;16;17;18;19;22\n"
                              "cfg:pubkeyname:RSA;ELG;DSA;ECDH;ECDSA;EDDSA\n"
                              "cfg:cipher:2;3;4;7;8;9;10;11;12;13\n"
                              "cfg:ciphername:3DES;CAST5;BLOWFISH;AES;AES192;AES256;TWOFISH;CAMELLIA128;"
                              "CAMELLIA192;CAMELLIA256\n"
                              "cfg:digest:2;3;8;9;10;11\n"
                              "cfg:digestname:SHA1;RIPEMD160;SHA256;SHA384;SHA512;SHA224\n"
                              "cfg:compress:0;1;2;3\n"
                              "cfg:compressname:Uncompressed;ZIP;ZLIB;BZIP2\n"
                              "cfg:curve:cv25519;ed25519;nistp256;nistp384;nistp521;brainpoolP256r1;"
                              "brainpoolP384r1;brainpoolP512r1;secp256k1\n";
    std::fwrite(items.data(), 1, items.size(), stdout);
    // fwrite's own result is not looked at; a failed write is judged here, where buffered output
    // is settled.
    if (!StdoutFinished(s)) return s.Report(Result::OutputError);
    return 0;
}

// Both bounds are inclusive. The Run functions index args without testing, so the lower bound is
// what makes args[0], and args[1] for --quick-set-expire, exist.
std::optional<std::string> Arguments(const Options& o, std::size_t least, std::size_t most, const char* what) {
    if (o.args.size() < least || o.args.size() > most) return std::string("usage: ") + what;
    return std::nullopt;
}

std::optional<std::string> CheckQuickGenKey(Options& o) {
    return Arguments(o, 1, 4, "--quick-gen-key USER-ID [ALGO [USAGE [EXPIRE]]]");
}
// "FPR 1y *" is cut to two arguments and passes. Another third argument, such as a subkey's
// fingerprint, stays in place and fails the count with the usage text.
std::optional<std::string> CheckQuickSetExpire(Options& o) {
    // gpg's third argument names subkeys; the whole key changes here, which "*" asks for.
    if (o.args.size() == 3 && o.args[2] == "*") o.args.pop_back();
    return Arguments(o, 2, 2, "--quick-set-expire FINGERPRINT EXPIRE [*]");
}
std::optional<std::string> CheckGenRevoke(Options& o) { return Arguments(o, 1, 1, "--gen-revoke USER-ID"); }
std::optional<std::string> CheckListConfig(Options& o) {
    // gpg's item names: everything is listed.
    o.args.clear();
    return std::nullopt;
}

}  // namespace

// A const object at namespace scope is local to its source unless declared extern; without the
// word here, the parser's declarations of these specs would not link.
extern const CommandSpec kQuickGenKeyCommand = {
    "--quick-gen-key", "", "", {}, CheckQuickGenKey, RunQuickGenKey,
};
extern const CommandSpec kQuickSetExpireCommand = {
    "--quick-set-expire", "", "", {}, CheckQuickSetExpire, RunQuickSetExpire,
};
extern const CommandSpec kGenRevokeCommand = {
    "--gen-revoke", "", "", {}, CheckGenRevoke, RunGenRevoke,
};
extern const CommandSpec kListConfigCommand = {
    "--list-config", "", "", {}, CheckListConfig, RunListConfig,
};

}  // namespace vesk_cli
