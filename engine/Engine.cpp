// The engine's one entry: encrypt/sign and decrypt/verify over librnp.
#include "engine/Armor.h"
#include "engine/Codes.h"
#include "engine/FileOutput.h"
#include "engine/Keyrings.h"
#include "engine/Operations.h"
#include "engine/Rnp.h"
#include "engine/SessionKeys.h"
#include "engine/Signer.h"
#include "contract/PgpLib.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#define PGPLIB_EXPORT extern "C" __attribute__((visibility("default")))

PGPLIB_EXPORT int32_t _pgplib(int32_t mode, const char* input, int32_t inputLen, char* out, int32_t* outLen,
                              const char* privateKey, const char* publicKey, const char* passPhrase,
                              int32_t reserved, const char* pubRing, const char* secRing);
static_assert(std::is_same_v<decltype(&_pgplib), TPgpLibEntry>, "the entry must match the component's call");

namespace pgpengine {
namespace {

using pgplib::kModeArmor;
using pgplib::kModeCompress;
using pgplib::kModeDecrypt;
using pgplib::kModeEncrypt;
using pgplib::kModeMemory;
using pgplib::kModeSign;
constexpr size_t kThreadedArmor = 1u << 20;

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
    return s;
}

struct Call {
    int32_t mode = 0;
    const char* input = "";
    size_t inputLen = 0;
    char* out = nullptr;
    size_t capacity = 0;
    std::string privateKey, publicKey, pubRing, secRing;
    const char* pass = ""; // the caller's; never copied
    FileOutput* file = nullptr; // the file entry's output instead of out
    Signer* signer = nullptr;   // filled on a good signature
    bool Memory() const { return mode & kModeMemory; }
};

// Copies what fits into the caller's buffer and counts the rest, so that an
// operation runs to its end and tells the size it needs. With armour on, the
// bytes go through our armour writer first.
struct Sink {
    char* out;
    size_t capacity;
    size_t total = 0;
    ArmorPipe* armor = nullptr;    // large messages: armoured on another thread
    ArmorWriter* armorSync = nullptr; // small ones: here
    FileOutput* file = nullptr;       // the file entry: everything goes there instead

    size_t ready = 0; // the buffer is prefaulted below this offset

    void Put(const char* p, size_t n)
    {
        if (file) {
            file->Write(p, n);
            total += n;
            return;
        }
        if (total < capacity) {
            size_t take = std::min(n, capacity - total);
            if (total + take > ready) Prefault(total + take);
            memcpy(out + total, p, take);
        }
        total += n;
    }
    // Maps the next stretch of the caller's buffer in one call instead of one
    // page fault per page as the copy reaches it.
    void Prefault(size_t upTo)
    {
        constexpr size_t kStep = 4u << 20;
        const uintptr_t page = 4096;
        uintptr_t base = reinterpret_cast<uintptr_t>(out);
        uintptr_t from = (base + ready + page - 1) & ~(page - 1);
        size_t want = std::min(capacity, std::max(upTo, ready + kStep));
        uintptr_t to = (base + want) & ~(page - 1);
        if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
        ready = want;
    }
    static void Emit(void* ctx, const char* p, size_t n) { static_cast<Sink*>(ctx)->Put(p, n); }
    // librnp's C frames sit between us and the entry's catch: nothing may pass through them.
    static bool Write(void* ctx, const void* buf, size_t len) noexcept
    {
        auto* s = static_cast<Sink*>(ctx);
        try {
            if (s->armor)
                s->armor->Write(static_cast<const unsigned char*>(buf), len);
            else if (s->armorSync)
                s->armorSync->Write(static_cast<const unsigned char*>(buf), len);
            else
                s->Put(static_cast<const char*>(buf), len);
            return true;
        } catch (...) {
            return false;
        }
    }
    static void Close(void*, bool) noexcept {}
    // Nothing of a failed operation stays in the caller's buffer.
    void Wipe() const
    {
        if (out) memset(out, 0, std::min(total, capacity));
    }
};

OutputPtr MakeOutput(Sink& sink)
{
    rnp_output_t o = nullptr;
    if (rnp_output_to_callback(&o, Sink::Write, Sink::Close, &sink) != RNP_SUCCESS) throw std::bad_alloc();
    return OutputPtr(o);
}

// The input of a call, opened afresh each time librnp reads it.
class Source {
public:
    explicit Source(const Call& c) : c_(c) {}
    // False when a named file cannot be read.
    bool Check()
    {
        if (c_.Memory()) return true;
        struct stat st{};
        if (::stat(c_.input, &st) != 0 || !S_ISREG(st.st_mode)) return false;
        fileSize_ = size_t(st.st_size);
        std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(c_.input, "rb"), fclose);
        if (!f) return false;
        head_.resize(64 * 1024);
        size_t n = fread(head_.data(), 1, head_.size(), f.get());
        if (ferror(f.get())) return false;
        head_.resize(n);
        return true;
    }
    std::string_view Head() const
    {
        if (c_.Memory()) return std::string_view(c_.input, std::min<size_t>(c_.inputLen, 64 * 1024));
        return std::string_view(head_.data(), head_.size());
    }
    size_t Size() const { return c_.Memory() ? c_.inputLen : fileSize_; }
    // Below this a thread of its own costs more than the armour work it takes over.
    bool Large() const { return Size() >= kThreadedArmor; }
    // Armoured messages are read through our own armour reader.
    bool Armored() const
    {
        std::string_view h = Head();
        size_t msg = h.find("-----BEGIN PGP MESSAGE-----");
        size_t clear = h.find("-----BEGIN PGP SIGNED MESSAGE-----");
        return msg != std::string_view::npos && (clear == std::string_view::npos || msg < clear);
    }
    InputPtr Open()
    {
        rnp_input_t in = nullptr;
        ahead_.reset(); // its thread uses the reader and the file
        reader_.reset();
        file_.reset();
        if (Armored()) {
            if (c_.Memory()) {
                reader_ = std::make_unique<ArmorReader>(c_.input, c_.inputLen);
            } else {
                file_.reset(fopen(c_.input, "rb"));
                if (!file_) return InputPtr();
                reader_ = std::make_unique<ArmorReader>(file_.get());
            }
            if (Large()) {
                ahead_ = std::make_unique<ArmorReadAhead>(*reader_);
                if (rnp_input_from_callback(&in, ReadAhead, nullptr, ahead_.get()) != RNP_SUCCESS)
                    return InputPtr();
            } else if (rnp_input_from_callback(&in, ReadArmor, nullptr, reader_.get()) != RNP_SUCCESS) {
                return InputPtr();
            }
            return InputPtr(in);
        }
        rnp_result_t r = c_.Memory() ? rnp_input_from_memory(&in, reinterpret_cast<const uint8_t*>(c_.input),
                                                             c_.inputLen, false)
                                     : rnp_input_from_path(&in, c_.input);
        if (r != RNP_SUCCESS) return InputPtr();
        return InputPtr(in);
    }
    // False when the armour read so far, with what is left of it, is damaged.
    bool ArmorSound()
    {
        if (ahead_) ahead_->Stop();
        return !reader_ || reader_->Finish();
    }

private:
    // Called by librnp: failures are returned, never thrown.
    static bool ReadArmor(void* ctx, void* buf, size_t len, size_t* got) noexcept
    {
        try {
            return static_cast<ArmorReader*>(ctx)->Read(static_cast<unsigned char*>(buf), len, got);
        } catch (...) {
            *got = 0;
            return false;
        }
    }
    static bool ReadAhead(void* ctx, void* buf, size_t len, size_t* got) noexcept
    {
        try {
            return static_cast<ArmorReadAhead*>(ctx)->Read(static_cast<unsigned char*>(buf), len, got);
        } catch (...) {
            *got = 0;
            return false;
        }
    }
    const Call& c_;
    std::vector<char> head_;
    size_t fileSize_ = 0;
    std::unique_ptr<FILE, int (*)(FILE*)> file_{nullptr, fclose};
    std::unique_ptr<ArmorReader> reader_;
    std::unique_ptr<ArmorReadAhead> ahead_; // last: goes first, before what its thread uses
};

std::string HexId(const unsigned char* p)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string id;
    for (size_t i = 0; i < 8; ++i) {
        id += hex[p[i] >> 4];
        id += hex[p[i] & 15];
    }
    return id;
}

// The key ID a public-key session key packet names: version 3 carries it,
// version 6 the fingerprint it comes from (its last 8 octets for a v4 key,
// its first for a v6 key). Empty for a hidden recipient.
std::string SessionKeyId(const unsigned char* body, size_t len)
{
    if (len >= 9 && body[0] == 3) {
        std::string id = HexId(body + 1);
        return id == "0000000000000000" ? std::string() : id;
    }
    if (len >= 3 && body[0] == 6) {
        size_t n = body[1];
        if (n == 0 || len < 2 + n) return {};
        if (body[2] == 4 && n == 21) return HexId(body + 3 + 12);
        if (body[2] == 6 && n == 33) return HexId(body + 3);
    }
    return {};
}

} // namespace

SessionKeyScan ScanSessionKeys(const unsigned char* p, size_t n)
{
    SessionKeyScan scan;
    size_t pos = 0;
    while (pos < n) {
        unsigned char b = p[pos++];
        if (!(b & 0x80)) {
            scan.next = 0;
            break;
        }
        int tag = (b & 0x40) ? (b & 0x3f) : ((b >> 2) & 0x0f);
        bool other = tag != 1 && tag != 3 && tag != 10;
        if (other) scan.next = tag;
        size_t len;
        if (b & 0x40) {
            if (pos >= n) break;
            unsigned char l0 = p[pos++];
            if (l0 < 192) {
                len = l0;
            } else if (l0 < 224) {
                if (pos >= n) break;
                len = (size_t(l0 - 192) << 8) + p[pos++] + 192;
            } else if (l0 == 255) {
                if (n - pos < 4) break;
                len = size_t(p[pos]) << 24 | size_t(p[pos + 1]) << 16 | size_t(p[pos + 2]) << 8 | p[pos + 3];
                pos += 4;
            } else if (other) {
                len = 0; // partial lengths: only data packets have them
            } else {
                break;
            }
        } else {
            int lt = b & 3;
            size_t bytes = lt == 3 ? 0 : size_t(1) << lt;
            if (n - pos < bytes) break;
            len = 0;
            for (size_t i = 0; i < bytes; ++i) len = len << 8 | p[pos + i];
            pos += bytes;
            if (lt == 3 && !other) break;
        }
        if (other) {
            if (pos < n) scan.nextVersion = p[pos];
            break;
        }
        if (tag == 1) scan.publicKey = true;
        if (tag == 3) scan.symmetric = true;
        if (len > n - pos) break;
        if (tag == 1) {
            std::string id = SessionKeyId(p + pos, len);
            if (id.empty())
                scan.hidden = true;
            else
                scan.ids.push_back(id);
        }
        pos += len;
    }
    return scan;
}

namespace {

// OpenPGP data either carries an armour header or starts with a packet that a message can start with.
bool LooksLikeOpenPgp(std::string_view head)
{
    for (std::string_view kind : {"-----BEGIN PGP MESSAGE-----", "-----BEGIN PGP SIGNED MESSAGE-----"})
        if (head.find(kind) != std::string_view::npos) return true;
    if (head.find("-----BEGIN PGP ") != std::string_view::npos) return false; // keys, lone signatures
    if (head.empty()) return false;
    unsigned char b = static_cast<unsigned char>(head[0]);
    if (!(b & 0x80)) return false;
    int tag = (b & 0x40) ? (b & 0x3f) : ((b >> 2) & 0x0f);
    switch (tag) {
    case 1:  // public-key encrypted session key
    case 2:  // signature
    case 3:  // symmetric-key encrypted session key
    case 4:  // one-pass signature
    case 8:  // compressed data
    case 9:  // symmetrically encrypted data
    case 10: // marker
    case 11: // literal data
    case 18: // integrity-protected encrypted data
    case 20: // AEAD encrypted data
        return true;
    default:
        return false;
    }
}

std::vector<std::string> SplitRecipients(const std::string& s)
{
    std::vector<std::string> r;
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find(';', start);
        if (end == std::string::npos) end = s.size();
        std::string_view part = Trim(std::string_view(s).substr(start, end - start));
        if (!part.empty()) r.emplace_back(part);
        start = end + 1;
    }
    return r;
}

bool NoPrompt(rnp_ffi_t, void*, rnp_key_handle_t, const char*, char[], size_t) noexcept { return false; }

int32_t Finish(const Call& c, Sink& sink, int32_t code, int32_t* outLen)
{
    if (code == kOk || code == kGoodSignature) {
        if (sink.total > c.capacity) {
            sink.Wipe();
            *outLen = sink.total > size_t(INT32_MAX) ? INT32_MAX : int32_t(sink.total);
            return kBufferTooSmall;
        }
        *outLen = int32_t(std::min(sink.total, size_t(INT32_MAX))); // a file's output may be larger
        return code;
    }
    sink.Wipe();
    *outLen = 0;
    return code;
}

int32_t Encrypt(const Call& c, int32_t* outLen)
{
    Sink sink{c.out, c.capacity};
    sink.file = c.file;
    std::vector<std::string> recipients = SplitRecipients(c.publicKey);
    if (recipients.empty()) return Finish(c, sink, kKeyMissing, outLen);
    bool sign = c.mode & kModeSign;
    if (sign && Trim(c.privateKey).empty()) return Finish(c, sink, kKeyMissing, outLen);
    Source src(c);
    if (!src.Check()) return Finish(c, sink, kInputError, outLen);

    std::shared_ptr<KeyringSet> set = AcquireSet(c.pubRing, sign ? c.secRing : std::string());
    std::lock_guard<std::mutex> hold(set->mu);
    set->Prepare(true, sign, false, false);
    if (set->PubStatus() != RingStatus::Ok) return Finish(c, sink, kPubRingError, outLen);
    if (sign && set->SecStatus() != RingStatus::Ok) return Finish(c, sink, kSecRingError, outLen);
    rnp_ffi_t ffi = set->Ffi();
    rnp_ffi_set_pass_provider(ffi, NoPrompt, nullptr);

    std::vector<std::string> useKeys;
    for (const std::string& r : recipients) {
        Resolved k = set->Resolve(r, Purpose::Encrypt);
        if (k.result != Lookup::Found) return Finish(c, sink, kPubKeyNotFound, outLen);
        if (std::find(useKeys.begin(), useKeys.end(), k.useFpr) == useKeys.end()) useKeys.push_back(k.useFpr);
    }
    Resolved signer;
    if (sign) {
        signer = set->Resolve(c.privateKey, Purpose::Sign);
        if (signer.result != Lookup::Found) return Finish(c, sink, kSecKeyNotFound, outLen);
        if (!set->Unlock(signer.useFpr, signer.primaryFpr, c.pass))
            return Finish(c, sink, kWrongPassPhrase, outLen);
    }

    InputPtr in = src.Open();
    if (!in) return Finish(c, sink, kInputError, outLen);
    std::unique_ptr<ArmorWriter> armor;
    std::unique_ptr<ArmorPipe> pipe;
    if (c.mode & kModeArmor) {
        armor = std::make_unique<ArmorWriter>(Sink::Emit, &sink);
        if (src.Large()) {
            pipe = std::make_unique<ArmorPipe>(*armor);
            sink.armor = pipe.get();
        } else {
            sink.armorSync = armor.get();
        }
    }
    OutputPtr output = MakeOutput(sink);
    rnp_op_encrypt_t opRaw = nullptr;
    if (rnp_op_encrypt_create(&opRaw, ffi, in.get(), output.get()) != RNP_SUCCESS)
        return Finish(c, sink, kInputError, outLen);
    EncryptPtr op(opRaw);
    for (const std::string& f : useKeys) {
        rnp_key_handle_t k = nullptr;
        if (rnp_locate_key(ffi, "fingerprint", f.c_str(), &k) != RNP_SUCCESS || !k)
            return Finish(c, sink, kPubKeyNotFound, outLen);
        KeyPtr key(k);
        if (rnp_op_encrypt_add_recipient(op.get(), key.get()) != RNP_SUCCESS)
            return Finish(c, sink, kPubKeyNotFound, outLen);
    }
    if (sign) {
        rnp_key_handle_t k = nullptr;
        if (rnp_locate_key(ffi, "fingerprint", signer.useFpr.c_str(), &k) != RNP_SUCCESS || !k)
            return Finish(c, sink, kSecKeyNotFound, outLen);
        KeyPtr key(k);
        // A signature that cannot be added would leave the message silently unsigned.
        if (rnp_op_encrypt_add_signature(op.get(), key.get(), nullptr) != RNP_SUCCESS)
            return Finish(c, sink, kSecKeyNotFound, outLen);
        rnp_op_encrypt_set_hash(op.get(), "SHA256");
    }
    rnp_op_encrypt_set_cipher(op.get(), "AES256");
    rnp_op_encrypt_set_aead(op.get(), "None");
    if (c.mode & kModeCompress)
        rnp_op_encrypt_set_compression(op.get(), "ZLIB", 6);
    else
        rnp_op_encrypt_set_compression(op.get(), "Uncompressed", 0);
    rnp_op_encrypt_set_armor(op.get(), false);
    rnp_result_t r = rnp_op_encrypt_execute(op.get());
    if (pipe) {
        // The armouring thread is done with the caller's buffer before anything reads or wipes it.
        if (r == RNP_SUCCESS) {
            if (!pipe->Finish()) throw std::bad_alloc();
        } else {
            pipe->Stop();
        }
    }
    if (r == RNP_SUCCESS && sink.armorSync) armor->Finish();
    sink.armor = nullptr;
    sink.armorSync = nullptr;
    if (r != RNP_SUCCESS) return Finish(c, sink, MapRnpError(r, Op::Encrypt), outLen);
    return Finish(c, sink, kOk, outLen);
}

// What the pass-phrase callback saw during one decryption attempt.
struct DecryptCtx {
    const char* pass;
    std::string onlyPrimary;
    std::vector<std::pair<std::string, std::string>> wanted; // locked keys asked for: (key, primary)
    bool failed = false; // the callback ran out of memory: the attempt's outcome is not to be trusted
};

bool DecryptPass(rnp_ffi_t, void* ctxRaw, rnp_key_handle_t key, const char* why, char buf[], size_t len) noexcept
{
    auto* ctx = static_cast<DecryptCtx*>(ctxRaw);
    std::string_view reason = why ? why : "";
    if (reason == "decrypt (symmetric)") {
        size_t n = strlen(ctx->pass);
        if (n == 0 || n + 1 > len) return false;
        memcpy(buf, ctx->pass, n + 1);
        return true;
    }
    if (reason == "decrypt" && key) {
        // The key is unlocked by us (and kept unlocked) before a second
        // attempt, so the slow key derivation runs once.
        try {
            std::string fpr = KeyFingerprint(key), primary = KeyPrimaryFingerprint(key);
            if (ctx->onlyPrimary.empty() || primary == ctx->onlyPrimary) ctx->wanted.emplace_back(fpr, primary);
        } catch (...) {
            ctx->failed = true;
        }
    }
    return false;
}

struct VerifyRun {
    VerifyPtr op;
    rnp_result_t result = RNP_SUCCESS;
};

VerifyRun RunVerify(rnp_ffi_t ffi, Source& src, Sink& sink)
{
    VerifyRun run;
    InputPtr in = src.Open();
    if (!in) {
        run.result = RNP_ERROR_READ;
        return run;
    }
    OutputPtr output = MakeOutput(sink);
    rnp_op_verify_t v = nullptr;
    run.result = rnp_op_verify_create(&v, ffi, in.get(), output.get());
    if (run.result != RNP_SUCCESS) return run;
    run.op.reset(v);
    run.result = rnp_op_verify_execute(v);
    return run;
}

// Whether a secret key of ours (the named one, when one is named) is among the message's recipients.
bool HaveRecipientKey(const KeyringSet& set, rnp_op_verify_t op, size_t recipients, const std::string& onlyPrimary)
{
    for (size_t i = 0; i < recipients; ++i) {
        rnp_recipient_handle_t r = nullptr;
        char* id = nullptr;
        if (rnp_op_verify_get_recipient_at(op, i, &r) != RNP_SUCCESS || rnp_recipient_get_keyid(r, &id) != RNP_SUCCESS)
            continue;
        if (set.HasSecretKeyId(TakeString(id), onlyPrimary)) return true;
    }
    return false;
}

bool IsSignatureOutcome(rnp_result_t r)
{
    switch (r) {
    case RNP_SUCCESS:
    case RNP_ERROR_SIGNATURE_INVALID:
    case RNP_ERROR_KEY_NOT_FOUND:
    case RNP_ERROR_SIGNATURE_EXPIRED:
    case RNP_ERROR_VERIFICATION_FAILED:
    case RNP_ERROR_SIGNATURE_UNKNOWN:
    case RNP_ERROR_NO_SIGNATURES_FOUND:
        return true;
    default:
        return false;
    }
}

// Worst signature outcome first: a signature that fails outranks one we cannot judge.
int Severity(int32_t code)
{
    switch (code) {
    case kBadSignature: return 4;
    case kWrongSignature: return 3;
    case kPubRingError: return 2;
    case kPubKeyNotFound: return 1;
    default: return 0;
    }
}

// A key that is revoked or expired, or whose primary is, signs nothing we accept.
bool SignerRetired(KeyringSet& set, rnp_key_handle_t key)
{
    if (!key) return false;
    auto retired = [](rnp_key_handle_t k) {
        return KeyFlag(rnp_key_is_revoked, k) || KeyFlag(rnp_key_is_expired, k) || !KeyFlag(rnp_key_is_valid, k);
    };
    if (retired(key)) return true;
    std::string primary = KeyPrimaryFingerprint(key);
    rnp_key_handle_t p = nullptr;
    if (primary.empty() || rnp_locate_key(set.Ffi(), "fingerprint", primary.c_str(), &p) != RNP_SUCCESS || !p)
        return false;
    KeyPtr primaryKey(p);
    return retired(primaryKey.get());
}

// The primary key's fingerprint and primary user ID, and the signature's time.
void NoteSigner(KeyringSet& set, rnp_op_verify_signature_t sig, rnp_key_handle_t key, Signer& who)
{
    who.fingerprint = KeyPrimaryFingerprint(key);
    rnp_key_handle_t p = nullptr;
    if (rnp_locate_key(set.Ffi(), "fingerprint", who.fingerprint.c_str(), &p) == RNP_SUCCESS && p) {
        KeyPtr primary(p);
        char* uid = nullptr;
        if (rnp_key_get_primary_uid(primary.get(), &uid) == RNP_SUCCESS) who.userId = TakeString(uid);
    }
    uint32_t created = 0, expires = 0;
    if (rnp_op_verify_signature_get_times(sig, &created, &expires) == RNP_SUCCESS) who.time = int64_t(created);
}

// The worst outcome among the signatures; `who` gets the first good one's signer.
int32_t JudgeSignatures(KeyringSet& set, rnp_op_verify_t op, Signer* who)
{
    size_t count = 0;
    rnp_op_verify_get_signature_count(op, &count);
    if (count == 0) return kOk;
    // A signer found among the secret keyring's keys asked librnp for nothing:
    // the public keyring is read now if it was not, to tell whether it has the key.
    set.LoadPubLate();
    bool pubOk = set.PubStatus() == RingStatus::Ok;
    int32_t worst = kGoodSignature;
    for (size_t i = 0; i < count; ++i) {
        rnp_op_verify_signature_t sig = nullptr;
        if (rnp_op_verify_get_signature_at(op, i, &sig) != RNP_SUCCESS) return kWrongSignature;
        rnp_result_t st = rnp_op_verify_signature_get_status(sig);
        rnp_key_handle_t k = nullptr;
        rnp_op_verify_signature_get_key(sig, &k);
        KeyPtr key(k);
        int32_t code;
        if (st == RNP_ERROR_SIGNATURE_UNKNOWN)
            code = kWrongSignature; // of an algorithm or version librnp cannot check, whoever signed it
        else if (!pubOk)
            code = kPubRingError;
        else if (st == RNP_ERROR_KEY_NOT_FOUND || !key || !set.InPubRing(KeyPrimaryFingerprint(key.get())))
            code = kPubKeyNotFound;
        else if (SignerRetired(set, key.get()))
            code = kWrongSignature;
        else if (st == RNP_SUCCESS)
            code = kGoodSignature;
        else if ((code = MapRnpError(st, Op::Decrypt)) != kBadSignature)
            code = kWrongSignature;
        if (code == kGoodSignature && who && who->fingerprint.empty()) NoteSigner(set, sig, key.get(), *who);
        if (Severity(code) > Severity(worst)) worst = code;
    }
    if (worst != kGoodSignature && who) who->Clear();
    return worst;
}

SessionKeyScan ScanMessage(const Source& src)
{
    std::string_view head = src.Head();
    std::vector<unsigned char> bytes;
    if (src.Armored()) {
        bytes.resize(16 * 1024);
        ArmorReader reader(head.data(), head.size());
        bytes.resize(reader.ReadHead(bytes.data(), bytes.size()));
    } else {
        bytes.assign(head.begin(), head.end());
    }
    return ScanSessionKeys(bytes.data(), bytes.size());
}

// The secret keys (key, primary) of ours that the message's session key
// packets name, in message order.
std::vector<std::pair<std::string, std::string>> RecipientSecretKeys(KeyringSet& set, const SessionKeyScan& scan,
                                                                     const std::string& onlyPrimary)
{
    std::vector<std::pair<std::string, std::string>> keys;
    if (set.SecStatus() != RingStatus::Ok) return keys;
    for (const std::string& id : scan.ids) {
        rnp_key_handle_t k = nullptr;
        if (rnp_locate_key(set.Ffi(), "keyid", id.c_str(), &k) != RNP_SUCCESS || !k) continue;
        KeyPtr key(k);
        if (!KeyFlag(rnp_key_have_secret, key.get())) continue;
        std::string primary = KeyPrimaryFingerprint(key.get());
        if (!onlyPrimary.empty() && primary != onlyPrimary) continue;
        keys.emplace_back(KeyFingerprint(key.get()), primary);
    }
    return keys;
}

// librnp asks for a key it does not hold: a signer's is looked for in the
// public keyring, read on this first need.
void ProvideKey(rnp_ffi_t, void* setRaw, const char*, const char*, bool secret) noexcept
{
    if (secret) return;
    try {
        static_cast<KeyringSet*>(setRaw)->LoadPubLate();
    } catch (...) {
        // The signer stays unknown; the signature is judged without it.
    }
}

int32_t Decrypt(const Call& c, int32_t* outLen)
{
    Sink sink{c.out, c.capacity};
    sink.file = c.file;
    Source src(c);
    if (!src.Check()) return Finish(c, sink, kInputError, outLen);
    if (!LooksLikeOpenPgp(src.Head())) return Finish(c, sink, kNotPgp, outLen);

    std::shared_ptr<KeyringSet> set = AcquireSet(c.pubRing, c.secRing);
    std::lock_guard<std::mutex> hold(set->mu);
    // The secret keyring is read only for a message encrypted to a key (or
    // one whose opening packets do not tell); the public one only when a
    // signature needs its signer, through the key provider or JudgeSignatures.
    // One read before is kept current.
    SessionKeyScan scan = ScanMessage(src);
    bool needSec = scan.publicKey || scan.next == -1;
    set->Prepare(false, needSec, set->PubStatus() != RingStatus::NotNeeded, false);
    rnp_ffi_t ffi = set->Ffi();

    DecryptCtx ctx{c.pass, {}, {}, false};
    if (needSec && !Trim(c.privateKey).empty()) {
        if (set->SecStatus() != RingStatus::Ok) return Finish(c, sink, kSecRingError, outLen);
        Resolved k = set->Resolve(c.privateKey, Purpose::Decrypt);
        if (k.result != Lookup::Found) return Finish(c, sink, kSecKeyNotFound, outLen);
        ctx.onlyPrimary = k.primaryFpr;
    }
    // Signatures of the newer version (6) stop librnp before anything is
    // read: a signature it cannot check.
    if ((scan.next == 2 || scan.next == 4) && scan.nextVersion == 6) return Finish(c, sink, kWrongSignature, outLen);
    if (scan.next == 18 && scan.nextVersion == 2) {
        // AEAD-protected data of the newer format (SEIPD version 2), which
        // librnp does not read: no key of ours could open it when the message
        // names only others', and it is of a format we do not read otherwise.
        if (scan.publicKey && !scan.symmetric && !scan.hidden) {
            if (set->SecStatus() != RingStatus::Ok) return Finish(c, sink, kSecRingError, outLen);
            if (RecipientSecretKeys(*set, scan, ctx.onlyPrimary).empty()) return Finish(c, sink, kSecKeyNotFound, outLen);
        }
        return Finish(c, sink, kNotPgp, outLen);
    }
    set->LockOthers(PassDigest(c.pass), ctx.onlyPrimary);
    // Unlock the key the message is for before reading it, so that it is read
    // once; what this misses (hidden recipients) the second attempt below
    // still finds.
    std::vector<std::string> refused;
    for (const auto& [fpr, primary] : RecipientSecretKeys(*set, scan, ctx.onlyPrimary)) {
        if (set->Unlock(fpr, primary, c.pass)) break;
        refused.push_back(fpr);
    }
    rnp_ffi_set_pass_provider(ffi, DecryptPass, &ctx);
    rnp_ffi_set_key_provider(ffi, ProvideKey, set.get());
    // However the call ends, no callback is left holding this call's context.
    struct ProviderOff {
        rnp_ffi_t ffi;
        ~ProviderOff()
        {
            rnp_ffi_set_key_provider(ffi, nullptr, nullptr);
            rnp_ffi_set_pass_provider(ffi, NoPrompt, nullptr);
        }
    } providerOff{ffi};

    VerifyRun run = RunVerify(ffi, src, sink);
    if (ctx.failed) throw std::bad_alloc();
    if (!IsSignatureOutcome(run.result) && !ctx.wanted.empty()) {
        // A secret key was needed but locked: unlock it once and go again.
        bool unlocked = false;
        for (const auto& [fpr, primary] : ctx.wanted)
            if (std::find(refused.begin(), refused.end(), fpr) == refused.end() && set->Unlock(fpr, primary, c.pass)) {
                unlocked = true;
                break;
            }
        rnp_ffi_set_pass_provider(ffi, NoPrompt, nullptr);
        if (!unlocked) return Finish(c, sink, kWrongPassPhrase, outLen);
        sink.Wipe();
        sink.total = 0;
        if (sink.file) sink.file->Restart();
        ctx.wanted.clear();
        rnp_ffi_set_pass_provider(ffi, DecryptPass, &ctx);
        run = RunVerify(ffi, src, sink);
        if (ctx.failed) throw std::bad_alloc();
    }
    rnp_ffi_set_pass_provider(ffi, NoPrompt, nullptr);
    if (!run.op) return Finish(c, sink, MapRnpError(run.result, Op::Decrypt), outLen);
    if (!src.ArmorSound()) return Finish(c, sink, kCorrupt, outLen);

    size_t recipients = 0, symencs = 0;
    rnp_op_verify_get_recipient_count(run.op.get(), &recipients);
    rnp_op_verify_get_symenc_count(run.op.get(), &symencs);
    if (!IsSignatureOutcome(run.result)) {
        int32_t code = MapRnpError(run.result, Op::Decrypt);
        if (run.result == RNP_ERROR_NO_SUITABLE_KEY || run.result == RNP_ERROR_BAD_PASSWORD) {
            // A pass phrase is wrong only where one was asked for: our
            // locked key's, or the message's own. Session keys for keys of
            // algorithms librnp lacks are not even listed as recipients.
            if (!ctx.wanted.empty() || symencs > 0 || scan.symmetric)
                code = kWrongPassPhrase;
            else if (set->SecStatus() != RingStatus::Ok)
                code = kSecRingError;
            else if (recipients > 0 && HaveRecipientKey(*set, run.op.get(), recipients, ctx.onlyPrimary))
                code = kSessionKey; // our key, unlocked, yet the session key did not come out
            else
                code = kSecKeyNotFound;
        }
        return Finish(c, sink, code, outLen);
    }

    char* modeRaw = nullptr;
    bool valid = false;
    if (rnp_op_verify_get_protection_info(run.op.get(), &modeRaw, nullptr, &valid) != RNP_SUCCESS)
        return Finish(c, sink, kCorrupt, outLen);
    std::string prot = TakeString(modeRaw);
    // Encrypted data without a checked integrity protection is never handed out.
    bool protectedOk = prot == "none" || ((prot == "cfb-mdc" || prot.rfind("aead", 0) == 0) && valid);
    if (!protectedOk) return Finish(c, sink, kCorrupt, outLen);

    return Finish(c, sink, JudgeSignatures(*set, run.op.get(), c.signer), outLen);
}

std::string Str(const char* s) { return s ? std::string(s) : std::string(); }

} // namespace

int32_t RunFileCall(const FileCall& f)
{
    Call c;
    c.mode = f.mode;
    c.input = f.input;
    c.capacity = SIZE_MAX; // the file takes it all
    c.privateKey = Str(f.privateKey);
    c.publicKey = Str(f.publicKey);
    c.pubRing = Str(f.pubRing);
    c.secRing = Str(f.secRing);
    c.pass = f.pass ? f.pass : "";
    c.file = f.out;
    c.signer = f.signer;
    int32_t outLen = 0;
    return (c.mode & kModeEncrypt) ? Encrypt(c, &outLen) : Decrypt(c, &outLen);
}

} // namespace pgpengine

PGPLIB_EXPORT int32_t _pgplib(int32_t mode, const char* input, int32_t inputLen, char* out, int32_t* outLen,
                              const char* privateKey, const char* publicKey, const char* passPhrase,
                              int32_t /*reserved*/, const char* pubRing, const char* secRing)
{
    using namespace pgpengine;
    if (!outLen) return kBufferTooSmall;
    int32_t capacity = *outLen;
    if (!out || capacity < 0) capacity = 0;
    Sink guard{out, size_t(capacity)};
    LastSigner().Clear();
    try {
        Call c;
        c.mode = mode;
        c.input = input ? input : "";
        c.inputLen = input && inputLen > 0 ? size_t(inputLen) : 0;
        c.out = out;
        c.capacity = size_t(capacity);
        c.privateKey = Str(privateKey);
        c.publicKey = Str(publicKey);
        c.pubRing = Str(pubRing);
        c.secRing = Str(secRing);
        c.pass = passPhrase ? passPhrase : "";
        c.signer = &LastSigner();
        if (!(c.mode & kModeMemory) && !input) return Finish(c, guard, kInputError, outLen);
        bool enc = mode & kModeEncrypt, dec = mode & kModeDecrypt;
        // Exactly one operation per call.
        if (enc == dec) return Finish(c, guard, kInputError, outLen);
        int32_t code = enc ? Encrypt(c, outLen) : Decrypt(c, outLen);
        if (code != kGoodSignature) LastSigner().Clear();
        return code;
    } catch (...) {
        LastSigner().Clear();
        // Whatever was written of the output is not to be trusted.
        if (out && capacity > 0) memset(out, 0, size_t(capacity));
        *outLen = 0;
        return (mode & kModeDecrypt) ? kCorrupt : kInputError;
    }
}
