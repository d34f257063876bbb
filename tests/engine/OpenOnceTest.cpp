// Every file a call reads is opened once, close-on-exec and without blocking
// (a FIFO put in its place cannot hang the open), and read from that one
// descriptor. The program's own open functions stand in front of the C
// library's here, so that every open the engine and librnp make is seen.
#include "TestKeys.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace {

// Both flags start true and are only ever cleared, so one open without O_CLOEXEC or O_NONBLOCK
// shows however many good ones follow. A path never opened keeps them true, which is why the count
// is checked as well.
struct Seen {
    int count = 0;
    bool allCloexec = true, allNonblock = true;
};
// Guards gSeen and the map it points to, as opens may come from several threads. It is not
// recursive: code that holds it must not open a file, or Note would lock it a second time on the
// same thread.
std::mutex gMu;
// Null means nothing is being watched. It points at a map local to a test, so it has to be null
// again before that map dies.
std::map<std::string, Seen>* gSeen = nullptr; // the watched paths

// The wrappers call this before the real open, so a failed attempt counts too. Paths match by
// exact spelling, and a path relative to a directory descriptor is compared as it stands.
void Note(const char* path, int flags)
{
    std::lock_guard<std::mutex> g(gMu);
    if (!gSeen || !path) return;
    auto it = gSeen->find(path);
    if (it == gSeen->end()) return;
    ++it->second.count;
    // The fopen wrappers pass 0 here, so a stream opened on a watched path clears both flags
    // whatever its mode string says.
    if (!(flags & O_CLOEXEC)) it->second.allCloexec = false;
    if (!(flags & O_NONBLOCK)) it->second.allNonblock = false;
}

// RTLD_NEXT finds the definition that comes after this program's own in the search order. Calling
// the name directly would land in the wrapper again and recurse without end.
template <class F> F Next(const char* name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

} // namespace

// Defines a function under the C library's own name, so that dynamically bound calls reach it
// first, then passes the call on. The static pointer means one lookup per function; #name makes
// each wrapper forward to its namesake, open64 to open64.
#define OPEN_LIKE(name)                                                                                               \
    extern "C" int name(const char* path, int flags, ...)                                                              \
    {                                                                                                                  \
        mode_t mode = 0;                                                                                               \
        if (flags & (O_CREAT | O_TMPFILE)) {                                                                           \
            va_list ap;                                                                                                \
            va_start(ap, flags);                                                                                       \
            mode = va_arg(ap, mode_t);                                                                                 \
            va_end(ap);                                                                                                \
        }                                                                                                              \
        Note(path, flags);                                                                                             \
        static auto real = Next<int (*)(const char*, int, ...)>(#name);                                                \
        return real(path, flags, mode);                                                                                \
    }
// Code built for large files calls the 64-bit names, so both spellings need a wrapper or those
// opens would go uncounted.
OPEN_LIKE(open)
OPEN_LIKE(open64)

#define OPENAT_LIKE(name)                                                                                             \
    extern "C" int name(int dir, const char* path, int flags, ...)                                                     \
    {                                                                                                                  \
        mode_t mode = 0;                                                                                               \
        if (flags & (O_CREAT | O_TMPFILE)) {                                                                           \
            va_list ap;                                                                                                \
            va_start(ap, flags);                                                                                       \
            mode = va_arg(ap, mode_t);                                                                                 \
            va_end(ap);                                                                                                \
        }                                                                                                              \
        Note(path, flags);                                                                                             \
        static auto real = Next<int (*)(int, const char*, int, ...)>(#name);                                           \
        return real(dir, path, flags, mode);                                                                           \
    }
OPENAT_LIKE(openat)
OPENAT_LIKE(openat64)

#define FOPEN_LIKE(name)                                                                                              \
    extern "C" FILE* name(const char* path, const char* how)                                                           \
    {                                                                                                                  \
        Note(path, 0);                                                                                                 \
        static auto real = Next<FILE* (*)(const char*, const char*)>(#name);                                          \
        return real(path, how);                                                                                        \
    }
FOPEN_LIKE(fopen)
FOPEN_LIKE(fopen64)

using namespace enginetest;

namespace {

struct World {
    TempDir dir;
    KeyFactory keys;
    std::string pub, sec;
    Engine engine;
    World()
    {
        // Both keys exist before either ring is saved, so each file holds Alice and Bob.
        keys.Make({"Alice <alice@example.org>", "alice pass"});
        keys.Make({"Bob <bob@example.org>", "bob pass"});
        pub = dir.File("pub.gpg");
        sec = dir.File("sec.gpg");
        keys.SavePublic(pub);
        keys.SaveSecret(sec);
    }
};

TEST(FilesOpenedOnce, InputAndKeyringsOfEveryKindOfMessage)
{
    World w;
    struct Case {
        const char* name;
        int32_t flags; // of the encryption
    };
    const Case cases[] = {
        {"binary", 0},
        {"armoured", kArmor},
        {"signed: the public keyring read late, for the signer", kSign},
        {"signed and armoured", kSign | kArmor},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine::Args e;
        e.mode = kEncrypt | kMemory | kAlways | c.flags;
        e.input = "opened once";
        e.publicKey = "alice@example.org";
        e.privateKey = "bob@example.org";
        e.pass = "bob pass";
        e.pubRing = w.pub;
        e.secRing = w.sec;
        Engine::Result m = w.engine.Call(e);
        ASSERT_EQ(m.code, 0);

        // Fresh names each time, so that nothing is cached from before.
        ++serial;
        const std::string in = w.dir.File("msg" + std::to_string(serial));
        const std::string pub = w.dir.File("pub" + std::to_string(serial));
        const std::string sec = w.dir.File("sec" + std::to_string(serial));
        // The copies are written before watching starts, so that the test's own opens of these
        // paths are not counted.
        WriteFile(in, m.out);
        WriteFile(pub, ReadFile(w.pub));
        WriteFile(sec, ReadFile(w.sec));
        // The keys are the very strings handed to the engine below, as Note compares spelling.
        std::map<std::string, Seen> seen{{in, {}}, {pub, {}}, {sec, {}}};
        {
            std::lock_guard<std::mutex> g(gMu);
            gSeen = &seen;
        }
        Engine::Args d;
        d.mode = kDecrypt | kAlways;
        d.input = in;
        d.pass = "alice pass";
        d.pubRing = pub;
        d.secRing = sec;
        int32_t outLen = 4096;
        std::string out(4096, '\0');
        int32_t code = w.engine.Raw()(d.mode, in.c_str(), 0, out.data(), &outLen, "", "", d.pass.c_str(), 0,
                                      pub.c_str(), sec.c_str());
        {
            std::lock_guard<std::mutex> g(gMu);
            // Watching stops before the checks, and before seen leaves scope at the end of this
            // round.
            gSeen = nullptr;
        }
        EXPECT_EQ(code, (c.flags & kSign) ? 1 : 0);
        // A negative outLen cast to size_t would take the whole 4096-byte buffer; clamped to 0 it
        // gives an empty string and a clear mismatch.
        EXPECT_EQ(out.substr(0, size_t(outLen > 0 ? outLen : 0)), "opened once");
        for (const auto& [path, s] : seen) {
            SCOPED_TRACE(path);
            // The public keyring is read only for a signer.
            const int want = path == pub && !(c.flags & kSign) ? 0 : 1;
            // Two would mean the path was opened again by name, when another file could have taken
            // its place.
            EXPECT_EQ(s.count, want) << "opened once";
            EXPECT_TRUE(s.allCloexec);
            EXPECT_TRUE(s.allNonblock) << "until fstat says it is a regular file";
        }
    }
}

// A FIFO where a file is expected is refused at once, not waited on.
TEST(FilesOpenedOnce, FifoForInputOrKeyringIsRefusedWithoutBlocking)
{
    // Nobody writes to the FIFO, so a blocking open for reading would never return: a regression
    // here shows as a hung test, not a failed check.
    World w;
    const std::string fifo = w.dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char *name, *input, *pub, *sec;
        int32_t mode, code;
    };
    // The expected code depends on the role the FIFO plays: -3 as the input, -1 as the public
    // keyring.
    const Case cases[] = {
        {"input", fifo.c_str(), w.pub.c_str(), w.sec.c_str(), kDecrypt | kAlways, -3},
        {"public keyring", "text", fifo.c_str(), w.sec.c_str(), kEncrypt | kMemory | kAlways, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out(256, '\0');
        int32_t outLen = 256;
        // In memory mode the length is that of "text", 4; for a path 0 is passed.
        int32_t code = w.engine.Raw()(c.mode, c.input, (c.mode & kMemory) ? 4 : 0, out.data(), &outLen, "",
                                      "alice@example.org", "", 0, c.pub, c.sec);
        EXPECT_EQ(code, c.code);
    }
}

} // namespace
