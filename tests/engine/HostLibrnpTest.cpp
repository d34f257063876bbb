// A host that loaded the system's librnp (librnp.so.0) before the engine, with
// its names global: the engine brings its own librnp, hidden, and each keeps
// its own behaviour. The host's librnp still writes its diagnostics on
// standard error (Debian's build logs always), the engine writes none and
// reads padded compressed packets; the host's own zlib is left as it is.
#include "TestKeys.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <string>

using namespace enginetest;

namespace {

const std::string kData = FIXTURES_DIR;

// The few functions of the system librnp the host calls, by name.
struct SystemLibrnp {
    void* handle = nullptr;
    using Result = uint32_t;
    Result (*ffiCreate)(void**, const char*, const char*) = nullptr;
    Result (*ffiDestroy)(void*) = nullptr;
    Result (*inputFromMemory)(void**, const uint8_t*, size_t, bool) = nullptr;
    Result (*inputDestroy)(void*) = nullptr;
    Result (*outputToMemory)(void**, size_t) = nullptr;
    Result (*outputGetBuf)(void*, uint8_t**, size_t*, bool) = nullptr;
    Result (*outputDestroy)(void*) = nullptr;
    Result (*loadKeys)(void*, const char*, void*, uint32_t) = nullptr;
    Result (*decrypt)(void*, void*, void*) = nullptr;

    SystemLibrnp()
    {
        handle = dlopen("librnp.so.0", RTLD_NOW | RTLD_GLOBAL);
        if (!handle) return;
        Bind(ffiCreate, "rnp_ffi_create");
        Bind(ffiDestroy, "rnp_ffi_destroy");
        Bind(inputFromMemory, "rnp_input_from_memory");
        Bind(inputDestroy, "rnp_input_destroy");
        Bind(outputToMemory, "rnp_output_to_memory");
        Bind(outputGetBuf, "rnp_output_memory_get_buf");
        Bind(outputDestroy, "rnp_output_destroy");
        Bind(loadKeys, "rnp_load_keys");
        Bind(decrypt, "rnp_decrypt");
    }
    template <class F> void Bind(F& f, const char* name) { f = reinterpret_cast<F>(dlsym(handle, name)); }

    // Decrypts with the keys of `ring`; the plaintext, and whether it succeeded.
    bool Decrypt(const std::string& ring, const std::string& message, std::string& out) const
    {
        void *ffi = nullptr, *keys = nullptr, *in = nullptr, *plain = nullptr;
        ffiCreate(&ffi, "GPG", "GPG");
        inputFromMemory(&keys, reinterpret_cast<const uint8_t*>(ring.data()), ring.size(), false);
        bool ok = loadKeys(ffi, "GPG", keys, 3) == 0; // public and secret keys
        inputFromMemory(&in, reinterpret_cast<const uint8_t*>(message.data()), message.size(), false);
        outputToMemory(&plain, 0);
        ok = decrypt(ffi, in, plain) == 0 && ok;
        uint8_t* buf = nullptr;
        size_t len = 0;
        outputGetBuf(plain, &buf, &len, false);
        out.assign(reinterpret_cast<char*>(buf), len);
        outputDestroy(plain);
        inputDestroy(in);
        inputDestroy(keys);
        ffiDestroy(ffi);
        return ok;
    }
};

std::string LibraryOf(void* symbol)
{
    Dl_info info{};
    return symbol && dladdr(symbol, &info) && info.dli_fname ? info.dli_fname : "";
}

TEST(HostWithSystemLibrnp, BothWorkAndEachKeepsItsOwnBehaviour)
{
    SystemLibrnp system;
    if (!system.handle) GTEST_SKIP() << "the system's librnp.so.0 is not installed";
    ASSERT_TRUE(system.decrypt && system.loadKeys && system.outputGetBuf);
    const std::string ring = ReadFile(kData + "/plain.sec");
    const std::string message = ReadFile(kData + "/to-plain.pgp");

    Engine engine;
    Engine::Args a;
    a.mode = kDecrypt | kMemory | kAlways;
    a.secRing = kData + "/plain.sec";
    a.input = message;
    Engine::Result ours = engine.Call(a);
    EXPECT_EQ(ours.code, 0);

    // The names the process resolves are the system librnp's; ours stay inside the engine.
    EXPECT_NE(LibraryOf(dlsym(RTLD_DEFAULT, "rnp_decrypt")).find("librnp.so"), std::string::npos);
    EXPECT_EQ(LibraryOf(dlsym(RTLD_DEFAULT, "rnp_decrypt")), LibraryOf(reinterpret_cast<void*>(system.decrypt)));

    std::string theirs;
    EXPECT_TRUE(system.Decrypt(ring, message, theirs));
    EXPECT_EQ(theirs, ours.out);
    EXPECT_FALSE(theirs.empty());

    // A failure: the system librnp says why on standard error, the engine says nothing.
    testing::internal::CaptureStderr();
    std::string none;
    EXPECT_FALSE(system.Decrypt(ring, "not a message", none));
    EXPECT_NE(testing::internal::GetCapturedStderr(), "") << "the system librnp's diagnostics went missing";
    a.input = "not a message";
    testing::internal::CaptureStderr();
    EXPECT_EQ(engine.Call(a).code, -8);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // The engine reads padded packets with its own librnp, after the host's did its work.
    a.input = ReadFile(kData + "/pad-past-refills.pgp");
    Engine::Result padded = engine.Call(a);
    EXPECT_EQ(padded.code, 0);
    EXPECT_EQ(padded.out.size(), 19983u);
    EXPECT_TRUE(system.Decrypt(ring, message, theirs));
    EXPECT_EQ(theirs, ours.out);

    // The host's zlib: a stream followed by other bytes ends where zlib says,
    // with those bytes left to the host.
    const std::string text = "the host's own text";
    uLongf size = compressBound(uLong(text.size()));
    std::string stream(size, '\0');
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(stream.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                       uLong(text.size())),
              Z_OK);
    stream.resize(size);
    stream += "after the stream";
    z_stream z{};
    ASSERT_EQ(inflateInit(&z), Z_OK);
    std::string out(64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(inflate(&z, Z_SYNC_FLUSH), Z_STREAM_END);
    EXPECT_EQ(z.avail_in, std::strlen("after the stream"));
    EXPECT_EQ(out.substr(0, z.total_out), text);
    inflateEnd(&z);
    EXPECT_NE(LibraryOf(reinterpret_cast<void*>(&inflate)).find("libz.so"), std::string::npos);
}

} // namespace
