#include "TestKeys.h"

#include "openpgp/Rnp.h"

#include <algorithm>

#include <dlfcn.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace enginetest {

namespace {

void Check(rnp_result_t r, const char* what)
{
    if (r != RNP_SUCCESS) throw std::runtime_error(std::string(what) + " failed: " + rnp_result_to_string(r));
}

std::string Take(char* s)
{
    std::string r = s ? s : "";
    rnp_buffer_destroy(s);
    return r;
}

struct PassCtx {
    std::string pass;
};

bool GivePass(rnp_ffi_t, void* ctx, rnp_key_handle_t, const char*, char buf[], size_t len)
{
    const std::string& p = static_cast<PassCtx*>(ctx)->pass;
    if (p.size() + 1 > len) return false;
    memcpy(buf, p.c_str(), p.size() + 1);
    return true;
}

} // namespace

KeyFactory::KeyFactory()
{
    rnp_ffi_t f = nullptr;
    Check(rnp_ffi_create(&f, "GPG", "GPG"), "ffi");
    ffi_ = f;
}

KeyFactory::~KeyFactory() { rnp_ffi_destroy(static_cast<rnp_ffi_t>(ffi_)); }

MadeKey KeyFactory::Make(const KeySpec& spec)
{
    rnp_ffi_t ffi = static_cast<rnp_ffi_t>(ffi_);
    PassCtx pc{spec.pass};
    rnp_ffi_set_pass_provider(ffi, GivePass, &pc);
    auto protect = [&](rnp_op_generate_t op) {
        if (spec.pass.empty()) return;
        Check(rnp_op_generate_set_protection_password(op, spec.pass.c_str()), "password");
        Check(rnp_op_generate_set_protection_iterations(op, spec.iterations), "iterations");
    };
    rnp_op_generate_t op = nullptr;
    Check(rnp_op_generate_create(&op, ffi, spec.rsa ? "RSA" : "EDDSA"), "generate");
    if (spec.rsa) Check(rnp_op_generate_set_bits(op, 2048), "bits");
    Check(rnp_op_generate_set_userid(op, spec.userId.c_str()), "userid");
    Check(rnp_op_generate_set_expiration(op, spec.expirySeconds), "expiry");
    Check(rnp_op_generate_add_usage(op, "sign"), "usage");
    Check(rnp_op_generate_add_usage(op, "certify"), "usage");
    protect(op);
    Check(rnp_op_generate_execute(op), "generate primary");
    rnp_key_handle_t primary = nullptr;
    Check(rnp_op_generate_get_key(op, &primary), "get key");
    rnp_op_generate_destroy(op);

    rnp_key_handle_t sub = nullptr;
    if (!spec.signingOnly) {
        rnp_op_generate_t sop = nullptr;
        Check(rnp_op_generate_subkey_create(&sop, ffi, primary, spec.rsa ? "RSA" : "ECDH"), "subkey");
        if (spec.rsa)
            Check(rnp_op_generate_set_bits(sop, 2048), "bits");
        else
            Check(rnp_op_generate_set_curve(sop, "Curve25519"), "curve");
        Check(rnp_op_generate_add_usage(sop, "encrypt"), "usage");
        Check(rnp_op_generate_set_expiration(sop, spec.expirySeconds), "expiry");
        protect(sop);
        Check(rnp_op_generate_execute(sop), "generate subkey");
        Check(rnp_op_generate_get_key(sop, &sub), "get subkey");
        rnp_op_generate_destroy(sop);
    }

    MadeKey k;
    k.userId = spec.userId;
    k.pass = spec.pass;
    char* s = nullptr;
    Check(rnp_key_get_fprint(primary, &s), "fpr");
    k.fpr = Take(s);
    Check(rnp_key_get_keyid(primary, &s), "keyid");
    k.keyId = Take(s);
    if (sub) {
        Check(rnp_key_get_fprint(sub, &s), "sub fpr");
        k.subFpr = Take(s);
        rnp_key_handle_destroy(sub);
    }
    rnp_key_handle_destroy(primary);
    rnp_ffi_set_pass_provider(ffi, nullptr, nullptr);
    keys_.push_back(k);
    if (spec.revoke) Revoke(k);
    return k;
}

void KeyFactory::Revoke(const MadeKey& key)
{
    rnp_ffi_t ffi = static_cast<rnp_ffi_t>(ffi_);
    PassCtx pc{key.pass};
    rnp_ffi_set_pass_provider(ffi, GivePass, &pc);
    rnp_key_handle_t k = nullptr;
    Check(rnp_locate_key(ffi, "fingerprint", key.fpr.c_str(), &k), "locate");
    Check(rnp_key_revoke(k, 0, "SHA256", "compromised", "test"), "revoke");
    rnp_key_handle_destroy(k);
    rnp_ffi_set_pass_provider(ffi, nullptr, nullptr);
}

void KeyFactory::Save(const std::string& path, const std::vector<std::string>& fprs, bool secret, bool armor)
{
    rnp_ffi_t ffi = static_cast<rnp_ffi_t>(ffi_);
    // Export the chosen keys through a scratch ffi so that only they land in the file.
    rnp_ffi_t out = nullptr;
    Check(rnp_ffi_create(&out, "GPG", "GPG"), "ffi");
    for (const MadeKey& k : keys_) {
        if (!fprs.empty() && std::find(fprs.begin(), fprs.end(), k.fpr) == fprs.end()) continue;
        rnp_key_handle_t h = nullptr;
        Check(rnp_locate_key(ffi, "fingerprint", k.fpr.c_str(), &h), "locate");
        rnp_output_t mem = nullptr;
        Check(rnp_output_to_memory(&mem, 0), "mem");
        uint32_t flags = (secret ? RNP_KEY_EXPORT_SECRET : RNP_KEY_EXPORT_PUBLIC) | RNP_KEY_EXPORT_SUBKEYS;
        Check(rnp_key_export(h, mem, flags), "export");
        rnp_key_handle_destroy(h);
        uint8_t* buf = nullptr;
        size_t len = 0;
        Check(rnp_output_memory_get_buf(mem, &buf, &len, false), "buf");
        rnp_input_t in = nullptr;
        Check(rnp_input_from_memory(&in, buf, len, false), "input");
        Check(rnp_load_keys(out, "GPG", in, RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_SECRET_KEYS), "load");
        rnp_input_destroy(in);
        rnp_output_destroy(mem);
    }
    rnp_output_t file = nullptr;
    std::filesystem::remove(path);
    Check(rnp_output_to_path(&file, path.c_str()), "output");
    rnp_output_t target = file, armored = nullptr;
    if (armor) {
        Check(rnp_output_to_armor(file, &armored, secret ? "secret key" : "public key"), "armor");
        target = armored;
    }
    uint32_t flags = RNP_LOAD_SAVE_PUBLIC_KEYS | (secret ? RNP_LOAD_SAVE_SECRET_KEYS : 0);
    Check(rnp_save_keys(out, "GPG", target, flags), "save");
    if (armored) rnp_output_destroy(armored);
    rnp_output_destroy(file);
    rnp_ffi_destroy(out);
}

void KeyFactory::SavePublic(const std::string& path, const std::vector<std::string>& fprs, bool armor)
{
    Save(path, fprs, false, armor);
}

void KeyFactory::SaveSecret(const std::string& path, const std::vector<std::string>& fprs, bool armor)
{
    Save(path, fprs, true, armor);
}

} // namespace enginetest
