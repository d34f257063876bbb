#include "openpgp/raw/Packets.h"

#include "openpgp/raw/Rnp.h"

#include <botan/ffi.h>
#include <json-c/json.h>

#include <memory>

namespace vesk::openpgp::packets {

std::string Header(std::uint8_t tag, std::size_t length)
{
    std::string h(1, char(0xC0 | tag));
    if (length < 192) {
        h += char(length);
    } else if (length < 8384) {
        h += char(((length - 192) >> 8) + 192);
        h += char((length - 192) & 0xFF);
    } else {
        h += char(0xFF);
        for (int shift = 24; shift >= 0; shift -= 8) h += char((length >> shift) & 0xFF);
    }
    return h;
}

std::string TextLiteral(std::string_view text)
{
    // Format, an empty file name, a zero date; then the text.
    static constexpr char kFixed[] = {'u', 0, 0, 0, 0, 0};
    std::string p = Header(11, sizeof kFixed + text.size());
    p.reserve(p.size() + sizeof kFixed + text.size());
    p.append(kFixed, sizeof kFixed);
    p.append(text);
    return p;
}

std::string OnePass(const SignatureFields& sig, bool last)
{
    std::string body;
    body += char(3);
    body += char(sig.type);
    body += char(sig.hashAlg);
    body += char(sig.pkAlg);
    body += sig.keyId;
    body += char(last ? 1 : 0);
    return Header(4, body.size()) + body;
}

namespace {

using Json = std::unique_ptr<json_object, int (*)(json_object*)>;

json_object* Field(json_object* o, const char* name)
{
    json_object* v = nullptr;
    return o && json_object_object_get_ex(o, name, &v) ? v : nullptr;
}

// librnp lists octets as hex; Botan reads it back.
bool Unhex(json_object* hex, std::string& out)
{
    if (!hex || !json_object_is_type(hex, json_type_string)) return false;
    const char* s = json_object_get_string(hex);
    std::size_t len = std::size_t(json_object_get_string_len(hex));
    out.assign(len / 2 + 1, '\0');
    std::size_t got = out.size();
    if (botan_hex_decode(s, len, reinterpret_cast<std::uint8_t*>(out.data()), &got) != 0) return false;
    out.resize(got);
    return true;
}

// The issuer's key ID: its own subpacket, or the low octets of a version 4
// issuer fingerprint; a version 3 signature names it outright.
std::optional<SignatureFields> FieldsOf(json_object* pkt)
{
    json_object *type = Field(pkt, "type"), *pk = Field(pkt, "algorithm"), *hash = Field(pkt, "hash algorithm");
    if (!type || !pk || !hash) return std::nullopt;
    SignatureFields f;
    f.type = std::uint8_t(json_object_get_int(type));
    f.pkAlg = std::uint8_t(json_object_get_int(pk));
    f.hashAlg = std::uint8_t(json_object_get_int(hash));
    std::string id;
    if (Unhex(Field(pkt, "signer"), id) && id.size() == 8) f.keyId = id;
    json_object* subs = Field(pkt, "subpackets");
    for (size_t i = 0, n = subs ? json_object_array_length(subs) : 0; i < n && f.keyId.empty(); ++i) {
        json_object* sub = json_object_array_get_idx(subs, i);
        if (json_object_get_int(Field(sub, "type")) == 16 && Unhex(Field(sub, "issuer keyid"), id) && id.size() == 8)
            f.keyId = id;
    }
    for (size_t i = 0, n = subs ? json_object_array_length(subs) : 0; i < n && f.keyId.empty(); ++i) {
        json_object* sub = json_object_array_get_idx(subs, i);
        if (json_object_get_int(Field(sub, "type")) == 33 && Unhex(Field(sub, "fingerprint"), id) && id.size() == 20)
            f.keyId = id.substr(12);
    }
    if (f.keyId.empty()) return std::nullopt;
    return f;
}

bool Collect(json_object* array, int depth, std::vector<Packet>& out)
{
    if (!array || !json_object_is_type(array, json_type_array)) return false;
    for (size_t i = 0, n = json_object_array_length(array); i < n; ++i) {
        json_object* pkt = json_object_array_get_idx(array, i);
        json_object* header = Field(pkt, "header");
        json_object* tag = Field(header, "tag");
        if (!tag) return false;
        Packet p;
        p.tag = json_object_get_int(tag);
        p.depth = depth;
        p.offset = std::size_t(json_object_get_int64(Field(header, "offset")));
        Unhex(Field(header, "raw"), p.header);
        if (json_object* length = Field(header, "length")) p.length = std::size_t(json_object_get_int64(length));
        Unhex(Field(pkt, "raw"), p.body);
        if (p.tag == 2) p.signature = FieldsOf(pkt);
        out.push_back(std::move(p));
        if (json_object* contents = Field(pkt, "contents"); contents && !Collect(contents, depth + 1, out)) return false;
    }
    return true;
}

} // namespace

Status List(std::string_view bin, bool bodies, std::vector<Packet>& out)
{
    out.clear();
    rnp::Input input = rnp::InputOfMemory(bin);
    char* raw = nullptr;
    if (rnp_dump_packets_to_json(input.get(), bodies ? RNP_JSON_DUMP_RAW : 0, &raw) != RNP_SUCCESS)
        return {Code::BadData, "not OpenPGP packets"};
    const std::string json = rnp::Take(raw);
    Json root(json_tokener_parse(json.c_str()), json_object_put);
    if (!Collect(root.get(), 0, out)) return {Code::BadData, "packets librnp cannot list"};
    return {};
}

Status SplitSignatures(std::string_view sigs, std::vector<Signature>& out)
{
    std::vector<Packet> listed;
    if (Status st = List(sigs, false, listed); !st) return st;
    out.clear();
    for (const Packet& p : listed) {
        if (p.tag != 2 || !p.signature || !p.length || p.offset > sigs.size() ||
            p.header.size() + *p.length > sigs.size() - p.offset)
            return {Code::BadData, "not signature packets only"};
        out.push_back({*p.signature, std::string(sigs.substr(p.offset, p.header.size() + *p.length))});
    }
    if (out.empty()) return {Code::BadData, "no signature"};
    return {};
}

} // namespace vesk::openpgp::packets
