#include "openpgp/raw/Packets.h"

#include "openpgp/ArmorCodec.h"
#include "openpgp/Sniff.h"
#include "openpgp/raw/Rnp.h"

#include "Json.h"

#include <algorithm>
#include <cctype>
#include <cstring>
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

using json::Field;

// librnp lists octets as hex digits, two to an octet.
bool Unhex(json_object* hex, std::string& out)
{
    if (!hex || !json_object_is_type(hex, json_type_string)) return false;
    std::string_view s(json_object_get_string(hex), std::size_t(json_object_get_string_len(hex)));
    auto digit = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    if (s.size() % 2 != 0) return false;
    out.clear();
    for (std::size_t i = 0; i < s.size(); i += 2) {
        int hi = digit(s[i]), lo = digit(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out += char(hi << 4 | lo);
    }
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
        // The issuer's fingerprint: its key ID is the last 8 octets of a
        // version 4 one (20 octets), the first 8 of a version 6 one (32).
        if (json_object_get_int(Field(sub, "type")) == 33 && Unhex(Field(sub, "fingerprint"), id) &&
            (id.size() == 20 || id.size() == 32))
            f.keyId = id.size() == 20 ? id.substr(12) : id.substr(0, 8);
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
        if (json_object* contents = Field(pkt, "contents"); contents && !Collect(contents, depth + 1, out))
            return false;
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
    json::Root root = json::Parse(rnp::Take(raw));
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

namespace {

// The octets the start of an armoured message holds, as far as whole base64
// quads of `head` go; empty unless it is a message's armour.
std::string ArmoredHead(std::string_view head)
{
    static constexpr std::string_view kBegin = "-----BEGIN PGP MESSAGE-----";
    std::size_t at = head.find(kBegin);
    if (at == std::string_view::npos) return {};
    // Past the header lines, to the blank line before the data.
    std::size_t pos = head.find('\n', at);
    while (pos != std::string_view::npos) {
        std::size_t next = head.find('\n', pos + 1);
        std::string_view line = head.substr(pos + 1, next == std::string_view::npos ? 0 : next - pos - 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos = next;
        if (line.find_first_not_of(" \t") == std::string_view::npos) break;
    }
    if (pos == std::string_view::npos) return {};
    std::string b64;
    for (std::size_t i = pos + 1; i < head.size(); ++i) {
        char c = head[i];
        if (c == '=' || c == '-') break;
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/') b64 += c;
    }
    b64.resize(b64.size() / 4 * 4);
    return Base64Quads(b64);
}

} // namespace

std::string NewerEncryptionNotRead(std::string_view head)
{
    std::string armored;
    if (!head.empty() && !(static_cast<unsigned char>(head[0]) & 0x80)) {
        armored = ArmoredHead(head);
        head = armored;
    }
    std::size_t pos = 0;
    PacketHeader h;
    auto at = [&](std::size_t i) {
        return pos + h.size + i < head.size() ? int(std::uint8_t(head[pos + h.size + i])) : -1;
    };
    while (pos + 2 < head.size() && ReadPacketHeader(head.substr(pos), h)) {
        if (pos + h.size >= head.size()) return {};
        const int version = at(0);
        // A password's S2K: its type follows the cipher (version 4), or the
        // count, cipher, AEAD algorithm and S2K length (version 6).
        if (h.tag == 3 && ((version == 4 && at(2) == 4) || (version == 6 && at(5) == 4)))
            return "a password with Argon2";
        if (h.tag == 3 && version == 6) return "a version 6 password session key";
        if (h.tag == 18) return version == 2 && at(2) == 3 ? "SEIPDv2 with GCM" : "";
        // Only session key packets (and a marker) come before the data.
        if (h.tag != 1 && h.tag != 3 && h.tag != 10) return {};
        pos += h.size + (h.whole ? h.length : 0);
    }
    return {};
}

void StructureWatch::Feed(const unsigned char* p, std::size_t n)
{
    if (n == 0 || extra_) return;
    if (mode_ == Mode::Unknown) mode_ = (p[0] & 0x80) ? Mode::Packets : Mode::Text;
    if (mode_ == Mode::Text) {
        for (std::size_t i = 0; i < n && !extra_;) {
            // Only a line's start can begin a block: the rest of a line is skipped whole.
            if (!lineStart_) {
                const void* nl = std::memchr(p + i, '\n', n - i);
                if (!nl) return;
                i = std::size_t(static_cast<const unsigned char*>(nl) - p);
            }
            FeedText(p[i++]);
        }
        return;
    }
    for (std::size_t i = 0; i < n && !extra_;) {
        if ((at_ == At::Body || at_ == At::Partial) && left_ > 0) {
            std::size_t skip = std::size_t(std::min<std::uint64_t>(left_, n - i));
            left_ -= skip, i += skip;
            if (left_ == 0 && at_ == At::Body) at_ = At::Header;
            if (left_ == 0 && at_ == At::Partial) at_ = At::Length, lengthOctets_ = 0;
            continue;
        }
        if (at_ == At::Rest) return; // an old packet of indeterminate length runs to the end
        FeedPacket(p[i++]);
    }
}

void StructureWatch::FeedPacket(unsigned char c)
{
    static constexpr int kData[] = {8, 9, 11, 18, 20}; // compressed, encrypted, literal data
    if (at_ == At::Header) {
        if (!(c & 0x80)) {
            extra_ = dataPackets_ > 0; // not a packet: something else after the message
            at_ = At::Rest;
            return;
        }
        newFormat_ = c & 0x40;
        tag_ = newFormat_ ? (c & 0x3F) : ((c >> 2) & 0x0F);
        if (std::find(std::begin(kData), std::end(kData), tag_) != std::end(kData) && ++dataPackets_ > 1) {
            extra_ = true;
            return;
        }
        left_ = 0;
        lengthOctets_ = newFormat_ ? 0 : (c & 3) == 3 ? -1 : 1 << (c & 3);
        if (lengthOctets_ < 0) {
            at_ = At::Rest;
            return;
        }
        at_ = At::Length;
        return;
    }
    // At::Length: old format counts its octets; new format reads them as they come.
    if (!newFormat_) {
        left_ = (left_ << 8) | c;
        if (--lengthOctets_ == 0) at_ = left_ ? At::Body : At::Header;
        return;
    }
    if (lengthOctets_ == 0) {
        if (c < 192) {
            left_ = c, at_ = At::Body;
        } else if (c < 224) {
            left_ = std::uint64_t(c - 192) << 8, lengthOctets_ = -2; // one more octet
            return;
        } else if (c == 255) {
            left_ = 0, lengthOctets_ = 4;
            return;
        } else {
            left_ = std::uint64_t(1) << (c & 0x1F), at_ = At::Partial;
        }
        if (left_ == 0 && at_ == At::Body) at_ = At::Header;
        return;
    }
    if (lengthOctets_ == -2) {
        left_ += std::uint64_t(c) + 192, at_ = At::Body, lengthOctets_ = 0;
        return;
    }
    left_ = (left_ << 8) | c;
    if (--lengthOctets_ == 0) at_ = left_ ? At::Body : At::Header;
}

void StructureWatch::FeedText(unsigned char c)
{
    static constexpr std::string_view kBegin = "-----BEGIN PGP ", kEnd = "-----END PGP ";
    if (c == '\n') {
        lineStart_ = true;
        line_.clear();
        return;
    }
    if (!lineStart_) return;
    line_ += char(c);
    if (line_ == kEnd) {
        ended_ = true, lineStart_ = false;
    } else if (line_ == kBegin) {
        extra_ = ended_, lineStart_ = false;
    } else if (!kBegin.starts_with(line_) && !kEnd.starts_with(line_)) {
        lineStart_ = false;
    }
}

} // namespace vesk::openpgp::packets

namespace vesk::openpgp::json {

void ForEachSubpacket(rnp_signature_handle_t sig,
                      const std::function<void(int type, bool hashed, json_object* subpacket)>& visit)
{
    char* raw = nullptr;
    if (rnp_signature_packet_to_json(sig, 0, &raw) != RNP_SUCCESS) return;
    Root root = Parse(rnp::Take(raw));
    // One signature packet, listed as an array of one.
    json_object* pkt = root && json_object_is_type(root.get(), json_type_array)
                           ? (json_object_array_length(root.get()) ? json_object_array_get_idx(root.get(), 0) : nullptr)
                           : root.get();
    json_object* subs = Field(pkt, "subpackets");
    if (!subs || !json_object_is_type(subs, json_type_array)) return;
    for (size_t i = 0, n = json_object_array_length(subs); i < n; ++i) {
        json_object* sub = json_object_array_get_idx(subs, i);
        visit(json_object_get_int(Field(sub, "type")), json_object_get_boolean(Field(sub, "hashed")), sub);
    }
}

} // namespace vesk::openpgp::json
