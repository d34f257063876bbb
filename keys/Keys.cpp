#include "keys/Keys.h"

#include "engine/Rnp.h"
#include "engine/common/KeyIndex.h"
#include "engine/common/LoadKeys.h"
#include "base/OutputFile.h"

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
using pgpengine::Subkeys;
using pgpengine::KeyIndex;
using pgpengine::KeyPtr;
using pgpengine::LocateKey;
using pgpengine::OutputPtr;
using pgpengine::Purpose;
using pgpengine::TakeString;
using pgpengine::UidBinding;
using pgpengine::UserIdsOf;

Bytes::~Bytes()
{
    if (!data.empty()) explicit_bzero(data.data(), data.size());
}

namespace {

// librnp's words for a result, as a user reads them ("bad state", not 0x12000000).
std::string Reason(rnp_result_t rc)
{
    const char* text = rnp_result_to_string(rc);
    std::string r = text && *text ? text : "unknown error";
    if (!r.empty() && r[0] >= 'A' && r[0] <= 'Z' && !(r.size() > 1 && r[1] >= 'A' && r[1] <= 'Z')) r[0] = char(r[0] - 'A' + 'a');
    return r;
}

FfiPtr NewFfi()
{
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

// Reads what is left of an open file; a failure names the file.
void ReadAll(int fd, const std::string& path, Bytes& out)
{
    uint8_t chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            explicit_bzero(chunk, sizeof chunk);
            throw Failure("cannot read '" + path + "': " + std::strerror(e));
        }
        if (n == 0) break;
        out.data.insert(out.data.end(), chunk, chunk + n);
    }
    explicit_bzero(chunk, sizeof chunk);
}

struct Fd {
    int fd;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

std::string RingName(const std::string& path, bool secret)
{
    return std::string(secret ? "secret" : "public") + " keyring '" + path + "'";
}

// Opens a keyring for reading, as the engine does: without blocking until
// fstat says it is a regular file, so a FIFO or a device in its place is
// refused at once instead of waiting for a writer. -1 when it does not exist.
int OpenRing(const std::string& path, bool secret)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return -1;
        throw Failure("cannot read " + RingName(path, secret) + ": " + std::strerror(errno));
    }
    struct stat st {};
    int e = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (e == 0 && !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Failure("cannot read " + RingName(path, secret) + ": not a regular file");
    }
    if (e == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) e = errno;
    if (e != 0) {
        ::close(fd);
        throw Failure("cannot read " + RingName(path, secret) + ": " + std::strerror(e));
    }
    return fd;
}

// A keyring's bytes; empty when it does not exist.
void ReadRing(const std::string& path, bool secret, Bytes& out)
{
    out.data.clear();
    Fd f{OpenRing(path, secret)};
    if (f.fd >= 0) ReadAll(f.fd, path, out);
}

// Loads a keyring file into `ffi` for reading, the way the engine reads it:
// keys librnp cannot parse are passed over.
void LoadRing(rnp_ffi_t ffi, const std::string& path, bool secret)
{
    Bytes b;
    ReadRing(path, secret, b);
    if (b.data.empty()) return;
    const char* what = secret ? "secret keyring" : "public keyring";
    std::string fmt = FormatOf(b);
    if (fmt != "GPG" && !(fmt == "KBX" && !secret))
        throw Failure(std::string(what) + " '" + path + "' is not a keyring this command can read");
    const uint32_t flags = RNP_LOAD_SAVE_PUBLIC_KEYS | (secret ? RNP_LOAD_SAVE_SECRET_KEYS : 0);
    if (!pgpengine::LoadKeys(ffi, fmt, b.data.data(), b.data.size(), flags))
        throw Failure(std::string("cannot read ") + what + " '" + path + "': it holds no key librnp can parse");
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
        const auto subs = Subkeys(k.get());
        if (std::none_of(subs.begin(), subs.end(),
                         [](const KeyPtr& sub) { return KeyFlag(rnp_key_have_secret, sub.get()); }))
            return;
    }
    rnp_output_t o = nullptr;
    Check(rnp_output_to_memory(&o, 0), "cannot export " + fpr);
    OutputPtr guard(o);
    Check(rnp_key_export(k.get(), o, (secret ? RNP_KEY_EXPORT_SECRET : RNP_KEY_EXPORT_PUBLIC) | RNP_KEY_EXPORT_SUBKEYS),
          "cannot export " + fpr);
    TakeOutput(o, out, "cannot export " + fpr);
}

// Where each transferable key starts and ends in binary OpenPGP data: a new
// one begins at every primary key packet (public or secret). False when the
// packet framing cannot be followed (partial or indeterminate lengths, data
// cut short); the data is then not split.
bool SplitKeys(const std::vector<uint8_t>& d, std::vector<std::pair<size_t, size_t>>& spans)
{
    spans.clear();
    const size_t n = d.size();
    size_t pos = 0, start = 0;
    while (pos < n) {
        const uint8_t b = d[pos];
        if (!(b & 0x80)) return false;
        unsigned tag;
        size_t hdr, len;
        if (b & 0x40) {
            tag = b & 0x3f;
            if (n - pos < 2) return false;
            const uint8_t l = d[pos + 1];
            if (l < 192) {
                hdr = 2;
                len = l;
            } else if (l < 224) {
                if (n - pos < 3) return false;
                hdr = 3;
                len = ((size_t(l) - 192) << 8) + d[pos + 2] + 192;
            } else if (l == 255) {
                if (n - pos < 6) return false;
                hdr = 6;
                len = (size_t(d[pos + 2]) << 24) | (size_t(d[pos + 3]) << 16) | (size_t(d[pos + 4]) << 8) | d[pos + 5];
            } else {
                return false;  // partial body lengths never frame a key packet
            }
        } else {
            tag = (b >> 2) & 0x0f;
            const unsigned type = b & 3;
            if (type == 3) return false;
            const size_t k = type == 0 ? 1 : type == 1 ? 2 : 4;
            if (n - pos < 1 + k) return false;
            hdr = 1 + k;
            len = 0;
            for (size_t i = 0; i < k; ++i) len = (len << 8) | d[pos + 1 + i];
        }
        if (len > n - pos - hdr) return false;
        if ((tag == 5 || tag == 6) && pos > start) {
            spans.emplace_back(start, pos);
            start = pos;
        }
        pos += hdr + len;
    }
    if (n > start) spans.emplace_back(start, n);
    return true;
}

// A keyring file while it is rewritten: its keys in an ffi, and its bytes
// key by key. Keys that did not change are written back byte for byte, in
// their place; keys librnp cannot parse (newer versions, algorithms it
// lacks) are kept as they were instead of being lost; changed keys are
// written as librnp exports them, and new keys go at the end.
class RingFile {
public:
    RingFile(rnp_ffi_t ffi, std::string path, bool secret) : ffi_(ffi), path_(std::move(path)), secret_(secret)
    {
        Bytes b;
        ReadRing(path_, secret_, b);
        if (b.data.empty()) return;
        const char* what = secret_ ? "secret keyring" : "public keyring";
        if (FormatOf(b) != "GPG")
            throw Failure(std::string(what) + " '" + path_ + "' is not a keyring this command can write to");
        std::vector<std::pair<size_t, size_t>> spans;
        if (!(b.data[0] & 0x80) || !SplitKeys(b.data, spans)) {
            // Armoured, or framing we cannot follow: all of it must load, or
            // the rewrite would lose what did not.
            rnp_input_t in = nullptr;
            Check(rnp_input_from_memory(&in, b.data.data(), b.data.size(), false), "cannot read " + path_);
            InputPtr guard(in);
            rnp_result_t rc = rnp_load_keys(ffi_, "GPG", in, Flags());
            if (rc != RNP_SUCCESS)
                throw Failure(std::string("cannot rewrite ") + what + " '" + path_ +
                              "': it holds data librnp cannot parse (" + Reason(rc) + ")");
            return;
        }
        for (auto [from, to] : spans) {
            Block block;
            block.raw.data.assign(b.data.begin() + long(from), b.data.begin() + long(to));
            FfiPtr alone = NewFfi();
            if (Load(alone.get(), block.raw)) {
                std::vector<std::string> fprs = Primaries(alone.get());
                if (fprs.size() == 1 && Load(ffi_, block.raw)) block.fpr = fprs.front();
            }
            blocks_.push_back(std::move(block));
        }
        for (const Block& block : blocks_)
            if (!block.fpr.empty() && !before_.count(block.fpr)) Export(block.fpr, before_[block.fpr]);
    }

    void Save()
    {
        Bytes out, now;
        std::set<std::string> placed;
        auto append = [&out](const Bytes& b) { out.data.insert(out.data.end(), b.data.begin(), b.data.end()); };
        for (const Block& block : blocks_) {
            if (block.fpr.empty()) {
                append(block.raw);
                continue;
            }
            Export(block.fpr, now);
            if (now.data == before_[block.fpr].data) append(block.raw);
            else if (!placed.count(block.fpr)) append(now);  // changed; nothing when gone
            placed.insert(block.fpr);
        }
        for (const std::string& fpr : Primaries(ffi_)) {
            if (placed.count(fpr)) continue;
            Export(fpr, now);
            append(now);
        }
        WriteFileAtomically(path_, out, secret_ ? Access::OwnerOnly : Access::OwnerOnlyWhenNew);
    }

private:
    struct Block {
        Bytes raw;
        std::string fpr;  // empty: kept as it is
    };

    uint32_t Flags() const { return RNP_LOAD_SAVE_PUBLIC_KEYS | (secret_ ? RNP_LOAD_SAVE_SECRET_KEYS : 0); }

    bool Load(rnp_ffi_t ffi, const Bytes& b) const
    {
        rnp_input_t in = nullptr;
        if (rnp_input_from_memory(&in, b.data.data(), b.data.size(), false) != RNP_SUCCESS) return false;
        InputPtr guard(in);
        return rnp_load_keys(ffi, "GPG", in, Flags()) == RNP_SUCCESS;
    }

    // A key as this ring stores it: with its secret parts in the secret
    // ring (a public-only key there as it is); empty when the key is gone.
    void Export(const std::string& fpr, Bytes& out) const
    {
        ExportKey(ffi_, fpr, secret_, out);
        if (out.data.empty() && secret_) ExportKey(ffi_, fpr, false, out);
    }

    rnp_ffi_t ffi_;
    std::string path_;
    bool secret_;
    std::vector<Block> blocks_;
    std::map<std::string, Bytes> before_;
};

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

// The user ID to name a key by: the first the key binds, else its first.
std::string FirstUid(rnp_key_handle_t k)
{
    const std::vector<pgpengine::UserId> uids = UserIdsOf(k);
    for (const pgpengine::UserId& u : uids)
        if (u.binding == UidBinding::Bound) return u.text;
    return uids.empty() ? std::string() : uids.front().text;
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
    for (pgpengine::UserId& u : UserIdsOf(k.get())) {
        static const std::map<UidBinding, const char*> states = {{UidBinding::Bound, "usable"},
                                                                 {UidBinding::Revoked, "revoked"},
                                                                 {UidBinding::Expired, "expired"},
                                                                 {UidBinding::BadSignature, "invalid"}};
        info.uids.push_back({std::move(u.text), u.created, states.at(u.binding)});
    }
    for (const KeyPtr& sub : Subkeys(k.get())) {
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

// gpg's escaping of a user ID in its colon listing: its separator, the
// escape itself and every control character, DEL included.
std::string ColonEscape(const std::string& s)
{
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
    if (rc != RNP_SUCCESS) throw Failure(what + " (librnp: " + Reason(rc) + ")");
}

void ReadFile(const std::string& path, Bytes& out, bool missingIsEmpty)
{
    out.data.clear();
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) {
        if (errno == ENOENT && missingIsEmpty) return;
        throw Failure("cannot read '" + path + "': " + std::strerror(errno));
    }
    ReadAll(f.fd, path, out);
}

void WriteFileAtomically(const std::string& path, const Bytes& bytes, Access access)
{
    const void* p = bytes.data.data();
    const size_t n = bytes.data.size();
    int e = access == Access::OwnerOnly          ? vesk::win::WriteOutputFile(path, p, n, 0600, false)
            : access == Access::OwnerOnlyWhenNew ? vesk::win::WriteOutputFile(path, p, n, 0600, true)
                                                 : vesk::win::WriteOutputFile(path, p, n);
    if (e)
        throw Failure("cannot write '" + path + "': " + std::strerror(e));
}

std::string RingProblem(const std::string& path, bool secret, bool mustExist)
{
    const std::string what = RingName(path, secret);
    Fd f{-1};
    try {
        f.fd = OpenRing(path, secret);
    } catch (const Failure& failure) {
        return failure.what();
    }
    if (f.fd < 0) return mustExist ? "cannot read " + what + ": " + std::strerror(ENOENT) : std::string();
    Bytes head;
    head.data.resize(4096);
    ssize_t n;
    while ((n = ::read(f.fd, head.data.data(), head.data.size())) < 0 && errno == EINTR) {
    }
    int e = errno;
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
    RingFile pubFile(pub.get(), rings.pub, false);
    RingFile secFile(sec.get(), rings.sec, true);
    Changed c = change(pub.get(), sec.get());
    if (c.sec) secFile.Save();
    if (c.pub) pubFile.Save();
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
    LoadRing(ffi.get(), path, secret);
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
        for (const UidInfo& u : k.uids)
            out += "uid   " + u.text + (u.state == "usable" ? std::string() : " [" + u.state + "]") + "\n";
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
    // Fields as gpg writes them: 2 validity, 6 created, 7 expires, 12
    // capabilities, 15 "+" for secret material here ("#": a stub), 17 curve.
    auto record = [&](const char* tag, const SubkeyInfo& s, char validity, const std::string& capField) {
        char head[256];
        std::snprintf(head, sizeof head, "%s:%c:%u:%d:%s:%u:", tag, validity, s.bits, s.algoNumber,
                      s.fpr.size() >= 16 ? s.fpr.substr(s.fpr.size() - 16).c_str() : s.fpr.c_str(), s.created);
        out += head;
        out += s.expires ? std::to_string(s.expires) : std::string();
        const std::string token = !secret ? "" : s.secret ? "+" : "#";
        out += ":::::" + capField + ":::" + token + "::" + (s.curve.empty() ? std::string() : s.algo) + ":\n";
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
        const char keyValidity = Validity(k.primary);
        record(secret ? "sec" : "pub", k.primary, keyValidity, caps(k.primary) + ordered);
        for (const UidInfo& u : k.uids) {
            const char v = u.state == "revoked" ? 'r' : u.state == "expired" ? 'e' : u.state == "invalid" ? 'i'
                                                                                                           : keyValidity;
            out += std::string("uid:") + v + "::::" + (u.created ? std::to_string(u.created) : std::string()) +
                   "::::" + ColonEscape(u.text) + ":\n";
        }
        // A subkey of a revoked or expired key is shown so, as gpg does,
        // rather than as merely invalid.
        for (const SubkeyInfo& s : k.subkeys)
            record(secret ? "ssb" : "sub", s, keyValidity == 'r' || keyValidity == 'e' ? keyValidity : Validity(s), caps(s));
    }
    return out;
}

void ExportKeys(const Rings& rings, bool secret, bool armor, const std::vector<std::string>& ids, Bytes& out)
{
    const std::string& path = secret ? rings.sec : rings.pub;
    FfiPtr ffi = NewFfi();
    LoadRing(ffi.get(), path, secret);
    Bytes all, one;
    for (const std::string& fpr : Select(ffi.get(), secret, ids, path)) {
        // A user ID the key does not bind never leaves with it (the ffi is
        // ours; the keyring is not rewritten).
        if (KeyPtr k = LocateKey(ffi.get(), fpr)) pgpengine::DropUnboundUserIds(k.get());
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
                                         " librnp can read");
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
            // Updates to keys we hold always merge, since they may carry a revocation.
            auto known = [&] {
                for (bool secretRing : {false, true}) {
                    FfiPtr f = NewFfi();
                    try {
                        LoadRing(f.get(), secretRing ? rings.sec : rings.pub, secretRing);
                    } catch (const Failure&) {
                        continue;
                    }
                    if (LocateKey(f.get(), fpr)) return true;
                }
                return false;
            };
            // A key that was never valid has no self-signature librnp accepts:
            // nothing in it could be used.
            if (till == 0 && !known()) {
                std::string uid = FirstUid(k.get());
                report.skipped.push_back(src.name + ": skipped key " + fpr + (uid.empty() ? "" : " '" + uid + "'") +
                                         ": no valid self-signature (unsupported algorithm or damaged key)");
                continue;
            }
            // A user ID the key's own signature does not bind could name
            // anyone: it stays out, and a new key left with none with it.
            const std::vector<std::string> bad = pgpengine::DropUnboundUserIds(k.get());
            if (!bad.empty() && UserIdsOf(k.get()).empty() && !known()) {
                report.skipped.push_back(src.name + ": skipped key " + fpr + " '" + bad.front() +
                                         "': bad self-signature");
                continue;
            }
            for (const std::string& uid : bad)
                report.skipped.push_back(src.name + ": skipped user ID '" + uid + "' of key " + fpr +
                                         ": bad self-signature");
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

std::vector<std::string> RecipientProblems(const Rings& rings, const std::vector<std::string>& ids)
{
    FfiPtr ffi = NewFfi();
    LoadRing(ffi.get(), rings.pub, false);
    KeyIndex index;
    index.Rebuild(ffi.get(), true);
    std::vector<std::string> lines;
    for (const std::string& id : ids) {
        const std::vector<std::string> found = index.Match(id, Among::Public);
        if (found.empty()) {
            lines.push_back("recipient '" + id + "': no key in '" + rings.pub + "' matches it");
            continue;
        }
        std::vector<std::string> usable, why;
        for (const std::string& fpr : found) {
            if (!KeyIndex::UsableKey(ffi.get(), fpr, Purpose::Encrypt).empty()) {
                usable.push_back(fpr);
                continue;
            }
            KeyPtr k = LocateKey(ffi.get(), fpr);
            const std::string state = k ? State(k.get()) : "invalid";
            why.push_back(fpr + (state == "revoked"   ? " is revoked"
                                 : state == "expired" ? " has expired"
                                 : state == "invalid" ? " is not valid"
                                                      : " has no encryption subkey that can be used"));
        }
        if (usable.size() == 1) continue;
        if (usable.size() > 1) {
            std::string list;
            for (const std::string& f : usable) list += (list.empty() ? "" : ", ") + f;
            lines.push_back("recipient '" + id + "' matches " + std::to_string(usable.size()) + " keys (" + list +
                            "): name one by its fingerprint");
            continue;
        }
        std::string list;
        for (const std::string& w : why) list += (list.empty() ? "" : "; ") + w;
        lines.push_back("recipient '" + id + "': key " + list);
    }
    return lines;
}

std::vector<std::string> KeysWithUserId(const Rings& rings, const std::string& uid)
{
    FfiPtr ffi = NewFfi();
    LoadRing(ffi.get(), rings.pub, false);
    std::vector<std::string> r;
    for (const std::string& fpr : Primaries(ffi.get())) {
        KeyPtr k = LocateKey(ffi.get(), fpr);
        if (!k) continue;
        for (const pgpengine::UserId& u : UserIdsOf(k.get()))
            if (u.binding == UidBinding::Bound && u.text == uid) {
                r.push_back(fpr);
                break;
            }
    }
    return r;
}

DeleteTarget FindKeyToDelete(const Rings& rings, const std::string& id)
{
    FfiPtr pub = NewFfi(), sec = NewFfi();
    LoadRing(pub.get(), rings.pub, false);
    LoadRing(sec.get(), rings.sec, true);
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

void DeleteKey(const Rings& rings, const std::string& fpr, bool secretOnly)
{
    UpdateRings(rings, [&](rnp_ffi_t pub, rnp_ffi_t sec) {
        Changed c;
        Bytes s;
        ExportKey(sec, fpr, true, s);
        if (secretOnly) {
            if (s.data.empty()) throw Failure("key " + fpr + " has no secret key in '" + rings.sec + "'");
            // The public key stays: in the public keyring, put there first
            // when only the secret keyring had it.
            if (!LocateKey(pub, fpr)) {
                Bytes p;
                ExportKey(sec, fpr, false, p);
                Import(pub, p, false, "the key to " + rings.pub);
                c.pub = true;
            }
            KeyPtr k = LocateKey(sec, fpr);
            Check(rnp_key_remove(k.get(), RNP_KEY_REMOVE_PUBLIC | RNP_KEY_REMOVE_SECRET | RNP_KEY_REMOVE_SUBKEYS),
                  "cannot delete the secret key of " + fpr);
            c.sec = true;
            return c;
        }
        if (!s.data.empty())
            throw Failure("key " + fpr + " has its secret key in '" + rings.sec +
                          "': delete that first with --secret");
        if (KeyPtr k = LocateKey(pub, fpr)) {
            Check(rnp_key_remove(k.get(), RNP_KEY_REMOVE_PUBLIC | RNP_KEY_REMOVE_SUBKEYS), "cannot delete " + fpr);
            c.pub = true;
        }
        // A public-only copy in the secret keyring goes with it.
        if (KeyPtr k = LocateKey(sec, fpr)) {
            Check(rnp_key_remove(k.get(), RNP_KEY_REMOVE_PUBLIC | RNP_KEY_REMOVE_SUBKEYS), "cannot delete " + fpr);
            c.sec = true;
        }
        if (!c.pub && !c.sec) throw Failure("key " + fpr + " is no longer there");
        return c;
    });
}

void ReplaceSecretKey(const Rings& rings, const std::string& fpr, const Bytes& secKey)
{
    UpdateRings(rings, [&](rnp_ffi_t, rnp_ffi_t sec) {
        Bytes before;
        ExportKey(sec, fpr, true, before);
        if (before.data.empty()) throw Failure("key " + fpr + " has no secret key in '" + rings.sec + "'");
        // Its secret parts go, the public parts and their signatures stay;
        // the new secret parts then merge in at the key's place in the ring.
        KeyPtr k = LocateKey(sec, fpr);
        Check(rnp_key_remove(k.get(), RNP_KEY_REMOVE_SECRET | RNP_KEY_REMOVE_SUBKEYS),
              "cannot replace the secret key of " + fpr);
        Import(sec, secKey, true, "the key to " + rings.sec);
        return Changed{false, true};
    });
}

}  // namespace vesk_keys
