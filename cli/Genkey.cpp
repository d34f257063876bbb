#include "cli/Genkey.h"

#include "platform/win/OutputFile.h"

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vesk_cli {
namespace {

struct FfiFree { void operator()(rnp_ffi_st* p) const { rnp_ffi_destroy(p); } };
struct InputFree { void operator()(rnp_input_st* p) const { rnp_input_destroy(p); } };
struct OutputFree { void operator()(rnp_output_st* p) const { rnp_output_destroy(p); } };
struct KeyFree { void operator()(rnp_key_handle_st* p) const { rnp_key_handle_destroy(p); } };
struct GenFree { void operator()(rnp_op_generate_st* p) const { rnp_op_generate_destroy(p); } };
struct BufFree { void operator()(char* p) const { rnp_buffer_destroy(p); } };
using Ffi = std::unique_ptr<rnp_ffi_st, FfiFree>;
using Input = std::unique_ptr<rnp_input_st, InputFree>;
using Output = std::unique_ptr<rnp_output_st, OutputFree>;
using Key = std::unique_ptr<rnp_key_handle_st, KeyFree>;
using Gen = std::unique_ptr<rnp_op_generate_st, GenFree>;
using RnpString = std::unique_ptr<char, BufFree>;

// Key material read from or written to keyring files passes through these;
// it is wiped on release even though secret keys in it are protected.
struct Bytes {
    std::vector<uint8_t> data;
    Bytes() = default;
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    ~Bytes() { if (!data.empty()) explicit_bzero(data.data(), data.size()); }
};

struct Failure {
    std::string what;
};

void Check(rnp_result_t rc, std::string_view what) {
    if (rc != RNP_SUCCESS) throw Failure{std::string(what) + " (librnp error 0x" + [&] {
        char hex[16];
        snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(rc));
        return std::string(hex);
    }() + ")"};
}

Ffi NewFfi() {
    rnp_ffi_t f = nullptr;
    Check(rnp_ffi_create(&f, "GPG", "GPG"), "cannot start the OpenPGP library");
    return Ffi(f);
}

// Reads a keyring file; a missing file is an empty keyring.
void ReadFile(const std::string& path, Bytes& out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return;
        throw Failure{"cannot read " + path + ": " + strerror(errno)};
    }
    uint8_t chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            close(fd);
            explicit_bzero(chunk, sizeof chunk);
            throw Failure{"cannot read " + path + ": " + strerror(e)};
        }
        if (n == 0) break;
        out.data.insert(out.data.end(), chunk, chunk + n);
    }
    explicit_bzero(chunk, sizeof chunk);
    close(fd);
}

void LoadInto(rnp_ffi_t ffi, const Bytes& bytes, uint32_t flags, const std::string& what) {
    if (bytes.data.empty()) return;
    rnp_input_t in = nullptr;
    Check(rnp_input_from_memory(&in, bytes.data.data(), bytes.data.size(), false), "cannot read " + what);
    Input guard(in);
    Check(rnp_load_keys(ffi, "GPG", in, flags), "cannot parse " + what);
}

void Export(rnp_key_handle_t key, uint32_t flags, Bytes& out) {
    rnp_output_t o = nullptr;
    Check(rnp_output_to_memory(&o, 0), "cannot export the new key");
    Output guard(o);
    Check(rnp_key_export(key, o, flags), "cannot export the new key");
    uint8_t* buf = nullptr;
    size_t len = 0;
    Check(rnp_output_memory_get_buf(o, &buf, &len, false), "cannot export the new key");
    out.data.assign(buf, buf + len);
    explicit_bzero(buf, len);
}

// Replaces the keyring whole, so a failure never leaves a half-written one behind.
void WriteFileAtomically(const std::string& path, const Bytes& bytes, bool secret) {
    // New keyrings are owner-only; a secret one stays so, a public one keeps the user's choice.
    if (int e = vesk::win::WriteOutputFile(path, bytes.data.data(), bytes.data.size(), 0600, !secret))
        throw Failure{"cannot write " + path + ": " + strerror(e)};
}

// Whether librnp reads the ring; with RNP_LOAD_SAVE_PERMISSIVE, skipping the
// keys it cannot parse (nothing is added when it fails).
bool Loads(rnp_ffi_t ffi, const Bytes& bytes, uint32_t flags) {
    rnp_input_t in = nullptr;
    Check(rnp_input_from_memory(&in, bytes.data.data(), bytes.data.size(), false), "cannot read a keyring");
    Input guard(in);
    if (!(flags & RNP_LOAD_SAVE_PERMISSIVE)) return rnp_load_keys(ffi, "GPG", in, flags) == RNP_SUCCESS;
    size_t before = 0, after = 0;
    rnp_get_public_key_count(ffi, &before);
    if (rnp_import_keys(ffi, in, flags, nullptr) != RNP_SUCCESS) return false;
    rnp_get_public_key_count(ffi, &after);
    return after > before;
}

// Appends the exported key to a keyring file: load what is there, add the key,
// save the whole ring again. Only classic binary or armoured keyrings can be
// rewritten this way; a keybox is refused rather than converted under gpg.
void AppendToRing(const std::string& path, const Bytes& key, bool secret) {
    Bytes existing;
    ReadFile(path, existing);
    if (!existing.data.empty()) {
        char* fmt = nullptr;
        rnp_result_t rc = rnp_detect_key_format(existing.data.data(), existing.data.size(), &fmt);
        RnpString guard(fmt);
        if (rc != RNP_SUCCESS || fmt == nullptr || std::strcmp(fmt, "GPG") != 0)
            throw Failure{path + " is not a keyring this command can add to"};
    }
    const uint32_t loadFlags = secret ? (RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_SECRET_KEYS)
                                      : RNP_LOAD_SAVE_PUBLIC_KEYS;
    Ffi ffi = NewFfi();
    if (!existing.data.empty() && !Loads(ffi.get(), existing, loadFlags)) {
        // Keys librnp cannot parse (newer versions or algorithms) stay in the
        // ring byte for byte: the new key goes after them, binary after binary.
        bool binary = existing.data[0] & 0x80;
        if (!binary || !Loads(ffi.get(), existing, loadFlags | RNP_LOAD_SAVE_PERMISSIVE))
            throw Failure{"cannot parse " + path};
        LoadInto(ffi.get(), key, loadFlags, "the new key");
        Bytes out;
        out.data = existing.data;
        out.data.insert(out.data.end(), key.data.begin(), key.data.end());
        WriteFileAtomically(path, out, secret);
        return;
    }
    LoadInto(ffi.get(), key, loadFlags, "the new key");

    rnp_output_t o = nullptr;
    Check(rnp_output_to_memory(&o, 0), "cannot write " + path);
    Output guard(o);
    Check(rnp_save_keys(ffi.get(), "GPG", o, secret ? RNP_LOAD_SAVE_SECRET_KEYS : RNP_LOAD_SAVE_PUBLIC_KEYS),
          "cannot write " + path);
    uint8_t* buf = nullptr;
    size_t len = 0;
    Check(rnp_output_memory_get_buf(o, &buf, &len, false), "cannot write " + path);
    Bytes out;
    out.data.assign(buf, buf + len);
    explicit_bzero(buf, len);

    WriteFileAtomically(path, out, secret);
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec1, ec2;
    auto ca = std::filesystem::weakly_canonical(a, ec1);
    auto cb = std::filesystem::weakly_canonical(b, ec2);
    if (ec1 || ec2) return a == b;
    return ca == cb;
}

Key Generate(rnp_ffi_t ffi, const GenkeyRequest& req) {
    rnp_op_generate_t op = nullptr;
    Check(rnp_op_generate_create(&op, ffi, req.rsa ? "RSA" : "EDDSA"), "cannot generate the key");
    Gen primaryOp(op);
    if (req.rsa) Check(rnp_op_generate_set_bits(op, 3072), "cannot generate the key");
    Check(rnp_op_generate_set_userid(op, req.userId.c_str()), "cannot set the user ID");
    Check(rnp_op_generate_set_expiration(op, kKeyLifetimeSeconds), "cannot set the expiry");
    Check(rnp_op_generate_add_usage(op, "sign"), "cannot generate the key");
    Check(rnp_op_generate_add_usage(op, "certify"), "cannot generate the key");
    Check(rnp_op_generate_set_protection_password(op, req.passPhrase), "cannot protect the key");
    Check(rnp_op_generate_execute(op), "cannot generate the key");
    rnp_key_handle_t k = nullptr;
    Check(rnp_op_generate_get_key(op, &k), "cannot generate the key");
    Key primary(k);

    // The subkey's binding is signed by the primary, which must be unlocked
    // for that; it is locked again right after.
    bool locked = false;
    Check(rnp_key_is_locked(primary.get(), &locked), "cannot generate the subkey");
    if (locked) Check(rnp_key_unlock(primary.get(), req.passPhrase), "cannot unlock the new key");

    rnp_op_generate_t sop = nullptr;
    Check(rnp_op_generate_subkey_create(&sop, ffi, primary.get(), req.rsa ? "RSA" : "ECDH"),
          "cannot generate the subkey");
    Gen subOp(sop);
    if (req.rsa) Check(rnp_op_generate_set_bits(sop, 3072), "cannot generate the subkey");
    else Check(rnp_op_generate_set_curve(sop, "Curve25519"), "cannot generate the subkey");
    Check(rnp_op_generate_set_expiration(sop, kKeyLifetimeSeconds), "cannot set the expiry");
    Check(rnp_op_generate_add_usage(sop, "encrypt"), "cannot generate the subkey");
    Check(rnp_op_generate_set_protection_password(sop, req.passPhrase), "cannot protect the subkey");
    rnp_result_t rc = rnp_op_generate_execute(sop);
    rnp_key_lock(primary.get());
    Check(rc, "cannot generate the subkey");
    rnp_key_handle_t sk = nullptr;
    if (rnp_op_generate_get_key(sop, &sk) == RNP_SUCCESS) {
        rnp_key_lock(sk);
        rnp_key_handle_destroy(sk);
    }
    return primary;
}

}  // namespace

GenkeyResult GenerateKey(const GenkeyRequest& req) {
    GenkeyResult result;
    try {
        if (req.passPhrase == nullptr || req.passPhrase[0] == '\0')
            throw Failure{"a pass phrase is required to protect the new key"};
        if (SameFile(req.pubring, req.secring))
            throw Failure{"the public and the secret keyring must be different files"};

        Ffi ffi = NewFfi();
        Key primary = Generate(ffi.get(), req);
        char* fp = nullptr;
        Check(rnp_key_get_fprint(primary.get(), &fp), "cannot read the new key's fingerprint");
        result.fingerprint = fp;
        rnp_buffer_destroy(fp);

        Bytes pub, sec;
        Export(primary.get(), RNP_KEY_EXPORT_PUBLIC | RNP_KEY_EXPORT_SUBKEYS, pub);
        Export(primary.get(), RNP_KEY_EXPORT_SECRET | RNP_KEY_EXPORT_SUBKEYS, sec);
        AppendToRing(req.secring, sec, true);
        AppendToRing(req.pubring, pub, false);
        result.ok = true;
    } catch (const Failure& f) {
        result.error = f.what;
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    return result;
}

}  // namespace vesk_cli
