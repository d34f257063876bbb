/*
 * Holds OpenPGP keys in one librnp ffi and answers questions about them. Keys come in from files,
 * memory, keyrings and keyboxes; the loaders that record a source pass through Note, which keeps
 * the origins and the list of primaries. Lookups by identity use a separate index that is rebuilt
 * on demand, so code that changes the ffi must set indexStale. Revocations take a longer path:
 * packets are split into candidates, each is tried on a scratch copy of its key, and only then are
 * they merged into the store. Unlocking, export and removal act on the ffi directly.
 */
#include "openpgp/KeyStore.h"
#include "openpgp/Keyring.h"
#include "openpgp/Sniff.h"
#include "openpgp/raw/LoadKeys.h"
#include "openpgp/raw/Packets.h"

#include "Json.h"
#include "Judge.h"
#include "StoreImpl.h"

#include "base/Secure.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace vesk::openpgp {

// Takes the key ID from the end that the fingerprint's version prescribes: 64 hex digits give the
// first 16, 40 digits skip 24 and give the last 16. Text of another length comes back unchanged,
// so a 16-digit key ID passes through.
std::string KeyIdOf(std::string_view fpr)
{
    if (fpr.size() == 64) return std::string(fpr.substr(0, 16));
    if (fpr.size() == 40) return std::string(fpr.substr(24));
    return std::string(fpr);
}

std::string TooMuchKeyData()
{
    // Shifting by 20 turns the byte limit into whole MiB, rounded down.
    return "more than " + std::to_string(kMaxKeyData >> 20) + " MiB of key data: not a key file";
}

namespace {

// The fingerprints librnp reports in an import's JSON result.
std::vector<std::string> ImportedFingerprints(const std::string& text)
{
    std::vector<std::string> fprs;
    json::Root root = json::Parse(text);
    json_object* keys = json::Field(root.get(), "keys");
    // A result without a "keys" array yields an empty list, which Load takes as a key librnp could
    // not read.
    if (!keys || !json_object_is_type(keys, json_type_array)) return fprs;
    for (size_t i = 0, n = json_object_array_length(keys); i < n; ++i) {
        // Entries without a fingerprint are passed over, so a position in the returned list need
        // not match the position in the JSON array.
        if (json_object* fpr = json::Field(json_object_array_get_idx(keys, i), "fingerprint")) {
            // Lower case there, upper case everywhere else librnp gives one.
            std::string f = json_object_get_string(fpr);
            // The cast matters: toupper is undefined for a negative char.
            for (char& c : f) c = char(std::toupper(static_cast<unsigned char>(c)));
            fprs.push_back(std::move(f));
        }
    }
    return fprs;
}

// The version of each primary key packet, in order, from its body's first
// octet (0 when librnp lists none). librnp lists packets it cannot parse too.
std::vector<int> PrimaryKeyVersions(std::string_view bytes)
{
    std::vector<int> versions;
    std::vector<packets::Packet> listed;
    // An empty list therefore means either no primary key packet or data that could not be split
    // into packets. Callers must check the size before they index it.
    if (!packets::List(bytes, true, listed)) return versions;
    // Depth 0 keeps to packets at the top level; tag 5 is a secret primary key and tag 6 a public
    // one. Subkeys have other tags and are not counted.
    for (const packets::Packet& p : listed)
        if (p.depth == 0 && (p.tag == 5 || p.tag == 6))
            versions.push_back(p.body.empty() ? 0 : static_cast<unsigned char>(p.body[0]));
    return versions;
}

// Which primary keys are new in the store, and checks them against what the input must hold.
Status Adopt(KeyStore::Impl& s, const std::string& origin, const std::vector<std::string>& got, Want want,
             std::vector<std::string>* primaries)
{
    // The keys are in the ffi before this runs, so an error here does not mean that the store is
    // unchanged. Fingerprints handled before the failing one also stay noted and stay in
    // primaries.
    if (got.empty()) return {Code::BadData, origin + ": no OpenPGP key in it"};
    for (const std::string& fpr : got) {
        rnp::Key k = rnp::Locate(s.ffi.get(), fpr);
        if (want == Want::Keys && !(k && rnp::Flag(rnp_key_have_secret, k.get())))
            return {Code::BadData, origin + ": " + fpr + " is a certificate, not a secret key"};
        s.Note(fpr, origin);
        // The mark goes straight onto the index although Note has just made it stale; it records
        // where the key came from, which the ffi cannot tell.
        if (want == Want::Certs) s.index.MarkPublic(fpr);
        if (primaries) primaries->push_back(fpr);
    }
    return {};
}

} // namespace

const KeyIndex& KeyStore::Impl::Index() const
{
    // Rebuilding waits until a lookup needs it, so loading many keys costs one rebuild and not one
    // per key. A change to the ffi that leaves indexStale false would make lookups answer from the
    // old set of keys.
    if (indexStale) {
        index.Rebuild(ffi.get(), false);
        indexStale = false;
    }
    return index;
}

void KeyStore::Impl::Note(const std::string& primary, const std::string& origin)
{
    // An empty origin list means the primary is seen for the first time, so the test must come
    // before the origin is added. Loading a.asc twice and then b.asc with the same key gives one
    // entry in primaries and the origins a.asc, b.asc.
    indexStale = true;
    auto& o = origins[primary];
    if (o.empty()) primaries.push_back(primary);
    if (std::find(o.begin(), o.end(), origin) == o.end()) o.push_back(origin);
}

KeyInfo KeyStore::Impl::Info(rnp_key_handle_t k) const
{
    // User IDs and origins belong to the primary key, so for a subkey they are taken from its
    // primary. A librnp call that fails leaves its field at the default and does not fail the
    // whole lookup.
    KeyInfo info;
    info.fingerprint = rnp::Fingerprint(k);
    char* id = nullptr;
    if (rnp_key_get_keyid(k, &id) == RNP_SUCCESS) info.keyId = rnp::Take(id);
    info.primaryFingerprint = rnp::PrimaryFingerprint(k);
    info.primary = rnp::Flag(rnp_key_is_primary, k);
    info.secret = rnp::Flag(rnp_key_have_secret, k);
    info.locked = info.secret && rnp::Flag(rnp_key_is_locked, k);
    if (char* alg = nullptr; rnp_key_get_alg(k, &alg) == RNP_SUCCESS) info.algorithm = rnp::Take(alg);
    // primaryKey owns the handle that p borrows, so it has to live as long as p is used. For a
    // primary, p is k itself and nothing is located. If a subkey's primary is not in the store, p
    // is null and the user IDs stay empty.
    rnp::Key primaryKey = info.primary ? rnp::Key() : rnp::Locate(ffi.get(), info.primaryFingerprint);
    rnp_key_handle_t p = info.primary ? k : primaryKey.get();
    size_t n = 0;
    if (p && rnp_key_get_uid_count(p, &n) == RNP_SUCCESS)
        for (size_t i = 0; i < n; ++i) {
            char* uid = nullptr;
            if (rnp_key_get_uid_at(p, i, &uid) == RNP_SUCCESS) info.userIds.push_back(rnp::Take(uid));
        }
    // Looked up with find, since operator[] would add an empty entry. Keys brought in by Merge or
    // LoadEach are not noted there, so they may have no origins.
    auto o = origins.find(info.primaryFingerprint);
    if (o != origins.end()) info.origins = o->second;
    return info;
}

KeyStore::KeyStore() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is a complete type, because unique_ptr must be able to destroy it.
KeyStore::~KeyStore() = default;

// Reads a source key by key: each librnp call takes one key, and one that cannot be used is put in
// skipped while the loop goes on. Only primaries that were read go to Adopt, which decides whether
// the input holds what was wanted.
Status KeyStore::Load(Source& src, Want want, std::vector<std::string>* primaries)
{
    std::string_view head;
    // The first bytes are judged before the rest is read, so a large file of another kind is
    // refused early. Peek leaves them in place for ReadAll.
    if (Status st = src.Peek(kSniffBytes, head); !st) return st;
    if (!LooksLikeOpenPgp(head)) return {Code::BadData, src.Name() + ": not OpenPGP data"};
    // librnp 0.16 reads armoured keys from memory and files, not from a
    // callback stream; keys are small.
    std::string bytes;
    // BadData from ReadAll is reworded as the size limit; other failures, such as read errors,
    // pass through as they are.
    if (Status st = src.ReadAll(bytes, kMaxKeyData); !st)
        return st.code == Code::BadData ? Status{Code::BadData, src.Name() + ": " + TooMuchKeyData()} : st;
    rnp::Input in = rnp::InputOfMemory(bytes);
    std::vector<std::string> got;
    // SINGLE makes each call stop after one key, which lets a bad key be told apart from its
    // neighbours. PERMISSIVE lets librnp step over what it does not support instead of failing.
    const uint32_t flags =
        RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_SECRET_KEYS | RNP_LOAD_SAVE_SINGLE | RNP_LOAD_SAVE_PERMISSIVE;
    for (;;) {
        char* json = nullptr;
        rnp_result_t r = rnp_import_keys(impl_->ffi.get(), in.get(), flags, &json);
        // Taken before the result code is looked at, so the string is owned on each way out of the
        // loop.
        std::string results = rnp::Take(json);
        if (r == RNP_ERROR_EOF) break;
        if (r != RNP_SUCCESS) {
            // What follows a key librnp cannot read cannot be found again.
            impl_->skipped.push_back({src.Name(), rnp::Reason(r)});
            break;
        }
        std::vector<std::string> fprs = ImportedFingerprints(results);
        if (fprs.empty()) {
            // The input already stands behind this key, so the loop can go on with the next one.
            impl_->skipped.push_back({src.Name(), "a key librnp cannot read"});
            continue;
        }
        // The primary key of what was read; a subkey on its own is no key.
        rnp::Key k = rnp::Locate(impl_->ffi.get(), fprs.front());
        if (!k || !rnp::Flag(rnp_key_is_primary, k.get())) {
            impl_->skipped.push_back({src.Name(), fprs.front() + ": a subkey without its primary key"});
            continue;
        }
        // A key that occurs twice in the input is kept once, in the order of first appearance.
        if (std::find(got.begin(), got.end(), fprs.front()) == got.end()) got.push_back(fprs.front());
    }
    // Keys librnp cannot read at all are of a newer version or an algorithm it lacks.
    if (got.empty()) {
        // Reached only when no primary was loaded, to give a better reason than "no OpenPGP key".
        // A version 6 key among them decides the message; with no primary key packet at all,
        // control falls through to Adopt and its plain error.
        const std::vector<int> versions = PrimaryKeyVersions(bytes);
        if (std::find(versions.begin(), versions.end(), 6) != versions.end())
            return {Code::UnsupportedAlgorithm, src.Name() + ": " + kVersion6Key};
        if (!versions.empty())
            return {Code::UnsupportedAlgorithm, src.Name() + ": a key of a version or algorithm librnp cannot use"};
    }
    return Adopt(*impl_, src.Name(), got, want, primaries);
}

namespace {

// The keys of a keybox (certificates only, read whole) into the store. Each
// key it holds counts as its key, also one the store held already: librnp
// reads the keybox into a scratch store first to tell which those are.
Status LoadKeybox(KeyStore& store, std::string_view bytes, const std::string& name, Want want,
                  std::vector<std::string>* primaries)
{
    KeyStore scratch;
    // The scratch store goes first, so a keybox librnp cannot read fails before the real store is
    // touched. Each pass makes its own input because reading uses it up.
    for (KeyStore* into : {&scratch, &store}) {
        rnp::Input in = rnp::InputOfMemory(bytes);
        rnp_result_t r = rnp_load_keys(into->impl().ffi.get(), "KBX", in.get(), RNP_LOAD_SAVE_PUBLIC_KEYS);
        if (r != RNP_SUCCESS) return {Code::BadData, name + ": " + rnp::Reason(r)};
    }
    // The fingerprints come from the scratch store, which holds this keybox and nothing else; the
    // real store would also name keys loaded earlier.
    return Adopt(store.impl(), name, scratch.AllPrimaries(), want, primaries);
}

} // namespace

Status KeyStore::LoadFile(const std::string& path, Want want, std::vector<std::string>* primaries)
{
    Source src;
    if (Status st = Source::FromFile(path, src); !st) return st;
    std::string_view head;
    // 64 bytes are enough to tell a keybox from the rest. Load peeks again from the start, which
    // works because peeking consumes nothing.
    if (Status st = src.Peek(64, head); !st) return st;
    if (KeyringFormat(head) != "KBX") return Load(src, want, primaries);
    std::string bytes;
    // A keybox is read without the kMaxKeyData limit, which applies to what goes through Load.
    if (Status st = src.ReadAll(bytes, SIZE_MAX); !st) return st;
    return LoadKeybox(*this, bytes, path, want, primaries);
}

Status KeyStore::LoadFileBytes(std::string_view bytes, const std::string& name, Want want,
                               std::vector<std::string>* primaries)
{
    // Looks at the same 64 bytes as LoadFile, so a file and its bytes in memory take the same
    // path. substr shortens the range for smaller input.
    if (KeyringFormat(bytes.substr(0, 64)) == "KBX") return LoadKeybox(*this, bytes, name, want, primaries);
    Source src = Source::FromMemory(std::string(bytes), name);
    return Load(src, want, primaries);
}

// Accepts a full fingerprint or a 16-digit key ID, with an optional 0x and with spaces between
// digits. "0x" and 16 digits is looked up as a key ID; 40 digits in groups of four become a
// fingerprint. An 8-digit short ID, a name or an address gives nullopt.
std::optional<KeyInfo> KeyStore::Find(std::string_view id) const
{
    std::string hex;
    std::string_view rest = id;
    // The prefix is looked for only at the very start. A bare "0x" is left alone and then fails on
    // the x.
    if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) rest.remove_prefix(2);
    for (char c : rest) {
        if (c == ' ') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        hex.push_back(char(std::toupper(static_cast<unsigned char>(c))));
    }
    const char* kind = hex.size() == 40 || hex.size() == 64 ? "fingerprint" : hex.size() == 16 ? "keyid" : nullptr;
    if (!kind) return std::nullopt;
    rnp_key_handle_t k = nullptr;
    if (rnp_locate_key(impl_->ffi.get(), kind, hex.c_str(), &k) != RNP_SUCCESS || !k) return std::nullopt;
    // From here the wrapper owns the handle that librnp handed out.
    rnp::Key key(k);
    return impl_->Info(key.get());
}

std::vector<std::string> KeyStore::Match(std::string_view ident, Among among) const
{
    return impl_->Index().Match(ident, among);
}

Resolved KeyStore::Resolve(std::string_view ident, Purpose purpose) const
{
    return impl_->Index().Resolve(ident, purpose);
}

// Reads the marks set by MarkPublic directly from the index, without causing a rebuild as Match
// and Resolve may.
bool KeyStore::IsCertificate(const std::string& fpr) const { return impl_->index.InPubRing(fpr); }

bool KeyStore::HasSecretKeyId(const std::string& keyId, const std::string& onlyPrimary) const
{
    return impl_->Index().HasSecretKeyId(keyId, onlyPrimary);
}

std::string KeyStore::UsableKey(const std::string& fpr, Purpose purpose) const
{
    // Works on the ffi itself, so a stale index does not matter here.
    return KeyIndex::UsableKey(impl_->ffi.get(), fpr, purpose);
}

std::vector<UserId> KeyStore::UserIds(const std::string& fpr) const
{
    rnp::Key k = rnp::Locate(impl_->ffi.get(), fpr);
    return k ? UserIdsOf(k.get()) : std::vector<UserId>();
}

std::string KeyStore::PrimaryUserId(const std::string& fpr) const
{
    rnp::Key k = rnp::Locate(impl_->ffi.get(), fpr);
    char* uid = nullptr;
    if (!k || rnp_key_get_primary_uid(k.get(), &uid) != RNP_SUCCESS) return {};
    return rnp::Take(uid);
}

std::vector<std::string> KeyStore::DropUnboundUserIds(const std::string& fpr)
{
    rnp::Key k = rnp::Locate(impl_->ffi.get(), fpr);
    if (!k) return {};
    // Set before the call, since the index may hold user IDs that are about to go. The free
    // function needs its namespace because the member of the same name hides it.
    impl_->indexStale = true;
    return openpgp::DropUnboundUserIds(k.get());
}

bool LoadKeyring(KeyStore& store, const std::string& fmt, const std::function<rnp::Input()>& open, bool secret,
                 const std::string& name)
{
    // Compares the primaries before and after loading to find what the keyring added. With A and B
    // held and B and C in the keyring, only C gets this name as its origin; B keeps the origins it
    // had.
    KeyStore::Impl& s = store.impl();
    const std::vector<std::string> held = store.AllPrimaries();
    const std::set<std::string> before(held.begin(), held.end());
    // Set before loading, so a load that fails halfway still leaves the index to be rebuilt.
    s.indexStale = true;
    if (!LoadKeys(s.ffi.get(), fmt, open, RNP_LOAD_SAVE_PUBLIC_KEYS | (secret ? RNP_LOAD_SAVE_SECRET_KEYS : 0)))
        return false;
    for (const std::string& fpr : store.AllPrimaries()) {
        if (before.count(fpr)) continue;
        s.Note(fpr, name);
        // Keys from a public keyring count as certificates in the index; those from a secret
        // keyring do not.
        if (!secret) s.index.MarkPublic(fpr);
    }
    return true;
}

void MarkCertificates(KeyStore& store, const std::vector<std::string>& primaries)
{
    // Marks keys without noting them, so their origins and the list of primaries stay as they are.
    for (const std::string& fpr : primaries) store.impl().index.MarkPublic(fpr);
    store.impl().indexStale = true;
}

Status KeyStore::LoadKeyring(std::string_view bytes, bool secret, const std::string& name)
{
    // An empty keyring is a valid one with no keys, so it is a success and not bad data.
    if (bytes.empty()) return {};
    const std::string fmt = KeyringFormat(bytes);
    // The GPG format is taken for public and secret keys, a keybox for public ones only: KBX with
    // secret set is Unsupported.
    if (fmt != "GPG" && !(fmt == "KBX" && !secret)) return {Code::Unsupported, "not a keyring that can be read"};
    // The lambda holds a view and not a copy, so the caller's bytes must stay alive until loading
    // ends.
    auto open = [bytes] { return rnp::InputOfMemory(bytes); };
    if (!openpgp::LoadKeyring(*this, fmt, open, secret, name))
        return {Code::BadData, "it holds no key librnp can parse"};
    return {};
}

// Imports key by key like Load, but reports by position instead of by name and goes on past
// unreadable keys. It notes no origins and no primaries.
EachReport KeyStore::LoadEach(std::string_view bytes)
{
    EachReport report;
    rnp::Input in = rnp::InputOfMemory(bytes);
    const uint32_t flags =
        RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_SECRET_KEYS | RNP_LOAD_SAVE_PERMISSIVE | RNP_LOAD_SAVE_SINGLE;
    // The bound ends the loop even if librnp should never report the end of the input.
    for (int guard = 0; guard < 100000; ++guard) {
        char* results = nullptr;
        rnp_result_t r = rnp_import_keys(impl_->ffi.get(), in.get(), flags, &results);
        const std::string json = rnp::Take(results);
        if (r == RNP_ERROR_EOF) break;
        if (r != RNP_SUCCESS) {
            report.stopped = true;
            break;
        }
        // Counted before the check, so positions start at 1: if the third key is unreadable, 3 is
        // recorded.
        ++report.keys;
        if (json.find("\"fingerprint\"") == std::string::npos) report.unreadable.push_back(report.keys);
    }
    if (!report.unreadable.empty()) {
        // Each key read starts at a primary key packet.
        const std::vector<int> versions = PrimaryKeyVersions(bytes);
        // Positions count from 1 and the vector from 0, so key 3 is looked up at versions[2]. The
        // size check covers a listing that failed or found fewer packets.
        for (std::size_t at : report.unreadable)
            if (at <= versions.size() && versions[at - 1] == 6) report.version6.push_back(at);
    }
    // A binary packet starts with an octet whose high bit is set, while armour is ASCII. Only
    // binary data can be followed packet by packet, so cutShort is not worked out for armour.
    if (!bytes.empty() && (static_cast<unsigned char>(bytes.front()) & 0x80)) {
        packets::StructureWatch watch;
        watch.Feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        // Still being inside a packet after the last byte means that the data ended too early.
        report.cutShort = watch.InsidePacket();
    }
    impl_->indexStale = true;
    return report;
}

// Imports all the bytes in one call and without PERMISSIVE, so a key that librnp does not support
// is an error here and is not passed over. Origins are not noted.
Status KeyStore::Merge(std::string_view bytes, bool secret)
{
    if (bytes.empty()) return {};
    rnp::Input in = rnp::InputOfMemory(bytes);
    char* results = nullptr;
    rnp_result_t r = rnp_import_keys(impl_->ffi.get(), in.get(),
                                     RNP_LOAD_SAVE_PUBLIC_KEYS | (secret ? RNP_LOAD_SAVE_SECRET_KEYS : 0), &results);
    rnp::Take(results);
    // Set before the result is checked, because a failed import may already have added something.
    impl_->indexStale = true;
    if (r != RNP_SUCCESS) return {Code::BadData, rnp::Reason(r)};
    return {};
}

Status KeyStore::Remove(const std::string& fpr, bool secret)
{
    rnp::Key k = rnp::Locate(impl_->ffi.get(), fpr);
    if (!k) return {Code::KeyNotFound, fpr};
    // Subkeys go together with their primary. The secret part is asked to go only when secret is
    // set; RemoveSecret is the counterpart that asks for the secret part alone.
    rnp_result_t r =
        rnp_key_remove(k.get(), RNP_KEY_REMOVE_PUBLIC | RNP_KEY_REMOVE_SUBKEYS | (secret ? RNP_KEY_REMOVE_SECRET : 0));
    impl_->indexStale = true;
    if (r != RNP_SUCCESS) return {Code::Internal, fpr + ": " + rnp::Reason(r)};
    return {};
}

namespace {

// Upper case is required: the result is compared as text with key IDs from librnp and from
// KeyIdOf. The octet 0xA7 gives "A7".
std::string HexOf(std::string_view bin)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string h;
    // Reading each char as unsigned keeps c >> 4 within 0 to 15, the range of the digit table.
    for (unsigned char c : bin) {
        h += kDigits[c >> 4];
        h += kDigits[c & 15];
    }
    return h;
}

// Key data as binary packets: armour (perhaps after text, as genkey's
// revocation certificates have) is taken off.
Status BinaryOf(std::string_view bytes, std::string& out)
{
    out.clear();
    // A first octet that is a packet header means that the data is binary already, and it is
    // copied as it is.
    if (!bytes.empty() && PacketTag(static_cast<unsigned char>(bytes[0])) >= 0) {
        out.assign(bytes);
        return {};
    }
    rnp::Input in = rnp::InputOfMemory(bytes);
    // Declared before the output that writes to it, so it is destroyed after it.
    Sink sink = Sink::ToMemory(out);
    rnp::Output o = rnp::OutputOf(sink);
    rnp_result_t r = rnp_dearmor(in.get(), o.get());
    if (r != RNP_SUCCESS) return {Code::BadData, "not OpenPGP data (" + rnp::Reason(r) + ")"};
    return {};
}

// One revocation signature of a certificate, with what it needs to be
// merged onto its key: the primary's packet (and a subkey's for a subkey
// revocation) before it; none for a bare key revocation.
struct Candidate {
    // With an empty primaryPacket, ImportRevocations finds the key by its issuer and
    // MergeCandidate imports signatures instead of keys. The order in Packets matters: a signature
    // applies to the key packet it follows.
    std::string primaryPacket, subkeyPacket, signature;
    std::string issuer; // 16 hex digits
    bool subkey = false;
    std::string Packets() const { return primaryPacket + subkeyPacket + signature; }
};

// The revocations of a certificate, each with its key's packets; BadData
// saying why when the data holds none, or a revocation that cannot be
// placed or read.
Status Candidates(const std::string& bin, std::vector<Candidate>& out)
{
    std::vector<packets::Packet> listed;
    if (Status st = packets::List(bin, false, listed); !st) return {Code::BadData, "not OpenPGP packets"};
    std::string primary, subkey;
    // These only choose the wording when no revocation is found: a whole certificate, or something
    // else.
    bool keys = false, uids = false;
    for (const packets::Packet& p : listed) {
        if (p.depth != 0) continue;
        // The offset is checked first so that the subtraction cannot wrap round. With 100 bytes,
        // offset 90, a 2-byte header and length 10, 12 is more than the 10 left and the data is
        // refused. A packet without a definite length is refused too.
        if (!p.length || p.offset > bin.size() || p.header.size() + *p.length > bin.size() - p.offset)
            return {Code::BadData, "packets cut short or of a length librnp cannot follow"};
        std::string whole = bin.substr(p.offset, p.header.size() + *p.length);
        // Walks the packets as a small state machine that remembers the latest primary and subkey.
        // Here continue goes on to the next packet and break leaves only the switch, so just
        // signatures (tag 2) reach the code below.
        switch (p.tag) {
        case 5:
        case 6:
            primary = std::move(whole);
            // A new primary ends the previous key, whose subkey must not be paired with it.
            subkey.clear();
            keys = true;
            continue;
        case 7:
        case 14: subkey = std::move(whole); continue;
        case 13:
        case 17:
            // Signatures after a user ID or user attribute belong to that and not to a subkey seen
            // earlier.
            subkey.clear();
            uids = true;
            continue;
        case 2: break;
        default: continue;
        }
        if (!p.signature)
            return {Code::BadData, "a signature librnp cannot read, or one that names no key that made it"};
        const std::uint8_t type = p.signature->type;
        // 0x20 revokes a primary key and 0x28 a subkey. Other signatures, such as certifications
        // and bindings, are passed over, so a full certificate can be given as input.
        if (type != 0x20 && type != 0x28) continue;
        Candidate c;
        c.subkey = type == 0x28;
        c.issuer = HexOf(p.signature->keyId);
        c.signature = std::move(whole);
        if (c.subkey && subkey.empty()) return {Code::BadData, "a subkey revocation without the subkey it revokes"};
        // May be empty: a key revocation can stand alone, with no key packet before it.
        c.primaryPacket = primary;
        if (c.subkey) c.subkeyPacket = subkey;
        out.push_back(std::move(c));
    }
    if (out.empty())
        return {Code::BadData, keys || uids ? "a certificate with no revocation in it, not a revocation certificate"
                                            : "no key or subkey revocation in it"};
    return {};
}

// The fingerprints of a primary key packet and the subkey packet after it.
bool KeyPacketFingerprints(const Candidate& c, std::string& primary, std::string& subkey)
{
    // A fresh ffi lets librnp work out the fingerprints without touching the store, and its result
    // lists just these packets.
    rnp::Ffi probe = rnp::NewFfi();
    const std::string bytes = c.primaryPacket + c.subkeyPacket;
    rnp::Input in = rnp::InputOfMemory(bytes);
    char* json = nullptr;
    const rnp_result_t r =
        rnp_import_keys(probe.get(), in.get(), RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_PERMISSIVE, &json);
    const std::vector<std::string> fprs = ImportedFingerprints(rnp::Take(json));
    // A subkey revocation needs two fingerprints, the primary's first and the subkey's second.
    // With fewer, librnp could not read one of the packets.
    if (r != RNP_SUCCESS || fprs.empty() || (c.subkey && fprs.size() < 2)) return false;
    primary = fprs.front();
    subkey = c.subkey ? fprs[1] : std::string();
    return true;
}

// Puts the candidate's packets onto its key in the ffi.
bool MergeCandidate(rnp_ffi_t ffi, const Candidate& c)
{
    const std::string bytes = c.Packets();
    rnp::Input in = rnp::InputOfMemory(bytes);
    char* json = nullptr;
    // A lone signature has no key to be imported with, so librnp has to find the key it belongs to
    // in the ffi. Otherwise the packets go in as a small certificate and are merged with the key
    // held there.
    const rnp_result_t r =
        c.primaryPacket.empty()
            ? rnp_import_signatures(ffi, in.get(), 0, &json)
            : rnp_import_keys(ffi, in.get(), RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_PERMISSIVE, &json);
    rnp::Take(json);
    return r == RNP_SUCCESS;
}

// Counts the signatures on the key itself and not those on its user IDs. A failed call counts as
// 0.
std::size_t SignatureCount(rnp_key_handle_t k)
{
    std::size_t n = 0;
    return rnp_key_get_signature_count(k, &n) == RNP_SUCCESS ? n : 0;
}

// Whether a self-signature of the primary names the key `keyId` as one that
// may revoke it (a revocation key subpacket).
bool DesignatedRevoker(rnp_key_handle_t primary, const std::string& keyId)
{
    // Collects the signatures on the key and on each of its user IDs, since either kind can carry
    // the subpacket. The answer only picks the wording of a refusal in Verify; the revocation is
    // turned down either way.
    std::vector<rnp::Signature> sigs;
    for (std::size_t i = 0, n = SignatureCount(primary); i < n; ++i) {
        rnp_signature_handle_t s = nullptr;
        if (rnp_key_get_signature_at(primary, i, &s) == RNP_SUCCESS) sigs.emplace_back(s);
    }
    std::size_t uids = 0;
    rnp_key_get_uid_count(primary, &uids);
    for (std::size_t u = 0; u < uids; ++u) {
        rnp_uid_handle_t uh = nullptr;
        if (rnp_key_get_uid_handle_at(primary, u, &uh) != RNP_SUCCESS) continue;
        rnp::Uid uid(uh);
        std::size_t n = 0;
        rnp_uid_get_signature_count(uid.get(), &n);
        for (std::size_t i = 0; i < n; ++i) {
            rnp_signature_handle_t s = nullptr;
            if (rnp_uid_get_signature_at(uid.get(), i, &s) == RNP_SUCCESS) sigs.emplace_back(s);
        }
    }
    for (const rnp::Signature& sig : sigs) {
        bool named = false;
        json::ForEachSubpacket(sig.get(), [&](int type, bool, json_object* sub) {
            json_object* fpr = json::Field(sub, "fingerprint");
            // Subpacket type 12 is the revocation key.
            if (type != 12 || !fpr) return;
            std::string f = json_object_get_string(fpr);
            // Upper case, to match the issuer that HexOf wrote. KeyIdOf then cuts the fingerprint
            // down to the 16 digits of a key ID.
            for (char& ch : f) ch = char(std::toupper(static_cast<unsigned char>(ch)));
            if (KeyIdOf(f) == keyId) named = true;
        });
        if (named) return true;
    }
    return false;
}

// Checks a revocation against the store's copy of its key, on a copy of
// that key alone: whether it was new to it. An empty result: it may be
// taken; otherwise why not.
std::string Verify(const KeyStore& store, const Candidate& c, const RevocationCheck& target, bool& isNew)
{
    // Set first, so a refusal never leaves an old true behind.
    isNew = false;
    KeyStore scratch;
    std::string cert;
    Sink sink = Sink::ToMemory(cert);
    // Only the public key is copied: it is enough for checking a signature, and no secret material
    // goes into the scratch store.
    if (Status st = store.Export(target.primary, false, sink); !st) return "cannot copy key " + target.primary;
    rnp_ffi_t ffi = rnp::FfiOf(scratch);
    rnp::Input in = rnp::InputOfMemory(cert);
    if (rnp_import_keys(ffi, in.get(), RNP_LOAD_SAVE_PUBLIC_KEYS, nullptr) != RNP_SUCCESS)
        return "cannot copy key " + target.primary;
    rnp::Key key = rnp::Locate(ffi, target.key);
    rnp::Key primary = rnp::Locate(ffi, target.primary);
    if (!key || !primary) return "cannot copy key " + target.primary;
    char* id = nullptr;
    // If the key ID cannot be read it stays empty, which cannot equal a 16-digit issuer, so the
    // revocation is refused.
    const std::string primaryId = rnp_key_get_keyid(primary.get(), &id) == RNP_SUCCESS ? rnp::Take(id) : std::string();
    const std::string what = c.subkey ? "subkey " + target.key + " of key " + target.primary : "key " + target.primary;
    if (c.issuer != primaryId) {
        if (DesignatedRevoker(primary.get(), c.issuer))
            return "it is made by " + c.issuer + ", a designated revoker of " + what +
                   ": librnp cannot apply revocations by a designated revoker, so the key would stay usable";
        return "it is made by another key (" + c.issuer + "), not by " + what + " itself";
    }
    // The count on the target key shows what the merge did. Going from 3 to 4 means that one
    // signature was added, at index 3; staying at 3 means the key had it already; another change
    // is refused.
    const std::size_t before = SignatureCount(key.get());
    if (!MergeCandidate(ffi, c)) return "librnp cannot add it to " + what;
    const std::size_t after = SignatureCount(key.get());
    if (after == before) return {}; // the key has it already
    if (after != before + 1) return "it does not go onto " + what + " alone";
    rnp_signature_handle_t raw = nullptr;
    if (rnp_key_get_signature_at(key.get(), before, &raw) != RNP_SUCCESS) return "librnp cannot add it to " + what;
    rnp::Signature sig(raw);
    char* type = nullptr;
    const std::string t = rnp_signature_get_type(sig.get(), &type) == RNP_SUCCESS ? rnp::Take(type) : std::string();
    // The new signature must be of the expected kind, must verify, and must make librnp regard the
    // key as revoked. The last test matters because the caller reports the key as revoked on the
    // strength of this result.
    if (t != (c.subkey ? "subkey revocation" : "key revocation")) return "it is no revocation of " + what;
    const rnp_result_t valid = rnp_signature_is_valid(sig.get(), 0);
    if (valid != RNP_SUCCESS) return "its signature does not verify against " + what + " (" + rnp::Reason(valid) + ")";
    if (!rnp::Flag(rnp_key_is_revoked, key.get())) return "librnp does not take it as revoking " + what;
    isNew = true;
    return {};
}

} // namespace

Status KeyStore::ImportRevocations(std::string_view bytes, const std::string& onlyKey,
                                   std::vector<RevocationCheck>& found)
{
    // Works in two passes. The first checks each candidate and touches nothing in the store, so
    // one refusal rejects the whole input with the store unchanged; the second merges those that
    // are new. Revocations for keys not held here are reported in found but not applied.
    found.clear();
    if (bytes.size() > kMaxKeyData) return {Code::BadData, TooMuchKeyData()};
    std::string bin;
    if (Status st = BinaryOf(bytes, bin); !st) return st;
    std::vector<Candidate> candidates;
    if (Status st = Candidates(bin, candidates); !st) return st;
    // These point into candidates, which must not grow or move from here on.
    std::vector<const Candidate*> apply;
    for (const Candidate& c : candidates) {
        RevocationCheck check;
        if (c.primaryPacket.empty()) {
            // A bare key revocation: the key that made it is the one it revokes.
            std::optional<KeyInfo> k = Find(c.issuer);
            if (k && !k->primary) return {Code::BadData, "a key revocation made by subkey " + k->fingerprint};
            // If the issuer is not in the store, both fingerprints stay empty and the revocation
            // is only reported.
            if (k) check.primary = check.key = k->fingerprint;
        } else if (!KeyPacketFingerprints(c, check.primary, check.key)) {
            return {Code::BadData, "a revocation of a key librnp cannot read"};
        } else if (!c.subkey) {
            check.key = check.primary;
        }
        // With onlyKey set, a revocation known to be for another key is an error. A bare one whose
        // key is unknown here cannot be compared and passes on to found.
        if (!onlyKey.empty() && !check.primary.empty() && check.primary != onlyKey)
            return {Code::BadData, "it revokes key " + check.primary + ", not " + onlyKey};
        // A subkey revocation counts for this store only when the subkey belongs to the primary here.
        rnp::Key here = check.key.empty() ? rnp::Key() : rnp::Locate(impl_->ffi.get(), check.key);
        const bool held = here && rnp::PrimaryFingerprint(here.get()) == check.primary;
        if (held) {
            bool isNew = false;
            if (std::string why = Verify(*this, c, check, isNew); !why.empty()) return {Code::BadData, why};
            // An empty answer with isNew false means that the key has this revocation already;
            // nothing is merged for it.
            check.result = isNew ? RevocationCheck::Result::Applied : RevocationCheck::Result::Known;
            if (isNew) apply.push_back(&c);
        }
        found.push_back(std::move(check));
    }
    // A set, so a primary with several new revocations has its secret key refreshed once.
    std::set<std::string> touched;
    for (const Candidate* c : apply) {
        impl_->indexStale = true;
        if (!MergeCandidate(impl_->ffi.get(), *c))
            return {Code::Internal, "librnp cannot add a revocation it took before"};
    }
    for (const RevocationCheck& check : found)
        if (check.result == RevocationCheck::Result::Applied) touched.insert(check.primary);
    // librnp merges public packets into its public keys only: a key with
    // secret parts takes them again, with what its public key now has.
    for (const std::string& fpr : touched) {
        if (!HasSecret(fpr)) continue;
        std::string key;
        Sink sink = Sink::ToMemory(key);
        // The export carries the secret key, and merging it back gives the secret copy the
        // signatures its public one has gained.
        Status st = Export(fpr, true, sink);
        if (st) st = Merge(key, true);
        // Wiped before the status is checked, so the secret key does not stay in this buffer on
        // failure either.
        vesk::base::WipeCapacity(key);
        if (!st) return {Code::Internal, fpr + ": the secret key does not take its revocation (" + st.detail + ")"};
    }
    return {};
}

Status KeyStore::RemoveSecret(const std::string& fpr)
{
    rnp::Key k = rnp::Locate(impl_->ffi.get(), fpr);
    if (!k) return {Code::KeyNotFound, fpr};
    // Without RNP_KEY_REMOVE_PUBLIC the certificate stays in the store. The flag for subkeys takes
    // their secret parts as well.
    rnp_result_t r = rnp_key_remove(k.get(), RNP_KEY_REMOVE_SECRET | RNP_KEY_REMOVE_SUBKEYS);
    impl_->indexStale = true;
    if (r != RNP_SUCCESS) return {Code::Internal, fpr + ": " + rnp::Reason(r)};
    return {};
}

std::optional<KeyDetails> KeyStore::Details(const std::string& fpr) const
{
    rnp::Key key = rnp::Locate(impl_->ffi.get(), fpr);
    if (!key) return std::nullopt;
    rnp_key_handle_t k = key.get();
    // Fields whose librnp call fails keep their defaults; only an unknown fingerprint gives
    // nullopt.
    KeyDetails d;
    d.fingerprint = rnp::Fingerprint(k);
    char* alg = nullptr;
    if (rnp_key_get_alg(k, &alg) == RNP_SUCCESS) d.algorithm = rnp::Take(alg);
    rnp_key_get_bits(k, &d.bits);
    char* curve = nullptr;
    if (rnp_key_get_curve(k, &curve) == RNP_SUCCESS) d.curve = rnp::Take(curve);
    rnp_key_get_creation(k, &d.created);
    uint32_t exp = 0;
    // librnp gives the expiration as seconds after creation, with 0 for a key that does not
    // expire. Created at 1700000000 with 86400 gives 1700086400; for 0, expires keeps its default.
    if (rnp_key_get_expiration(k, &exp) == RNP_SUCCESS && exp != 0) d.expires = d.created + exp;
    // Pairs each usage name of librnp with the member it fills. A call that fails counts as not
    // allowed.
    for (auto [usage, flag] : {std::pair{"sign", &Capabilities::sign},
                               {"certify", &Capabilities::certify},
                               {"encrypt", &Capabilities::encrypt},
                               {"authenticate", &Capabilities::authenticate}}) {
        bool allows = false;
        d.caps.*flag = rnp_key_allows_usage(k, usage, &allows) == RNP_SUCCESS && allows;
    }
    // The order matters: a revoked or expired key is not valid either, so testing validity first
    // would hide the more exact reason.
    d.state = rnp::Flag(rnp_key_is_revoked, k)   ? KeyState::Revoked
              : rnp::Flag(rnp_key_is_expired, k) ? KeyState::Expired
              : !rnp::Flag(rnp_key_is_valid, k)  ? KeyState::Invalid
                                                 : KeyState::Usable;
    d.secret = rnp::Flag(rnp_key_have_secret, k);
    rnp_signature_handle_t rev = nullptr;
    if (d.state == KeyState::Revoked && rnp_key_get_revocation_signature(k, &rev) == RNP_SUCCESS && rev) {
        // Owns the signature handle to the end of the block, after its creation time has been
        // read.
        rnp::Signature held(rev);
        rnp_signature_get_creation(rev, &d.revoked);
    }
    char* grip = nullptr;
    if (rnp_key_get_grip(k, &grip) == RNP_SUCCESS) d.grip = rnp::Take(grip);
    return d;
}

std::vector<std::string> KeyStore::Subkeys(const std::string& fpr) const
{
    std::vector<std::string> r;
    rnp::Key k = rnp::Locate(impl_->ffi.get(), fpr);
    if (!k) return r;
    for (const rnp::Key& sub : rnp::Subkeys(k.get())) r.push_back(rnp::Fingerprint(sub.get()));
    return r;
}

std::size_t KeyStore::SignatureCount(const std::string& fpr) const
{
    rnp::Key k = rnp::Locate(impl_->ffi.get(), fpr);
    if (!k) return 0;
    // Adds up the signatures on the primary, on its user IDs and on its subkeys. One on the
    // primary, 3 and 1 on two user IDs and one on a subkey make 6.
    std::size_t total = openpgp::SignatureCount(k.get());
    std::size_t uids = 0;
    rnp_key_get_uid_count(k.get(), &uids);
    for (std::size_t u = 0; u < uids; ++u) {
        rnp_uid_handle_t uh = nullptr;
        if (rnp_key_get_uid_handle_at(k.get(), u, &uh) != RNP_SUCCESS) continue;
        rnp::Uid uid(uh);
        std::size_t n = 0;
        if (rnp_uid_get_signature_count(uid.get(), &n) == RNP_SUCCESS) total += n;
    }
    for (const rnp::Key& sub : rnp::Subkeys(k.get())) total += openpgp::SignatureCount(sub.get());
    return total;
}

std::uint32_t KeyStore::ValidTill(const std::string& fpr) const
{
    rnp::Key k = rnp::Locate(impl_->ffi.get(), fpr);
    // Stays 0 when the key is not in the store, so 0 does not prove that the key is there.
    uint32_t till = 0;
    if (k) rnp_key_valid_till(k.get(), &till);
    return till;
}

bool KeyStore::HasSecret(const std::string& fpr) const
{
    rnp::Key k = rnp::Locate(impl_->ffi.get(), fpr);
    if (!k) return false;
    if (rnp::Flag(rnp_key_have_secret, k.get())) return true;
    // A primary stub with secret subkeys still counts.
    for (const rnp::Key& sub : rnp::Subkeys(k.get()))
        if (rnp::Flag(rnp_key_have_secret, sub.get())) return true;
    return false;
}

std::vector<std::string> KeyStore::AllPrimaries() const
{
    // Asks the ffi what it holds now, whereas Primaries returns what was noted while loading,
    // which Remove does not shorten.
    std::vector<std::string> r;
    rnp_identifier_iterator_t it = nullptr;
    if (rnp_identifier_iterator_create(impl_->ffi.get(), &it, "fingerprint") != RNP_SUCCESS) return r;
    rnp::IdIter owned(it);
    const char* id = nullptr;
    // The iterator owns the text behind id, so it is copied into the result before the next step.
    // Subkeys have fingerprints too and are filtered out.
    while (rnp_identifier_iterator_next(it, &id) == RNP_SUCCESS && id) {
        rnp::Key k = rnp::Locate(impl_->ffi.get(), id);
        if (k && !rnp::Flag(rnp_key_is_sub, k.get())) r.emplace_back(id);
    }
    return r;
}

std::vector<std::string> KeyStore::Primaries() const { return impl_->primaries; }

const std::vector<SkippedKey>& KeyStore::Skipped() const { return impl_->skipped; }

// Goes through the primary and then its subkeys, and unlocks those that are secret, still locked
// and fit for the usage. If none needs it, the result is success without a call to the provider,
// so success does not prove that a secret key exists.
Status KeyStore::Unlock(const std::string& fpr, const PassProvider& provider, Usage usage)
{
    auto serves = [usage](rnp_key_handle_t k) {
        // The capability flag for decryption is called "encrypt". Usage::Any skips the test.
        const char* what = usage == Usage::Decrypt ? "encrypt" : usage == Usage::Sign ? "sign" : "certify";
        bool yes = false;
        return usage == Usage::Any || (rnp_key_allows_usage(k, what, &yes) == RNP_SUCCESS && yes);
    };
    rnp::Key primary = rnp::Locate(impl_->ffi.get(), fpr);
    if (!primary) return {Code::KeyNotFound, fpr};
    // The subkeys must be fetched before the primary is moved into the list, since the move
    // empties it.
    std::vector<rnp::Key> keys = rnp::Subkeys(primary.get());
    keys.insert(keys.begin(), std::move(primary));
    for (const rnp::Key& k : keys) {
        if (!rnp::Flag(rnp_key_have_secret, k.get()) || !rnp::Flag(rnp_key_is_locked, k.get())) continue;
        if (!serves(k.get())) continue;
        KeyInfo info = impl_->Info(k.get());
        bool opened = false;
        // Attempts count from 0, so the provider can tell a first question from a repeat after a
        // wrong passphrase. The loop has no limit of its own: it ends when the key opens or the
        // provider returns false.
        for (std::size_t attempt = 0; !opened; ++attempt) {
            vesk::base::SecretString pass;
            if (!provider || !provider(info, attempt, pass.value)) break;
            opened = rnp_key_unlock(k.get(), pass.value.c_str()) == RNP_SUCCESS;
        }
        // The first key that stays locked ends the call; those opened before it remain unlocked.
        if (!opened) return {Code::KeyLocked, info.fingerprint};
    }
    return {};
}

Status KeyStore::Export(const std::string& fpr, bool secret, Sink& out) const
{
    rnp::Key k = rnp::Locate(impl_->ffi.get(), fpr);
    if (!k) return {Code::KeyNotFound, fpr};
    // Uses HasSecret and not the primary's own flag, so a primary stub with secret subkeys can be
    // exported.
    if (secret && !HasSecret(fpr)) return {Code::BadData, fpr + " is not a secret key"};
    rnp::Output o = rnp::OutputOf(out);
    // Either the secret or the public form is written, not both; the subkeys go along in both
    // cases.
    uint32_t flags = RNP_KEY_EXPORT_SUBKEYS | (secret ? RNP_KEY_EXPORT_SECRET : RNP_KEY_EXPORT_PUBLIC);
    rnp_result_t r = rnp_key_export(k.get(), o.get(), flags);
    if (r != RNP_SUCCESS) return {Code::Internal, fpr + ": " + rnp::Reason(r)};
    return {};
}

namespace rnp {
// Both overloads lend the store's own handle, which must not outlive the store. Code that changes
// keys through it bypasses indexStale and has to set that itself.
rnp_ffi_t FfiOf(KeyStore& store) { return store.impl().ffi.get(); }
rnp_ffi_t FfiOf(const KeyStore& store) { return store.impl().ffi.get(); }
} // namespace rnp

} // namespace vesk::openpgp
