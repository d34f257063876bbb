// The engine when memory runs out: one allocation fails, the n-th made in
// the frames librnp and the armour threads call into (for every n the call
// makes there). The call must neither end the process nor hand out anything
// but the right result: it gives what a call without the failure gives, or a
// failure code with an empty, wiped buffer; and the next call, with nothing
// failing, is whole again.
#include "TestKeys.h"
#include "engine/Callback.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace {

// Allocations inside callbacks left before one fails; negative: none fails.
std::atomic<long> gLeft{-1};
std::atomic<long> gCount{0}; // allocations inside callbacks so far
std::atomic<bool> gFired{false}, gFiredOnThread{false};
thread_local bool tTestThread = false;

bool FailThisOne()
{
    if (!pgpengine::CallbackScope::Inside()) return false;
    gCount.fetch_add(1, std::memory_order_relaxed);
    if (gLeft.load(std::memory_order_relaxed) < 0 || gLeft.fetch_sub(1) != 0) return false;
    gFired = true;
    if (!tTestThread) gFiredOnThread = true;
    return true;
}

} // namespace

// Wrapped, not replaced: the allocation itself is the run-time's (the C++
// library's, or a sanitizer's), so every delete matches its new.
using NewFn = void* (*)(std::size_t);
NewFn Real(const char* symbol) { return reinterpret_cast<NewFn>(dlsym(RTLD_NEXT, symbol)); }

void* operator new(std::size_t n)
{
    static const NewFn real = Real("_Znwm");
    if (FailThisOne()) throw std::bad_alloc();
    return real(n);
}
void* operator new[](std::size_t n)
{
    static const NewFn real = Real("_Znam");
    if (FailThisOne()) throw std::bad_alloc();
    return real(n);
}

extern "C" int32_t _pgplib(int32_t mode, const char* input, int32_t inputLen, char* out, int32_t* outLen,
                           const char* privateKey, const char* publicKey, const char* passPhrase, int32_t reserved,
                           const char* pubRing, const char* secRing);

using namespace enginetest;

namespace {

struct World {
    TempDir dir;
    KeyFactory keys;
    MadeKey alice, bob;
    std::string pub, sec, secAlice;
    World()
    {
        alice = keys.Make({"Alice <alice@example.org>", "alice pass"});
        bob = keys.Make({"Bob <bob@example.org>", "bob pass"});
        pub = dir.File("pub.gpg");
        sec = dir.File("sec.gpg");
        secAlice = dir.File("sec-alice.gpg");
        keys.SavePublic(pub);
        keys.SaveSecret(sec);
        keys.SaveSecret(secAlice, {alice.fpr});
    }
};
World* w = nullptr;

struct Outcome {
    int32_t code = 0;
    std::string out;
    bool wiped = true; // nothing but the fill and zeros left in the buffer
    bool fired = false, firedOnThread = false;
};

constexpr char kFill = 'Z';

// One call with fresh copies of the keyrings, so that each reads them again
// and starts with every key locked.
Outcome Attempt(const Engine::Args& base, long failAt)
{
    static int serial = 0;
    Engine::Args a = base;
    ++serial;
    a.pubRing = w->dir.File("p" + std::to_string(serial));
    a.secRing = w->dir.File("s" + std::to_string(serial));
    WriteFile(a.pubRing, ReadFile(base.pubRing));
    WriteFile(a.secRing, ReadFile(base.secRing));
    int32_t cap = int32_t(a.input.size() * 2 + 65536);
    std::vector<char> buf(size_t(cap), kFill);
    int32_t len = cap;
    gFired = false;
    gFiredOnThread = false;
    gLeft = failAt;
    Outcome o;
    o.code = _pgplib(a.mode, a.input.data(), int32_t(a.input.size()), buf.data(), &len, a.privateKey.c_str(),
                             a.publicKey.c_str(), a.pass.c_str(), 0, a.pubRing.c_str(), a.secRing.c_str());
    gLeft = -1;
    o.fired = gFired;
    o.firedOnThread = gFiredOnThread;
    if ((o.code == 0 || o.code == 1) && len >= 0 && len <= cap) {
        o.out.assign(buf.data(), size_t(len));
    } else {
        EXPECT_EQ(len, 0) << "a failed call reports no output";
        for (char c : buf)
            if (c != kFill && c != 0) o.wiped = false;
    }
    unlink(a.pubRing.c_str());
    unlink(a.secRing.c_str());
    return o;
}

// A call with nothing failing and the keyrings as they are.
Engine::Result Plain(const Engine::Args& a)
{
    int32_t cap = int32_t(a.input.size() * 2 + 65536);
    std::string buf(size_t(cap), '\0');
    Engine::Result r;
    r.outLen = cap;
    r.code = _pgplib(a.mode, a.input.data(), int32_t(a.input.size()), buf.data(), &r.outLen, a.privateKey.c_str(),
                     a.publicKey.c_str(), a.pass.c_str(), 0, a.pubRing.c_str(), a.secRing.c_str());
    if ((r.code == 0 || r.code == 1) && r.outLen >= 0 && r.outLen <= cap) r.out.assign(buf.data(), size_t(r.outLen));
    return r;
}

long CountAllocations(const Engine::Args& a)
{
    long before = gCount;
    Attempt(a, -1);
    return gCount - before;
}

std::string Armoured(const std::string& text, const std::string& from = "")
{
    Engine::Args a;
    a.mode = kEncrypt | kArmor | kMemory | kAlways | (from.empty() ? 0 : kSign);
    a.input = text;
    a.publicKey = "alice@example.org";
    a.privateKey = from;
    a.pass = "bob pass";
    a.pubRing = w->pub;
    a.secRing = w->sec;
    Engine::Result r = Plain(a);
    EXPECT_EQ(r.code, 0);
    return r.out;
}

// The armour's data on one line: longer than the reader's block, so that
// decoding it grows the reader's buffer while librnp reads.
std::string OneLine(const std::string& armour)
{
    size_t body = armour.find("\n\n") + 2, crc = armour.rfind("\n=");
    std::string data = armour.substr(body, crc - body);
    data.erase(std::remove(data.begin(), data.end(), '\n'), data.end());
    return armour.substr(0, body) + data + armour.substr(crc);
}

struct Case {
    const char* name;
    std::function<Engine::Args()> make;
    int32_t code;          // of the call when nothing fails
    std::string plaintext; // what decrypts (a decryption's output, or an encryption's once decrypted)
    bool threaded;         // armoured on a thread of its own: some failures are to come from there
};

Engine::Args Decrypting(const std::string& msg, const std::string& sec)
{
    Engine::Args a;
    a.mode = kDecrypt | kMemory | kAlways;
    a.input = msg;
    a.pass = "alice pass";
    a.pubRing = w->pub;
    a.secRing = sec;
    return a;
}

std::string Decrypted(const std::string& msg)
{
    Engine::Result r = Plain(Decrypting(msg, w->sec));
    EXPECT_EQ(r.code, 0);
    return r.out;
}

class AllocFailure : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tTestThread = true;
        if (!w) w = new World();
    }
    static void TearDownTestSuite()
    {
        delete w;
        w = nullptr;
    }
};

void Check(const Case& c, const Outcome& o)
{
    if (c.code == 0 && o.code == 0) {
        // Encryptions come out different each time: judged by what they decrypt to.
        std::string text = (c.make().mode & kEncrypt) ? Decrypted(o.out) : o.out;
        EXPECT_EQ(text, c.plaintext) << "a call that succeeds gives the right result";
        return;
    }
    if (o.code == c.code) {
        EXPECT_EQ(o.out, c.plaintext);
        return;
    }
    EXPECT_LT(o.code, 0) << "a failure is reported as one";
    EXPECT_TRUE(o.wiped) << "nothing of a failed call stays in the buffer";
}

TEST_F(AllocFailure, EveryCallbackFailsCleanly)
{
    const std::string small = "a short secret message";
    std::string medium, large;
    for (int i = 0; medium.size() < 200000; ++i) medium += std::to_string(i * 7919) + " ";
    while (large.size() < (1u << 20) + 5000) large += "a line of a long message, armoured on threads\n";
    const std::vector<Case> cases = {
        {"armour of one long line read by the armour reader", [&] { return Decrypting(OneLine(Armoured(medium)), w->sec); },
         0, medium, false},
        {"wrong pass phrase: librnp asks for the locked key", [&] {
             Engine::Args a = Decrypting(Armoured(small), w->sec);
             a.pass = "not alice's";
             return a;
         }, -10, "", false},
        {"large armoured message read ahead on a thread", [&] { return Decrypting(Armoured(large), w->sec); }, 0, large,
         true},
        {"large message armoured on a thread", [&] {
             Engine::Args a = Decrypting(large, w->sec);
             a.mode = kEncrypt | kArmor | kMemory | kAlways;
             a.publicKey = "alice@example.org";
             return a;
         }, 0, large, false}, // its blocks are taken in the sink; the thread reuses them
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Engine::Args args = c.make();
        Outcome clean = Attempt(args, -1);
        ASSERT_EQ(clean.code, c.code);
        Check(c, clean);
        const long total = CountAllocations(args);
        ASSERT_GT(total, 0) << "the callbacks allocate";
        long failures = 0;
        bool onThread = false;
        for (long n = 0; n < total; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
            Outcome o = Attempt(args, n);
            if (!o.fired) continue;
            onThread = onThread || o.firedOnThread;
            if (o.code != c.code) ++failures;
            Check(c, o);
            if (::testing::Test::HasFailure()) return;
            // Nothing broken is left behind for the next call.
            Outcome after = Attempt(args, -1);
            ASSERT_EQ(after.code, c.code);
            Check(c, after);
        }
        EXPECT_GT(failures, 0) << "some injected failure reached the result";
        if (c.threaded) {
            EXPECT_TRUE(onThread) << "failures on the armour thread";
        }
    }
}

} // namespace
