#include "keys/Keys.h"

#include "base/FileFault.h"
#include "base/OutputFile.h"
#include "base/RegularFile.h"
#include "base/Secure.h"
#include "openpgp/KeyStore.h"
#include "openpgp/Keyring.h"
#include "openpgp/Operations.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

namespace vesk_keys {

namespace op = vesk::openpgp;
using op::Among;
using op::Code;
using op::KeyStore;
using op::Purpose;
using op::Status;
using op::UidBinding;

Bytes::~Bytes()
{
    if (!data.empty()) explicit_bzero(data.data(), data.size());
}

namespace {

// Inside this file a failure travels as this, raised where it is found;
// every public function hands it back as its Status (Guarded).
struct Fault {
    Status status;
};
[[noreturn]] void Fail(Code code, std::string detail) { throw Fault{Status(code, std::move(detail))}; }

template <class F> Status Guarded(F&& f)
{
    try {
        f();
        return {};
    } catch (const Fault& fault) {
        return fault.status;
    }
}

// librnp's words as a user reads them ("bad state", not "Bad state"):
// only a capitalised word is put in lower case, never an abbreviation.
std::string Sentence(std::string r)
{
    if (!r.empty() && r[0] >= 'A' && r[0] <= 'Z' && !(r.size() > 1 && r[1] >= 'A' && r[1] <= 'Z'))
        r[0] = char(r[0] - 'A' + 'a');
    return r;
}

std::string_view View(const Bytes& b) { return b.View(); }

void Assign(Bytes& out, const std::string& bytes) { out.data.assign(bytes.begin(), bytes.end()); }

// Reads what is left of an open file, `limit` bytes at most; a failure
// names the input (and leaves read(2)'s errno in `failed`). False when
// there is more.
bool ReadAll(int fd, const std::string& name, Bytes& out, std::size_t limit = SIZE_MAX, int* failed = nullptr)
{
    const int e = vesk::base::ReadUpTo(fd, limit - std::min(limit, out.data.size()), [&](const char* p, std::size_t n) {
        out.data.insert(out.data.end(), p, p + n);
    });
    if (e == E2BIG) return false;
    if (e != 0) {
        if (failed) *failed = e;
        Fail(Code::Io, "cannot read " + name + ": " + std::strerror(e));
    }
    return true;
}

struct Fd {
    int fd;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

// The words for a keyring's faults are the engine's and the component's too.
using vesk::base::RingName;

int OpenRegular(const std::string& path, int& error, struct stat& st)
{
    return vesk::base::OpenRegularFile(path, st, error);
}

void Load(KeyStore& store, const Bytes& b, const std::string& path, bool secret)
{
    if (b.data.empty()) return;
    Status st = store.LoadKeyring(View(b), secret, path);
    if (st.code == Code::Unsupported)
        Fail(Code::Unsupported, RingName(path, secret) + " is not a keyring this command can read");
    if (!st) throw Fault{op::KeyringNoKeysFault(path, secret)};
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
        if (fd_ < 0) Fail(Code::Io, "cannot lock '" + ring + "': cannot open '" + path + "': " + std::strerror(errno));
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd_);
            Fail(Code::Io, "cannot lock '" + ring + "': " + std::strerror(e));
        }
    }
    ~FileLock() { ::close(fd_); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

// A key with its subkeys, exported; empty when the key is not there (or,
// for `secret`, has no secret part).
void ExportKey(const KeyStore& store, const std::string& fpr, bool secret, Bytes& out)
{
    out.data.clear();
    if (!store.Find(fpr) || (secret && !store.HasSecret(fpr))) return;
    vesk::base::SecretString bytes;
    op::Sink sink = op::Sink::ToMemory(bytes.value);
    if (Status st = store.Export(fpr, secret, sink); !st) Fail(st.code, "cannot export " + Sentence(st.detail));
    Assign(out, bytes.value);
}

// A keyring file while it is rewritten: the core keeps its bytes key by
// key, so that keys that did not change, and keys librnp cannot parse, are
// written back as they were.
class RingFile {
public:
    RingFile(KeyStore& store, const Bytes& b, std::string path, bool secret)
        : store_(store), path_(std::move(path)), secret_(secret)
    {
        const char* what = secret_ ? "secret keyring" : "public keyring";
        Status st = image_.Read(store_, View(b), secret_);
        if (st.code == Code::Unsupported)
            Fail(Code::Unsupported, std::string(what) + " '" + path_ + "' is not a keyring this command can write to");
        if (!st)
            Fail(Code::BadData, std::string("cannot rewrite ") + what + " '" + path_ +
                                    "': it holds data librnp cannot parse (" + Sentence(st.detail) + ")");
    }

    void Save()
    {
        vesk::base::SecretString bytes;
        if (Status st = image_.Write(store_, bytes.value); !st)
            Fail(st.code, "cannot write '" + path_ + "': " + st.detail);
        Bytes out;
        Assign(out, bytes.value);
        if (Status st = WriteFileAtomically(path_, out, secret_ ? Access::OwnerOnly : Access::OwnerOnlyWhenNew); !st)
            throw Fault{st};
    }

private:
    KeyStore& store_;
    std::string path_;
    bool secret_;
    op::KeyringImage image_;
};

void Import(KeyStore& store, const Bytes& b, bool secret, const std::string& what)
{
    if (Status st = store.Merge(View(b), secret); !st)
        Fail(Code::BadData, "cannot add " + what + " (librnp: " + Sentence(st.detail) + ")");
}

// The user ID to name a key by: the first the key binds, else its first.
std::string FirstUid(const KeyStore& store, const std::string& fpr)
{
    const std::vector<op::UserId> uids = store.UserIds(fpr);
    for (const op::UserId& u : uids)
        if (u.binding == UidBinding::Bound) return u.text;
    return uids.empty() ? std::string() : uids.front().text;
}

// The primary fingerprints the identifiers name (all when none); an
// identifier that names nothing is an error.
std::vector<std::string> SelectKeys(const KeyStore& store, bool secret, const std::vector<std::string>& ids,
                                    const std::string& ring)
{
    if (ids.empty()) return store.AllPrimaries();
    std::vector<std::string> r;
    for (const std::string& id : ids) {
        std::vector<std::string> m = store.Match(id, secret ? Among::Secret : Among::Public);
        if (m.empty()) Fail(Code::KeyNotFound, "no key in '" + ring + "' matches '" + id + "'");
        for (std::string& f : m)
            if (std::find(r.begin(), r.end(), f) == r.end()) r.push_back(std::move(f));
    }
    return r;
}

} // namespace

std::string InputName(const std::string& path)
{
    return path == "-" ? std::string("standard input") : "'" + path + "'";
}

Status ReadRing(const std::string& path, bool secret, bool mustExist, Bytes& out, bool* exists)
{
    vesk::base::SecretString bytes;
    Status st = op::ReadKeyringFile(path, secret, mustExist, &bytes.value, exists);
    Assign(out, bytes.value);
    return st;
}

Status RingProblem(const std::string& path, bool secret, bool mustExist)
{
    return op::ReadKeyringFile(path, secret, mustExist);
}

Status LoadRing(KeyStore& store, const Bytes& bytes, const std::string& path, bool secret)
{
    return Guarded([&] { Load(store, bytes, path, secret); });
}

Status Select(const KeyStore& store, bool secret, const std::vector<std::string>& ids, const std::string& ring,
              std::vector<std::string>& fprs)
{
    return Guarded([&] { fprs = SelectKeys(store, secret, ids, ring); });
}

Status ReadKeyData(const std::string& path, Bytes& out)
{
    return Guarded([&] {
        out.data.clear();
        const std::string name = InputName(path);
        const std::string tooMuch = name + ": " + op::TooMuchKeyData();
        if (path == "-") {
            if (!ReadAll(STDIN_FILENO, name, out, op::kMaxKeyData)) Fail(Code::BadData, tooMuch);
            return;
        }
        int error = 0;
        struct stat st {};
        Fd f{OpenRegular(path, error, st)};
        if (f.fd < 0)
            Fail(error == ENOENT ? Code::MissingInput : Code::Io,
                 "cannot read " + name + ": " + vesk::base::FileOpenCause(path, error));
        if (std::uint64_t(st.st_size) > op::kMaxKeyData || !ReadAll(f.fd, name, out, op::kMaxKeyData))
            Fail(Code::BadData, tooMuch);
    });
}

Status WriteFileAtomically(const std::string& path, const Bytes& bytes, Access access)
{
    const void* p = bytes.data.data();
    const size_t n = bytes.data.size();
    int e = access == Access::OwnerOnly          ? vesk::base::WriteOutputFile(path, p, n, 0600, false)
            : access == Access::OwnerOnlyWhenNew ? vesk::base::WriteOutputFile(path, p, n, 0600, true)
                                                 : vesk::base::WriteOutputFile(path, p, n);
    if (e) return {Code::Io, "cannot write '" + path + "': " + std::strerror(e)};
    return {};
}

struct LockedRings::State {
    Rings rings;
    bool begun = false;
    Status lockStatus; // not ok: why the rings cannot be rewritten
    bool updated = false;
    std::unique_ptr<FileLock> first, second;
    struct Ring {
        bool read = false, exists = false, openFailed = false;
        int openErrno = 0, readErrno = 0; // what open(2) said (0: no regular file), what read(2) said
        Status readFault;
        Bytes bytes;
    } ring[2];

    void Begin()
    {
        if (begun) return;
        begun = true;
        if (SameFile(rings.pub, rings.sec)) {
            lockStatus = Status(Code::IncompatibleOptions, "the public and the secret keyring must be different files");
            return;
        }
        // Always in the same order, so two writers never wait on each other's second lock.
        const bool pubFirst = rings.pub < rings.sec;
        lockStatus = Guarded([&] {
            first = std::make_unique<FileLock>(pubFirst ? rings.pub : rings.sec);
            second = std::make_unique<FileLock>(pubFirst ? rings.sec : rings.pub);
        });
        if (!lockStatus) first.reset();
    }

    // Each file through one open, after the lock is taken (or found not to be had).
    Ring& Read(bool secret)
    {
        Begin();
        Ring& r = ring[secret];
        if (r.read) return r;
        r.read = true;
        const std::string& path = secret ? rings.sec : rings.pub;
        int error = 0;
        struct stat st {};
        Fd f{OpenRegular(path, error, st)};
        if (f.fd < 0) {
            r.openFailed = error != ENOENT;
            r.openErrno = error;
            return r;
        }
        r.exists = true;
        r.readFault = Guarded([&] { ReadAll(f.fd, "'" + path + "'", r.bytes, SIZE_MAX, &r.readErrno); });
        if (!r.readFault) r.bytes.data.clear();
        return r;
    }

    // A lock that could not be taken while neither file was there (their
    // folder was not made yet) is tried again for the rewrite, and the
    // files are read again under it: another writer may have made them.
    void Retry()
    {
        if (lockStatus || lockStatus.code != Code::Io) return;
        for (const Ring& r : ring)
            if (r.exists || r.openFailed) return;
        begun = false;
        lockStatus = Status();
        for (Ring& r : ring) r = Ring{};
        Begin();
    }
};

LockedRings::LockedRings(Rings rings) : state_(std::make_unique<State>()) { state_->rings = std::move(rings); }

LockedRings::~LockedRings() = default;

const Rings& LockedRings::Paths() const { return state_->rings; }

Status LockedRings::Check(bool secret, bool mustExist, Bytes* out, bool* exists)
{
    if (out) out->data.clear();
    if (exists) *exists = false;
    const State::Ring& r = state_->Read(secret);
    const std::string& path = secret ? state_->rings.sec : state_->rings.pub;
    if (r.openFailed) return op::KeyringOpenFault(path, secret, r.openErrno);
    if (!r.exists)
        return mustExist ? Status(Code::MissingInput, vesk::base::RingReadFault(path, secret, ENOENT)) : Status();
    if (exists) *exists = true;
    if (!r.readFault) return op::KeyringReadFault(path, secret, r.readErrno);
    const std::string_view all = r.bytes.View();
    if (Status st = op::CheckKeyringHead(all.substr(0, 4096), path, secret); !st) return st;
    if (out) out->data = r.bytes.data;
    return {};
}

Status LockedRings::Raw(bool secret, const Bytes*& out)
{
    const State::Ring& r = state_->Read(secret);
    out = &r.bytes;
    if (r.openFailed) return op::KeyringOpenFault(secret ? state_->rings.sec : state_->rings.pub, secret, r.openErrno);
    return r.readFault;
}

Status LockedRings::Update(const RingChange& change)
{
    // What was read is what the change starts from: it is not read again.
    if (state_->updated) return Status(Code::Internal, "the keyrings were rewritten already in this run");
    state_->updated = true;
    state_->Begin();
    state_->Retry();
    if (!state_->lockStatus) return state_->lockStatus;
    return Guarded([&] {
        const Bytes* bytes[2];
        for (bool secret : {false, true})
            if (Status st = Raw(secret, bytes[secret]); !st) throw Fault{st};
        KeyStore pub, sec;
        RingFile pubFile(pub, *bytes[0], state_->rings.pub, false);
        RingFile secFile(sec, *bytes[1], state_->rings.sec, true);
        Changed c;
        if (Status st = change(pub, sec, c); !st) throw Fault{st};
        if (c.sec) secFile.Save();
        if (c.pub) pubFile.Save();
    });
}

namespace {
// A keyring as read for a rewrite into a store for the checks, the way the
// engine reads it: keys librnp cannot parse are passed over.
void LoadLocked(LockedRings& rings, KeyStore& store, bool secret)
{
    const Bytes* bytes = nullptr;
    if (Status st = rings.Raw(secret, bytes); !st) throw Fault{st};
    Load(store, *bytes, secret ? rings.Paths().sec : rings.Paths().pub, secret);
}
} // namespace

Status UpdateRings(const Rings& rings, const RingChange& change)
{
    LockedRings locked(rings);
    return locked.Update(change);
}

Status AddKeys(const Rings& rings, const Bytes& pubKeys, const Bytes& secKeys)
{
    LockedRings locked(rings);
    return AddKeys(locked, pubKeys, secKeys);
}

Status AddKeys(LockedRings& locked, const Bytes& pubKeys, const Bytes& secKeys)
{
    const Rings& rings = locked.Paths();
    return locked.Update([&](KeyStore& pub, KeyStore& sec, Changed& c) {
        return Guarded([&] {
            Import(pub, pubKeys, false, "the key to " + rings.pub);
            Import(sec, secKeys, true, "the key to " + rings.sec);
            c = Changed{!pubKeys.data.empty(), !secKeys.data.empty()};
        });
    });
}

Status ExportKeys(KeyStore& store, bool secret, bool armor, const std::vector<std::string>& fprs, Bytes& out)
{
    return Guarded([&] {
        Bytes all, one;
        for (const std::string& fpr : fprs) {
            // A user ID the key does not bind never leaves with it (the store is
            // ours; the keyring is not rewritten).
            store.DropUnboundUserIds(fpr);
            ExportKey(store, fpr, secret, one);
            all.data.insert(all.data.end(), one.data.begin(), one.data.end());
        }
        if (!armor || all.data.empty()) {
            out = std::move(all);
            return;
        }
        op::Source in = op::Source::FromMemory(std::string(View(all)), "the keys");
        vesk::base::SecretString armoured;
        op::Sink sink = op::Sink::ToMemory(armoured.value);
        Status st = op::Armor(in, sink, secret ? op::ArmorLabel::SecretKey : op::ArmorLabel::PublicKey);
        if (!st) Fail(st.code, "cannot armour the keys (" + Sentence(st.detail) + ")");
        Assign(out, armoured.value);
    });
}

namespace {

// Whether either keyring holds the key; each is read once, when first asked.
class KnownKeys {
public:
    explicit KnownKeys(LockedRings& rings) : rings_(rings) {}
    bool Holds(const std::string& fpr)
    {
        if (!loaded_) {
            loaded_ = true;
            for (bool secret : {false, true}) {
                // A keyring that cannot be read knows no key; the merge says why.
                Status st = Guarded([&] { LoadLocked(rings_, stores_[secret], secret); });
                readable_[secret] = st.ok();
            }
        }
        for (bool secret : {false, true})
            if (readable_[secret] && stores_[secret].Find(fpr)) return true;
        return false;
    }

private:
    LockedRings& rings_;
    bool loaded_ = false;
    KeyStore stores_[2];
    bool readable_[2] = {false, false};
};

// What of a key an import can add to, to compare before and after.
struct Shape {
    int uids = 0, subkeys = 0, signatures = 0;
    bool revoked = false;
    std::string uid;
};

Shape ShapeOf(const KeyStore& store, const std::string& fpr)
{
    Shape s;
    s.uids = int(store.UserIds(fpr).size());
    s.subkeys = int(store.Subkeys(fpr).size());
    s.signatures = int(store.SignatureCount(fpr));
    const std::optional<op::KeyDetails> d = store.Details(fpr);
    s.revoked = d && d->state == op::KeyState::Revoked;
    s.uid = store.PrimaryUserId(fpr);
    if (s.uid.empty()) s.uid = FirstUid(store, fpr);
    return s;
}

void Import(LockedRings& rings, const std::vector<ImportSource>& sources, ImportReport& report)
{
    // Read every source on its own first: what cannot be used is reported
    // and left out. The keyrings are locked when first needed: to tell
    // whether a key is known, else for the merge.
    KeyStore incoming;
    KnownKeys known(rings);
    for (const ImportSource& src : sources) {
        KeyStore one;
        const op::EachReport read = one.LoadEach(View(src.data));
        for (std::size_t at : read.unreadable) {
            const bool v6 = std::find(read.version6.begin(), read.version6.end(), at) != read.version6.end();
            ++report.notImported;
            report.skipped.push_back(src.name + ": skipped key " + std::to_string(at) + ": " +
                                     (v6 ? op::kVersion6Key : "librnp cannot read it (unsupported or damaged)"));
        }
        if (read.cutShort) report.skipped.push_back(src.name + ": " + op::kCutShort + " (its last key is cut short)");
        // An empty source holds no key data either, as gpg says of one.
        if (read.stopped || (read.keys == 0 && read.unreadable.empty()))
            report.skipped.push_back(src.name +
                                     (read.keys == 0 ? std::string(": skipped: no OpenPGP key data")
                                                     : ": skipped what follows key " + std::to_string(read.keys)) +
                                     " librnp can read");
        for (const std::string& fpr : one.AllPrimaries()) {
            const uint32_t till = one.ValidTill(fpr);
            // Updates to keys we hold always merge, since they may carry a revocation.
            // A key that was never valid has no self-signature librnp accepts:
            // nothing in it could be used. A revoked key is valid till 0 too,
            // but its revocation verified against the key itself: it is taken,
            // so that the keyring learns that the key must not be used.
            const std::optional<op::KeyDetails> details = one.Details(fpr);
            const bool revoked = details && details->state == op::KeyState::Revoked;
            if (till == 0 && !revoked && !known.Holds(fpr)) {
                std::string uid = FirstUid(one, fpr);
                ++report.notImported;
                report.skipped.push_back(src.name + ": skipped key " + fpr + (uid.empty() ? "" : " '" + uid + "'") +
                                         ": no valid self-signature (unsupported algorithm or damaged key)");
                continue;
            }
            // A user ID the key's own signature does not bind could name
            // anyone: it stays out, and a new key left with none with it.
            const std::vector<std::string> bad = one.DropUnboundUserIds(fpr);
            if (!bad.empty() && one.UserIds(fpr).empty() && !known.Holds(fpr)) {
                ++report.notImported;
                report.skipped.push_back(src.name + ": skipped key " + fpr + " '" + bad.front() +
                                         "': bad self-signature");
                continue;
            }
            for (const std::string& uid : bad)
                report.skipped.push_back(src.name + ": skipped user ID '" + uid + "' of key " + fpr +
                                         ": bad self-signature");
            Bytes pub, sec;
            ExportKey(one, fpr, false, pub);
            ExportKey(one, fpr, true, sec);
            Import(incoming, pub, false, src.name);
            Import(incoming, sec, true, src.name);
        }
    }

    const std::vector<std::string> fprs = incoming.AllPrimaries();
    if (fprs.empty()) return;
    Status st = rings.Update([&](KeyStore& pub, KeyStore& sec, Changed& c) {
        return Guarded([&] {
            for (const std::string& fpr : fprs) {
                Bytes newPub, newSec, pubBefore, secBefore, pubAfter, secAfter;
                ExportKey(incoming, fpr, false, newPub);
                ExportKey(incoming, fpr, true, newSec);
                ExportKey(pub, fpr, false, pubBefore);
                ExportKey(sec, fpr, true, secBefore);
                // The key as held before: the public keyring's copy, else the secret keyring's.
                const KeyStore& was = pubBefore.data.empty() ? sec : pub;
                const Shape before = ShapeOf(was, fpr);
                const bool hadSecret = sec.HasSecret(fpr);
                Import(pub, newPub, false, fpr);
                // A secret key goes to the secret keyring; a public key whose
                // secret we hold updates the secret keyring's copy too.
                if (!newSec.data.empty())
                    Import(sec, newSec, true, fpr);
                else if (!secBefore.data.empty())
                    Import(sec, newPub, false, fpr);
                ExportKey(pub, fpr, false, pubAfter);
                ExportKey(sec, fpr, true, secAfter);
                const bool pubChanged = pubAfter.data != pubBefore.data, secChanged = secAfter.data != secBefore.data;
                c.pub = c.pub || pubChanged;
                c.sec = c.sec || secChanged;
                ImportedKey k;
                k.fpr = fpr;
                k.isNew = pubBefore.data.empty() && secBefore.data.empty();
                if (k.isNew)
                    ++report.added;
                else if (pubChanged || secChanged)
                    ++report.changed;
                else
                    ++report.unchanged;
                const Shape after = ShapeOf(pubAfter.data.empty() ? sec : pub, fpr);
                k.uid = after.uid;
                k.secretRead = incoming.HasSecret(fpr);
                k.secretAdded = k.secretRead && !hadSecret && sec.HasSecret(fpr);
                if (!k.isNew) {
                    k.newUids = std::max(0, after.uids - before.uids);
                    k.newSubkeys = std::max(0, after.subkeys - before.subkeys);
                    k.newlyRevoked = after.revoked && !before.revoked;
                    // A key revocation is told as such, not as one more signature.
                    k.newSignatures = std::max(0, after.signatures - before.signatures - (k.newlyRevoked ? 1 : 0));
                }
                report.keys.push_back(std::move(k));
            }
        });
    });
    if (!st) throw Fault{st};
}

} // namespace

Status ImportKeys(LockedRings& rings, const std::vector<ImportSource>& sources, ImportReport& report)
{
    return Guarded([&] { Import(rings, sources, report); });
}

Status ImportKeys(const Rings& rings, const std::vector<ImportSource>& sources, ImportReport& report)
{
    LockedRings locked(rings);
    return ImportKeys(locked, sources, report);
}

std::vector<std::string> KeysWithUserId(const KeyStore& store, const std::string& uid)
{
    std::vector<std::string> r;
    for (const std::string& fpr : store.AllPrimaries()) {
        for (const op::UserId& u : store.UserIds(fpr))
            if (u.binding == UidBinding::Bound && u.text == uid) {
                r.push_back(fpr);
                break;
            }
    }
    return r;
}

Status FindKeyToDelete(const Rings& rings, const std::string& id, DeleteTarget& out)
{
    LockedRings locked(rings);
    return FindKeyToDelete(locked, id, out);
}

Status FindKeyToDelete(LockedRings& rings, const std::string& id, DeleteTarget& out)
{
    return Guarded([&] {
        KeyStore pub, sec;
        LoadLocked(rings, pub, false);
        LoadLocked(rings, sec, true);
        std::vector<std::string> m = pub.Match(id, Among::Public);
        for (std::string& f : sec.Match(id, Among::Secret))
            if (std::find(m.begin(), m.end(), f) == m.end()) m.push_back(std::move(f));
        if (m.empty()) Fail(Code::KeyNotFound, "no key matches '" + id + "'");
        if (m.size() > 1)
            Fail(Code::AmbiguousInput,
                 "'" + id + "' matches " + std::to_string(m.size()) + " keys: name one by its fingerprint");
        DeleteTarget t;
        t.fpr = m.front();
        t.inPub = pub.Find(t.fpr).has_value();
        t.hasSecret = sec.HasSecret(t.fpr);
        t.uid = FirstUid(t.inPub ? pub : sec, t.fpr);
        out = std::move(t);
    });
}

namespace {
void Removed(const Status& st, const std::string& what)
{
    if (!st) Fail(st.code, what + " (" + Sentence(st.detail) + ")");
}
} // namespace

Status DeleteKey(LockedRings& locked, const std::string& fpr, bool secretOnly)
{
    const Rings& rings = locked.Paths();
    return locked.Update([&](KeyStore& pub, KeyStore& sec, Changed& c) {
        return Guarded([&] {
            Bytes s;
            ExportKey(sec, fpr, true, s);
            if (secretOnly) {
                if (s.data.empty()) Fail(Code::KeyNotFound, "key " + fpr + " has no secret key in '" + rings.sec + "'");
                // The public key stays: in the public keyring, put there first
                // when only the secret keyring had it.
                if (!pub.Find(fpr)) {
                    Bytes p;
                    ExportKey(sec, fpr, false, p);
                    Import(pub, p, false, "the key to " + rings.pub);
                    c.pub = true;
                }
                Removed(sec.Remove(fpr, true), "cannot delete the secret key of " + fpr);
                c.sec = true;
                return;
            }
            if (!s.data.empty())
                Fail(Code::IncompatibleOptions,
                     "key " + fpr + " has its secret key in '" + rings.sec + "': delete that first with --secret");
            if (pub.Find(fpr)) {
                Removed(pub.Remove(fpr, false), "cannot delete " + fpr);
                c.pub = true;
            }
            // A public-only copy in the secret keyring goes with it.
            if (sec.Find(fpr)) {
                Removed(sec.Remove(fpr, false), "cannot delete " + fpr);
                c.sec = true;
            }
            if (!c.pub && !c.sec) Fail(Code::KeyNotFound, "key " + fpr + " is no longer there");
        });
    });
}

Status ReplaceSecretKey(LockedRings& locked, const std::string& fpr, const Bytes& secKey)
{
    const Rings& rings = locked.Paths();
    return locked.Update([&](KeyStore&, KeyStore& sec, Changed& c) {
        return Guarded([&] {
            Bytes before;
            ExportKey(sec, fpr, true, before);
            if (before.data.empty())
                Fail(Code::KeyNotFound, "key " + fpr + " has no secret key in '" + rings.sec + "'");
            // Its secret parts go, the public parts and their signatures stay;
            // the new secret parts then merge in at the key's place in the ring.
            Removed(sec.RemoveSecret(fpr), "cannot replace the secret key of " + fpr);
            Import(sec, secKey, true, "the key to " + rings.sec);
            c = Changed{false, true};
        });
    });
}

Status ApplyRevocations(const Rings& rings, const ImportSource& src, const std::string& onlyKey, RevokeReport& report)
{
    LockedRings locked(rings);
    return ApplyRevocations(locked, src, onlyKey, report);
}

Status ApplyRevocations(LockedRings& rings, const ImportSource& src, const std::string& onlyKey, RevokeReport& report)
{
    const std::string refused = src.name + ": revocation refused, nothing changed: ";
    // A failure inside the rewrite leaves both keyrings as they were.
    return rings.Update([&](KeyStore& pub, KeyStore& sec, Changed& c) {
        std::vector<op::RevocationCheck> inPub, inSec;
        for (KeyStore* store : {&pub, &sec}) {
            std::vector<op::RevocationCheck>& found = store == &pub ? inPub : inSec;
            if (const Status st = store->ImportRevocations(View(src.data), onlyKey, found); !st)
                return Status(st.code, refused + st.detail);
        }
        std::set<std::string> changed, known;
        for (std::size_t i = 0; i < inPub.size() && i < inSec.size(); ++i) {
            const op::RevocationCheck& p = inPub[i];
            const op::RevocationCheck& s = inSec[i];
            using R = op::RevocationCheck::Result;
            if (p.result == R::NoKey && s.result == R::NoKey)
                return Status(Code::KeyNotFound,
                              refused + (p.primary.empty()
                                             ? std::string("it revokes a key not in the keyrings")
                                             : "it revokes key " + p.primary + ", which is not in the keyrings"));
            c.pub = c.pub || p.result == R::Applied;
            c.sec = c.sec || s.result == R::Applied;
            if (p.result == R::Applied || s.result == R::Applied)
                changed.insert(p.primary);
            else
                known.insert(p.primary);
        }
        report.changed = int(changed.size());
        report.unchanged = int(known.size());
        return Status();
    });
}

} // namespace vesk_keys
