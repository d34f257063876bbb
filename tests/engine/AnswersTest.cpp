// The engine heeds what librnp and the system answer it: a setting librnp
// refuses fails the encryption instead of leaving librnp's default in its
// place, and the caller's buffer is prefaulted in whole pages of the size
// the system gives. The program's own definitions of those functions stand
// in front of librnp's and the C library's.
#include "TestKeys.h"
#include "engine/Io.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include "openpgp/Rnp.h"
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The setter to refuse (its name), and whether the engine called it.
std::mutex gMu;
std::string gRefuse;
bool gAsked = false;

constexpr rnp_result_t kRefused = RNP_ERROR_BAD_PARAMETERS;

// Whether `name` is the setter refused now; noted when it is.
bool Refused(const char* name)
{
    std::lock_guard<std::mutex> g(gMu);
    if (gRefuse != name) return false;
    gAsked = true;
    return true;
}

template <class F> F Real(const char* name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }
// The name a librnp function is linked by (openpgp/Rnp.h maps each to the
// forwarder libvesk_openpgp exports), for looking up the real one.
#define LINKED_NAME(name) LINKED_NAME_(name)
#define LINKED_NAME_(name) #name

// The page size the system claims while set (0: the real one), and the
// madvise calls made meanwhile.
std::atomic<long> gPage{0};
struct Advice {
    uintptr_t addr;
    size_t len;
    int advice;
};
std::vector<Advice> gAdvice;

} // namespace

#define SETTER(name, ...)                                                                                             \
    extern "C" rnp_result_t name(rnp_op_encrypt_t op, __VA_ARGS__ a)                                                    \
    {                                                                                                                  \
        static const auto real = Real<rnp_result_t (*)(rnp_op_encrypt_t, __VA_ARGS__)>(LINKED_NAME(name));            \
        return Refused(#name) ? kRefused : real(op, a);                                                                \
    }
SETTER(rnp_op_encrypt_set_cipher, const char*)
SETTER(rnp_op_encrypt_set_hash, const char*)
SETTER(rnp_op_encrypt_set_aead, const char*)
SETTER(rnp_op_encrypt_set_armor, bool)
#undef SETTER

extern "C" rnp_result_t rnp_op_encrypt_set_compression(rnp_op_encrypt_t op, const char* compression, int level)
{
    static const auto real =
        Real<rnp_result_t (*)(rnp_op_encrypt_t, const char*, int)>(LINKED_NAME(rnp_op_encrypt_set_compression));
    return Refused("rnp_op_encrypt_set_compression") ? kRefused : real(op, compression, level);
}

// The C library's own entry, so that nothing needs looking up while the
// runtime itself may be asking. Sanitizer runtimes call both before they are
// ready to see instrumented code.
#define NOT_INSTRUMENTED __attribute__((no_sanitize("address", "undefined", "thread")))
extern "C" long __sysconf(int name);
extern "C" NOT_INSTRUMENTED long sysconf(int name)
{
    const long page = gPage.load();
    return name == _SC_PAGESIZE && page != 0 ? page : __sysconf(name);
}

extern "C" NOT_INSTRUMENTED int madvise(void* addr, size_t len, int advice)
{
    if (gPage.load() != 0) gAdvice.push_back({reinterpret_cast<uintptr_t>(addr), len, advice});
    return int(syscall(SYS_madvise, addr, len, advice));
}

using namespace enginetest;

namespace {

TEST(EngineAnswers, ASettingLibrnpRefusesFailsTheEncryption)
{
    TempDir dir;
    KeyFactory keys;
    keys.Make({"Alice <alice@example.org>", "alice pass"});
    const std::string pub = dir.File("pub.gpg"), sec = dir.File("sec.gpg");
    keys.SavePublic(pub);
    keys.SaveSecret(sec);
    Engine engine;
    struct Case {
        const char* refused;  // empty: none
        int32_t flags;
        int32_t code;
    };
    const Case cases[] = {
        {"", kSign | kArmor | kCompress, 0},
        {"rnp_op_encrypt_set_cipher", 0, -3},
        {"rnp_op_encrypt_set_aead", 0, -3},
        {"rnp_op_encrypt_set_armor", kArmor, -3},
        {"rnp_op_encrypt_set_hash", kSign, -3},
        {"rnp_op_encrypt_set_compression", kCompress, -3},
        {"rnp_op_encrypt_set_compression", 0, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.refused) + " flags " + std::to_string(c.flags));
        {
            std::lock_guard<std::mutex> g(gMu);
            gRefuse = c.refused;
            gAsked = false;
        }
        Engine::Args a;
        a.mode = kEncrypt | kMemory | kAlways | c.flags;
        a.input = "settings as asked";
        a.publicKey = "alice@example.org";
        a.privateKey = "alice@example.org";
        a.pass = "alice pass";
        a.pubRing = pub;
        a.secRing = sec;
        Engine::Result r = engine.Call(a);
        bool asked;
        {
            std::lock_guard<std::mutex> g(gMu);
            asked = gAsked;
            gRefuse.clear();
        }
        EXPECT_EQ(r.code, c.code);
        if (c.code == 0) {
            EXPECT_GT(r.outLen, 0);
        } else {
            EXPECT_TRUE(asked) << "the engine no longer makes this setting";
            EXPECT_EQ(r.outLen, 0);
        }
    }
}

// The system's page size as it may be elsewhere; the buffer starts 4 KiB
// past a 64 KiB boundary, so that rounding to 4 KiB is not rounding to theirs.
TEST(EngineAnswers, TheOutputBufferIsPrefaultedInPagesOfTheSystemsSize)
{
    constexpr size_t kAlign = 64 << 10, kCapacity = 12 << 20, kFed = 10 << 20, kChunk = 100 << 10;
    std::string data(kFed, '\0');
    for (size_t i = 0; i < kFed; ++i) data[i] = char(i * 7 + i / 4096);
    for (long page : {4096L, 16384L, 65536L}) {
        SCOPED_TRACE(page);
        void* raw = std::aligned_alloc(kAlign, kCapacity + kAlign);
        ASSERT_NE(raw, nullptr);
        char* out = static_cast<char*>(raw) + 4096;
        pgpengine::Sink sink{out, kCapacity};
        gAdvice.clear();
        gPage = page;
        for (size_t at = 0; at < kFed; at += kChunk) sink.Put(data.data() + at, std::min(kChunk, kFed - at));
        gPage = 0;
        EXPECT_EQ(sink.total, kFed);
        EXPECT_EQ(std::memcmp(out, data.data(), kFed), 0);
        ASSERT_FALSE(gAdvice.empty()) << "no stretch of the buffer prefaulted";
        const uintptr_t begin = reinterpret_cast<uintptr_t>(out), end = begin + kCapacity;
        for (const Advice& a : gAdvice) {
            EXPECT_EQ(a.addr % uintptr_t(page), 0u);
            EXPECT_EQ(a.len % size_t(page), 0u);
            EXPECT_GE(a.addr, begin);
            EXPECT_LE(a.addr + a.len, end);
            EXPECT_EQ(a.advice, MADV_POPULATE_WRITE);
        }
        std::free(raw);
    }
}

} // namespace
