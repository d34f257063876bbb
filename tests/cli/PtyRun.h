// Runs a program on a pseudo-terminal of its own, as a person at a terminal
// would: it is the controlling terminal and standard input, output and
// error. The test reads what appears there and types answers.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace vesk_test {

class PtySession {
public:
    // `env`: overrides; a value of "\x01" removes the variable.
    PtySession(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
        std::map<std::string, std::string> all;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            auto eq = kv.find('=');
            if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        for (const auto& [k, v] : env) {
            if (v == "\x01") all.erase(k);
            else all[k] = v;
        }
        std::vector<std::string> envStrings, args = argv;
        for (const auto& [k, v] : all) envStrings.push_back(k + "=" + v);
        std::vector<char*> envp, cargs;
        for (auto& s : envStrings) envp.push_back(s.data());
        envp.push_back(nullptr);
        for (auto& a : args) cargs.push_back(a.data());
        cargs.push_back(nullptr);
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ < 0) throw std::runtime_error("forkpty failed");
        if (pid_ == 0) {
            execvpe(cargs[0], cargs.data(), envp.data());
            _exit(127);
        }
    }
    ~PtySession() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            Wait();
        }
        if (master_ >= 0) close(master_);
    }
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    pid_t pid() const { return pid_; }

    // Reads until `text` has appeared (true) or `seconds` pass or the
    // terminal closes (false). Everything read is kept in Transcript().
    bool WaitFor(const std::string& text, int seconds = 20) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (transcript_.find(text, seen_) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(int(left.count()))) return false;
        }
        seen_ = transcript_.find(text, seen_) + text.size();
        return true;
    }

    void Type(const std::string& s) {
        if (write(master_, s.data(), s.size()) != ssize_t(s.size())) throw std::runtime_error("write to pty failed");
    }

    // Whether the terminal echoes what is typed right now.
    bool Echoes() const {
        termios t {};
        return tcgetattr(master_, &t) == 0 && (t.c_lflag & ECHO);
    }

    // Reads the rest and waits for the program: its exit status, or
    // 128 + the signal that ended it.
    int Wait() {
        while (ReadSome(20000)) {
        }
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    const std::string& Transcript() const { return transcript_; }

private:
    bool ReadSome(int ms) {
        pollfd p{master_, POLLIN, 0};
        int n = poll(&p, 1, ms);
        if (n <= 0) return false;
        char buf[4096];
        ssize_t k = read(master_, buf, sizeof buf);
        if (k <= 0) return false;  // EIO: the other side closed
        transcript_.append(buf, size_t(k));
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    bool exited_ = false;
    std::string transcript_;
    std::size_t seen_ = 0;
};

}  // namespace vesk_test
