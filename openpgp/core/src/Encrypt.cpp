#include "openpgp/Operations.h"

#include "MessageArmor.h"
#include "TextMessage.h"

#include "openpgp/raw/Packets.h"
#include "openpgp/raw/Rnp.h"

#include <algorithm>
#include <optional>

namespace vesk::openpgp {

namespace {

// The detail EncryptStream gives when its input could not be read, which
// Encrypt words with the input's name.
constexpr const char* kReadFailed = "read failed";

// A key of the certificate, primary or subkey, that may encrypt now.
bool CanEncrypt(rnp_key_handle_t primary)
{
    std::vector<rnp::Key> keys = rnp::Subkeys(primary);
    // The answer starts as false and the call's result is checked too, so a failed query counts as
    // a key that may not encrypt.
    auto usable = [](rnp_key_handle_t k) {
        bool yes = false;
        return !rnp::Retired(k) && rnp_key_allows_usage(k, "encrypt", &yes) == RNP_SUCCESS && yes;
    };
    if (usable(primary)) return true;
    for (const rnp::Key& k : keys)
        if (usable(k.get())) return true;
    return false;
}

// `wrap`: librnp puts the input into literal data (and signs it); else the
// input is a message the core framed, encrypted as it is.
Status EncryptStream(KeyStore& store, const EncryptOptions& opt, rnp_input_t input, rnp_output_t output, bool wrap);

// Text goes in as literal data of text format, or as a signed message of
// it, which the core frames: librnp only encrypts (and compresses) that.
Status FrameText(KeyStore& store, const EncryptOptions& opt, Source& in, std::string& framed)
{
    // The whole text is held in memory, as the framing takes it in one piece; other data goes
    // through as a stream.
    std::string text;
    if (Status st = ReadText(in, text); !st) return st;
    if (opt.signers.empty()) {
        framed = packets::TextLiteral(text);
        return {};
    }
    return SignedTextMessage(rnp::FfiOf(store), opt.signers, text, framed);
}

} // namespace

// Encrypt accepts only the first entry's name besides "default" and empty, so a second profile
// would need that test changed too.
std::vector<Profile> EncryptProfiles()
{
    // librnp 0.16 writes only integrity-protected data of the first version
    // (CFB with a modification detection code).
    return {{"rfc4880", "SEIPD version 1 with AES-256 (RFC 4880)"}};
}

Status Encrypt(KeyStore& store, const EncryptOptions& opt, Source& in, Sink& out)
{
    if (!opt.profile.empty() && opt.profile != "default" && opt.profile != EncryptProfiles().front().name)
        return {Code::UnsupportedProfile, opt.profile};
    const bool withPasswords = opt.passwords && !opt.passwords->Empty();
    if (opt.recipients.empty() && !withPasswords) return {Code::MissingArgument, "no recipient and no password"};

    const bool text = opt.mode == DataMode::Text;
    std::string framed;
    if (text)
        if (Status st = FrameText(store, opt, in, framed); !st) return st;
    rnp::Input input = text ? rnp::InputOfMemory(framed) : rnp::InputOf(in);
    EncryptOptions inner = opt;
    if (text) inner.signers.clear();
    std::optional<ArmoredOutput> armored;
    rnp::Output plain;
    if (opt.armor)
        armored.emplace(out);
    else
        plain = rnp::OutputOf(out);
    Status st = EncryptStream(store, inner, input.get(), armored ? armored->get() : plain.get(), !text);
    if (armored) {
        if (!st)
            armored->Stop();
        else if (Status done = armored->Finish(); !done)
            return done;
    }
    if (st.code == Code::Io && st.detail == kReadFailed) return {Code::Io, in.Name() + ": read failed"};
    return st;
}

namespace {

Status EncryptStream(KeyStore& store, const EncryptOptions& opt, rnp_input_t input, rnp_output_t output, bool wrap)
{
    rnp_ffi_t ffi = rnp::FfiOf(store);
    const bool withPasswords = opt.passwords && !opt.passwords->Empty();
    rnp_op_encrypt_t raw = nullptr;
    if (rnp_op_encrypt_create(&raw, ffi, input, output) != RNP_SUCCESS) return {Code::Internal, "encrypt"};
    rnp::EncryptOp op(raw);

    for (const std::string& fpr : opt.recipients) {
        rnp::Key k = rnp::Locate(ffi, fpr);
        if (!k) return {Code::KeyNotFound, fpr};
        if (rnp::Retired(k.get())) return {Code::CertCannotEncrypt, fpr + ": revoked, expired or invalid"};
        if (!CanEncrypt(k.get())) return {Code::CertCannotEncrypt, fpr + ": no usable encryption key"};
        rnp_result_t r = rnp_op_encrypt_add_recipient(op.get(), k.get());
        if (r == RNP_ERROR_NO_SUITABLE_KEY) return {Code::CertCannotEncrypt, fpr + ": no usable encryption key"};
        if (r == RNP_ERROR_NOT_SUPPORTED) return {Code::UnsupportedAlgorithm, fpr};
        if (r != RNP_SUCCESS) return {Code::CertCannotEncrypt, fpr + ": " + rnp::Reason(r)};
    }
    if (withPasswords)
        for (const std::string& pw : opt.passwords->Items())
            if (rnp_op_encrypt_add_password(op.get(), pw.c_str(), nullptr, 0, nullptr) != RNP_SUCCESS)
                return {Code::Internal, "password"};
    for (const std::string& fpr : opt.signers) {
        rnp::Key k = rnp::Locate(ffi, fpr);
        if (!k) return {Code::KeyNotFound, fpr};
        if (!rnp::Flag(rnp_key_have_secret, k.get())) return {Code::BadData, fpr + " is not a secret key"};
        if (IsV6Fingerprint(fpr)) return {Code::Unsupported, fpr + ": " + kNoV6Signing};
        rnp_result_t r = rnp_op_encrypt_add_signature(op.get(), k.get(), nullptr);
        if (r == RNP_ERROR_BAD_PASSWORD) return {Code::KeyLocked, fpr};
        if (r != RNP_SUCCESS) return {Code::KeyCannotSign, fpr + ": " + rnp::Reason(r)};
    }
    const char* z = "Uncompressed";
    switch (opt.compression) {
    case Compression::None: break;
    case Compression::Zip: z = "ZIP"; break;
    case Compression::Zlib: z = "ZLIB"; break;
    case Compression::Bzip2: z = "BZip2"; break;
    }
    // To v6 keys alone (a v6 fingerprint has 64 digits), and no password:
    // version 6 session keys and SEIPD version 2 with OCB, which every v6 key
    // reads. Otherwise SEIPD version 1 with its MDC, which every peer reads.
    const bool v6 = !opt.recipients.empty() && !withPasswords &&
                    std::all_of(opt.recipients.begin(), opt.recipients.end(),
                                [](const std::string& fpr) { return IsV6Fingerprint(fpr); });
    // A setting librnp refuses would leave its own default in place unseen:
    // no message is made then. Signatures are made with SHA-256.
    const bool settled =
        (opt.signers.empty() || rnp_op_encrypt_set_hash(op.get(), "SHA256") == RNP_SUCCESS) &&
        rnp_op_encrypt_set_cipher(op.get(), "AES256") == RNP_SUCCESS &&
        (v6 ? rnp_op_encrypt_set_aead(op.get(), "OCB") == RNP_SUCCESS &&
                  rnp_op_encrypt_enable_pkesk_v6(op.get()) == RNP_SUCCESS
            : rnp_op_encrypt_set_aead(op.get(), "None") == RNP_SUCCESS) &&
        rnp_op_encrypt_set_compression(op.get(), z, opt.compression == Compression::None ? 0 : 6) == RNP_SUCCESS &&
        rnp_op_encrypt_set_armor(op.get(), false) == RNP_SUCCESS &&
        (wrap || rnp_op_encrypt_set_flags(op.get(), RNP_ENCRYPT_NOWRAP) == RNP_SUCCESS);
    if (!settled) return {Code::Internal, "librnp refused a setting"};
    rnp_result_t r = rnp_op_encrypt_execute(op.get());
    if (r == RNP_ERROR_BAD_PASSWORD) return {Code::KeyLocked, "a signing key"};
    if (r == RNP_ERROR_WRITE) return {Code::Io, "writing the message"};
    if (r == RNP_ERROR_READ || r == RNP_ERROR_ACCESS) return {Code::Io, kReadFailed};
    if (r == RNP_ERROR_NO_SUITABLE_KEY) return {Code::CertCannotEncrypt, "no usable encryption key"};
    if (r == RNP_ERROR_KEY_NOT_FOUND) return {Code::KeyNotFound, "a recipient's key"};
    if (r == RNP_ERROR_SIGNING_FAILED) return {Code::KeyCannotSign, "signing failed"};
    if (r != RNP_SUCCESS) return {Code::Internal, rnp::Reason(r)};
    return {};
}

} // namespace

} // namespace vesk::openpgp
