// After engine calls that unlock keys with a pass phrase, no copy of the
// phrase is left anywhere in the process's memory once the caller wiped its
// own. The calls run in a fresh child program that gets the phrase through a
// pipe, so no other copy (argument list, stdio buffer, key generation) exists.
#include "TestKeys.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace enginetest;

namespace {

constexpr unsigned char kMask = 0x5A;

// Counts places in readable memory that hold the phrase, which is only known
// here masked, so the search itself keeps no plain copy.
int CountCopies(const std::vector<unsigned char>& masked)
{
    std::ifstream maps("/proc/self/maps");
    int mem = open("/proc/self/mem", O_RDONLY);
    if (mem < 0) return -1;
    int hits = 0;
    std::string line;
    std::vector<unsigned char> buf;
    while (std::getline(maps, line)) {
        unsigned long lo = 0, hi = 0;
        char perms[5] = {};
        if (sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, perms) != 3 || perms[0] != 'r') continue;
        if (line.find("[vvar]") != std::string::npos || line.find("[vsyscall]") != std::string::npos) continue;
        // Sanitizer shadow memory is reserved by the terabyte and holds no data of ours.
        if (hi - lo > (1ul << 34)) continue;
        const size_t chunk = 1 << 20, overlap = masked.size() - 1;
        buf.resize(chunk + overlap);
        for (unsigned long at = lo; at < hi; at += chunk) {
            size_t want = std::min<size_t>(chunk + overlap, hi - at);
            ssize_t n = pread(mem, buf.data(), want, off_t(at));
            if (n <= 0) break;
            for (ssize_t i = 0; i + ssize_t(masked.size()) <= n; ++i) {
                if ((buf[size_t(i)] ^ kMask) != masked[0]) continue;
                size_t k = 1;
                while (k < masked.size() && (buf[size_t(i) + k] ^ kMask) == masked[k]) ++k;
                // A match in the overlap is counted by the next chunk.
                if (k == masked.size() && size_t(i) < chunk) {
                    ++hits;
                    fprintf(stderr, "copy found in %s\n", line.c_str());
                }
            }
        }
    }
    close(mem);
    return hits;
}

int Child(const char* pub, const char* sec)
{
    char* pass = static_cast<char*>(calloc(256, 1));
    ssize_t n = read(0, pass, 255);
    if (n <= 0) return 20;
    pass[n] = '\0';
    std::vector<unsigned char> masked;
    for (ssize_t i = 0; i < n; ++i) masked.push_back(static_cast<unsigned char>(pass[i]) ^ kMask);

    void* h = dlopen(PGPLIB_PATH, RTLD_NOW);
    if (!h) return 21;
    auto entry = reinterpret_cast<Engine::Entry>(dlsym(h, "_pgplib"));
    std::vector<char> msg(8192), out(8192);
    int32_t len = int32_t(msg.size());
    if (entry(kEncrypt | kSign | kArmor | kMemory | kAlways, "wipe me", 7, msg.data(), &len, "wipe@example.org",
              "wipe@example.org", pass, 0, pub, sec) != 0)
        return 22;
    for (int i = 0; i < 2; ++i) {
        int32_t outLen = int32_t(out.size());
        if (entry(kDecrypt | kMemory | kAlways, msg.data(), len, out.data(), &outLen, "", "", pass, 0, pub, sec) != 1)
            return 23;
    }
    explicit_bzero(pass, 256);
    free(pass);
    int copies = CountCopies(masked);
    if (copies < 0) return 24;
    return copies == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3) return Child(argv[1], argv[2]);
    TempDir dir;
    std::string pub = dir.File("pub.gpg"), sec = dir.File("sec.gpg");
    std::random_device rd;
    std::string pass = "wipe-check-";
    for (int i = 0; i < 24; ++i) pass += "0123456789abcdef"[rd() % 16];
    {
        KeyFactory keys;
        keys.Make({"Wipe Test <wipe@example.org>", pass});
        keys.SavePublic(pub);
        keys.SaveSecret(sec);
    }
    int fds[2];
    if (pipe(fds) != 0) return 2;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[0], 0);
        close(fds[0]);
        close(fds[1]);
        execl("/proc/self/exe", argv[0], pub.c_str(), sec.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[0]);
    if (write(fds[1], pass.data(), pass.size()) != ssize_t(pass.size())) return 3;
    close(fds[1]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 4;
    if (WEXITSTATUS(status) == 1) fprintf(stderr, "the pass phrase is still in memory after the calls\n");
    return WEXITSTATUS(status);
}
