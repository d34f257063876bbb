#include "keys/Keys.h"

#include "engine/Rnp.h"
#include "engine/common/KeyIndex.h"
#include "engine/common/Quiet.h"
#include "platform/win/OutputFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>

namespace vesk_keys {

using pgpengine::Among;
using pgpengine::FfiPtr;
using pgpengine::InputPtr;
using pgpengine::KeyFingerprint;
using pgpengine::KeyFlag;
using pgpengine::KeyIndex;
using pgpengine::KeyPtr;
using pgpengine::LocateKey;
using pgpengine::OutputPtr;
using pgpengine::Purpose;
using pgpengine::TakeString;
using pgpengine::UidPtr;

Bytes::~Bytes()
{
    if (!data.empty()) explicit_bzero(data.data(), data.size());
}

namespace {

std::string Hex(rnp_result_t rc)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(rc));
    return hex;
}

FfiPtr NewFfi()
{
    pgpengine::QuietLibrnp();
    rnp_ffi_t f = nullptr;
    Check(rnp_ffi_create(&f, "GPG", "GPG"), "cannot start the OpenPGP library");
    return FfiPtr(f);
}

void TakeOutput(rnp_output_t o, Bytes& out, const std::string& what)
{
    uint8_t* buf = nullptr;
    size_t len = 0;
    Check(rnp_output_memory_get_buf(o, &buf, &len, false), what);
    out.data.assign(buf, buf + len);
    explicit_bzero(buf, len);
}

// The format librnp sees in a keyring's bytes: "GPG", "KBX", ... or empty.
std::string FormatOf(const Bytes& b)
{
    char* fmt = nullptr;
    if (rnp_detect_key_format(b.data.data(), b.data.size(), &fmt) != RNP_SUCCESS || !fmt) return {};
    return TakeString(fmt);
}

// Loads a keyring file into `ffi`. `forWriting`: the file is about to be
// rewritten, so it must be one we can write back whole.
void LoadRing(rnp_ffi_t ffi, const std::string& path, bool secret, bool forWriting)
{
    Bytes b;
    ReadFile(path, b, true);
    if (b.data.empty()) return;
    const char* what = secret ? "secret keyring" : "public keyring";
    std::string fmt = FormatOf(b);
    if (fmt != "GPG" && !(fmt == "KBX" && !secret && !forWriting))
        throw Failure(std::string(what) + " '" + path + "' is not a keyring " +
                      (forWriting ? "this command can write to" : "this command can read"));
    rnp_input_t in = nullptr;
    Check(rnp_input_from_memory(&in, b.data.data(), b.data.size(), false), "cannot read " + path);
    InputPtr guard(in);
    const uint32_t flags = RNP_LOAD_SAVE_PUBLIC_KEYS | (secret ? RNP_LOAD_SAVE_SECRET_KEYS : 0);
    // Reading only, keys librnp cannot use are passed over (which only its
    // import does); a rewrite must not drop them from the user's file, so
    // there they stop the command.
    rnp_result_t rc;
    if (!forWriting && fmt == "GPG") {
        char* results = nullptr;
        rc = rnp_import_keys(ffi, in, flags | RNP_LOAD_SAVE_PERMISSIVE, &results);
        if (results) rnp_buffer_destroy(results);
    } else {
        rc = rnp_load_keys(ffi, fmt.c_str(), in, flags);
    }
    if (rc != RNP_SUCCESS)
        throw Failure(std::string("cannot read ") + what + " '" + path + "': it holds data librnp cannot parse (error 0x" +
                      Hex(rc) + ")");
}

void SaveRing(rnp_ffi_t ffi, const std::string& path, bool secret)
{
    rnp_output_t o = nullptr;
    Check(rnp_output_to_memory(&o, 0), "cannot write " + path);
    OutputPtr guard(o);
    Check(rnp_save_keys(ffi, "GPG", o, secret ? RNP_LOAD_SAVE_SECRET_KEYS : RNP_LOAD_SAVE_PUBLIC_KEYS),
          "cannot write " + path);
    Bytes out;
    TakeOutput(o, out, "cannot write " + path);
    WriteFileAtomically(path, out, secret);
}

bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code ec1, ec2;
    auto ca = std::filesystem::weakly_canonical(a, ec1);
    auto cb = std::filesystem::weakly_canonical(b, ec2);
    if (ec1 || ec2) return a == b;
    return ca == cb;
}

// An exclusive flock on PATH.lock, held while it lives.
class FileLock {
public:
    explicit FileLock(const std::string& ring)
    {
        std::string path = ring + ".lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) throw Failure("cannot lock '" + ring + "': cannot open '" + path + "': " + std::strerror(errno));
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd_);
            throw Failure("cannot lock '" + ring + "': " + std::strerror(e));
        }
    }
    ~FileLock() { ::close(fd_); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

std::vector<std::string> Primaries(rnp_ffi_t ffi)
{
    std::vector<std::string> r;
    rnp_identifier_iterator_t itRaw = nullptr;
    if (rnp_identifier_iterator_create(ffi, &itRaw, "fingerprint") != RNP_SUCCESS) return r;
    pgpengine::IdIterPtr it(itRaw);
    const char* fp = nullptr;
    while (rnp_identifier_iterator_next(it.get(), &fp) == RNP_SUCCESS && fp) {
        KeyPtr k = LocateKey(ffi, fp);
        if (k && !KeyFlag(rnp_key_is_sub, k.get())) r.emplace_back(fp);
    }
    return r;
}

// A key with its subkeys, exported; empty when the key is not there (or,
// for `secret`, has no secret part).
void ExportKey(rnp_ffi_t ffi, const std::string& fpr, bool secret, Bytes& out)
{
    out.data.clear();
    KeyPtr k = LocateKey(ffi, fpr);
    if (!k) return;
    if (secret && !KeyFlag(rnp_key_have_secret, k.get())) {
        // A primary stub with secret subkeys still counts.
        bool any = false;
        size_t subs = 0;
        rnp_key_get_subkey_count(k.get(), &subs);
        for (size_t i = 0; i < subs && !any; ++i) {
            rnp_key_handle_t s = nullptr;
            if (rnp_key_get_subkey_at(k.get(), i, &s) != RNP_SUCCESS) continue;
            KeyPtr sub(s);
            any = KeyFlag(rnp_key_have_secret, sub.get());
        }
        if (!any) return;
    }
    rnp_output_t o = nullptr;
    Check(rnp_output_to_memory(&o, 0), "cannot export " + fpr);
    OutputPtr guard(o);
    Check(rnp_key_export(k.get(), o, (secret ? RNP_KEY_EXPORT_SECRET : RNP_KEY_EXPORT_PUBLIC) | RNP_KEY_EXPORT_SUBKEYS),
          "cannot export " + fpr);
    TakeOutput(o, out, "cannot export " + fpr);
}

void Import(rnp_ffi_t ffi, const Bytes& b, bool secret, const std::string& what)
{
    if (b.data.empty()) return;
    rnp_input_t in = nullptr;
    Check(rnp_input_from_memory(&in, b.data.data(), b.data.size(), false), "cannot read " + what);
    InputPtr guard(in);
    char* results = nullptr;
    rnp_result_t rc =
        rnp_import_keys(ffi, in, RNP_LOAD_SAVE_PUBLIC_KEYS | (secret ? RNP_LOAD_SAVE_SECRET_KEYS : 0), &results);
    if (results) rnp_buffer_destroy(results);
    Check(rc, "cannot add " + what);
}

std::string FirstUid(rnp_key_handle_t k)
{
    char* u = nullptr;
    if (rnp_key_get_uid_at(k, 0, &u) != RNP_SUCCESS) return {};
    return TakeString(u);
}

std::string State(rnp_key_handle_t k)
{
    if (KeyFlag(rnp_key_is_revoked, k)) return "revoked";
    if (KeyFlag(rnp_key_is_expired, k)) return "expired";
    if (!KeyFlag(rnp_key_is_valid, k)) return "invalid";
    return "usable";
}

SubkeyInfo Describe(rnp_key_handle_t k)
{
    SubkeyInfo s;
    s.fpr = KeyFingerprint(k);
    char* a = nullptr;
    std::string alg = rnp_key_get_alg(k, &a) == RNP_SUCCESS ? TakeString(a) : "";
    rnp_key_get_bits(k, &s.bits);
    char* c = nullptr;
    if (rnp_key_get_curve(k, &c) == RNP_SUCCESS) s.curve = TakeString(c);
    static const std::map<std::string, int> numbers = {
        {"RSA", 1}, {"ELGAMAL", 16}, {"DSA", 17}, {"ECDH", 18}, {"ECDSA", 19}, {"EDDSA", 22}};
    auto n = numbers.find(alg);
    s.algoNumber = n == numbers.end() ? 0 : n->second;
    if (s.curve == "Ed25519") s.algo = "ed25519";
    else if (s.curve == "Curve25519") s.algo = "cv25519";
    else if (!s.curve.empty()) {
        s.algo = s.curve;
        std::transform(s.algo.begin(), s.algo.end(), s.algo.begin(), [](char ch) {
            return ch == '-' ? '\0' : char(std::tolower(static_cast<unsigned char>(ch)));
        });
        s.algo.erase(std::remove(s.algo.begin(), s.algo.end(), '\0'), s.algo.end());
    } else {
        std::string low = alg;
        std::transform(low.begin(), low.end(), low.begin(), [](char ch) { return char(std::tolower(ch)); });
        if (low == "elgamal") low = "elg";
        s.algo = low + std::to_string(s.bits);
    }
    rnp_key_get_creation(k, &s.created);
    uint32_t exp = 0;
    if (rnp_key_get_expiration(k, &exp) == RNP_SUCCESS && exp != 0) s.expires = s.created + exp;
    for (auto [usage, letter] : {std::pair{"sign", 'S'}, {"certify", 'C'}, {"encrypt", 'E'}, {"authenticate", 'A'}}) {
        bool allows = false;
        if (rnp_key_allows_usage(k, usage, &allows) == RNP_SUCCESS && allows) s.caps += letter;
    }
    s.state = State(k);
    s.secret = KeyFlag(rnp_key_have_secret, k);
    return s;
}

KeyInfo DescribeKey(rnp_ffi_t ffi, const std::string& fpr)
{
    KeyInfo info;
    KeyPtr k = LocateKey(ffi, fpr);
    if (!k) return info;
    info.primary = Describe(k.get());
    const std::string encrypts = KeyIndex::UsableKey(ffi, fpr, Purpose::Encrypt);
    info.primary.encrypts = encrypts == fpr;
    size_t nuid = 0;
    rnp_key_get_uid_count(k.get(), &nuid);
    for (size_t i = 0; i < nuid; ++i) {
        rnp_uid_handle_t h = nullptr;
        if (rnp_key_get_uid_handle_at(k.get(), i, &h) != RNP_SUCCESS) continue;
        UidPtr uid(h);
        char* u = nullptr;
        if (rnp_key_get_uid_at(k.get(), i, &u) != RNP_SUCCESS) continue;
        bool revoked = false;
        rnp_uid_is_revoked(uid.get(), &revoked);
        info.uids.emplace_back(TakeString(u), revoked);
    }
    size_t subs = 0;
    rnp_key_get_subkey_count(k.get(), &subs);
    for (size_t i = 0; i < subs; ++i) {
        rnp_key_handle_t s = nullptr;
        if (rnp_key_get_subkey_at(k.get(), i, &s) != RNP_SUCCESS) continue;
        KeyPtr sub(s);
        SubkeyInfo si = Describe(sub.get());
        si.encrypts = si.fpr == encrypts;
        info.subkeys.push_back(std::move(si));
    }
    return info;
}

// The primary fingerprints the identifiers name (all when none); an
// identifier that names nothing is an error.
std::vector<std::string> Select(rnp_ffi_t ffi, bool secret, const std::vector<std::string>& ids,
                                const std::string& ring)
{
    KeyIndex index;
    index.Rebuild(ffi, !secret);
    if (ids.empty()) return Primaries(ffi);
    std::vector<std::string> r;
    for (const std::string& id : ids) {
        std::vector<std::string> m = index.Match(id, secret ? Among::Secret : Among::Public);
        if (m.empty()) throw Failure("no key in '" + ring + "' matches '" + id + "'");
        for (std::string& f : m)
            if (std::find(r.begin(), r.end(), f) == r.end()) r.push_back(std::move(f));
    }
    return r;
}

std::string Date(uint32_t t)
{
    std::time_t tt = t;
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char b[16];
    std::strftime(b, sizeof b, "%Y-%m-%d", &tm);
    return b;
}

// gpg's escaping of a user ID in its colon listing.
std::string ColonEscape(const std::string& s)
{
    std::string r;
    for (unsigned char c : s) {
        if (c == ':' || c == '\\' || c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            r += b;
        } else {
            r += char(c);
        }
    }
    return r;
}

char Validity(const SubkeyInfo& s)
{
    if (s.state == "revoked") return 'r';
    if (s.state == "expired") return 'e';
    if (s.state == "invalid") return 'i';
    return '-';
}

}  // namespace

void Check(uint32_t rc, const std::string& what)
{
    if (rc != RNP_SUCCESS) throw Failure(what + " (librnp error 0x" + Hex(rc) + ")");
}

void ReadFile(const std::string& path, Bytes& out, bool missingIsEmpty)
{
    out.data.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT && missingIsEmpty) return;
        throw Failure("cannot read '" + path + "': " + std::strerror(errno));
    }
    uint8_t chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            explicit_bzero(chunk, sizeof chunk);
            throw Failure("cannot read '" + path + "': " + std::strerror(e));
        }
        if (n == 0) break;
        out.data.insert(out.data.end(), chunk, chunk + n);
    }
    explicit_bzero(chunk, sizeof chunk);
    ::close(fd);
}

void WriteFileAtomically(const std::string& path, const Bytes& bytes, bool secret)
{
    int e = secret ? vesk::win::WriteOutputFile(path, bytes.data.data(), bytes.data.size(), 0600, false)
                   : vesk::win::WriteOutputFile(path, bytes.data.data(), bytes.data.size());
    if (e)
        throw Failure("cannot write '" + path + "': " + std::strerror(e));
}

std::string RingProblem(const std::string& path, bool secret, bool mustExist)
{
    const std::string what = std::string(secret ? "secret" : "public") + " keyring '" + path + "'";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT && !mustExist) return {};
        return "cannot read " + what + ": " + std::strerror(errno);
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return "cannot read " + what + ": " + std::strerror(EISDIR);
    }
    Bytes head;
    head.data.resize(4096);
    ssize_t n;
    while ((n = ::read(fd, head.data.data(), head.data.size())) < 0 && errno == EINTR) {
    }
    int e = errno;
    ::close(fd);
    if (n < 0) return "cannot read " + what + ": " + std::strerror(e);
    if (n == 0) return {};
    head.data.resize(size_t(n));
    std::string fmt = FormatOf(head);
    if (fmt == "GPG" || (fmt == "KBX" && !secret)) return {};
    return what + " is not an OpenPGP keyring";
}

void UpdateRings(const Rings& rings, const std::function<Changed(rnp_ffi_st*, rnp_ffi_st*)>& change)
{
    if (SameFile(rings.pub, rings.sec)) throw Failure("the public and the secret keyring must be different files");
    // Always in the same order, so two writers never wait on each other's second lock.
    bool pubFirst = rings.pub < rings.sec;
    FileLock first(pubFirst ? rings.pub : rings.sec);
    FileLock second(pubFirst ? rings.sec : rings.pub);
    FfiPtr pub = NewFfi(), sec = NewFfi();
    LoadRing(pub.get(), rings.pub, false, true);
    LoadRing(sec.get(), rings.sec, true, true);
    Changed c = change(pub.get(), sec.get());
    if (c.sec) SaveRing(sec.get(), rings.sec, true);
    if (c.pub) SaveRing(pub.get(), rings.pub, false);
}

void AddKeys(const Rings& rings, const Bytes& pubKeys, const Bytes& secKeys)
{
    UpdateRings(rings, [&](rnp_ffi_t pub, rnp_ffi_t sec) {
        Import(pub, pubKeys, false, "the key to " + rings.pub);
        Import(sec, secKeys, true, "the key to " + rings.sec);
        return Changed{!pubKeys.data.empty(), !secKeys.data.empty()};
    });
}

std::vector<KeyInfo> ListKeys(const Rings& rings, bool secret, const std::vector<std::string>& ids)
{
    const std::string& path = secret ? rings.sec : rings.pub;
    FfiPtr ffi = NewFfi();
    LoadRing(ffi.get(), path, secret, false);
    std::vector<KeyInfo> r;
    for (const std::string& fpr : Select(ffi.get(), secret, ids, path)) r.push_back(DescribeKey(ffi.get(), fpr));
    return r;
}

std::string FormatKeys(const std::vector<KeyInfo>& keys, bool secret)
{
    std::string out;
    auto line = [&](const char* tag, const SubkeyInfo& s) {
        out += tag;
        out += "   " + s.algo + " " + Date(s.created) + " [" + s.caps + "]";
        if (s.expires) out += " [expires: " + Date(s.expires) + "]";
        out += " " + s.state;
        if (s.encrypts) out += ", encrypts";
        out += "\n";
    };
    for (size_t i = 0; i < keys.size(); ++i) {
        const KeyInfo& k = keys[i];
        if (i) out += "\n";
        line(secret ? "sec" : "pub", k.primary);
        out += "      " + k.primary.fpr + "\n";
        for (const auto& [uid, revoked] : k.uids) out += "uid   " + uid + (revoked ? " [revoked]" : "") + "\n";
        for (const SubkeyInfo& s : k.subkeys) {
            line(secret ? "ssb" : "sub", s);
            out += "      " + s.fpr + "\n";
        }
    }
    return out;
}

std::string FormatKeysColons(const std::vector<KeyInfo>& keys, bool secret)
{
    std::string out;
    auto caps = [](const SubkeyInfo& s) {
        std::string c;
        for (char ch : s.caps) c += char(std::tolower(static_cast<unsigned char>(ch)));
        return c;
    };
    auto record = [&](const char* tag, const SubkeyInfo& s, const std::string& capField) {
        char head[256];
        std::snprintf(head, sizeof head, "%s:%c:%u:%d:%s:%u:", tag, Validity(s), s.bits, s.algoNumber,
                      s.fpr.size() >= 16 ? s.fpr.substr(s.fpr.size() - 16).c_str() : s.fpr.c_str(), s.created);
        out += head;
        out += s.expires ? std::to_string(s.expires) : std::string();
        out += ":::::" + capField + ":::::" + (s.curve.empty() ? std::string() : s.algo) + ":\n";
        out += "fpr:::::::::" + s.fpr + ":\n";
    };
    for (const KeyInfo& k : keys) {
        // gpg's primary record adds the capabilities of the whole key, upper case.
        std::string all;
        auto addUsable = [&](const SubkeyInfo& s) {
            if (s.state != "usable") return;
            for (char ch : s.caps)
                if (all.find(ch) == std::string::npos) all += ch;
        };
        addUsable(k.primary);
        for (const SubkeyInfo& s : k.subkeys) addUsable(s);
        std::string ordered;
        for (char ch : std::string("ESCA"))
            if (all.find(ch) != std::string::npos) ordered += ch;
        record(secret ? "sec" : "pub", k.primary, caps(k.primary) + ordered);
        for (const auto& [uid, revoked] : k.uids)
            out += std::string("uid:") + (revoked ? 'r' : Validity(k.primary)) + "::::::::" + ColonEscape(uid) + ":\n";
        for (const SubkeyInfo& s : k.subkeys) record(secret ? "ssb" : "sub", s, caps(s));
    }
    return out;
}

void ExportKeys(const Rings& rings, bool secret, bool armor, const std::vector<std::string>& ids, Bytes& out)
{
    const std::string& path = secret ? rings.sec : rings.pub;
    FfiPtr ffi = NewFfi();
    LoadRing(ffi.get(), path, secret, false);
    Bytes all, one;
    for (const std::string& fpr : Select(ffi.get(), secret, ids, path)) {
        ExportKey(ffi.get(), fpr, secret, one);
        all.data.insert(all.data.end(), one.data.begin(), one.data.end());
    }
    if (!armor || all.data.empty()) {
        out = std::move(all);
        return;
    }
    rnp_input_t in = nullptr;
    Check(rnp_input_from_memory(&in, all.data.data(), all.data.size(), false), "cannot armour the keys");
    InputPtr inGuard(in);
    rnp_output_t o = nullptr;
    Check(rnp_output_to_memory(&o, 0), "cannot armour the keys");
    OutputPtr outGuard(o);
    Check(rnp_enarmor(in, o, secret ? "secret key" : "public key"), "cannot armour the keys");
    TakeOutput(o, out, "cannot armour the keys");
}

ImportReport ImportKeys(const Rings& rings, const std::vector<ImportSource>& sources)
{
    ImportReport report;
    // Read every source on its own first: what cannot be used is reported
    // and left out, and the keyrings are locked only for the merge.
    FfiPtr incoming = NewFfi();
    for (const ImportSource& src : sources) {
        FfiPtr one = NewFfi();
        rnp_input_t in = nullptr;
        Check(rnp_input_from_memory(&in, src.data.data.data(), src.data.data.size(), false), "cannot read " + src.name);
        InputPtr guard(in);
        size_t found = 0;
        for (int guardCount = 0; guardCount < 100000; ++guardCount) {
            char* results = nullptr;
            rnp_result_t rc = rnp_import_keys(one.get(), in,
                                              RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_SECRET_KEYS |
                                                  RNP_LOAD_SAVE_PERMISSIVE | RNP_LOAD_SAVE_SINGLE,
                                              &results);
            std::string json = results ? TakeString(results) : std::string();
            if (rc == RNP_ERROR_EOF) break;
            if (rc != RNP_SUCCESS) {
                report.skipped.push_back(src.name + (found == 0 ? std::string(": skipped: no OpenPGP key data")
                                                                : ": skipped what follows key " + std::to_string(found)) +
                                         " librnp can read (error 0x" + Hex(rc) + ")");
                break;
            }
            ++found;
            if (json.find("\"fingerprint\"") == std::string::npos)
                report.skipped.push_back(src.name + ": skipped key " + std::to_string(found) +
                                         ": librnp cannot read it (unsupported or damaged)");
        }
        for (const std::string& fpr : Primaries(one.get())) {
            KeyPtr k = LocateKey(one.get(), fpr);
            uint32_t till = 0;
            rnp_key_valid_till(k.get(), &till);
            // A key that was never valid has no self-signature librnp accepts:
            // nothing in it could be used. Updates to keys we hold always merge,
            // since they may carry a revocation.
            if (till == 0) {
                bool known = false;
                for (bool secretRing : {false, true}) {
                    FfiPtr f = NewFfi();
                    try {
                        LoadRing(f.get(), secretRing ? rings.sec : rings.pub, secretRing, false);
                    } catch (const Failure&) {
                        continue;
                    }
                    known = known || LocateKey(f.get(), fpr) != nullptr;
                }
                if (!known) {
                    std::string uid = FirstUid(k.get());
                    report.skipped.push_back(src.name + ": skipped key " + fpr + (uid.empty() ? "" : " '" + uid + "'") +
                                             ": no valid self-signature (unsupported algorithm or damaged key)");
                    continue;
                }
            }
            Bytes pub, sec;
            ExportKey(one.get(), fpr, false, pub);
            ExportKey(one.get(), fpr, true, sec);
            Import(incoming.get(), pub, false, src.name);
            Import(incoming.get(), sec, true, src.name);
        }
    }

    const std::vector<std::string> fprs = Primaries(incoming.get());
    if (fprs.empty()) return report;
    UpdateRings(rings, [&](rnp_ffi_t pub, rnp_ffi_t sec) {
        Changed c;
        for (const std::string& fpr : fprs) {
            Bytes newPub, newSec, pubBefore, secBefore, pubAfter, secAfter;
            ExportKey(incoming.get(), fpr, false, newPub);
            ExportKey(incoming.get(), fpr, true, newSec);
            ExportKey(pub, fpr, false, pubBefore);
            ExportKey(sec, fpr, true, secBefore);
            Import(pub, newPub, false, fpr);
            // A secret key goes to the secret keyring; a public key whose
            // secret we hold updates the secret keyring's copy too.
            if (!newSec.data.empty()) Import(sec, newSec, true, fpr);
            else if (!secBefore.data.empty()) Import(sec, newPub, false, fpr);
            ExportKey(pub, fpr, false, pubAfter);
            ExportKey(sec, fpr, true, secAfter);
            const bool pubChanged = pubAfter.data != pubBefore.data, secChanged = secAfter.data != secBefore.data;
            c.pub = c.pub || pubChanged;
            c.sec = c.sec || secChanged;
            if (pubBefore.data.empty() && secBefore.data.empty()) ++report.added;
            else if (pubChanged || secChanged) ++report.changed;
            else ++report.unchanged;
        }
        return c;
    });
    return report;
}

DeleteTarget FindKeyToDelete(const Rings& rings, const std::string& id)
{
    FfiPtr pub = NewFfi(), sec = NewFfi();
    LoadRing(pub.get(), rings.pub, false, false);
    LoadRing(sec.get(), rings.sec, true, false);
    KeyIndex pubIndex, secIndex;
    pubIndex.Rebuild(pub.get(), true);
    secIndex.Rebuild(sec.get(), false);
    std::vector<std::string> m = pubIndex.Match(id, Among::Public);
    for (std::string& f : secIndex.Match(id, Among::Secret))
        if (std::find(m.begin(), m.end(), f) == m.end()) m.push_back(std::move(f));
    if (m.empty()) throw Failure("no key matches '" + id + "'");
    if (m.size() > 1)
        throw Failure("'" + id + "' matches " + std::to_string(m.size()) + " keys: name one by its fingerprint");
    DeleteTarget t;
    t.fpr = m.front();
    KeyPtr inPub = LocateKey(pub.get(), t.fpr), inSec = LocateKey(sec.get(), t.fpr);
    t.inPub = inPub != nullptr;
    Bytes s;
    ExportKey(sec.get(), t.fpr, true, s);
    t.hasSecret = !s.data.empty();
    t.uid = FirstUid(inPub ? inPub.get() : inSec.get());
    return t;
}

void DeleteKey(const Rings& rings, const std::string& fpr, bool withSecret)
{
    UpdateRings(rings, [&](rnp_ffi_t pub, rnp_ffi_t sec) {
        Changed c;
        Bytes s;
        ExportKey(sec, fpr, true, s);
        if (!s.data.empty() && !withSecret)
            throw Failure("key " + fpr + " has its secret key in '" + rings.sec + "': give --secret to delete both");
        if (KeyPtr k = LocateKey(pub, fpr)) {
            Check(rnp_key_remove(k.get(), RNP_KEY_REMOVE_PUBLIC | RNP_KEY_REMOVE_SUBKEYS), "cannot delete " + fpr);
            c.pub = true;
        }
        if (KeyPtr k = LocateKey(sec, fpr); k && withSecret) {
            Check(rnp_key_remove(k.get(), RNP_KEY_REMOVE_PUBLIC | RNP_KEY_REMOVE_SECRET | RNP_KEY_REMOVE_SUBKEYS),
                  "cannot delete " + fpr);
            c.sec = true;
        }
        if (!c.pub && !c.sec) throw Failure("key " + fpr + " is no longer there");
        return c;
    });
}

}  // namespace vesk_keys
