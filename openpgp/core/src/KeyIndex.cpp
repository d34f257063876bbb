#include "openpgp/raw/KeyIndex.h"

#include <algorithm>

namespace vesk::openpgp {

namespace {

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

bool KeyWorks(rnp_key_handle_t k, const char* usage, bool needSecret)
{
    bool allows = false;
    if (rnp_key_allows_usage(k, usage, &allows) != RNP_SUCCESS || !allows) return false;
    // allows_usage looks at the flags only; validity (revocation, expiry) is separate.
    if (rnp::Retired(k)) return false;
    return !needSecret || rnp::Flag(rnp_key_have_secret, k);
}

uint32_t Created(rnp_key_handle_t k)
{
    uint32_t t = 0;
    rnp_key_get_creation(k, &t);
    return t;
}

} // namespace

namespace {

// What a user ID's self-certifications by the key say: whether one verifies
// but has expired, and when the newest one that verifies was made.
struct SelfCertifications {
    bool expired = false;
    uint32_t created = 0;
};
SelfCertifications SelfCertificationsOf(rnp_uid_handle_t uid, const std::string& primaryKeyId)
{
    SelfCertifications r;
    size_t n = 0;
    if (rnp_uid_get_signature_count(uid, &n) != RNP_SUCCESS) return r;
    for (size_t i = 0; i < n; ++i) {
        rnp_signature_handle_t raw = nullptr;
        if (rnp_uid_get_signature_at(uid, i, &raw) != RNP_SUCCESS || !raw) continue;
        rnp::Signature sig(raw);
        if (rnp::IssuerKeyId(sig.get()) != primaryKeyId) continue;
        char* type = nullptr;
        if (rnp_signature_get_type(sig.get(), &type) != RNP_SUCCESS) continue;
        const std::string t = rnp::Take(type);
        if (t.rfind("certification (", 0) != 0) continue; // revocations are not certifications
        const rnp_result_t valid = rnp_signature_is_valid(sig.get(), 0);
        r.expired = r.expired || valid == RNP_ERROR_SIGNATURE_EXPIRED;
        uint32_t created = 0;
        if (valid == RNP_SUCCESS && rnp_signature_get_creation(sig.get(), &created) == RNP_SUCCESS)
            r.created = std::max(r.created, created);
    }
    return r;
}

} // namespace

std::vector<UserId> UserIdsOf(rnp_key_handle_t primary)
{
    std::vector<UserId> r;
    // Binding is judged when librnp validates the key, which this makes sure of.
    bool keyValid = false;
    rnp_key_is_valid(primary, &keyValid);
    char* kid = nullptr;
    const std::string keyId = rnp_key_get_keyid(primary, &kid) == RNP_SUCCESS ? Upper(rnp::Take(kid)) : "";
    size_t n = 0;
    if (rnp_key_get_uid_count(primary, &n) != RNP_SUCCESS) return r;
    for (size_t i = 0; i < n; ++i) {
        rnp_uid_handle_t raw = nullptr;
        if (rnp_key_get_uid_handle_at(primary, i, &raw) != RNP_SUCCESS || !raw) continue;
        rnp::Uid uid(raw);
        char* text = nullptr;
        if (rnp_key_get_uid_at(primary, i, &text) != RNP_SUCCESS) continue;
        UserId u;
        u.text = rnp::Take(text);
        u.position = i;
        bool valid = false, revoked = false;
        rnp_uid_is_valid(uid.get(), &valid);
        rnp_uid_is_revoked(uid.get(), &revoked);
        // librnp counts a revoked user ID as not valid.
        const SelfCertifications certs = SelfCertificationsOf(uid.get(), keyId);
        u.created = certs.created;
        if (revoked)
            u.binding = UidBinding::Revoked;
        else if (valid)
            u.binding = UidBinding::Bound;
        else if (certs.expired)
            u.binding = UidBinding::Expired;
        r.push_back(std::move(u));
    }
    return r;
}

std::vector<std::string> DropUnboundUserIds(rnp_key_handle_t primary)
{
    std::vector<std::string> dropped;
    // From the last, so the positions of those not yet looked at stay put.
    std::vector<UserId> uids = UserIdsOf(primary);
    for (size_t i = uids.size(); i-- > 0;) {
        if (uids[i].binding != UidBinding::BadSignature) continue;
        rnp_uid_handle_t raw = nullptr;
        if (rnp_key_get_uid_handle_at(primary, uids[i].position, &raw) != RNP_SUCCESS || !raw) continue;
        rnp::Uid uid(raw);
        if (rnp_uid_remove(primary, uid.get()) == RNP_SUCCESS) dropped.insert(dropped.begin(), uids[i].text);
    }
    return dropped;
}

void KeyIndex::Rebuild(rnp_ffi_t ffi, bool pubJustLoaded)
{
    ffi_ = ffi;
    entries_.clear();
    byFpr_.clear();
    byId_.clear();
    byEmail_.clear();
    byUid_.clear();
    rnp_identifier_iterator_t itRaw = nullptr;
    if (rnp_identifier_iterator_create(ffi, &itRaw, "fingerprint") != RNP_SUCCESS) return;
    rnp::IdIter it(itRaw);
    const char* fp = nullptr;
    std::vector<std::string> fprs;
    while (rnp_identifier_iterator_next(it.get(), &fp) == RNP_SUCCESS && fp) fprs.emplace_back(fp);

    auto addIds = [this](rnp_key_handle_t k, size_t idx) {
        std::string f = Upper(rnp::Fingerprint(k));
        char* kid = nullptr;
        std::string id = rnp_key_get_keyid(k, &kid) == RNP_SUCCESS ? Upper(rnp::Take(kid)) : "";
        for (const std::string& s : {f, id, id.size() >= 8 ? id.substr(id.size() - 8) : std::string()}) {
            if (s.empty()) continue;
            auto& v = byId_[s];
            if (std::find(v.begin(), v.end(), idx) == v.end()) v.push_back(idx);
        }
    };

    for (const std::string& f : fprs) {
        rnp::Key k = rnp::Locate(ffi, f);
        if (!k || rnp::Flag(rnp_key_is_sub, k.get()) || byFpr_.count(f)) continue;
        Entry e;
        e.fpr = f;
        e.hasSecret = rnp::Flag(rnp_key_have_secret, k.get());
        size_t idx = entries_.size();
        addIds(k.get(), idx);
        for (const rnp::Key& sub : rnp::Subkeys(k.get())) {
            // Keys whose primary secret is a stub still sign or decrypt with their subkeys.
            e.hasSecret = e.hasSecret || rnp::Flag(rnp_key_have_secret, sub.get());
            addIds(sub.get(), idx);
        }
        for (UserId& u : UserIdsOf(k.get())) {
            // Fingerprints and key IDs still find a key whatever its user IDs.
            if (u.binding != UidBinding::Bound) continue;
            std::string uid = std::move(u.text);
            byUid_[uid].push_back(idx);
            std::string mail = EmailOf(uid);
            if (!mail.empty()) byEmail_[mail].push_back(idx);
            e.uidsLower.push_back(Lower(uid));
        }
        if (pubJustLoaded) pubFprs_[f] = true;
        e.inPub = pubFprs_.count(f) != 0;
        byFpr_[f] = idx;
        entries_.push_back(std::move(e));
    }
}

bool KeyIndex::HasSecretKeyId(const std::string& keyId, const std::string& onlyPrimary) const
{
    auto it = byId_.find(Upper(keyId));
    if (it == byId_.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(), [&](size_t i) {
        return entries_[i].hasSecret && (onlyPrimary.empty() || entries_[i].fpr == onlyPrimary);
    });
}

std::vector<size_t> KeyIndex::Candidates(std::string_view identRaw, Among among) const
{
    std::string_view ident = Trim(identRaw);
    std::vector<size_t> found;
    auto inRing = [&](size_t i) { return among == Among::Public ? entries_[i].inPub : entries_[i].hasSecret; };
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
    if ((hex.size() == 8 || hex.size() == 16 || hex.size() == 40 || hex.size() == 64) && IsHex(hex)) {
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

std::vector<std::string> KeyIndex::Match(std::string_view ident, Among among) const
{
    std::vector<std::string> r;
    for (size_t i : Candidates(ident, among)) r.push_back(entries_[i].fpr);
    return r;
}

std::string KeyIndex::UsableKey(rnp_ffi_t ffi, const std::string& primaryFpr, Purpose purpose)
{
    rnp::Key primary = rnp::Locate(ffi, primaryFpr);
    if (!primary || !rnp::Flag(rnp_key_is_valid, primary.get()) || rnp::Flag(rnp_key_is_revoked, primary.get()))
        return {};
    const char* usage = purpose == Purpose::Sign ? "sign" : "encrypt";
    bool secret = purpose != Purpose::Encrypt;
    // A primary that signs signs itself, as gpg does; encryption goes to the
    // newest encryption subkey, the primary only when it has none.
    if (purpose == Purpose::Sign && KeyWorks(primary.get(), usage, secret)) return primaryFpr;
    uint32_t best = 0;
    bool have = false;
    std::string use;
    for (const rnp::Key& sub : rnp::Subkeys(primary.get())) {
        if (!KeyWorks(sub.get(), usage, secret)) continue;
        uint32_t c = Created(sub.get());
        if (!have || c >= best) {
            best = c;
            have = true;
            use = rnp::Fingerprint(sub.get());
        }
    }
    if (!have && KeyWorks(primary.get(), usage, secret)) use = primaryFpr;
    return use;
}

Resolved KeyIndex::Resolve(std::string_view ident, Purpose purpose) const
{
    Resolved r;
    std::vector<size_t> cands = Candidates(ident, purpose == Purpose::Encrypt ? Among::Public : Among::Secret);
    for (size_t i : cands) {
        std::string use = UsableKey(ffi_, entries_[i].fpr, purpose);
        if (use.empty()) continue;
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

} // namespace vesk::openpgp
