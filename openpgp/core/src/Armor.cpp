#include "openpgp/Operations.h"

#include "Judge.h"

#include <json-c/json.h>

#include <cstring>
#include <memory>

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

namespace {

Status DetachCleartext(const std::string& text, const std::string& name, Sink& content, Sink& signatures)
{
    static constexpr std::string_view kSig = "-----BEGIN PGP SIGNATURE-----";
    std::size_t at = text.rfind(kSig);
    if (at == std::string::npos) return {Code::BadData, name + ": a cleartext without signatures"};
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
    if (!ReadWhole(r)) return {Code::BadData, name + ": " + rnp::Reason(r)};
    // librnp gives the line break before the signature too, which is not
    // signed: without it the content is what the signatures are over.
    if (!body.empty() && body.back() == '\n') body.pop_back();
    if (!body.empty() && body.back() == '\r') body.pop_back();
    if (!content.Write(body.data(), body.size())) return {Code::Io, "writing the content"};
    Source sigs = Source::FromMemory(text.substr(at), name);
    return Dearmor(sigs, signatures);
}

// The signature packets of a signed message, cut out where librnp's packet
// listing says they are; the content is what librnp reads out of it.
Status DetachPackets(const std::string& bin, const std::string& name, Sink& content, Sink& signatures)
{
    rnp::Input listed = rnp::InputOfMemory(bin);
    char* raw = nullptr;
    if (rnp_dump_packets_to_json(listed.get(), 0, &raw) != RNP_SUCCESS)
        return {Code::BadData, name + ": not OpenPGP packets"};
    std::string json = rnp::Take(raw);
    std::unique_ptr<json_object, int (*)(json_object*)> root(json_tokener_parse(json.c_str()), json_object_put);
    if (!root || !json_object_is_type(root.get(), json_type_array)) return {Code::BadData, name + ": not OpenPGP packets"};
    std::string sigs;
    bool literal = false;
    for (size_t i = 0, n = json_object_array_length(root.get()); i < n; ++i) {
        json_object *header = nullptr, *tag = nullptr, *offset = nullptr, *rawHeader = nullptr, *length = nullptr;
        if (!json_object_object_get_ex(json_object_array_get_idx(root.get(), i), "header", &header) ||
            !json_object_object_get_ex(header, "tag", &tag))
            return {Code::BadData, name + ": a packet librnp cannot list"};
        switch (json_object_get_int(tag)) {
        case 1: case 3: case 18: case 20:
            return {Code::BadData, name + ": an encrypted message, not a signed one"};
        case 8:
            return {Code::Unsupported, name + ": a compressed signed message, whose signatures librnp cannot take out"};
        case 11: literal = true; break;
        case 2:
            if (!json_object_object_get_ex(header, "offset", &offset) || !json_object_object_get_ex(header, "raw", &rawHeader) ||
                !json_object_object_get_ex(header, "length", &length))
                return {Code::BadData, name + ": a signature librnp cannot list"};
            {
                std::size_t at = std::size_t(json_object_get_int64(offset));
                std::size_t size = std::strlen(json_object_get_string(rawHeader)) / 2 + std::size_t(json_object_get_int64(length));
                if (at > bin.size() || size > bin.size() - at) return {Code::BadData, name + ": cut short"};
                sigs.append(bin, at, size);
            }
            break;
        default: break;
        }
    }
    if (!literal || sigs.empty()) return {Code::BadData, name + ": not a signed message"};
    rnp::Ffi ffi = rnp::NewFfi();
    rnp::Input input = rnp::InputOfMemory(bin);
    rnp::Output output = rnp::OutputOf(content);
    rnp_op_verify_t op = nullptr;
    if (rnp_op_verify_create(&op, ffi.get(), input.get(), output.get()) != RNP_SUCCESS) return {Code::Internal, "verify"};
    rnp::VerifyOp owned(op);
    rnp_result_t r = rnp_op_verify_execute(op);
    if (!ReadWhole(r)) return {Code::BadData, name + ": " + rnp::Reason(r)};
    if (!signatures.Write(sigs.data(), sigs.size())) return {Code::Io, "writing the signatures"};
    return {};
}

} // namespace

Status DetachSignatures(Source& in, Sink& content, Sink& signatures)
{
    std::string data;
    if (Status st = in.ReadAll(data, std::size_t(1) << 31); !st) return st;
    std::size_t start = data.find_first_not_of(" \t\r\n");
    if (start != std::string::npos && data.compare(start, 34, "-----BEGIN PGP SIGNED MESSAGE-----") == 0)
        return DetachCleartext(data, in.Name(), content, signatures);
    if (start == std::string::npos || !LooksLikeOpenPgp(data))
        return {Code::BadData, in.Name() + ": not a signed message"};
    if (static_cast<unsigned char>(data[0]) & 0x80) return DetachPackets(data, in.Name(), content, signatures);
    std::string bin;
    Source armored = Source::FromMemory(std::move(data), in.Name());
    Sink toBin = Sink::ToMemory(bin);
    if (Status st = Dearmor(armored, toBin); !st) return st;
    return DetachPackets(bin, in.Name(), content, signatures);
}

} // namespace vesk::openpgp
