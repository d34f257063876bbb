// After engine calls that unlock keys with a pass phrase, no copy of the
// phrase is left anywhere in the process's memory once the caller wiped its
// own. The calls run in a fresh child program that gets the phrase through a
// pipe, so no other copy (argument list, stdio buffer, key generation) exists.
#include "TestKeys.h"
#include "MemoryScan.h"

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
using memscan::CountCopies;
using memscan::kMask;

namespace {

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
