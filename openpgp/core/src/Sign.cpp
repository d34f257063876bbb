#include "openpgp/Operations.h"

#include "Judge.h"
#include "MessageArmor.h"
#include "TextMessage.h"

#include "openpgp/raw/Packets.h"

#include <optional>

namespace vesk::openpgp {

namespace {

constexpr std::size_t kTextLimit = std::size_t(1) << 31;
constexpr const char* kHash = "SHA256";
constexpr const char* kMicalg = "pgp-sha256";

// A cleartext signature is a text signature over the lines with their
// trailing blanks removed: over text that has none (and no CR except before
// LF) it is exactly the text signature of the text itself.
bool CleartextHashesAsText(std::string_view t)
{
    for (std::size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        bool lineEnd =
            i + 1 == t.size() || t[i + 1] == '\n' || (t[i + 1] == '\r' && i + 2 < t.size() && t[i + 2] == '\n');
        if ((c == ' ' || c == '\t') && lineEnd) return false;
        if (c == '\r' && (i + 1 == t.size() || t[i + 1] != '\n')) return false;
    }
    return true;
}

Status AddSigners(rnp_ffi_t ffi, rnp_op_sign_t op, const std::vector<std::string>& signers)
{
    if (signers.empty()) return {Code::MissingArgument, "no signing key"};
    for (const std::string& fpr : signers) {
        rnp::Key k = rnp::Locate(ffi, fpr);
        if (!k) return {Code::KeyNotFound, fpr};
        if (!rnp::Flag(rnp_key_have_secret, k.get())) return {Code::BadData, fpr + " is not a secret key"};
        if (IsV6Fingerprint(fpr)) return {Code::Unsupported, fpr + ": " + kNoV6Signing};
        rnp_op_sign_signature_t sig = nullptr;
        rnp_result_t r = rnp_op_sign_add_signature(op, k.get(), &sig);
        if (r == RNP_ERROR_NO_SUITABLE_KEY) return {Code::KeyCannotSign, fpr + ": no usable signing key"};
        if (r != RNP_SUCCESS) return {Code::KeyCannotSign, fpr + ": " + rnp::Reason(r)};
    }
    return {};
}

Status Execute(rnp_op_sign_t op)
{
    rnp_result_t r = rnp_op_sign_execute(op);
    if (r == RNP_SUCCESS) return {};
    if (r == RNP_ERROR_BAD_PASSWORD) return {Code::KeyLocked, "a signing key"};
    if (r == RNP_ERROR_WRITE) return {Code::Io, "writing the signature"};
    if (r == RNP_ERROR_NOT_SUPPORTED) return {Code::UnsupportedAlgorithm, rnp::Reason(r)};
    return {Code::Internal, rnp::Reason(r)};
}

Status CleartextSignature(rnp_ffi_t ffi, const std::vector<std::string>& signers, const std::string& text,
                          std::string& csf)
{
    rnp::Input input = rnp::InputOfMemory(text);
    Sink sink = Sink::ToMemory(csf);
    rnp::Output output = rnp::OutputOf(sink);
    rnp_op_sign_t raw = nullptr;
    if (rnp_op_sign_cleartext_create(&raw, ffi, input.get(), output.get()) != RNP_SUCCESS)
        return {Code::Internal, "sign"};
    rnp::SignOp op(raw);
    rnp_op_sign_set_hash(op.get(), kHash);
    if (Status st = AddSigners(ffi, op.get(), signers); !st) return st;
    return Execute(op.get());
}

constexpr std::string_view kSignatureBegin = "-----BEGIN PGP SIGNATURE-----";

// The line break that ends a cleartext is the one before the signature, and
// it is not signed: a text's own last line break becomes that one (as other
// implementations write it), in the text's own style; librnp would add a
// CR LF after it.
Status SignCleartext(rnp_ffi_t ffi, const SignOptions& opt, std::string text, Sink& out)
{
    bool lf = !text.empty() && text.back() == '\n';
    bool crlf = lf && text.size() > 1 && text[text.size() - 2] == '\r';
    if (lf) text.resize(text.size() - (crlf ? 2 : 1));
    std::string csf;
    if (Status st = CleartextSignature(ffi, opt.signers, text, csf); !st) return st;
    std::size_t at = csf.find(kSignatureBegin);
    if (at == std::string::npos || at < 2 || csf.compare(at - 2, 2, "\r\n") != 0)
        return {Code::Internal, "cleartext signature of an unexpected shape"};
    if (!crlf) csf.replace(at - 2, 2, "\n");
    if (!out.Write(csf.data(), csf.size())) return {Code::Io, "writing the signature"};
    return {};
}

// Text signatures (binary), by way of a cleartext signature over the same text.
Status TextSignatures(rnp_ffi_t ffi, const std::vector<std::string>& signers, const std::string& text,
                      std::string& binary)
{
    if (!CleartextHashesAsText(text))
        return {Code::Unsupported, "librnp makes text signatures only over lines without trailing blanks"};
    std::string csf;
    if (Status st = CleartextSignature(ffi, signers, text, csf); !st) return st;
    std::size_t at = csf.rfind(kSignatureBegin);
    if (at == std::string::npos) return {Code::Internal, "no signature in the cleartext signature"};
    Source armored = Source::FromMemory(csf.substr(at), "signature");
    Sink toBinary = Sink::ToMemory(binary);
    return Dearmor(armored, toBinary);
}

Status SignDetachedText(rnp_ffi_t ffi, const SignOptions& opt, const std::string& text, Sink& out)
{
    std::string binary;
    if (Status st = TextSignatures(ffi, opt.signers, text, binary); !st) return st;
    if (!opt.armor)
        return out.Write(binary.data(), binary.size()) ? Status() : Status(Code::Io, "writing the signature");
    Source src = Source::FromMemory(std::move(binary), "signature");
    return Armor(src, out, ArmorLabel::Signature);
}

Status SignInlineText(rnp_ffi_t ffi, const SignOptions& opt, const std::string& text, Sink& out)
{
    std::string message;
    if (Status st = SignedTextMessage(ffi, opt.signers, text, message); !st) return st;
    if (!opt.armor)
        return out.Write(message.data(), message.size()) ? Status() : Status(Code::Io, "writing the message");
    // In the message armour librnp's signed messages get.
    ArmoredOutput armored(out);
    size_t written = 0;
    if (rnp_output_write(armored.get(), message.data(), message.size(), &written) != RNP_SUCCESS ||
        written != message.size()) {
        armored.Stop();
        return {Code::Io, "writing the message"};
    }
    return armored.Finish();
}

} // namespace

Status ReadText(Source& in, std::string& text)
{
    if (Status st = in.ReadAll(text, kTextLimit); !st) return st;
    if (!IsUtf8(text)) return {Code::ExpectedText, in.Name() + ": not UTF-8 text"};
    return {};
}

Status SignedTextMessage(rnp_ffi_t ffi, const std::vector<std::string>& signers, const std::string& text,
                         std::string& message)
{
    std::string binary;
    if (Status st = TextSignatures(ffi, signers, text, binary); !st) return st;
    std::vector<packets::Signature> sigs;
    if (Status st = packets::SplitSignatures(binary, sigs); !st)
        return {Code::Internal, "librnp's signatures: " + st.detail};
    message.clear();
    for (std::size_t i = 0; i < sigs.size(); ++i) message += packets::OnePass(sigs[i].fields, i + 1 == sigs.size());
    message += packets::TextLiteral(text);
    for (auto it = sigs.rbegin(); it != sigs.rend(); ++it) message += it->packet;
    return {};
}

Status Sign(KeyStore& store, const SignOptions& opt, Source& in, Sink& out, std::string* micalg)
{
    rnp_ffi_t ffi = rnp::FfiOf(store);
    if (micalg) *micalg = kMicalg;
    const bool text = opt.mode == DataMode::Text || opt.form == SignForm::Cleartext;
    if (text) {
        std::string data;
        if (Status st = ReadText(in, data); !st) return st;
        if (opt.form == SignForm::Cleartext) return SignCleartext(ffi, opt, std::move(data), out);
        if (opt.form == SignForm::Detached) return SignDetachedText(ffi, opt, data, out);
        return SignInlineText(ffi, opt, data, out);
    }
    rnp::Input input = rnp::InputOf(in);
    // Signed messages are armoured as messages are; signatures by librnp.
    const bool message = opt.form == SignForm::Inline;
    std::optional<ArmoredOutput> armored;
    rnp::Output plain;
    if (message && opt.armor)
        armored.emplace(out);
    else
        plain = rnp::OutputOf(out);
    rnp_output_t output = armored ? armored->get() : plain.get();
    rnp_op_sign_t raw = nullptr;
    rnp_result_t r = message ? rnp_op_sign_create(&raw, ffi, input.get(), output)
                             : rnp_op_sign_detached_create(&raw, ffi, input.get(), output);
    if (r != RNP_SUCCESS) return {Code::Internal, "sign"};
    rnp::SignOp op(raw);
    rnp_op_sign_set_hash(op.get(), kHash);
    rnp_op_sign_set_armor(op.get(), opt.armor && !message);
    if (message) rnp_op_sign_set_compression(op.get(), "Uncompressed", 0);
    if (Status st = AddSigners(ffi, op.get(), opt.signers); !st) return st;
    Status st = Execute(op.get());
    op.reset();
    if (armored) {
        if (!st)
            armored->Stop();
        else
            st = armored->Finish();
    }
    return st;
}

} // namespace vesk::openpgp
