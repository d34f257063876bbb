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
        unsigned char b = p[pos++];
        if (!(b & 0x80)) {
            scan.next = 0;
            break;
        }
        // A reserved tag 0 is one more packet that is not a session key.
        int tag = std::max(vesk::openpgp::PacketTag(b), 0);
        bool other = tag != 1 && tag != 3 && tag != 10;
        if (other) scan.next = tag;
        size_t len;
        if (b & 0x40) {
            if (pos >= n) break;
            unsigned char l0 = p[pos++];
            if (l0 < 192) {
                len = l0;
            } else if (l0 < 224) {
                if (pos >= n) break;
                len = (size_t(l0 - 192) << 8) + p[pos++] + 192;
            } else if (l0 == 255) {
                if (n - pos < 4) break;
                len = size_t(p[pos]) << 24 | size_t(p[pos + 1]) << 16 | size_t(p[pos + 2]) << 8 | p[pos + 3];
                pos += 4;
            } else if (other) {
                len = 0; // partial lengths: only data packets have them
            } else {
                break;
            }
        } else {
            int lt = b & 3;
            size_t bytes = lt == 3 ? 0 : size_t(1) << lt;
            if (n - pos < bytes) break;
            len = 0;
            for (size_t i = 0; i < bytes; ++i) len = len << 8 | p[pos + i];
            pos += bytes;
            if (lt == 3 && !other) break;
        }
        if (other) {
            if (pos < n) scan.nextVersion = p[pos];
            break;
        }
        if (tag == 1) scan.publicKey = true;
        if (tag == 3) scan.symmetric = true;
        if (len > n - pos) break;
        if (tag == 1) {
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
