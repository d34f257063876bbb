// The OpenPGP core's operations, one table of cases each: input kind, keys,
// options, expected status and output. Keys are made by the core at the
// start; fixed bytes (armour and its checksum) are known answers worked out
// apart from librnp.
#include "openpgp/Io.h"
#include "openpgp/KeyStore.h"
#include "openpgp/Operations.h"
#include "openpgp/raw/Packets.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace op = vesk::openpgp;
using op::Code;
using Outcome = op::SignatureResult::Outcome;

namespace {

std::string Slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Where an input comes from: memory, a regular file, or a pipe (which
// cannot be read twice).
enum class Kind { Memory, File, Pipe };

class Input {
public:
    Input(Kind kind, const std::string& bytes)
    {
        if (kind == Kind::Memory) {
            src_ = op::Source::FromMemory(bytes, "memory");
            return;
        }
        if (kind == Kind::File) {
            char name[] = "/tmp/vesk-core-in-XXXXXX";
            int fd = mkstemp(name);
            EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
            close(fd);
            path_ = name;
            EXPECT_TRUE(op::Source::FromFile(path_, src_).ok());
            return;
        }
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        fd_ = p[0];
        writer_ = std::thread([w = p[1], bytes] {
            // A reader that stops early (a failed decryption does) must give
            // this thread EPIPE, not the whole test binary SIGPIPE.
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            std::size_t done = 0;
            while (done < bytes.size()) {
                ssize_t n = write(w, bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;
                done += std::size_t(n);
            }
            close(w);
        });
        src_ = op::Source::FromFd(fd_, "pipe");
    }
    ~Input()
    {
        if (fd_ >= 0) close(fd_); // a writer still blocked gets EPIPE
        if (writer_.joinable()) writer_.join();
        if (!path_.empty()) unlink(path_.c_str());
    }
    op::Source& get() { return src_; }

private:
    op::Source src_;
    std::string path_;
    int fd_ = -1;
    std::thread writer_;
};

const char* KindName(Kind k) { return k == Kind::Memory ? "memory" : k == Kind::File ? "file" : "pipe"; }

// --- packet framing: known answers -------------------------------------------

std::string Unhex(std::string_view hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

std::string Hex(std::string_view bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(CorePackets, HeaderLengths)
{
    // New-format lengths (RFC 9580 4.2.1): one octet below 192, two below
    // 8384, else 0xFF and four.
    const struct {
        std::size_t length;
        const char* header;
    } cases[] = {
        {0, "cb00"},          {191, "cbbf"},           {192, "cbc000"},
        {8383, "cbdfff"},     {8384, "cbff000020c0"},  {0x7fffffff, "cbff7fffffff"},
    };
    for (const auto& c : cases) EXPECT_EQ(Hex(op::packets::Header(11, c.length)), c.header) << c.length;
    EXPECT_EQ(Hex(op::packets::TextLiteral("hi\n")), "cb0975000000000068690a");
    const std::string big(8384 - 6, 'x');
    EXPECT_EQ(Hex(op::packets::TextLiteral(big).substr(0, 12)), "cbff000020c0" "750000000000");
}

// An EdDSA text signature (SHA-256) librnp made, with the issuer's
// fingerprint hashed and its key ID unhashed.
const std::string kTextSig =
    "c27b04011608002316210493cc6e2fbcf7368fe5229ad5558d609e645a6c5305026b302d5d050300000000000a0910558d609e645a6c53"
    "c6f10100d757c5d94080b106f19281fff2447d9b1e5c291314e4f076a10c657e715edd1200fc0c32515a3faafad8d13fbaf9b0c4bfbd3f"
    "836d2f2862fe49d9c88321d5135306";
// The same without the unhashed key ID: the fingerprint's low octets name the key.
const std::string kTextSigFprOnly =
    "c27104011608002316210493cc6e2fbcf7368fe5229ad5558d609e645a6c5305026b302d5d0503000000000000"
    "c6f10100d757c5d94080b106f19281fff2447d9b1e5c291314e4f076a10c657e715edd1200fc0c32515a3faafad8d13fbaf9b0c4bfbd3f"
    "836d2f2862fe49d9c88321d5135306";

TEST(CorePackets, OnePassFromSignature)
{
    const struct {
        const char* name;
        std::string sigs;
        Code code;
        std::vector<std::string> onePass; // last = true on the last
    } cases[] = {
        {"issuer key ID", Unhex(kTextSig), Code::Ok, {"c40d03010816558d609e645a6c5301"}},
        {"issuer fingerprint only", Unhex(kTextSigFprOnly), Code::Ok, {"c40d03010816558d609e645a6c5301"}},
        {"two", Unhex(kTextSig + kTextSigFprOnly), Code::Ok,
         {"c40d03010816558d609e645a6c5300", "c40d03010816558d609e645a6c5301"}},
        {"not a signature", op::packets::TextLiteral("hi\n"), Code::BadData, {}},
        {"a signature cut short", Unhex(kTextSig.substr(0, kTextSig.size() - 8)), Code::BadData, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<op::packets::Signature> sigs;
        op::Status st = op::packets::SplitSignatures(c.sigs, sigs);
        ASSERT_EQ(st.code, c.code) << st.detail;
        if (!st.ok()) continue;
        std::vector<std::string> got;
        std::string whole;
        for (std::size_t i = 0; i < sigs.size(); ++i) {
            got.push_back(Hex(op::packets::OnePass(sigs[i].fields, i + 1 == sigs.size())));
            whole += sigs[i].packet;
        }
        EXPECT_EQ(got, c.onePass);
        EXPECT_EQ(whole, c.sigs);
    }
}

// --- armour: known answers ----------------------------------------------------

// A literal data packet ('b', no name, time 0, "hello\n") and its armour: the
// Base64 and the CRC-24 were computed on their own (RFC 4880 6.1).
const std::string kLiteral("\xcb\x0c" "b\0\0\0\0\0hello\n", 14);
const std::string kBody = "\r\n\r\nywxiAAAAAABoZWxsbwo=\r\n=d7KK\r\n";
const std::string kMessageArmor = "-----BEGIN PGP MESSAGE-----" + kBody + "-----END PGP MESSAGE-----\r\n";

struct ArmorCase {
    const char* name;
    std::string input;
    op::ArmorLabel label;
    Code code;
    std::string output;
};

TEST(CoreArmor, KnownAnswers)
{
    const std::vector<ArmorCase> cases = {
        {"message, label by content", kLiteral, op::ArmorLabel::Auto, Code::Ok, kMessageArmor},
        {"label given", kLiteral, op::ArmorLabel::Signature, Code::Ok,
         "-----BEGIN PGP SIGNATURE-----" + kBody + "-----END PGP SIGNATURE-----\r\n"},
        {"armour passes unchanged", kMessageArmor, op::ArmorLabel::Auto, Code::Ok, kMessageArmor},
        {"text is not OpenPGP", "hello\n", op::ArmorLabel::Auto, Code::BadData, ""},
        {"nothing is not OpenPGP", "", op::ArmorLabel::Auto, Code::BadData, ""},
    };
    for (const ArmorCase& c : cases)
        for (Kind kind : {Kind::Memory, Kind::Pipe}) {
            SCOPED_TRACE(std::string(c.name) + ", " + KindName(kind));
            Input in(kind, c.input);
            std::string out;
            op::Sink sink = op::Sink::ToMemory(out);
            EXPECT_EQ(op::Armor(in.get(), sink, c.label).code, c.code);
            if (c.code == Code::Ok) {
                EXPECT_EQ(out, c.output);
            }
        }
}

TEST(CoreArmor, DearmorKnownAnswers)
{
    const std::string lf = "-----BEGIN PGP MESSAGE-----\n\nywxiAAAAAABoZWxsbwo=\n=d7KK\n-----END PGP MESSAGE-----\n";
    const std::vector<ArmorCase> cases = {
        {"CR LF armour", kMessageArmor, op::ArmorLabel::Auto, Code::Ok, kLiteral},
        {"LF armour after blank lines", "\n\n" + lf, op::ArmorLabel::Auto, Code::Ok, kLiteral},
        {"no checksum line", "-----BEGIN PGP MESSAGE-----\n\nywxiAAAAAABoZWxsbwo=\n-----END PGP MESSAGE-----\n",
         op::ArmorLabel::Auto, Code::Ok, kLiteral},
        {"binary passes unchanged", kLiteral, op::ArmorLabel::Auto, Code::Ok, kLiteral},
        {"no end line", "-----BEGIN PGP MESSAGE-----\n\nywxiAAAAAABoZWxsbwo=\n", op::ArmorLabel::Auto,
         Code::BadData, ""},
        {"not Base64", "-----BEGIN PGP MESSAGE-----\n\nyw*xiAAAAAABoZWxsbwo=\n=d7KK\n-----END PGP MESSAGE-----\n",
         op::ArmorLabel::Auto, Code::BadData, ""},
        {"text", "hello\n", op::ArmorLabel::Auto, Code::BadData, ""},
    };
    for (const ArmorCase& c : cases)
        for (Kind kind : {Kind::Memory, Kind::File, Kind::Pipe}) {
            SCOPED_TRACE(std::string(c.name) + ", " + KindName(kind));
            Input in(kind, c.input);
            std::string out;
            op::Sink sink = op::Sink::ToMemory(out);
            EXPECT_EQ(op::Dearmor(in.get(), sink).code, c.code);
            if (c.code == Code::Ok) {
                EXPECT_EQ(out, c.output);
            }
        }
}

// --- keys made once -----------------------------------------------------------

struct Keys {
    std::string alice, bob, locked, signer; // transferable secret keys, binary
    std::string aliceCert, bobCert, signerCert;
};

std::string Generate(op::GenerateOptions opt)
{
    std::string key;
    op::Sink sink = op::Sink::ToMemory(key);
    EXPECT_TRUE(op::GenerateKey(opt, sink).ok());
    return key;
}

std::string CertOf(const std::string& key)
{
    op::KeyStore store;
    op::Source src = op::Source::FromMemory(key, "key");
    std::vector<std::string> fprs;
    EXPECT_TRUE(store.Load(src, op::Want::Keys, &fprs).ok());
    std::string cert;
    op::Sink sink = op::Sink::ToMemory(cert);
    EXPECT_TRUE(store.Export(fprs.at(0), false, sink).ok());
    return cert;
}

const Keys& K()
{
    static const Keys keys = [] {
        Keys k;
        const std::string pw = "pw";
        k.alice = Generate({{"Alice <alice@example.org>"}, nullptr, "", false, 0});
        k.bob = Generate({{"Bob <bob@example.org>"}, nullptr, "", false, 0});
        k.locked = Generate({{"Locked <locked@example.org>"}, &pw, "", false, 0});
        k.signer = Generate({{"Signer <signer@example.org>"}, nullptr, "", true, 0});
        k.aliceCert = CertOf(k.alice);
        k.bobCert = CertOf(k.bob);
        k.signerCert = CertOf(k.signer);
        return k;
    }();
    return keys;
}

// A store holding the named inputs; their primary fingerprints by name.
struct Store {
    op::KeyStore store;
    std::map<std::string, std::string> fpr;

    Store(std::initializer_list<std::pair<std::string, const std::string*>> inputs, op::Want want = op::Want::Certs)
    {
        for (const auto& [name, bytes] : inputs) {
            op::Source src = op::Source::FromMemory(*bytes, name);
            std::vector<std::string> fprs;
            op::Status st = store.Load(src, want, &fprs);
            EXPECT_TRUE(st.ok()) << name << ": " << st.detail;
            if (!fprs.empty()) fpr[name] = fprs.front();
        }
    }
};

op::KeyStore::PassProvider Passwords(std::vector<std::string> list)
{
    return [list](const op::KeyInfo&, std::size_t attempt, std::string& out) {
        if (attempt >= list.size()) return false;
        out = list[attempt];
        return true;
    };
}

// --- key store --------------------------------------------------------------

TEST(CoreKeyStore, LoadTable)
{
    struct Case {
        const char* name;
        std::string input;
        op::Want want;
        Code code;
        std::size_t keys;
    };
    const std::string x448 = Slurp(FIXTURES_DIR "/x448.pub");
    const std::vector<Case> cases = {
        {"secret key as keys", K().alice, op::Want::Keys, Code::Ok, 1},
        {"secret key as certificate", K().alice, op::Want::Certs, Code::Ok, 1},
        {"certificate as keys", K().aliceCert, op::Want::Keys, Code::BadData, 0},
        {"two keys, in order", K().alice + K().bob, op::Want::Keys, Code::Ok, 2},
        {"armoured", K().aliceCert, op::Want::Certs, Code::Ok, 1},
        {"text", "not a key\n", op::Want::Certs, Code::BadData, 0},
        {"a message", kLiteral, op::Want::Certs, Code::BadData, 0},
        {"an algorithm librnp lacks", x448, op::Want::Certs, Code::UnsupportedAlgorithm, 0},
    };
    for (const Case& c : cases)
        for (Kind kind : {Kind::Memory, Kind::Pipe}) {
            SCOPED_TRACE(std::string(c.name) + ", " + KindName(kind));
            std::string bytes = c.input;
            if (std::string(c.name) == "armoured") {
                std::string arm;
                op::Source s = op::Source::FromMemory(c.input, "cert");
                op::Sink sink = op::Sink::ToMemory(arm);
                ASSERT_TRUE(op::Armor(s, sink).ok());
                bytes = arm;
            }
            Input in(kind, bytes);
            op::KeyStore store;
            std::vector<std::string> fprs;
            op::Status st = store.Load(in.get(), c.want, &fprs);
            EXPECT_EQ(st.code, c.code) << st.detail;
            if (c.code != Code::Ok) {
                EXPECT_NE(st.detail.find(kind == Kind::Pipe ? "pipe" : "memory"), std::string::npos);
            }
            if (st.ok()) {
                EXPECT_EQ(fprs.size(), c.keys);
            }
        }
    // Order is the inputs' order.
    Store ab({{"a", &K().alice}, {"b", &K().bob}}, op::Want::Keys);
    EXPECT_EQ(ab.store.Primaries(), (std::vector<std::string>{ab.fpr["a"], ab.fpr["b"]}));
}

// A keybox as gpg writes it, and an exported keyring, read from their files.
TEST(CoreKeyStore, LoadFileReadsKeyboxAndKeyrings)
{
    char tmpl[] = "/tmp/vesk-core-gpg-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    const std::string home = tmpl;
    const std::string certs = home + "/certs.pgp";
    {
        std::ofstream f(certs, std::ios::binary);
        f << K().aliceCert << K().bobCert;
    }
    const std::string gpg = "gpg --homedir " + home + " --batch --quiet";
    ASSERT_EQ(std::system((gpg + " --import " + certs + " 2>/dev/null").c_str()), 0);
    ASSERT_EQ(std::system((gpg + " --export -o " + home + "/ring.gpg 2>/dev/null").c_str()), 0);
    for (const char* file : {"pubring.kbx", "ring.gpg", "certs.pgp"}) {
        SCOPED_TRACE(file);
        op::KeyStore store;
        std::vector<std::string> fprs;
        op::Status st = store.LoadFile(home + "/" + file, op::Want::Certs, &fprs);
        ASSERT_TRUE(st.ok()) << st.detail;
        EXPECT_EQ(fprs.size(), 2u);
        for (const std::string& f : fprs) {
            auto info = store.Find(f);
            ASSERT_TRUE(info);
            EXPECT_EQ(info->origins, std::vector<std::string>{home + "/" + file});
        }
        // Certificates only: no secret keys in them.
        op::KeyStore keys;
        EXPECT_EQ(keys.LoadFile(home + "/" + file, op::Want::Keys).code, Code::BadData);
    }
    op::KeyStore none;
    EXPECT_EQ(none.LoadFile(home + "/missing.kbx", op::Want::Certs).code, Code::MissingInput);
    std::system(("gpgconf --homedir " + home + " --kill gpg-agent; rm -rf " + home).c_str());
}

// A subkey is linked to its primary whatever order they come in: a subkey
// stored before its primary (alone, or with other keys in between) waits
// for it, and keys added after do not unlink it.
TEST(CoreKeyStore, SubkeysFindTheirPrimaryInAnyOrder)
{
    const std::string& cert = K().aliceCert;
    std::vector<op::packets::Packet> packets;
    ASSERT_TRUE(op::packets::List(cert, false, packets).ok());
    std::size_t at = cert.size();
    for (const auto& p : packets)
        if (p.tag == 14 && p.depth == 0) {
            at = p.offset;
            break;
        }
    ASSERT_LT(at, cert.size()) << "no subkey packet";
    const std::string primary = cert.substr(0, at), subkey = cert.substr(at);

    op::KeyStore whole;
    ASSERT_TRUE(whole.Merge(cert, false).ok());
    ASSERT_EQ(whole.AllPrimaries().size(), 1u);
    const std::string fpr = whole.AllPrimaries().front();
    const std::vector<std::string> subs = whole.Subkeys(fpr);
    ASSERT_EQ(subs.size(), 1u);

    const struct {
        const char* name;
        std::vector<const std::string*> merges;
    } cases[] = {
        {"in order", {&primary, &subkey}},
        {"subkey first", {&subkey, &primary}},
        {"subkey, another key, then its primary", {&subkey, &K().bobCert, &primary}},
        {"subkey first, then another key", {&subkey, &primary, &K().bobCert}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        op::KeyStore store;
        for (const std::string* m : c.merges) ASSERT_TRUE(store.Merge(*m, false).ok());
        EXPECT_EQ(store.Subkeys(fpr), subs);
        // Gone with its primary, and linked again when both come back.
        ASSERT_TRUE(store.Remove(fpr, false).ok());
        EXPECT_FALSE(store.Find(subs.front()));
        ASSERT_TRUE(store.Merge(subkey, false).ok());
        ASSERT_TRUE(store.Merge(primary, false).ok());
        EXPECT_EQ(store.Subkeys(fpr), subs);
    }
}

TEST(CoreKeyStore, FindByFingerprintOrKeyId)
{
    Store s({{"alice.cert", &K().aliceCert}});
    const std::string fpr = s.fpr["alice.cert"];
    std::string lower = fpr;
    for (char& c : lower) c = char(tolower(c));
    const std::string keyId = fpr.substr(fpr.size() - 16);
    std::string spaced;
    for (std::size_t i = 0; i < fpr.size(); i += 4) spaced += fpr.substr(i, 4) + " ";
    for (const std::string& id : {fpr, lower, keyId, "0x" + keyId, spaced}) {
        SCOPED_TRACE(id);
        auto info = s.store.Find(id);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->primaryFingerprint, fpr);
        EXPECT_TRUE(info->primary);
        EXPECT_FALSE(info->secret);
        EXPECT_EQ(info->userIds, std::vector<std::string>{"Alice <alice@example.org>"});
        EXPECT_EQ(info->origins, std::vector<std::string>{"alice.cert"});
    }
    for (const std::string& id : {std::string("alice@example.org"), std::string(40, '0'), fpr.substr(0, 20)})
        EXPECT_FALSE(s.store.Find(id).has_value()) << id;
}

TEST(CoreKeyStore, UnlockTriesEachCandidate)
{
    struct Case {
        const char* name;
        std::vector<std::string> candidates;
        Code code;
    };
    const std::vector<Case> cases = {
        {"none", {}, Code::KeyLocked},
        {"wrong", {"nope"}, Code::KeyLocked},
        {"wrong, then right", {"nope", "pw"}, Code::Ok},
        {"right", {"pw"}, Code::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store s({{"locked", &K().locked}}, op::Want::Keys);
        const std::string fpr = s.fpr["locked"];
        EXPECT_TRUE(s.store.Find(fpr)->locked);
        op::Status st = s.store.Unlock(fpr, Passwords(c.candidates));
        EXPECT_EQ(st.code, c.code);
        if (!st.ok()) {
            EXPECT_EQ(st.detail.size(), 40u) << "names the key: " << st.detail;
        }
        EXPECT_EQ(s.store.Find(fpr)->locked, !st.ok());
    }
}

// --- encrypt and decrypt ------------------------------------------------------

struct CryptCase {
    const char* name;
    std::vector<std::string> to;        // recipients: "alice", "bob", "signer"
    std::vector<std::string> passwords; // encryption passwords
    bool sign = false;                  // signed by Alice
    op::DataMode mode = op::DataMode::Binary;
    Code encryptCode = Code::Ok;
    std::vector<std::string> keys = {}; // decryption keys
    std::vector<std::string> tryPasswords = {};
    std::vector<std::string> accept = {}; // accepted signers
    std::int64_t notAfter = INT64_MAX;
    Code decryptCode = Code::Ok;
    std::vector<Outcome> outcomes = {};
    std::string input = {}; // "": binary data, or a text in text mode
};

TEST(CoreCrypt, EncryptThenDecrypt)
{
    const std::vector<CryptCase> cases = {
        {"to one", {"alice"}, {}, false, op::DataMode::Binary, Code::Ok, {"alice"}, {}, {}, INT64_MAX, Code::Ok},
        {"to two, second opens", {"alice", "bob"}, {}, false, op::DataMode::Binary, Code::Ok, {"bob"}},
        {"not for this key", {"alice"}, {}, false, op::DataMode::Binary, Code::Ok, {"bob"}, {}, {}, INT64_MAX,
         Code::CannotDecrypt},
        {"password", {}, {"secret"}, false, op::DataMode::Binary, Code::Ok, {}, {"secret"}},
        {"wrong password, then right", {}, {"secret"}, false, op::DataMode::Binary, Code::Ok, {}, {"guess", "secret"}},
        {"wrong password", {}, {"secret"}, false, op::DataMode::Binary, Code::Ok, {}, {"guess"}, {}, INT64_MAX,
         Code::CannotDecrypt},
        {"key and password, key opens", {"alice"}, {"secret"}, false, op::DataMode::Binary, Code::Ok, {"alice"}},
        {"signed, signer accepted", {"bob"}, {}, true, op::DataMode::Binary, Code::Ok, {"bob"}, {}, {"alice"},
         INT64_MAX, Code::Ok, {Outcome::Good}},
        {"signed, signer not accepted", {"bob"}, {}, true, op::DataMode::Binary, Code::Ok, {"bob"}, {}, {"bob"},
         INT64_MAX, Code::Ok, {Outcome::UnknownKey}},
        {"signed, window closed before", {"bob"}, {}, true, op::DataMode::Binary, Code::Ok, {"bob"}, {}, {"alice"},
         946684800, Code::Ok, {Outcome::OutOfWindow}},
        {"to a signing-only key", {"signer"}, {}, false, op::DataMode::Binary, Code::CertCannotEncrypt},
        {"to nobody", {}, {}, false, op::DataMode::Binary, Code::MissingArgument},
        {"text literal data", {"alice"}, {}, false, op::DataMode::Text, Code::Ok, {"alice"}},
        {"text, signed", {"bob"}, {}, true, op::DataMode::Text, Code::Ok, {"bob"}, {}, {"alice"}, INT64_MAX, Code::Ok,
         {Outcome::Good}},
        {"text, signed, by a signer not accepted", {"bob"}, {}, true, op::DataMode::Text, Code::Ok, {"bob"}, {}, {},
         INT64_MAX, Code::Ok, {Outcome::UnknownKey}},
        {"text, not UTF-8", {"alice"}, {}, false, op::DataMode::Text, Code::ExpectedText, {}, {}, {}, INT64_MAX,
         Code::Ok, {}, "caf\xe9\n"},
        {"text, signed, a line ending in a blank", {"alice"}, {}, true, op::DataMode::Text, Code::Unsupported, {}, {},
         {}, INT64_MAX, Code::Ok, {}, "one \ntwo\n"},
    };
    const std::string binary = std::string("binary \0\xff data\n", 15) + std::string(100000, 'x');
    // Long enough for literal data of a five-octet length.
    const std::string text = "first line\n" + std::string(100000, 'x') + "\nlast line\n";
    for (const CryptCase& c : cases)
        for (Kind kind : {Kind::Memory, Kind::Pipe})
            for (bool armor : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + ", " + KindName(kind) + (armor ? ", armoured" : ", binary"));
                Store s({{"alice", &K().alice}, {"bob", &K().bob}, {"signer", &K().signer}}, op::Want::Keys);
                op::EncryptOptions eo;
                for (const std::string& n : c.to) eo.recipients.push_back(s.fpr[n]);
                op::Secrets pw;
                for (const std::string& p : c.passwords) pw.Add(p);
                eo.passwords = &pw;
                if (c.sign) eo.signers.push_back(s.fpr["alice"]);
                eo.armor = armor;
                eo.mode = c.mode;
                const std::string data = !c.input.empty() ? c.input : c.mode == op::DataMode::Text ? text : binary;
                Input plain(Kind::Memory, data);
                std::string ct;
                op::Sink ctSink = op::Sink::ToMemory(ct);
                op::Status st = op::Encrypt(s.store, eo, plain.get(), ctSink);
                ASSERT_EQ(st.code, c.encryptCode) << st.detail;
                if (!st.ok()) continue;
                EXPECT_EQ(ct.rfind("-----BEGIN PGP MESSAGE-----", 0) == 0, armor);

                // Decryption sees only its own keys.
                op::KeyStore mine;
                for (const std::string& n : c.keys) {
                    op::Source k = op::Source::FromMemory(n == "alice" ? K().alice : K().bob, n);
                    ASSERT_TRUE(mine.Load(k, op::Want::Keys).ok());
                }
                op::DecryptOptions d;
                op::Secrets tries;
                for (const std::string& p : c.tryPasswords) tries.Add(p);
                d.passwords = &tries;
                for (const std::string& n : c.accept) {
                    op::Source cert = op::Source::FromMemory(n == "alice" ? K().aliceCert : K().bobCert, n);
                    std::vector<std::string> f;
                    ASSERT_TRUE(mine.Load(cert, op::Want::Certs, &f).ok());
                    d.verify.accepted.insert(f.begin(), f.end());
                }
                d.verify.notAfter = c.notAfter;
                Input in(kind, ct);
                op::Sink out;
                ASSERT_TRUE(op::Sink::Spool(out).ok());
                op::DecryptResult result;
                st = op::Decrypt(mine, d, in.get(), out, result);
                EXPECT_EQ(st.code, c.decryptCode) << st.detail;
                if (!st.ok()) continue;
                std::string pt;
                ASSERT_TRUE(out.ReleaseTo(pt).ok());
                EXPECT_EQ(pt, data);
                std::vector<Outcome> got;
                for (const auto& sig : result.signatures) {
                    got.push_back(sig.outcome);
                    // Only a signer in the store has a known primary key.
                    EXPECT_EQ(sig.primaryFingerprint, sig.outcome == Outcome::UnknownKey ? "" : s.fpr["alice"]);
                    EXPECT_EQ(sig.mode, c.mode);
                    EXPECT_GT(sig.created, 946684800);
                }
                EXPECT_EQ(got, c.outcomes);
            }
}

TEST(CoreCrypt, IntegrityFailureReleasesNothing)
{
    Store s({{"alice", &K().alice}}, op::Want::Keys);
    op::EncryptOptions eo;
    eo.recipients = {s.fpr["alice"]};
    eo.armor = false;
    const std::string data(50000, 'q');
    op::Source in = op::Source::FromMemory(data, "data");
    std::string ct;
    op::Sink ctSink = op::Sink::ToMemory(ct);
    ASSERT_TRUE(op::Encrypt(s.store, eo, in, ctSink).ok());
    for (std::size_t at : {ct.size() - 3, ct.size() / 2, ct.size() - 30}) {
        SCOPED_TRACE(at);
        std::string bad = ct;
        bad[at] ^= 0x01;
        op::Source src = op::Source::FromMemory(bad, "changed");
        op::Sink out;
        ASSERT_TRUE(op::Sink::Spool(out).ok());
        op::DecryptResult r;
        EXPECT_EQ(op::Decrypt(s.store, {}, src, out, r).code, Code::CannotDecrypt);
    }
    // Armour that is damaged around a sound message: the checksum, the end.
    eo.armor = true;
    op::Source again = op::Source::FromMemory(data, "data");
    std::string armored;
    op::Sink armoredSink = op::Sink::ToMemory(armored);
    ASSERT_TRUE(op::Encrypt(s.store, eo, again, armoredSink).ok());
    const std::size_t crc = armored.rfind("\n=") + 2;
    ASSERT_NE(crc, std::string::npos + 2);
    struct Damage {
        const char* name;
        std::string text;
    };
    std::string wrongCrc = armored;
    wrongCrc[crc + 1] = wrongCrc[crc + 1] == 'A' ? 'B' : 'A';
    for (const Damage& d : std::vector<Damage>{{"wrong checksum", wrongCrc},
                                               {"no end line", armored.substr(0, armored.rfind("-----END"))}}) {
        SCOPED_TRACE(d.name);
        for (Kind kind : {Kind::Memory, Kind::Pipe}) {
            Input src(kind, d.text);
            op::Sink out;
            ASSERT_TRUE(op::Sink::Spool(out).ok());
            op::DecryptResult r;
            EXPECT_EQ(op::Decrypt(s.store, {}, src.get(), out, r).code, Code::BadData);
        }
    }
    op::Source plain = op::Source::FromMemory(kLiteral, "literal");
    std::string sink;
    op::Sink s2 = op::Sink::ToMemory(sink);
    op::DecryptResult r;
    EXPECT_EQ(op::Decrypt(s.store, {}, plain, s2, r).code, Code::BadData) << "not encrypted";
}

// --- sign and verify ----------------------------------------------------------

struct SignCase {
    const char* name;
    op::SignForm form;
    op::DataMode mode;
    std::string data;
    Code signCode;
    std::string verifyData;  // for detached signatures: what is verified ("" = data)
    Code verifyCode;
    op::DataMode sigMode = op::DataMode::Binary;
    std::string content = {}; // for inline ones: the content given back ("" = data)
};

TEST(CoreSign, SignThenVerify)
{
    using F = op::SignForm;
    using M = op::DataMode;
    const std::string text = "one\ntwo\n";
    const std::vector<SignCase> cases = {
        {"detached binary", F::Detached, M::Binary, "a\0b\n", Code::Ok, "", Code::Ok},
        {"detached binary, changed", F::Detached, M::Binary, "abc", Code::Ok, "abd", Code::NoSignature},
        {"detached text", F::Detached, M::Text, text, Code::Ok, "", Code::Ok, M::Text},
        {"detached text, CR LF verifies", F::Detached, M::Text, text, Code::Ok, "one\r\ntwo\r\n", Code::Ok, M::Text},
        {"detached text without last line break", F::Detached, M::Text, "one\ntwo", Code::Ok, "", Code::Ok, M::Text},
        {"detached text, changed", F::Detached, M::Text, text, Code::Ok, "one\ntwo\n\n", Code::NoSignature, M::Text},
        {"detached text with trailing blanks", F::Detached, M::Text, "one \n", Code::Unsupported, "", Code::Ok},
        {"detached text, not UTF-8", F::Detached, M::Text, "\xff\n", Code::ExpectedText, "", Code::Ok},
        {"inline binary", F::Inline, M::Binary, "a\0b\n", Code::Ok, "", Code::Ok},
        {"inline text", F::Inline, M::Text, text, Code::Ok, "", Code::Ok, M::Text},
        {"inline text CR LF", F::Inline, M::Text, "a\r\nb\r\n", Code::Ok, "", Code::Ok, M::Text},
        {"inline text without last line break", F::Inline, M::Text, "one\ntwo", Code::Ok, "", Code::Ok, M::Text},
        {"inline text with trailing blanks", F::Inline, M::Text, "one\t\ntwo\n", Code::Unsupported, "", Code::Ok},
        {"inline text with a lone CR", F::Inline, M::Text, "one\rtwo\n", Code::Unsupported, "", Code::Ok},
        {"inline text, not UTF-8", F::Inline, M::Text, "\xff\n", Code::ExpectedText, "", Code::Ok},
        {"cleartext", F::Cleartext, M::Text, "- dash\nplain\n", Code::Ok, "", Code::Ok, M::Text},
        {"cleartext CR LF", F::Cleartext, M::Text, "a\r\nb\r\n", Code::Ok, "", Code::Ok, M::Text},
        {"cleartext without last line break", F::Cleartext, M::Text, "a\nb", Code::Ok, "", Code::Ok, M::Text, "a\nb\n"},
        {"cleartext, not UTF-8", F::Cleartext, M::Text, "\xc3\x28", Code::ExpectedText, "", Code::Ok},
    };
    for (const SignCase& c : cases) {
        SCOPED_TRACE(c.name);
        Store keys({{"alice", &K().alice}}, op::Want::Keys);
        op::SignOptions so;
        so.signers = {keys.fpr["alice"]};
        so.form = c.form;
        so.mode = c.mode;
        Input in(Kind::Pipe, c.data);
        std::string signature;
        op::Sink sigSink = op::Sink::ToMemory(signature);
        std::string micalg;
        op::Status st = op::Sign(keys.store, so, in.get(), sigSink, &micalg);
        ASSERT_EQ(st.code, c.signCode) << st.detail;
        if (!st.ok()) continue;
        EXPECT_EQ(micalg, "pgp-sha256");

        Store certs({{"alice.cert", &K().aliceCert}});
        op::VerifyOptions vo;
        vo.accepted = {certs.fpr["alice.cert"]};
        std::vector<op::SignatureResult> results;
        if (c.form == F::Detached) {
            Input data(Kind::Pipe, c.verifyData.empty() ? c.data : c.verifyData);
            op::Source sigs = op::Source::FromMemory(signature, "sig");
            EXPECT_EQ(op::VerifyDetached(certs.store, vo, data.get(), sigs, results).code, c.verifyCode);
        } else {
            Input msg(Kind::Pipe, signature);
            std::string content;
            op::Sink contentSink = op::Sink::ToMemory(content);
            EXPECT_EQ(op::VerifyInline(certs.store, vo, msg.get(), contentSink, results).code, c.verifyCode);
            EXPECT_EQ(content, c.content.empty() ? c.data : c.content);
        }
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].mode, c.sigMode);
        EXPECT_EQ(results[0].outcome, c.verifyCode == Code::Ok ? Outcome::Good : Outcome::Bad);
    }
}

// Several signers: one-pass signatures in signer order, the last one marked,
// the text as 'u' literal data, the signatures the other way round, so
// that each one-pass signature and its signature enclose the same data.
TEST(CoreSign, InlineTextSignersNest)
{
    Store keys({{"alice", &K().alice}, {"bob", &K().bob}}, op::Want::Keys);
    op::SignOptions so;
    so.signers = {keys.fpr["alice"], keys.fpr["bob"]};
    so.form = op::SignForm::Inline;
    so.mode = op::DataMode::Text;
    so.armor = false;
    const std::string text = "one\ntwo\n";
    op::Source in = op::Source::FromMemory(text, "text");
    std::string message;
    op::Sink sink = op::Sink::ToMemory(message);
    ASSERT_TRUE(op::Sign(keys.store, so, in, sink).ok());

    std::vector<op::packets::Packet> listed;
    ASSERT_TRUE(op::packets::List(message, true, listed).ok());
    std::vector<int> tags;
    for (const auto& p : listed) tags.push_back(p.tag);
    ASSERT_EQ(tags, (std::vector<int>{4, 4, 11, 2, 2}));
    EXPECT_EQ(listed[0].body.back(), '\0');
    EXPECT_EQ(listed[1].body.back(), '\1');
    for (int i : {0, 1}) {
        SCOPED_TRACE(i);
        const auto& sig = listed[4 - std::size_t(i)].signature;
        ASSERT_TRUE(sig.has_value());
        EXPECT_EQ(sig->type, 1);
        EXPECT_EQ(listed[std::size_t(i)].body.substr(4, 8), sig->keyId);
    }
    EXPECT_EQ(listed[2].body, std::string("u\0\0\0\0\0", 6) + text);

    Store certs({{"alice.cert", &K().aliceCert}, {"bob.cert", &K().bobCert}});
    op::VerifyOptions vo;
    vo.accepted = {certs.fpr["alice.cert"], certs.fpr["bob.cert"]};
    op::Source msg = op::Source::FromMemory(message, "message");
    std::string content;
    op::Sink contentSink = op::Sink::ToMemory(content);
    std::vector<op::SignatureResult> results;
    ASSERT_TRUE(op::VerifyInline(certs.store, vo, msg, contentSink, results).ok());
    EXPECT_EQ(content, text);
    ASSERT_EQ(results.size(), 2u);
    std::set<std::string> signers;
    for (const auto& r : results) {
        EXPECT_EQ(r.outcome, Outcome::Good);
        EXPECT_EQ(r.mode, op::DataMode::Text);
        signers.insert(r.primaryFingerprint);
    }
    EXPECT_EQ(signers, vo.accepted);
}

// --- inline-detach ----------------------------------------------------------

// gpg's signed messages, compressed three ways (tests/sop/data/make-compressed.sh),
// and ours, uncompressed: the signatures come out whole and verify over the content.
TEST(CoreDetach, SignaturesOutOfSignedMessages)
{
    Store keys({{"alice", &K().alice}}, op::Want::Keys);
    auto ours = [&](op::DataMode mode, bool armor) {
        op::SignOptions so;
        so.signers = {keys.fpr["alice"]};
        so.form = op::SignForm::Inline;
        so.mode = mode;
        so.armor = armor;
        op::Source in = op::Source::FromMemory("Signed here.\n", "text");
        std::string message;
        op::Sink sink = op::Sink::ToMemory(message);
        EXPECT_TRUE(op::Sign(keys.store, so, in, sink).ok());
        return message;
    };
    const std::string gpgContent = "Signed, then compressed.\n";
    const std::string plainCert = Slurp(FIXTURES_DIR "/plain.pub");
    const struct {
        const char* name;
        std::string message;
        Code code;
        std::string content;
        op::DataMode mode;
    } cases[] = {
        {"gpg, zip", Slurp(SOP_FIXTURES_DIR "/signed-zip.pgp"), Code::Ok, gpgContent, op::DataMode::Binary},
        {"gpg, zlib", Slurp(SOP_FIXTURES_DIR "/signed-zlib.pgp"), Code::Ok, gpgContent, op::DataMode::Binary},
        {"gpg, bzip2", Slurp(SOP_FIXTURES_DIR "/signed-bzip2.pgp"), Code::Ok, gpgContent, op::DataMode::Binary},
        {"gpg, zip, a signature over 2 KiB", Slurp(SOP_FIXTURES_DIR "/signed-long-sig-zip.pgp"), Code::Unsupported, "",
         op::DataMode::Binary},
        {"ours, binary", ours(op::DataMode::Binary, false), Code::Ok, "Signed here.\n", op::DataMode::Binary},
        {"ours, text, armoured", ours(op::DataMode::Text, true), Code::Ok, "Signed here.\n", op::DataMode::Text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.message.empty());
        op::Source in = op::Source::FromMemory(c.message, "message");
        std::string content, sigs;
        op::Sink contentSink = op::Sink::ToMemory(content), sigSink = op::Sink::ToMemory(sigs);
        op::Status st = op::DetachSignatures(in, contentSink, sigSink);
        ASSERT_EQ(st.code, c.code) << st.detail;
        if (!st.ok()) continue;
        EXPECT_EQ(content, c.content);
        Store certs({{"alice.cert", &K().aliceCert}, {"plain.pub", &plainCert}});
        op::VerifyOptions vo;
        vo.accepted = {certs.fpr["alice.cert"], certs.fpr["plain.pub"]};
        op::Source data = op::Source::FromMemory(content, "content");
        op::Source sigSrc = op::Source::FromMemory(sigs, "signatures");
        std::vector<op::SignatureResult> results;
        EXPECT_TRUE(op::VerifyDetached(certs.store, vo, data, sigSrc, results).ok());
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].outcome, Outcome::Good);
        EXPECT_EQ(results[0].mode, c.mode);
    }
}

TEST(CoreSign, KeysThatCannotSign)
{
    struct Case {
        const char* name;
        const std::string* key;
        bool unlock;
        Code code;
    };
    const std::vector<Case> cases = {
        {"locked", &K().locked, false, Code::KeyLocked},
        {"unlocked", &K().locked, true, Code::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store s({{"k", c.key}}, op::Want::Keys);
        if (c.unlock) {
            ASSERT_TRUE(s.store.Unlock(s.fpr["k"], Passwords({"pw"})).ok());
        }
        op::SignOptions so;
        so.signers = {s.fpr["k"]};
        op::Source in = op::Source::FromMemory("x", "x");
        std::string out;
        op::Sink sink = op::Sink::ToMemory(out);
        EXPECT_EQ(op::Sign(s.store, so, in, sink).code, c.code);
    }
    // Only a certificate: no secret to sign with.
    Store certs({{"c", &K().aliceCert}});
    op::SignOptions so;
    so.signers = {certs.fpr["c"]};
    op::Source in = op::Source::FromMemory("x", "x");
    std::string out;
    op::Sink sink = op::Sink::ToMemory(out);
    EXPECT_EQ(op::Sign(certs.store, so, in, sink).code, Code::BadData);
}

TEST(CoreSign, VerifyWindowIsInclusive)
{
    Store keys({{"alice", &K().alice}}, op::Want::Keys);
    op::SignOptions so;
    so.signers = {keys.fpr["alice"]};
    op::Source in = op::Source::FromMemory("w", "w");
    std::string sig;
    op::Sink sink = op::Sink::ToMemory(sig);
    ASSERT_TRUE(op::Sign(keys.store, so, in, sink).ok());
    // The signature's own time, read back first.
    auto verify = [&](std::int64_t notBefore, std::int64_t notAfter, std::vector<op::SignatureResult>& r) {
        Store certs({{"alice.cert", &K().aliceCert}});
        op::VerifyOptions vo;
        vo.accepted = {certs.fpr["alice.cert"]};
        vo.notBefore = notBefore;
        vo.notAfter = notAfter;
        op::Source data = op::Source::FromMemory("w", "w");
        op::Source sigs = op::Source::FromMemory(sig, "sig");
        return op::VerifyDetached(certs.store, vo, data, sigs, r).code;
    };
    std::vector<op::SignatureResult> r;
    ASSERT_EQ(verify(INT64_MIN, INT64_MAX, r), Code::Ok);
    const std::int64_t t = r.at(0).created;
    struct Case {
        const char* name;
        std::int64_t notBefore, notAfter;
        Code code;
    };
    for (const Case& c : std::vector<Case>{{"window of that second", t, t, Code::Ok},
                                           {"opens a second after", t + 1, INT64_MAX, Code::NoSignature},
                                           {"closes a second before", INT64_MIN, t - 1, Code::NoSignature}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verify(c.notBefore, c.notAfter, r), c.code);
    }
}

// --- key operations -----------------------------------------------------------

TEST(CoreKeys, GenerateChangeRevoke)
{
    // User IDs in order, the first primary; signing-only has no subkey.
    const std::string pw = "first";
    std::string key = Generate({{"One <1@example.org>", "Two <2@example.org>"}, &pw, "", false, 0});
    Store s({{"k", &key}}, op::Want::Keys);
    auto info = s.store.Find(s.fpr["k"]);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->userIds, (std::vector<std::string>{"One <1@example.org>", "Two <2@example.org>"}));
    EXPECT_TRUE(info->locked);
    Store signer({{"s", &K().signer}}, op::Want::Keys);
    EXPECT_EQ(Generate({{}, nullptr, "", false, 0}).empty(), false) << "no user ID is allowed";

    const std::string second = "second";
    EXPECT_EQ(op::ChangePassword(s.store, s.fpr["k"], Passwords({"wrong"}), &second).code, Code::KeyLocked);
    ASSERT_TRUE(op::ChangePassword(s.store, s.fpr["k"], Passwords({"first"}), &second).ok());
    std::string changed;
    op::Sink cs = op::Sink::ToMemory(changed);
    ASSERT_TRUE(s.store.Export(s.fpr["k"], true, cs).ok());
    Store again({{"k", &changed}}, op::Want::Keys);
    EXPECT_EQ(again.store.Unlock(again.fpr["k"], Passwords({"first"})).code, Code::KeyLocked);
    ASSERT_TRUE(again.store.Unlock(again.fpr["k"], Passwords({"second"})).ok());

    // A revocation certificate: the certificate, now revoked, and no secret.
    std::string rev;
    op::Sink rs = op::Sink::ToMemory(rev);
    ASSERT_TRUE(op::RevocationCertificate(again.store, again.fpr["k"], rs).ok());
    Store revoked({{"rev", &rev}});
    EXPECT_FALSE(revoked.store.Find(revoked.fpr["rev"])->secret);
    op::EncryptOptions eo;
    eo.recipients = {revoked.fpr["rev"]};
    op::Source in = op::Source::FromMemory("x", "x");
    std::string out;
    op::Sink os = op::Sink::ToMemory(out);
    EXPECT_EQ(op::Encrypt(revoked.store, eo, in, os).code, Code::CertCannotEncrypt);

    op::GenerateOptions bad;
    bad.profile = "nope";
    op::Sink none = op::Sink::ToMemory(out);
    EXPECT_EQ(op::GenerateKey(bad, none).code, Code::UnsupportedProfile);
}

// --- sources and sinks --------------------------------------------------------

TEST(CoreIo, SpoolsReleaseWhatWasWritten)
{
    const std::string big(3 << 20, 'z');
    op::Sink spool;
    ASSERT_TRUE(op::Sink::Spool(spool).ok());
    ASSERT_TRUE(spool.Write("gone", 4));
    ASSERT_TRUE(spool.Reset());
    ASSERT_TRUE(spool.Write(big.data(), big.size()));
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::string read;
    std::thread reader([&] {
        char buf[65536];
        ssize_t n;
        while ((n = ::read(p[0], buf, sizeof buf)) > 0) read.append(buf, std::size_t(n));
    });
    EXPECT_TRUE(spool.ReleaseTo(p[1]).ok());
    close(p[1]);
    reader.join();
    close(p[0]);
    EXPECT_EQ(read, big);
    EXPECT_EQ(spool.Written(), 0u);

    // A pipe spooled can be read twice.
    Input pipeIn(Kind::Pipe, big);
    op::Source again;
    ASSERT_TRUE(op::Source::Spooled(pipeIn.get(), again).ok());
    for (int round = 0; round < 2; ++round) {
        std::string all;
        ASSERT_TRUE(again.ReadAll(all, big.size()).ok());
        EXPECT_EQ(all, big);
        ASSERT_TRUE(again.Rewind());
    }
    EXPECT_FALSE(pipeIn.get().Rewind());
    op::Source missing;
    EXPECT_EQ(op::Source::FromFile("/nonexistent/file", missing).code, Code::MissingInput);
    EXPECT_EQ(op::Source::FromFile("/tmp", missing).code, Code::MissingInput);
}

TEST(CoreText, Utf8)
{
    struct Case {
        std::string s;
        bool ok;
    };
    for (const Case& c : std::vector<Case>{{"", true}, {"plain", true}, {"gr\xc3\xbc\xc3\x9f", true},
                                           {"\xf0\x9f\x94\x91", true}, {"\xff", false}, {"\xc3", false},
                                           {"\xc0\xaf", false}, {"\xed\xa0\x80", false}})
        EXPECT_EQ(op::IsUtf8(c.s), c.ok) << c.s;
}

} // namespace
