#include "Home.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vesk_cli {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool MakeDir(const std::string& path, mode_t mode, std::string& error) {
    if (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
        error = "cannot make home folder '" + path + "': " + std::strerror(ENOTDIR);
        return false;
    }
    error = "cannot make home folder '" + path + "': " + std::strerror(errno);
    return false;
}

}  // namespace

bool ResolveHome(const Options& o, HomeRings& r, std::string& error) {
    std::string dir;
    if (o.homedir) dir = *o.homedir;
    else if (!Env("VESK_HOME").empty()) dir = Env("VESK_HOME");
    else if (Env("XDG_DATA_HOME").starts_with("/")) dir = Env("XDG_DATA_HOME") + "/vesk";
    else {
        std::string home = Env("HOME");
        if (home.empty()) {
            if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
        }
        if (home.empty() && !(o.pubring && o.secring)) {
            error = "no home folder: set VESK_HOME or HOME, or give --homedir";
            return false;
        }
        dir = home + "/.local/share/vesk";
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    r.dir = dir;
    r.pubNamed = o.pubring.has_value();
    r.secNamed = o.secring.has_value();
    r.pub = o.pubring ? *o.pubring : dir + "/pubring.gpg";
    r.sec = o.secring ? *o.secring : dir + "/secring.gpg";
    return true;
}

bool EnsureHome(const HomeRings& r, std::string& error) {
    if (r.pubNamed && r.secNamed) return true;
    struct stat st {};
    if (::stat(r.dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        error = "cannot use home folder '" + r.dir + "': " + std::strerror(ENOTDIR);
        return false;
    }
    // Parents are ordinary folders (~/.local/share); only the home itself is private.
    for (std::size_t pos = 1; (pos = r.dir.find('/', pos)) != std::string::npos; ++pos)
        if (!MakeDir(r.dir.substr(0, pos), 0777, error)) return false;
    return MakeDir(r.dir, 0700, error);
}

}  // namespace vesk_cli
