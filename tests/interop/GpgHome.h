// A throw-away GnuPG home for tests: its own folder, loopback pass phrases,
// and its agent stopped when the home goes away.
#pragma once

#include <sys/stat.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ProcessRun.h"

namespace vesk_test {

class GpgHome {
public:
    GpgHome() {
        home_ = dir_ / "gnupg";
        if (mkdir(home_.c_str(), 0700) != 0) throw std::runtime_error("cannot make GNUPGHOME");
        WriteFile(home_ + "/gpg-agent.conf", "allow-loopback-pinentry\n");
        WriteFile(home_ + "/gpg.conf", "pinentry-mode loopback\nno-auto-key-locate\n");
    }
    ~GpgHome() { Run({"gpgconf", "--homedir", home_, "--kill", "gpg-agent"}); }
    GpgHome(const GpgHome&) = delete;
    GpgHome& operator=(const GpgHome&) = delete;

    const std::string& home() const { return home_; }
    std::string File(const std::string& name) const { return dir_ / name; }

    // gpg in batch mode in this home; `passFile`, when given, unlocks keys.
    RunResult Gpg(std::vector<std::string> args, const std::string& input = "",
                  const std::string& passFile = "") const {
        std::vector<std::string> argv = {"gpg", "--homedir", home_, "--batch", "--yes", "--no-tty",
                                         "--quiet", "--trust-model", "always"};
        if (!passFile.empty()) {
            argv.push_back("--passphrase-file");
            argv.push_back(passFile);
        }
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions o;
        o.input = input;
        o.env["GNUPGHOME"] = home_;
        o.env["DISPLAY"] = "\x01";
        return Run(argv, o);
    }

    // Makes an Ed25519 key with a Curve25519 encryption subkey, returns its fingerprint.
    std::string MakeKey(const std::string& uid, const std::string& passFile) const {
        RunResult r = Gpg({"--quick-gen-key", uid, "future-default", "default", "2y"}, "", passFile);
        if (r.exitCode != 0) throw std::runtime_error("gpg --quick-gen-key failed: " + r.err);
        return Fingerprint(uid);
    }

    std::string Fingerprint(const std::string& uid) const {
        RunResult r = Gpg({"--with-colons", "--list-keys", uid});
        auto pos = r.out.find("\nfpr:");
        if (r.exitCode != 0 || pos == std::string::npos) throw std::runtime_error("no key for " + uid + ": " + r.err);
        // fpr:::::::::FINGERPRINT:
        std::string line = r.out.substr(pos + 1, r.out.find('\n', pos + 1) - pos - 1);
        std::size_t start = line.find_first_not_of(':', 3);
        return line.substr(start, line.find(':', start) - start);
    }

private:
    TempDir dir_;
    std::string home_;
};

}  // namespace vesk_test
