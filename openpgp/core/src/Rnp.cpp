#include "openpgp/raw/Rnp.h"

#include "InPlace.h"

#include "base/Secure.h"
#include "openpgp/CallbackScope.h"
#include "openpgp/KeyStore.h"

#include <cctype>
#include <cstring>
#include <new>
#include <optional>

namespace vesk::openpgp::rnp {

std::string Take(char* s)
{
    std::unique_ptr<char, void (*)(void*)> owned(s, rnp_buffer_destroy);
    return s ? std::string(s) : std::string();
}

std::string TakeSecret(char* s)
{
    if (!s) return {};
    std::string out(s);
    rnp_buffer_clear(s, std::strlen(s));
    rnp_buffer_destroy(s);
    return out;
}

Ffi NewFfi()
{
    rnp_ffi_t ffi = nullptr;
    if (rnp_ffi_create(&ffi, "GPG", "GPG") != RNP_SUCCESS) throw std::bad_alloc();
    Ffi owned(ffi);
    rnp_ffi_set_pass_provider(ffi, NoPassword, nullptr);
    return owned;
}

namespace {

bool ReadSource(void* ctx, void* buf, size_t len, size_t* read) noexcept
{
    long r = static_cast<Source*>(ctx)->Read(buf, len);
    if (r < 0) return false;
    *read = size_t(r);
    return true;
}

bool WriteSink(void* ctx, const void* buf, size_t len) noexcept
{
    try {
        return static_cast<Sink*>(ctx)->Write(buf, len);
    } catch (...) {
        return false;
    }
}

} // namespace

Input InputOf(Source& src)
{
    if (std::optional<std::string_view> bytes = TakeInPlace(src)) return InputOfMemory(*bytes);
    rnp_input_t in = nullptr;
    if (rnp_input_from_callback(&in, ReadSource, nullptr, &src) != RNP_SUCCESS) throw std::bad_alloc();
    return Input(in);
}

Output OutputOf(Sink& sink)
{
    rnp_output_t out = nullptr;
    if (rnp_output_to_callback(&out, WriteSink, nullptr, &sink) != RNP_SUCCESS) throw std::bad_alloc();
    return Output(out);
}

namespace {
bool ReadNothing(void*, void*, size_t, size_t* read)
{
    *read = 0;
    return true;
}
} // namespace

Input InputOfMemory(std::string_view bytes)
{
    rnp_input_t in = nullptr;
    // librnp refuses a memory input of no bytes; an empty stream is what the
    // caller means, and each operation then says the input holds nothing.
    if (bytes.empty()) {
        if (rnp_input_from_callback(&in, ReadNothing, nullptr, nullptr) != RNP_SUCCESS) throw std::bad_alloc();
        return Input(in);
    }
    if (rnp_input_from_memory(&in, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false) != RNP_SUCCESS)
        throw std::bad_alloc();
    return Input(in);
}

Key Locate(rnp_ffi_t ffi, const std::string& fpr)
{
    rnp_key_handle_t k = nullptr;
    if (rnp_locate_key(ffi, "fingerprint", fpr.c_str(), &k) != RNP_SUCCESS) return {};
    return Key(k);
}

// librnp's own calls are not where tests make allocations fail (it leaks
// there); the copies we make of what they give are.
std::string Fingerprint(rnp_key_handle_t k)
{
    char* s = nullptr;
    rnp_result_t r;
    {
        CallbackScope::Suspend librnp;
        r = rnp_key_get_fprint(k, &s);
    }
    if (r != RNP_SUCCESS) return {};
    return Take(s);
}

std::string IssuerKeyId(rnp_signature_handle_t sig)
{
    auto upper = [](std::string v) {
        for (char& c : v) c = char(std::toupper(static_cast<unsigned char>(c)));
        return v;
    };
    char* s = nullptr;
    if (rnp_signature_get_keyid(sig, &s) == RNP_SUCCESS && s) {
        std::string id = upper(Take(s));
        if (!id.empty() && id != std::string(id.size(), '0')) return id;
    }
    if (rnp_signature_get_key_fprint(sig, &s) == RNP_SUCCESS && s) return vesk::openpgp::KeyIdOf(upper(Take(s)));
    return {};
}

std::string PrimaryFingerprint(rnp_key_handle_t k)
{
    bool sub = false;
    if (rnp_key_is_sub(k, &sub) != RNP_SUCCESS || !sub) return Fingerprint(k);
    char* s = nullptr;
    rnp_result_t r;
    {
        CallbackScope::Suspend librnp;
        r = rnp_key_get_primary_fprint(k, &s);
    }
    if (r != RNP_SUCCESS) return {};
    return Take(s);
}

bool Flag(rnp_result_t (*query)(rnp_key_handle_t, bool*), rnp_key_handle_t k)
{
    bool v = false;
    return query(k, &v) == RNP_SUCCESS && v;
}

bool Retired(rnp_key_handle_t k)
{
    return Flag(rnp_key_is_revoked, k) || Flag(rnp_key_is_expired, k) || !Flag(rnp_key_is_valid, k);
}

bool Protected(rnp_key_handle_t k) { return Flag(rnp_key_is_protected, k); }
bool Locked(rnp_key_handle_t k) { return Flag(rnp_key_is_locked, k); }
void Lock(rnp_key_handle_t k) { rnp_key_lock(k); }
bool Unlock(rnp_key_handle_t k, const char* pass) { return rnp_key_unlock(k, pass) == RNP_SUCCESS; }

size_t KeyCount(rnp_ffi_t ffi, bool secret)
{
    size_t n = 0;
    (secret ? rnp_get_secret_key_count : rnp_get_public_key_count)(ffi, &n);
    return n;
}

void WarmUp() noexcept
{
    rnp_ffi_t f = nullptr;
    if (rnp_ffi_create(&f, "GPG", "GPG") == RNP_SUCCESS) rnp_ffi_destroy(f);
}

std::vector<Key> Subkeys(rnp_key_handle_t k)
{
    std::vector<Key> subs;
    size_t n = 0;
    if (rnp_key_get_subkey_count(k, &n) != RNP_SUCCESS) return subs;
    subs.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        rnp_key_handle_t s = nullptr;
        if (rnp_key_get_subkey_at(k, i, &s) == RNP_SUCCESS && s) subs.emplace_back(s);
    }
    return subs;
}

std::string Reason(rnp_result_t r)
{
    const char* s = rnp_result_to_string(r);
    return s ? s : "librnp error";
}

bool NoPassword(rnp_ffi_t, void*, rnp_key_handle_t, const char*, char[], size_t) noexcept { return false; }

} // namespace vesk::openpgp::rnp
