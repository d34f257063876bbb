#include "engine/Packets.h"

#include "engine/Armor.h"
#include "engine/Io.h"

#include <algorithm>
#include <string>
#include <vector>

namespace pgpengine {
namespace {

std::string HexId(const unsigned char* p)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string id;
    for (size_t i = 0; i < 8; ++i) {
        id += hex[p[i] >> 4];
        id += hex[p[i] & 15];
    }
    return id;
}

// The key ID a public-key session key packet names: version 3 carries it,
// version 6 the fingerprint it comes from (its last 8 octets for a v4 key,
// its first for a v6 key). Empty for a hidden recipient; an all-zero ID
// names no key in either version.
std::string SessionKeyId(const unsigned char* body, size_t len)
{
    std::string id;
    if (len >= 9 && body[0] == 3) {
        id = HexId(body + 1);
    } else if (len >= 3 && body[0] == 6) {
        size_t n = body[1];
        if (n == 0 || len < 2 + n) return {};
        if (body[2] == 4 && n == 21) id = HexId(body + 3 + 12);
        if (body[2] == 6 && n == 33) id = HexId(body + 3);
    }
    return id == "0000000000000000" ? std::string() : id;
}

} // namespace

SessionKeyScan ScanSessionKeys(const unsigned char* p, size_t n)
{
    SessionKeyScan scan;
    size_t pos = 0;
    while (pos < n) {
        vesk::openpgp::PacketHeader h;
        if (!(p[pos] & 0x80)) {
            scan.next = 0;
            break;
        }
        // A reserved tag 0 is one more packet that is not a session key.
        const int tag = std::max(vesk::openpgp::PacketTag(p[pos]), 0);
        bool other = tag != 1 && tag != 3 && tag != 10;
        if (other) scan.next = tag;
        if (!vesk::openpgp::ReadPacketHeader({reinterpret_cast<const char*>(p + pos), n - pos}, h)) break;
        // Partial and indeterminate lengths: only data packets have them.
        if (!h.whole && !other) break;
        size_t len = h.whole ? h.length : 0;
        pos += h.size;
        if (other) {
            if (pos < n) scan.nextVersion = p[pos];
            break;
        }
        if (tag == 1) scan.publicKey = true;
        if (tag == 3) scan.symmetric = true;
        if (len > n - pos) break;
        if (tag == 1) {
            if (len >= 3 && p[pos] == 6 && p[pos + 2] == 6) scan.v6Keys = true;
            std::string id = SessionKeyId(p + pos, len);
            if (id.empty())
                scan.hidden = true;
            else
                scan.ids.push_back(id);
        }
        pos += len;
    }
    return scan;
}

SessionKeyScan ScanMessage(const Source& src)
{
    std::string_view head = src.Head();
    std::vector<unsigned char> bytes;
    if (src.Armored()) {
        bytes.resize(16 * 1024);
        ArmorReader reader(head.data(), head.size());
        bytes.resize(reader.ReadHead(bytes.data(), bytes.size()));
    } else {
        bytes.assign(head.begin(), head.end());
    }
    return ScanSessionKeys(bytes.data(), bytes.size());
}

} // namespace pgpengine
