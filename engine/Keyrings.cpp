#include "engine/Keyrings.h"
#include "engine/Callback.h"
#include "engine/FileInput.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <thread>

namespace pgpengine {

namespace {

// Unlocked secret keys are locked again after this long unused.
constexpr auto kUnlockTtl = std::chrono::minutes(10);
constexpr auto kSweepEvery = std::chrono::seconds(30);
// Keyring pairs kept parsed at once; the least recently used goes first.
constexpr size_t kMaxSets = 8;

std::string Lower(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return r;
}

std::string Upper(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return r;
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
    return s;
}

// The address of a user ID "Name <addr>", or the user ID itself when it is a bare address.
std::string EmailOf(const std::string& uid)
{
    auto open = uid.rfind('<');
    auto close = uid.rfind('>');
    if (open != std::string::npos && close != std::string::npos && close > open + 1)
        return Lower(Trim(std::string_view(uid).substr(open + 1, close - open - 1)));
    std::string_view t = Trim(uid);
    if (t.find('@') != std::string_view::npos && t.find(' ') == std::string_view::npos) return Lower(t);
    return {};
}

bool IsHex(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// A key handle for a fingerprint, or null.
KeyPtr Locate(rnp_ffi_t ffi, const std::string& fpr)
{
    rnp_key_handle_t k = nullptr;
    if (rnp_locate_key(ffi, "fingerprint", fpr.c_str(), &k) != RNP_SUCCESS) return KeyPtr();
    return KeyPtr(k);
}

// Loads a keyring file into the ffi. A ring holding keys librnp cannot parse
// (newer key versions, algorithms it lacks) is read again key by key, skipping
// those, as gpg does; a keybox is read whole. False: nothing could be read.
bool LoadKeys(rnp_ffi_t ffi, const std::string& fmt, const OpenedFile& file, uint32_t flags)
{
    FileReader reader(file);
    auto open = [&reader] { return reader.Input(); };
    InputPtr whole = open();
    if (!whole) return false;
    CallbackScope::Suspend librnp; // its key store does not survive every failed allocation
    // A failed load adds nothing: librnp reads into a store of its own first.
    if (rnp_load_keys(ffi, fmt.c_str(), whole.get(), flags) == RNP_SUCCESS) return true;
    if (fmt != "GPG") return false;
    whole.reset();
    InputPtr again = open();
    return again && rnp_import_keys(ffi, again.get(), flags | RNP_LOAD_SAVE_PERMISSIVE, nullptr) == RNP_SUCCESS;
}

bool KeyWorks(rnp_key_handle_t k, const char* usage, bool needSecret)
{
    bool allows = false;
    if (rnp_key_allows_usage(k, usage, &allows) != RNP_SUCCESS || !allows) return false;
    // allows_usage looks at the flags only; validity (revocation, expiry) is separate.
    if (!KeyFlag(rnp_key_is_valid, k) || KeyFlag(rnp_key_is_revoked, k) || KeyFlag(rnp_key_is_expired, k))
        return false;
    return !needSecret || KeyFlag(rnp_key_have_secret, k);
}

uint32_t Created(rnp_key_handle_t k)
{
    uint32_t t = 0;
    rnp_key_get_creation(k, &t);
    return t;
}

// The per-process HMAC key for pass-phrase digests, wiped when the library goes.
struct DigestKey {
    unsigned char key[32];
    bool ready = false;
    std::mutex mu;
    ~DigestKey() { OPENSSL_cleanse(key, sizeof key); }
};
DigestKey& TheDigestKey()
{
    static DigestKey k;
    return k;
}

class Cache;
Cache* g_cache = nullptr;
// Never destroyed: what a forked child could not tear down safely.
std::vector<std::shared_ptr<KeyringSet>>* g_abandoned = nullptr;

class Cache {
public:
    Cache()
    {
        // librnp's crypto library keeps process-wide state (its secure
        // allocator) that our ffis free into. Creating it here, before this
        // cache is complete, makes it outlive the cache at process exit.
        rnp_ffi_t f = nullptr;
        if (rnp_ffi_create(&f, "GPG", "GPG") == RNP_SUCCESS) rnp_ffi_destroy(f);
        g_cache = this;
        pthread_atfork(BeforeFork, AfterForkParent, AfterForkChild);
    }
    ~Cache()
    {
        Sweeper* sw = nullptr;
        {
            std::lock_guard<std::mutex> g(mu_);
            g_cache = nullptr;
            stopping_ = true;
            sw = sweeper_;
            sweeper_ = nullptr;
        }
        if (sw) {
            {
                std::lock_guard<std::mutex> g(sw->m);
                sw->stop = true;
            }
            sw->cv.notify_all();
            sw->t.join();
            delete sw;
        }
        for (auto it = sets_.begin(); it != sets_.end();) {
            std::unique_lock<std::mutex> g(it->second->mu, std::defer_lock);
            if (forked_ && !g.try_lock()) {
                // In a forked child, a set locked by one of the parent's threads
                // is mid-operation and stays so: left alone to the end of the
                // process rather than waited for.
                if (!g_abandoned) g_abandoned = new std::vector<std::shared_ptr<KeyringSet>>();
                g_abandoned->push_back(std::move(it->second));
                it = sets_.erase(it);
                continue;
            }
            if (!forked_) g.lock();
            it->second->LockAll();
            g.unlock();
            it = sets_.erase(it);
        }
    }

    std::shared_ptr<KeyringSet> Acquire(const std::string& pub, const std::string& sec)
    {
        std::lock_guard<std::mutex> g(mu_);
        for (auto it = sets_.begin(); it != sets_.end(); ++it) {
            if (it->second->PubPath() == pub && it->second->SecPath() == sec) {
                sets_.splice(sets_.begin(), sets_, it);
                return sets_.front().second;
            }
        }
        auto set = std::make_shared<KeyringSet>(pub, sec);
        sets_.emplace_front(pub + '\0' + sec, set);
        // A set still in use by another call lives on through its shared_ptr.
        while (sets_.size() > kMaxSets) sets_.pop_back();
        return set;
    }

    void NoteUnlocked()
    {
        std::lock_guard<std::mutex> g(mu_);
        if (sweeper_ || stopping_) return;
        sweeper_ = new Sweeper;
        Sweeper* sw = sweeper_;
        sw->t = std::thread([this, sw] { Sweep(sw); });
    }

private:
    struct Sweeper {
        std::mutex m;
        std::condition_variable cv;
        bool stop = false;
        std::thread t;
    };

    // Forking keeps the cache consistent; the child has no sweeper thread, so
    // its record is dropped unread (its lock and condition belong to a thread
    // that does not exist there).
    static void BeforeFork()
    {
        if (g_cache) g_cache->mu_.lock();
    }
    static void AfterForkParent()
    {
        if (g_cache) g_cache->mu_.unlock();
    }
    static void AfterForkChild()
    {
        if (!g_cache) return;
        g_cache->sweeper_ = nullptr;
        g_cache->forked_ = true;
        g_cache->mu_.unlock();
    }

    void Sweep(Sweeper* sw)
    {
        std::unique_lock<std::mutex> l(sw->m);
        while (!sw->stop) {
            sw->cv.wait_for(l, kSweepEvery, [sw] { return sw->stop; });
            if (sw->stop) break;
            l.unlock();
            {
                std::lock_guard<std::mutex> g(mu_);
                auto before = std::chrono::steady_clock::now() - kUnlockTtl;
                for (auto& [name, set] : sets_) {
                    // A set busy in a call is swept next time round.
                    std::unique_lock<std::mutex> s(set->mu, std::try_to_lock);
                    if (s.owns_lock()) set->LockIdle(before);
                }
            }
            l.lock();
        }
    }

    std::mutex mu_;
    Sweeper* sweeper_ = nullptr; // owned; in a forked child, abandoned
    bool stopping_ = false;
    bool forked_ = false;
    std::list<std::pair<std::string, std::shared_ptr<KeyringSet>>> sets_;
};

Cache& TheCache()
{
    static Cache c;
    return c;
}

} // namespace

namespace {
FileId IdOf(const struct stat& st)
{
    FileId id;
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = uint64_t(st.st_size);
    id.mtimeSec = st.st_mtim.tv_sec;
    id.mtimeNsec = st.st_mtim.tv_nsec;
    return id;
}
} // namespace

FileId StatFile(const std::string& path)
{
    FileId id;
    struct stat st{};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return id;
    return IdOf(st);
}

Digest PassDigest(const char* pass)
{
    DigestKey& k = TheDigestKey();
    {
        std::lock_guard<std::mutex> g(k.mu);
        if (!k.ready) {
            if (RAND_bytes(k.key, sizeof k.key) != 1) throw std::runtime_error("no random bytes");
            k.ready = true;
        }
    }
    Digest d{};
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), k.key, sizeof k.key, reinterpret_cast<const unsigned char*>(pass), strlen(pass),
              d.data(), &len))
        throw std::runtime_error("digest failed");
    return d;
}

KeyringSet::KeyringSet(std::string pubPath, std::string secPath)
    : pubPath_(std::move(pubPath)), secPath_(std::move(secPath))
{
    Reset();
}

KeyringSet::~KeyringSet() { LockAll(); }

void KeyringSet::Reset()
{
    LockAll();
    rnp_ffi_t f = nullptr;
    if (rnp_ffi_create(&f, "GPG", "GPG") != RNP_SUCCESS) throw std::runtime_error("ffi");
    ffi_.reset(f);
    pub_ = Ring{};
    sec_ = Ring{};
    entries_.clear();
    byFpr_.clear();
    byId_.clear();
    byEmail_.clear();
    byUid_.clear();
    pubFprs_.clear();
}

bool KeyringSet::LoadRing(rnp_ffi_t ffi, const std::string& path, bool secret, Ring& ring, std::string* format,
                          OpenedFile* keep)
{
    OpenedFile own;
    OpenedFile& f = keep ? *keep : own;
    ring.id = FileId{};
    ring.status = RingStatus::Failed;
    if (path.empty() || !f.Open(path)) return false;
    ring.id = IdOf(f.Stat());
    unsigned char head[4096];
    ssize_t n = f.ReadAt(head, sizeof head, 0);
    if (n <= 0) {
        // An empty keyring is a keyring with no keys.
        ring.status = n == 0 ? RingStatus::Ok : RingStatus::Failed;
        return ring.status == RingStatus::Ok;
    }
    char* fmtRaw = nullptr;
    if (rnp_detect_key_format(head, size_t(n), &fmtRaw) != RNP_SUCCESS || !fmtRaw) return false;
    std::string fmt = TakeString(fmtRaw);
    // gpg's private-keys-v1.d files load as nothing at all: not a keyring we read.
    if (fmt != "GPG" && fmt != "KBX") return false;
    if (secret && fmt != "GPG") return false;
    if (format) *format = fmt;

    size_t before = 0, after = 0;
    auto count = secret ? rnp_get_secret_key_count : rnp_get_public_key_count;
    count(ffi, &before);
    if (!LoadKeys(ffi, fmt, f, RNP_LOAD_SAVE_PUBLIC_KEYS | (secret ? RNP_LOAD_SAVE_SECRET_KEYS : 0)))
        return false;
    count(ffi, &after);
    // Bytes that held no key at all are not a keyring.
    if (after == before) return false;
    ring.status = RingStatus::Ok;
    return true;
}

void KeyringSet::Prepare(bool needPub, bool needSec, bool wantPub, bool wantSec)
{
    bool loadPub = needPub || wantPub, loadSec = needSec || wantSec;
    bool stale = false;
    if (pub_.status != RingStatus::NotNeeded && loadPub && StatFile(pubPath_) != pub_.id) stale = true;
    if (sec_.status != RingStatus::NotNeeded && loadSec && StatFile(secPath_) != sec_.id) stale = true;
    // The public keyring is always read first into a fresh ffi, so that its
    // keys can be told from those the secret keyring brings.
    if (loadPub && pub_.status == RingStatus::NotNeeded && sec_.status != RingStatus::NotNeeded) stale = true;
    if (stale) {
        loadPub = loadPub || pub_.status != RingStatus::NotNeeded;
        loadSec = loadSec || sec_.status != RingStatus::NotNeeded;
        Reset();
    }
    if (loadPub && pub_.status == RingStatus::NotNeeded) {
        if (LoadRing(ffi_.get(), pubPath_, false, pub_)) {
            Reindex(true);
        } else {
            // Keys half-read from a broken file are never used.
            Ring failed = pub_;
            Reset();
            pub_ = failed;
        }
    }
    if (loadSec && sec_.status == RingStatus::NotNeeded) {
        if (LoadRing(ffi_.get(), secPath_, true, sec_)) {
            Reindex(false);
        } else {
            Ring failed = sec_, pubWas = pub_;
            Reset();
            if (pubWas.status == RingStatus::Ok) {
                LoadRing(ffi_.get(), pubPath_, false, pub_);
                Reindex(true);
            } else {
                pub_ = pubWas;
            }
            sec_ = failed;
        }
    }
}

void KeyringSet::LoadPubLate()
{
    if (pub_.status != RingStatus::NotNeeded) return;
    // Read alone first: that tells its keys from the secret keyring's, and a
    // broken file leaves nothing half-read in an ffi that cannot start afresh now.
    rnp_ffi_t f = nullptr;
    if (rnp_ffi_create(&f, "GPG", "GPG") != RNP_SUCCESS) throw std::runtime_error("ffi");
    FfiPtr alone(f);
    std::string fmt;
    OpenedFile file; // read again below: the same file, not whatever the name names by then
    if (!LoadRing(alone.get(), pubPath_, false, pub_, &fmt, &file) || fmt.empty()) return; // empty: no keys to add
    std::vector<std::string> primaries;
    rnp_identifier_iterator_t itRaw = nullptr;
    if (rnp_identifier_iterator_create(alone.get(), &itRaw, "fingerprint") == RNP_SUCCESS) {
        IdIterPtr it(itRaw);
        const char* fp = nullptr;
        while (rnp_identifier_iterator_next(it.get(), &fp) == RNP_SUCCESS && fp) {
            KeyPtr k = Locate(alone.get(), fp);
            if (k && !KeyFlag(rnp_key_is_sub, k.get())) primaries.emplace_back(fp);
        }
    }
    alone.reset();
    if (!LoadKeys(ffi_.get(), fmt, file, RNP_LOAD_SAVE_PUBLIC_KEYS)) {
        // Failed now, and what it may have left is dropped when the next
        // call finds the file's identity differs.
        pub_.status = RingStatus::Failed;
        pub_.id = FileId{};
        return;
    }
    for (const std::string& p : primaries) pubFprs_[p] = true;
    Reindex(false);
}

void KeyringSet::Reindex(bool pubJustLoaded)
{
    entries_.clear();
    byFpr_.clear();
    byId_.clear();
    byEmail_.clear();
    byUid_.clear();
    rnp_identifier_iterator_t itRaw = nullptr;
    if (rnp_identifier_iterator_create(ffi_.get(), &itRaw, "fingerprint") != RNP_SUCCESS) return;
    IdIterPtr it(itRaw);
    const char* fp = nullptr;
    std::vector<std::string> fprs;
    while (rnp_identifier_iterator_next(it.get(), &fp) == RNP_SUCCESS && fp) fprs.emplace_back(fp);

    auto addIds = [this](rnp_key_handle_t k, size_t idx) {
        std::string f = Upper(KeyFingerprint(k));
        char* kid = nullptr;
        std::string id = rnp_key_get_keyid(k, &kid) == RNP_SUCCESS ? Upper(TakeString(kid)) : "";
        for (const std::string& s : {f, id, id.size() >= 8 ? id.substr(id.size() - 8) : std::string()}) {
            if (s.empty()) continue;
            auto& v = byId_[s];
            if (std::find(v.begin(), v.end(), idx) == v.end()) v.push_back(idx);
        }
    };

    for (const std::string& f : fprs) {
        KeyPtr k = Locate(ffi_.get(), f);
        if (!k || KeyFlag(rnp_key_is_sub, k.get()) || byFpr_.count(f)) continue;
        Entry e;
        e.fpr = f;
        e.hasSecret = KeyFlag(rnp_key_have_secret, k.get());
        size_t idx = entries_.size();
        addIds(k.get(), idx);
        size_t subs = 0;
        rnp_key_get_subkey_count(k.get(), &subs);
        for (size_t i = 0; i < subs; ++i) {
            rnp_key_handle_t s = nullptr;
            if (rnp_key_get_subkey_at(k.get(), i, &s) != RNP_SUCCESS) continue;
            KeyPtr sub(s);
            // Keys whose primary secret is a stub still sign or decrypt with their subkeys.
            e.hasSecret = e.hasSecret || KeyFlag(rnp_key_have_secret, sub.get());
            addIds(sub.get(), idx);
        }
        size_t nuid = 0;
        rnp_key_get_uid_count(k.get(), &nuid);
        for (size_t i = 0; i < nuid; ++i) {
            char* u = nullptr;
            if (rnp_key_get_uid_at(k.get(), i, &u) != RNP_SUCCESS) continue;
            std::string uid = TakeString(u);
            byUid_[uid].push_back(idx);
            std::string mail = EmailOf(uid);
            if (!mail.empty()) byEmail_[mail].push_back(idx);
            e.uidsLower.push_back(Lower(uid));
            e.uids.push_back(std::move(uid));
        }
        if (pubJustLoaded) pubFprs_[f] = true;
        e.inPub = pubFprs_.count(f) != 0;
        byFpr_[f] = idx;
        entries_.push_back(std::move(e));
    }
}

bool KeyringSet::InPubRing(const std::string& primaryFpr) const { return pubFprs_.count(primaryFpr) != 0; }

bool KeyringSet::HasSecretKeyId(const std::string& keyId, const std::string& onlyPrimary) const
{
    auto it = byId_.find(Upper(keyId));
    if (it == byId_.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(), [&](size_t i) {
        return entries_[i].hasSecret && (onlyPrimary.empty() || entries_[i].fpr == onlyPrimary);
    });
}

std::vector<size_t> KeyringSet::Match(std::string_view identRaw, Purpose purpose)
{
    std::string_view ident = Trim(identRaw);
    std::vector<size_t> found;
    auto inRing = [&](size_t i) {
        return purpose == Purpose::Encrypt ? entries_[i].inPub : entries_[i].hasSecret;
    };
    auto take = [&](const std::vector<size_t>& v) {
        for (size_t i : v)
            if (inRing(i) && std::find(found.begin(), found.end(), i) == found.end()) found.push_back(i);
    };
    if (ident.empty()) return found;

    // Fingerprint or key ID: spaces ignored, "0x" optional.
    std::string hex;
    for (char c : ident)
        if (c != ' ') hex.push_back(c);
    if (hex.size() > 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) hex.erase(0, 2);
    if ((hex.size() == 8 || hex.size() == 16 || hex.size() == 40) && IsHex(hex)) {
        auto it = byId_.find(Upper(hex));
        if (it != byId_.end()) take(it->second);
        if (!found.empty()) return found;
    }
    if (ident.find('@') != std::string_view::npos) {
        std::string_view m = ident;
        if (m.size() >= 2 && m.front() == '<' && m.back() == '>') m = Trim(m.substr(1, m.size() - 2));
        auto it = byEmail_.find(Lower(m));
        if (it != byEmail_.end()) take(it->second);
        if (!found.empty()) return found;
    }
    auto it = byUid_.find(std::string(ident));
    if (it != byUid_.end()) take(it->second);
    if (!found.empty()) return found;
    std::string low = Lower(ident);
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (!inRing(i)) continue;
        for (const std::string& u : entries_[i].uidsLower)
            if (u.find(low) != std::string::npos) {
                found.push_back(i);
                break;
            }
    }
    return found;
}

bool KeyringSet::Usable(const Entry& e, Purpose purpose, std::string& useFpr)
{
    KeyPtr primary = Locate(ffi_.get(), e.fpr);
    if (!primary || !KeyFlag(rnp_key_is_valid, primary.get()) || KeyFlag(rnp_key_is_revoked, primary.get()))
        return false;
    const char* usage = purpose == Purpose::Sign ? "sign" : "encrypt";
    bool secret = purpose != Purpose::Encrypt;
    // A primary that signs signs itself, as gpg does; encryption goes to the
    // newest encryption subkey, the primary only when it has none.
    if (purpose == Purpose::Sign && KeyWorks(primary.get(), usage, secret)) {
        useFpr = e.fpr;
        return true;
    }
    uint32_t best = 0;
    bool have = false;
    size_t subs = 0;
    rnp_key_get_subkey_count(primary.get(), &subs);
    for (size_t i = 0; i < subs; ++i) {
        rnp_key_handle_t s = nullptr;
        if (rnp_key_get_subkey_at(primary.get(), i, &s) != RNP_SUCCESS) continue;
        KeyPtr sub(s);
        if (!KeyWorks(sub.get(), usage, secret)) continue;
        uint32_t c = Created(sub.get());
        if (!have || c >= best) {
            best = c;
            have = true;
            useFpr = KeyFingerprint(sub.get());
        }
    }
    if (!have && KeyWorks(primary.get(), usage, secret)) {
        useFpr = e.fpr;
        have = true;
    }
    return have;
}

Resolved KeyringSet::Resolve(std::string_view ident, Purpose purpose)
{
    Resolved r;
    std::vector<size_t> cands = Match(ident, purpose);
    // Revoked or expired keys that share a name with a good one do not make it ambiguous.
    for (size_t i : cands) {
        std::string use;
        if (!Usable(entries_[i], purpose, use)) continue;
        if (r.result == Lookup::Found) {
            r.result = Lookup::Ambiguous;
            return r;
        }
        r.result = Lookup::Found;
        r.primaryFpr = entries_[i].fpr;
        r.useFpr = use;
    }
    return r;
}

bool KeyringSet::Unlock(const std::string& fpr, const std::string& primaryFpr, const char* pass)
{
    KeyPtr k = Locate(ffi_.get(), fpr);
    if (!k) return false;
    if (!KeyFlag(rnp_key_is_protected, k.get())) return true;
    Digest d = PassDigest(pass);
    auto now = std::chrono::steady_clock::now();
    auto it = unlocked_.find(fpr);
    if (it != unlocked_.end()) {
        if (it->second.digest == d && !KeyFlag(rnp_key_is_locked, k.get())) {
            it->second.lastUse = now;
            return true;
        }
        unlocked_.erase(it);
    }
    rnp_key_lock(k.get());
    if (rnp_key_unlock(k.get(), pass) != RNP_SUCCESS) return false;
    unlocked_[fpr] = UnlockedKey{d, primaryFpr, now};
    NoteUnlocked();
    return true;
}

void KeyringSet::LockOthers(const Digest& d, const std::string& onlyPrimary)
{
    for (auto it = unlocked_.begin(); it != unlocked_.end();) {
        if (it->second.digest != d || (!onlyPrimary.empty() && it->second.primaryFpr != onlyPrimary)) {
            if (KeyPtr k = Locate(ffi_.get(), it->first)) rnp_key_lock(k.get());
            it = unlocked_.erase(it);
        } else {
            it->second.lastUse = std::chrono::steady_clock::now();
            ++it;
        }
    }
}

bool KeyringSet::LockIdle(std::chrono::steady_clock::time_point before)
{
    for (auto it = unlocked_.begin(); it != unlocked_.end();) {
        if (it->second.lastUse < before) {
            if (KeyPtr k = Locate(ffi_.get(), it->first)) rnp_key_lock(k.get());
            it = unlocked_.erase(it);
        } else {
            ++it;
        }
    }
    return !unlocked_.empty();
}

void KeyringSet::LockAll()
{
    if (ffi_) LockIdle(std::chrono::steady_clock::time_point::max());
    unlocked_.clear();
}

std::shared_ptr<KeyringSet> AcquireSet(const std::string& pubPath, const std::string& secPath)
{
    return TheCache().Acquire(pubPath, secPath);
}

void NoteUnlocked() { TheCache().NoteUnlocked(); }

} // namespace pgpengine
