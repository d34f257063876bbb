/*
 * Builds password-encrypted OpenPGP messages byte by byte, so that a test decides the length
 * encoding and padding of its packets. Packets are plain strings nested from the inside out:
 * literal data, compressed layers, then the sealing, with Packet writing the headers. A failure in
 * OpenSSL or zlib throws instead of giving a short message.
 */
#include "Sealed.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace enginetest {
namespace {

std::string Random(size_t n)
{
    std::string s(n, '\0');
    if (n && RAND_bytes(reinterpret_cast<unsigned char*>(s.data()), int(n)) != 1) throw std::runtime_error("RAND_bytes");
    return s;
}

// The five-octet form is used even for short bodies, so with the tag a header is 6 octets. 9000
// becomes ff 00 00 23 28.
std::string FiveOctetLength(size_t n)
{
    return std::string{char(0xff), char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
}

std::string ZlibStream(const std::string& data)
{
    uLongf size = compressBound(uLong(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  uLong(data.size()), 6) != Z_OK)
        throw std::runtime_error("compress2");
    out.resize(size);
    return out;
}

std::string Sha(const EVP_MD* md, const std::string& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), out, &n, md, nullptr) != 1) throw std::runtime_error("EVP_Digest");
    return std::string(reinterpret_cast<char*>(out), n);
}

// CFB keeps the length, so ciphertext and plaintext offsets agree. The IV is zero because the
// random prefix of the plaintext does its work.
std::string Aes256Cfb(const std::string& key, const std::string& plain)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const unsigned char iv[16] = {};
    std::string out(plain.size(), '\0');
    int n = 0;
    bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_cfb128(), nullptr,
                                        reinterpret_cast<const unsigned char*>(key.data()), iv) == 1 &&
              EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                                reinterpret_cast<const unsigned char*>(plain.data()), int(plain.size())) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) throw std::runtime_error("AES-256-CFB");
    return out;
}

} // namespace

std::string Packet(int tag, const std::string& body, Length length)
{
    switch (length) {
    case Length::Fixed: return char(0xc0 | tag) + FiveOctetLength(body.size()) + body;
    // An indeterminate packet runs to the end of what holds it, so nothing may follow it there.
    case Length::Indeterminate: return char(0x80 | (tag << 2) | 3) + body;
    case Length::Partial: {
        constexpr size_t kPart = 4096; // 2^12
        std::string out(1, char(0xc0 | tag));
        size_t at = 0;
        // Strictly greater keeps the final part from being empty: 8192 octets give one part of
        // 4096 and a last one of 4096.
        for (; body.size() - at > kPart; at += kPart) out += char(0xe0 | 12) + body.substr(at, kPart);
        return out + FiveOctetLength(body.size() - at) + body.substr(at);
    }
    }
    throw std::logic_error("length encoding");
}

std::string Literal(const std::string& data)
{
    return Packet(11, std::string{'b', '\0', '\0', '\0', '\0', '\0'} + data);
}

size_t CompressedStreamSize(const std::string& packets) { return ZlibStream(packets).size(); }

std::string Compressed(const std::string& packets, size_t padding, Length length)
{
    return Packet(8, '\x02' + ZlibStream(packets) + Random(padding), length);
}

Sealed SealWithPassword(const std::string& packets, const std::string& pass)
{
    // Iterated and salted S2K, SHA-256, 1024 octets hashed: its digest is the
    // AES-256 session key itself (no encrypted session key follows).
    const std::string salt = Random(8);
    const size_t count = 1024;
    std::string hashed;
    while (hashed.size() < count) hashed += salt + pass;
    // An 8-octet salt and a 12-octet pass phrase repeat 52 times to 1040 octets and are cut to
    // 1024; a pair longer than count is hashed whole, once.
    hashed.resize(std::max(count, salt.size() + pass.size()));
    const std::string key = Sha(EVP_sha256(), hashed);
    // The last octet is the coded count: 0x00 stands for 16 << 6 = 1024 and must agree with count.
    const std::string skesk = Packet(3, std::string{4, 9, 3, 8} + salt + char(0x00));

    std::string prefix = Random(16);
    prefix += prefix.substr(14, 2);
    std::string plain = prefix + packets + "\xd3\x14";
    // The digest covers the prefix, the packets and its own two-octet packet header, so that
    // header is appended first.
    plain += Sha(EVP_sha1(), plain);
    const std::string seipd = Packet(18, '\x01' + Aes256Cfb(key, plain));
    // Offset of the first ciphertext octet of packets: 19 for the first packet, 6 of header, 1 of
    // version and 18 of prefix make 44.
    return {skesk + seipd, skesk.size() + 6 + 1 + prefix.size()};
}

} // namespace enginetest
