// The engine loaded and unloaded 1,000 times, with a decryption in each
// load (keyrings read, the keyring cache filled and torn down): the process
// keeps the descriptors it had, and its memory does not grow.
#include "TestKeys.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <string>

using namespace enginetest;

namespace {

int OpenDescriptors()
{
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n - 1; // the one opendir holds
}

long ResidentKiB()
{
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
    std::fclose(f);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Their allocators hold on to freed memory; the leak checker covers memory there.
constexpr bool kMeasureMemory = false;
#else
constexpr bool kMeasureMemory = true;
#endif

TEST(EngineLoadCycles, DescriptorsAndMemoryStayFlat)
{
    const std::string message = ReadFile(std::string(FIXTURES_DIR) + "/to-plain.pgp");
    auto cycle = [&] {
        Engine engine;
        Engine::Args a;
        a.mode = kDecrypt | kMemory | kAlways;
        a.input = message;
        a.secRing = std::string(FIXTURES_DIR) + "/plain.sec";
        return engine.Call(a).code;
    };
    // The first loads settle what stays for good (the loader's own tables).
    for (int i = 0; i < 20; ++i) ASSERT_EQ(cycle(), 0);
    const int descriptors = OpenDescriptors();
    const long memory = ResidentKiB();
    ASSERT_GT(descriptors, 0);
    ASSERT_GT(memory, 256);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(cycle(), 0) << "load " << i;
    EXPECT_EQ(OpenDescriptors(), descriptors);
    // Half a KiB kept per load would show as 500 KiB here.
    if (kMeasureMemory) {
        EXPECT_LT(ResidentKiB() - memory, 256) << "KiB more than before";
    }
}

} // namespace
