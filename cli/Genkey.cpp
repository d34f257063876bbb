#include "cli/Genkey.h"

#include "engine/Rnp.h"
#include "keys/Keys.h"

#include "openpgp/Rnp.h"

#include <cstring>
#include <memory>
#include <unistd.h>

namespace vesk_cli {
namespace {

using Ffi = pgpengine::FfiPtr;
using Output = pgpengine::OutputPtr;
using Key = pgpengine::KeyPtr;
using Gen = pgpengine::RnpPtr<rnp_op_generate_t, rnp_op_generate_destroy>;
using vesk_keys::Bytes;
using vesk_keys::Check;
using vesk_keys::Failure;

Ffi NewFfi() {
    rnp_ffi_t f = nullptr;
    Check(rnp_ffi_create(&f, "GPG", "GPG"), "cannot start the OpenPGP library");
    return Ffi(f);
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
            throw Failure("a pass phrase is required to protect the new key");
        Ffi ffi = NewFfi();
        Key primary = Generate(ffi.get(), req);
        char* fp = nullptr;
        Check(rnp_key_get_fprint(primary.get(), &fp), "cannot read the new key's fingerprint");
        result.fingerprint = fp;
        rnp_buffer_destroy(fp);

        Bytes pub, sec;
        Export(primary.get(), RNP_KEY_EXPORT_PUBLIC | RNP_KEY_EXPORT_SUBKEYS, pub);
        Export(primary.get(), RNP_KEY_EXPORT_SECRET | RNP_KEY_EXPORT_SUBKEYS, sec);
        // Under the keyrings' lock, so a parallel genkey or import keeps its keys.
        vesk_keys::AddKeys({req.pubring, req.secring}, pub, sec);
        result.ok = true;
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    return result;
}

}  // namespace vesk_cli
