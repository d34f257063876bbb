// Uses the engine and leaves the process with it still loaded: exit-time
// teardown must not crash (the keyring cache goes at exit, after keys were
// unlocked in it). The engine must be the first to use librnp in the process,
// so the call runs in a fresh child program; keys are made by the parent.
// The same holds for a child forked from a process that used the engine.
#include "TestKeys.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace enginetest;

namespace {

int Child(const char* pub, const char* sec)
{
    void* h = dlopen(PGPLIB_PATH, RTLD_NOW);
    if (!h) return 10;
    auto entry = reinterpret_cast<Engine::Entry>(dlsym(h, "_pgplib"));
    if (!entry) return 11;
    std::string out(4096, '\0');
    int32_t len = int32_t(out.size());
    int32_t code = entry(kEncrypt | kSign | kArmor | kMemory | kAlways, "bye", 3, out.data(), &len,
                         "exit@example.org", "exit@example.org", "exit pass", 0, pub, sec);
    if (code != 0) {
        std::fprintf(stderr, "engine call failed: %d\n", code);
        return 12;
    }
    // A forked child that leaves normally tears the library down too, without
    // the parent's threads.
    pid_t pid = fork();
    if (pid == 0) {
        alarm(20); // a hang in the teardown ends in a signal, not a stuck suite
        exit(0);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return 13;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "a forked child did not exit cleanly\n");
        return 14;
    }
    return 0; // no dlclose: the library goes down with the process
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3) return Child(argv[1], argv[2]);
    TempDir dir;
    std::string pub = dir.File("pub.gpg"), sec = dir.File("sec.gpg");
    {
        KeyFactory keys;
        keys.Make({"Exit Test <exit@example.org>", "exit pass"});
        keys.SavePublic(pub);
        keys.SaveSecret(sec);
    }
    pid_t pid = fork();
    if (pid == 0) {
        execl("/proc/self/exe", argv[0], pub.c_str(), sec.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return 2;
    if (WIFSIGNALED(status)) {
        std::fprintf(stderr, "the program died at exit with signal %d\n", WTERMSIG(status));
        return 1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}
