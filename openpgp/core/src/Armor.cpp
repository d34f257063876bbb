#include "openpgp/Operations.h"

#include "Judge.h"

namespace vesk::openpgp {

namespace {

bool IsArmored(std::string_view head)
{
    std::size_t i = head.find_first_not_of(" \t\r\n");
    return i != std::string_view::npos && head.compare(i, 15, "-----BEGIN PGP ") == 0;
}

Status Copy(Source& in, Sink& out)
{
    char buf[65536];
    for (;;) {
        long r = in.Read(buf, sizeof buf);
        if (r < 0) return {Code::Io, in.Name() + ": read failed"};
        if (r == 0) return {};
        if (!out.Write(buf, std::size_t(r))) return {Code::Io, "write failed"};
    }
}

} // namespace

Status Armor(Source& in, Sink& out, ArmorLabel label)
{
    std::string_view head;
    if (Status st = in.Peek(64, head); !st) return st;
    if (IsArmored(head)) return Copy(in, out);
    if (head.empty() || !(static_cast<unsigned char>(head[0]) & 0x80))
        return {Code::BadData, in.Name() + ": not OpenPGP data"};
    const char* type = nullptr; // librnp picks the label from the first packet
    switch (label) {
    case ArmorLabel::Auto: break;
    case ArmorLabel::Message: type = "message"; break;
    case ArmorLabel::PublicKey: type = "public key"; break;
    case ArmorLabel::SecretKey: type = "secret key"; break;
    case ArmorLabel::Signature: type = "signature"; break;
    }
    rnp::Input input = rnp::InputOf(in);
    rnp::Output output = rnp::OutputOf(out);
    rnp_result_t r = rnp_enarmor(input.get(), output.get(), type);
    if (r == RNP_ERROR_WRITE) return {Code::Io, "write failed"};
    if (r != RNP_SUCCESS) return {Code::BadData, in.Name() + ": " + rnp::Reason(r)};
    return {};
}

Status Dearmor(Source& in, Sink& out)
{
    std::string_view head;
    if (Status st = in.Peek(64, head); !st) return st;
    if (!head.empty() && (static_cast<unsigned char>(head[0]) & 0x80)) return Copy(in, out);
    if (!IsArmored(head)) return {Code::BadData, in.Name() + ": not OpenPGP armour"};
    rnp::Input input = rnp::InputOf(in);
    rnp::Output output = rnp::OutputOf(out);
    rnp_result_t r = rnp_dearmor(input.get(), output.get());
    if (r == RNP_ERROR_WRITE) return {Code::Io, "write failed"};
    if (r != RNP_SUCCESS) return {Code::BadData, in.Name() + ": malformed armour (" + rnp::Reason(r) + ")"};
    // librnp stops at the first armour's end; more armour or text after it
    // would be lost without a word.
    return {};
}

Status DetachCleartext(Source& in, Sink& content, Sink& signatures)
{
    std::string text;
    if (Status st = in.ReadAll(text, std::size_t(1) << 31); !st) return st;
    static constexpr std::string_view kBegin = "-----BEGIN PGP SIGNED MESSAGE-----";
    static constexpr std::string_view kSig = "-----BEGIN PGP SIGNATURE-----";
    std::size_t start = text.find_first_not_of(" \t\r\n");
    std::size_t at = text.rfind(kSig);
    if (start == std::string::npos || text.compare(start, kBegin.size(), kBegin) != 0 || at == std::string::npos)
        return {Code::BadData, in.Name() + ": not a cleartext-signed text"};
    // librnp undoes the dash-escaping and drops the headers; no key is
    // needed for that, and the signatures are not judged here.
    rnp::Ffi ffi = rnp::NewFfi();
    rnp::Input input = rnp::InputOfMemory(text);
    std::string body;
    Sink toBody = Sink::ToMemory(body);
    rnp::Output output = rnp::OutputOf(toBody);
    rnp_op_verify_t raw = nullptr;
    if (rnp_op_verify_create(&raw, ffi.get(), input.get(), output.get()) != RNP_SUCCESS)
        return {Code::Internal, "verify"};
    rnp::VerifyOp op(raw);
    rnp_result_t r = rnp_op_verify_execute(op.get());
    if (!ReadWhole(r)) return {Code::BadData, in.Name() + ": " + rnp::Reason(r)};
    // librnp gives the line break before the signature too, which is not
    // signed: without it the content is what the signatures are over.
    if (!body.empty() && body.back() == '\n') body.pop_back();
    if (!body.empty() && body.back() == '\r') body.pop_back();
    if (!content.Write(body.data(), body.size())) return {Code::Io, "writing the content"};
    Source sigs = Source::FromMemory(text.substr(at), in.Name());
    return Dearmor(sigs, signatures);
}

} // namespace vesk::openpgp
