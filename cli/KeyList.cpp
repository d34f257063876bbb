#include "KeyList.h"

#include "Printable.h"
#include "openpgp/Digest.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>

namespace vesk_cli {

namespace {

namespace pgp = vesk::openpgp;
using pgp::KeyState;
using pgp::UidBinding;

// One key or subkey as both listings show it.
struct Shown {
    pgp::KeyDetails d;
    std::string algo;      // "ed25519", "rsa3072"
    int algoNumber = 0;    // its OpenPGP number
    bool encrypts = false; // the key encryption goes to
};

Shown Describe(const pgp::KeyDetails& d, const std::string& encryptsTo) {
    Shown s{d, {}, 0, d.fingerprint == encryptsTo};
    static const std::map<std::string, int> numbers = {{"RSA", 1},   {"ELGAMAL", 16}, {"DSA", 17},
                                                       {"ECDH", 18}, {"ECDSA", 19},   {"EDDSA", 22}};
    auto n = numbers.find(d.algorithm);
    s.algoNumber = n == numbers.end() ? 0 : n->second;
    // Curves by the names gpg lists them with.
    static const std::map<std::string, std::string> curves = {
        {"Ed25519", "ed25519"},       {"Curve25519", "cv25519"},    {"NIST P-256", "nistp256"},
        {"NIST P-384", "nistp384"},   {"NIST P-521", "nistp521"},   {"secp256k1", "secp256k1"},
        {"Ed448", "ed448"},           {"X448", "cv448"}};
    if (auto c = curves.find(d.curve); c != curves.end())
        s.algo = c->second;
    else if (!d.curve.empty()) {
        s.algo = d.curve;
    } else {
        std::string low;
        for (char ch : d.algorithm) low += char(std::tolower(static_cast<unsigned char>(ch)));
        if (low == "elgamal") low = "elg";
        s.algo = low + std::to_string(d.bits);
    }
    return s;
}

struct Listed {
    Shown primary;
    std::vector<pgp::UserId> uids;
    std::vector<Shown> subkeys;
};

std::optional<Listed> Collect(const pgp::KeyStore& store, const std::string& fpr) {
    std::optional<pgp::KeyDetails> primary = store.Details(fpr);
    if (!primary) return std::nullopt;
    const std::string encrypts = store.UsableKey(fpr, pgp::Purpose::Encrypt);
    Listed k{Describe(*primary, encrypts), store.UserIds(fpr), {}};
    for (const std::string& sub : store.Subkeys(fpr))
        if (std::optional<pgp::KeyDetails> d = store.Details(sub)) k.subkeys.push_back(Describe(*d, encrypts));
    return k;
}

std::vector<Listed> CollectAll(const pgp::KeyStore& store, const std::vector<std::string>& fprs) {
    std::vector<Listed> r;
    for (const std::string& fpr : fprs)
        if (std::optional<Listed> k = Collect(store, fpr)) r.push_back(std::move(*k));
    return r;
}

// The capabilities as letters, in the order S, C, E, A.
std::string Letters(const pgp::Capabilities& c) {
    std::string r;
    if (c.sign) r += 'S';
    if (c.certify) r += 'C';
    if (c.encrypt) r += 'E';
    if (c.authenticate) r += 'A';
    return r;
}

const char* StateWord(KeyState state) {
    switch (state) {
    case KeyState::Revoked: return "revoked";
    case KeyState::Expired: return "expired";
    case KeyState::Invalid: return "invalid";
    case KeyState::Usable: break;
    }
    return "usable";
}

const char* BindingWord(UidBinding b) {
    switch (b) {
    case UidBinding::Revoked: return "revoked";
    case UidBinding::Expired: return "expired";
    case UidBinding::BadSignature: return "invalid";
    case UidBinding::Bound: break;
    }
    return "usable";
}

std::string Date(uint32_t t) {
    std::time_t tt = t;
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char b[16];
    std::strftime(b, sizeof b, "%Y-%m-%d", &tm);
    return b;
}

// gpg's escaping of a user ID in its colon listing: its separator, the
// escape itself and every control character, DEL included.
std::string ColonEscape(const std::string& s) {
    std::string r;
    for (unsigned char c : s) {
        if (c == ':' || c == '\\' || c < 0x20 || c == 0x7f) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            r += b;
        } else {
            r += char(c);
        }
    }
    return r;
}

// gpg's validity letters.
char Validity(KeyState state) {
    switch (state) {
    case KeyState::Revoked: return 'r';
    case KeyState::Expired: return 'e';
    case KeyState::Invalid: return 'i';
    case KeyState::Usable: break;
    }
    return '-';
}

} // namespace

std::string FormatKeys(const pgp::KeyStore& store, const std::vector<std::string>& fprs, bool secret) {
    std::string out;
    auto line = [&](const char* tag, const Shown& s) {
        out += tag;
        out += "   " + s.algo + " " + Date(s.d.created) + " [" + Letters(s.d.caps) + "]";
        if (s.d.expires) out += " [expires: " + Date(s.d.expires) + "]";
        out += std::string(" ") + StateWord(s.d.state);
        if (s.encrypts) out += ", encrypts";
        out += "\n";
    };
    const std::vector<Listed> keys = CollectAll(store, fprs);
    for (size_t i = 0; i < keys.size(); ++i) {
        const Listed& k = keys[i];
        if (i) out += "\n";
        line(secret ? "sec" : "pub", k.primary);
        out += "      " + k.primary.d.fingerprint + "\n";
        for (const pgp::UserId& u : k.uids)
            out += "uid   " + Printable(u.text) +
                   (u.binding == UidBinding::Bound ? std::string() : std::string(" [") + BindingWord(u.binding) + "]") +
                   "\n";
        for (const Shown& s : k.subkeys) {
            line(secret ? "ssb" : "sub", s);
            out += "      " + s.d.fingerprint + "\n";
        }
    }
    return out;
}

namespace {

// The key's own capabilities as gpg's colon listing writes them: e, s, c, a.
std::string ColonCaps(const pgp::Capabilities& c) {
    std::string r;
    if (c.encrypt) r += 'e';
    if (c.sign) r += 's';
    if (c.certify) r += 'c';
    if (c.authenticate) r += 'a';
    return r;
}

// Whether the store holds secret material of the key or any of its subkeys:
// gpg counts such a key as one's own.
bool Owned(const Listed& k) {
    return k.primary.d.secret ||
           std::any_of(k.subkeys.begin(), k.subkeys.end(), [](const Shown& s) { return s.d.secret; });
}

// gpg marks the key sizes and curves its compliance mode accepts ("23").
bool Compliant(const Shown& s) {
    if (s.algoNumber == 1) return s.d.bits == 2048 || s.d.bits == 3072 || s.d.bits == 4096;
    return (s.algoNumber == 18 || s.algoNumber == 19) && s.d.curve.starts_with("brainpool");
}

// The colon records of the keys; `gpg` adds what gpg's own listing has
// beside the fields this command always wrote: validity "u" for own keys,
// owner trust, compliance, origin, keygrips of secret keys.
std::string Colons(const pgp::KeyStore& store, const std::vector<std::string>& fprs, bool secret, bool gpg) {
    std::string out;
    auto record = [&](const char* tag, const Shown& s, char validity, const std::string& capField, bool primary,
                      char ownerTrust) {
        const std::string& fpr = s.d.fingerprint;
        out += std::string(tag) + ':' + validity + ':' + std::to_string(s.d.bits) + ':' +
               std::to_string(s.algoNumber) + ':' + pgp::KeyIdOf(fpr) + ':' + std::to_string(s.d.created) + ':' +
               (s.d.expires ? std::to_string(s.d.expires) : std::string()) + ':';
        // Fields 8 to 11: gpg's owner trust is the 9th, on primary keys.
        out += gpg && primary ? std::string(":") + ownerTrust + ":::" : std::string("::::");
        // 12 capabilities, 15 "+" for secret material here ("#": a stub), 17 curve.
        const std::string token = !secret ? "" : s.d.secret ? "+" : "#";
        out += capField + ":::" + token + "::" + (s.d.curve.empty() ? std::string() : s.algo) + ":";
        if (gpg) out += std::string(Compliant(s) ? "23" : "") + ":" + (primary ? ":0:" : "");
        out += "\nfpr:::::::::" + fpr + ":\n";
        if (gpg && secret && !s.d.grip.empty()) out += "grp:::::::::" + s.d.grip + ":\n";
    };
    if (gpg && !secret) out += "tru::1:0:0:3:1:5\n";
    for (const Listed& k : CollectAll(store, fprs)) {
        // The primary record adds the capabilities of the whole key, upper
        // case, from the keys that may still use them.
        pgp::Capabilities all;
        auto addUsable = [&](const Shown& s) {
            if (s.d.state != KeyState::Usable) return;
            all.sign = all.sign || s.d.caps.sign;
            all.certify = all.certify || s.d.caps.certify;
            all.encrypt = all.encrypt || s.d.caps.encrypt;
            all.authenticate = all.authenticate || s.d.caps.authenticate;
        };
        addUsable(k.primary);
        if (k.primary.d.state == KeyState::Usable)
            for (const Shown& s : k.subkeys) addUsable(s);
        std::string whole = ColonCaps(all);
        for (char& ch : whole) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        const bool own = gpg && Owned(k);
        const char keyValidity = own && Validity(k.primary.d.state) == '-' ? 'u' : Validity(k.primary.d.state);
        const char trust = own && k.primary.d.state != KeyState::Revoked ? 'u' : '-';
        record(secret ? "sec" : "pub", k.primary, keyValidity, ColonCaps(k.primary.d.caps) + whole, true, trust);
        for (const pgp::UserId& u : k.uids) {
            const char v = u.binding == UidBinding::Revoked        ? 'r'
                           : u.binding == UidBinding::Expired      ? 'e'
                           : u.binding == UidBinding::BadSignature ? 'i'
                                                                   : keyValidity;
            // gpg leaves a revoked user ID's date empty.
            const bool dated = u.created && !(gpg && u.binding == UidBinding::Revoked);
            out += std::string("uid:") + v + "::::" + (dated ? std::to_string(u.created) : std::string()) + "::" +
                   pgp::UserIdHash(u.text) + "::" + ColonEscape(u.text) + ":" + (gpg ? ":::::::::0:" : "") + "\n";
        }
        // A subkey of a revoked or expired key is shown so, as gpg does,
        // rather than as merely invalid.
        for (const Shown& s : k.subkeys) {
            char v = keyValidity == 'r' || keyValidity == 'e' ? keyValidity : Validity(s.d.state);
            if (v == '-' && own) v = 'u';
            record(secret ? "ssb" : "sub", s, v, ColonCaps(s.d.caps), false, '-');
        }
    }
    return out;
}

std::string Spaced(const std::string& fpr) {
    std::string r;
    for (size_t i = 0; i < fpr.size(); i += 4) {
        if (i) r += i == fpr.size() / 2 ? "  " : " ";
        r += fpr.substr(i, 4);
    }
    return r;
}

} // namespace

std::string FormatKeysColons(const pgp::KeyStore& store, const std::vector<std::string>& fprs, bool secret) {
    return Colons(store, fprs, secret, false);
}

std::string FormatKeysGpgColons(const pgp::KeyStore& store, const std::vector<std::string>& fprs, bool secret) {
    return Colons(store, fprs, secret, true);
}

std::optional<KeyIdFormat> ParseKeyIdFormat(const std::string& s) {
    std::string low;
    for (char ch : s) low += char(std::tolower(static_cast<unsigned char>(ch)));
    if (low == "none") return KeyIdFormat::None;
    if (low == "short") return KeyIdFormat::Short;
    if (low == "long") return KeyIdFormat::Long;
    if (low == "0xlong") return KeyIdFormat::ZeroXLong;
    return std::nullopt;
}

std::string FormatKeysGpg(const pgp::KeyStore& store, const std::vector<std::string>& fprs, bool secret,
                          const GpgListStyle& style) {
    auto keyId = [&](const std::string& fpr) {
        const std::string id = pgp::KeyIdOf(fpr);
        switch (style.keyid) {
        case KeyIdFormat::Short: return "/" + id.substr(id.size() - 8);
        case KeyIdFormat::Long: return "/" + id;
        case KeyIdFormat::ZeroXLong: return "/0x" + id;
        case KeyIdFormat::None: break;
        }
        return std::string();
    };
    const size_t idWidth = keyId(std::string(16, '0')).size();
    // gpg lines user IDs up a little right of where the key's date is.
    const std::string uidIndent((idWidth ? idWidth + 3 : 14) - 3, ' ');
    auto fingerprint = [&](const std::string& fpr) {
        if (!style.fingerprints) return "      " + fpr + "\n";
        return std::string(style.keyid == KeyIdFormat::None ? "      " : "      Key fingerprint = ") + Spaced(fpr) +
               "\n";
    };
    auto line = [&](const char* tag, const Shown& s) {
        std::string r = tag;
        if (secret && !s.d.secret) r += '#';
        r.resize(6, ' ');
        r += s.algo + keyId(s.d.fingerprint) + " " + Date(s.d.created) + " [" + Letters(s.d.caps) + "]";
        if (s.d.state == KeyState::Revoked)
            r += s.d.revoked ? " [revoked: " + Date(s.d.revoked) + "]" : std::string(" [revoked]");
        else if (s.d.state == KeyState::Expired)
            r += " [expired: " + Date(s.d.expires) + "]";
        else if (s.d.expires)
            r += " [expires: " + Date(s.d.expires) + "]";
        return r + "\n";
    };
    std::string out;
    const std::vector<Listed> keys = CollectAll(store, fprs);
    if (!style.ring.empty() && !keys.empty()) out += style.ring + "\n" + std::string(style.ring.size(), '-') + "\n";
    for (const Listed& k : keys) {
        const bool own = Owned(k);
        const KeyState state = k.primary.d.state;
        out += line(secret ? "sec" : "pub", k.primary);
        out += fingerprint(k.primary.d.fingerprint);
        const char* validity = state == KeyState::Revoked   ? "[ revoked]"
                               : state == KeyState::Expired ? "[ expired]"
                               : state == KeyState::Invalid ? "[ invalid]"
                               : own                        ? "[ultimate]"
                                                            : "[ unknown]";
        // User IDs and subkeys that no longer count are left out, as gpg does.
        for (const pgp::UserId& u : k.uids)
            if (u.binding == UidBinding::Bound) out += "uid" + uidIndent + validity + " " + Printable(u.text) + "\n";
        for (const Shown& s : k.subkeys) {
            if (s.d.state == KeyState::Revoked || s.d.state == KeyState::Expired) continue;
            out += line(secret ? "ssb" : "sub", s);
            if (style.fingerprints > 1) out += fingerprint(s.d.fingerprint);
        }
        out += "\n";
    }
    return out;
}

} // namespace vesk_cli
