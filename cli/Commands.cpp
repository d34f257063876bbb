#include "cli/Commands.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>

#include <climits>
#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <vesk/Version.h>

#include "cli/Busy.h"
#include "cli/Home.h"
#include "cli/Printable.h"
#include "cli/Terminal.h"
#include "cli/Genkey.h"
#include "cli/Secret.h"
#include "base/Secure.h"
#include "component/Vesk_Unit.h"
#include "keys/Keys.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Screen.h"

namespace vesk_cli {

int ExitStatusFor(int resultCode) {
    if (resultCode == 0 || resultCode == 1) return 0;
    if (resultCode == 2) return 1;
    return 2;
}

namespace {

constexpr int kExitFailure = 2;

// Every line vesk writes to standard error goes through SayError: the lines
// repeat file names, key identifiers and user IDs as given.
void Note(const std::string& what) { SayError(what); }

bool g_quiet = false;
// A line that tells how things went, not that they failed: --quiet drops it.
void Inform(const std::string& what) {
    if (!g_quiet) Note(what);
}

int Complain(const std::string& what) {
    Note(what);
    return kExitFailure;
}

void ReportCode(const TVesk& v) {
    const std::string line = std::to_string(v.ErrorCode()) + " " + v.ErrorDesc();
    if (v.ErrorCode() == 0 || v.ErrorCode() == 1) Inform(line);
    else Note(line);
}

bool ReadAll(int fd, std::string& out, std::string& error) {
    char chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = strerror(errno);
            return false;
        }
        if (n == 0) return true;
        out.append(chunk, static_cast<std::size_t>(n));
    }
}

bool WriteAll(int fd, const char* p, std::size_t left) {
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const std::string& data) { return WriteAll(fd, data.data(), data.size()); }

// Shows the busy indicator while this front end's operation runs.
class CursorWatch {
public:
    CursorWatch() : busy_(STDERR_FILENO, isatty(STDERR_FILENO) == 1) {
        id_ = vcl::Screen().AddCursorObserver([this](vcl::TCursor c) { busy_.OnCursor(c); });
    }
    ~CursorWatch() {
        vcl::Screen().RemoveCursorObserver(id_);
        busy_.OnCursor(vcl::crDefault);
    }

private:
    BusyIndicator busy_;
    int id_ = 0;
};

// The component loads the engine by name from inside its loader library, and
// dlopen searches the calling library's run path, not this program's. Opening
// the engine here first, through this program's own run path (the build
// tree's engine folder, or ../lib when installed), lets the loader's open by
// the same name find it already loaded. Released as soon as the component
// holds its own load, so the engine still goes away with the last TVesk.
class EngineHint {
public:
    // When the engine cannot be loaded, says which file and why at once; the
    // component's own message about it (the bare description the code line
    // repeats) is kept off standard error until Release.
    EngineHint() : handle_(dlopen(kEngineFile, RTLD_NOW | RTLD_LOCAL)) {
        if (!handle_) {
            const char* why = dlerror();
            SayError(std::string("cannot load the engine '") + kEngineFile + "': " + (why ? why : "unknown reason"));
            vcl::SetShowMessageCapture([](std::string_view) {});
            capturing_ = true;
        }
    }
    ~EngineHint() { Release(); }
    EngineHint(const EngineHint&) = delete;
    EngineHint& operator=(const EngineHint&) = delete;
    void Release() {
        if (handle_) dlclose(handle_);
        handle_ = nullptr;
        if (capturing_) vcl::SetShowMessageCapture(nullptr);
        capturing_ = false;
    }

private:
    static constexpr const char* kEngineFile = VESK_ENGINE_SONAME;
    void* handle_;
    bool capturing_ = false;
};

bool LoadPassphrase(const Options& o, SecretText& pass, std::string& error) {
    if (o.passphraseFile) return ReadPassphraseFile(*o.passphraseFile, pass, error);
    if (o.passphraseFd) return ReadPassphraseFd(*o.passphraseFd, pass, error);
    return true;  // none given: the engine gets an empty one, as for unprotected keys
}

bool PassphraseGiven(const Options& o) { return o.passphraseFile || o.passphraseFd; }

void SetSecret(TVesk& v, const SecretText& pass) {
    std::string copy(pass.c_str(), pass.size());
    v.SetPassPhrase(copy);
    vesk::win::WipeCapacity(copy);
}

bool IsStd(const std::optional<std::string>& path) { return !path || *path == "-"; }

std::string TempDir() {
    const char* base = std::getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

// A pipe of 64 KiB wakes both of its ends every 64 KiB; large files move
// through a wider one at a fraction of that cost. As wide as the system lets
// us, or as it was.
void WidenPipe(int fd) {
    constexpr int kWide = 1 << 20;
    if (::fcntl(fd, F_GETPIPE_SZ) < kWide) (void)::fcntl(fd, F_SETPIPE_SZ, kWide);
}

bool StdoutIsPipe() {
    struct stat st {};
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    return ::fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode) && flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// The scratch folder and its files, for the signal handler to remove: fixed
// storage, so the handler reads it without allocating.
constexpr int kMaxScratch = 4;
char g_scratchPaths[kMaxScratch][PATH_MAX];
volatile sig_atomic_t g_scratchCount = 0;

void RememberScratch(const std::string& path) {
    const int i = g_scratchCount;
    if (i >= kMaxScratch || path.size() >= PATH_MAX) return;
    std::memcpy(g_scratchPaths[i], path.c_str(), path.size() + 1);
    g_scratchCount = i + 1;
}

// A private folder for what passes through standard input and output, so
// that both are handled as files: binary-safe, and nothing reaches standard
// output unless the operation succeeded. Removed with its files, also when
// the command is interrupted.
class Scratch {
public:
    Scratch() = default;
    ~Scratch() {
        g_scratchCount = 0;
        for (const std::string& f : files_) ::unlink(f.c_str());
        if (!dir_.empty()) ::rmdir(dir_.c_str());
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // A path for a new file in the folder; empty (with the reason) on failure.
    std::string Path(const std::string& name, std::string& error) {
        if (dir_.empty()) {
            std::string templ = TempDir() + "/vesk-XXXXXX";
            if (mkdtemp(templ.data()) == nullptr) {
                error = "cannot make a temporary folder in '" + templ.substr(0, templ.rfind('/')) + "': " + strerror(errno);
                return {};
            }
            dir_ = templ;
            RememberScratch(dir_);
        }
        files_.push_back(dir_ + "/" + name);
        RememberScratch(files_.back());
        return files_.back();
    }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

bool WriteNewFile(const std::string& path, const std::string& data, std::string& error) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || !WriteAll(fd, data)) {
        error = "cannot write '" + path + "': " + strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    if (::close(fd) != 0) {
        error = "cannot write '" + path + "': " + strerror(errno);
        return false;
    }
    return true;
}

// Copies a file to standard output; false with errno set when that fails.
// The file is unlinked as soon as it is open: only this copy reads it.
bool CopyToStdout(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::unlink(path.c_str());
    // In the kernel where standard output allows it.
    for (;;) {
        ssize_t n = ::sendfile(STDOUT_FILENO, fd, nullptr, 1 << 30);
        if (n > 0) continue;
        if (n == 0) {
            ::close(fd);
            return true;
        }
        if (errno == EINTR) continue;
        if (errno != EINVAL && errno != ENOSYS) {
            int e = errno;
            ::close(fd);
            errno = e;
            return false;
        }
        break;  // e.g. appending to a file: copy it by hand, from where sendfile stopped
    }
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        if (!WriteAll(STDOUT_FILENO, buf, std::size_t(n))) {
            ok = false;
            break;
        }
    }
    int e = errno;
    explicit_bzero(buf, sizeof buf);
    ::close(fd);
    errno = e;
    return ok;
}

// An existing output file is replaced only with --yes or after a yes on the
// terminal. False: refused, with the reason already said.
bool MayWrite(const Options& o, const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        std::string dir = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/') + 1);
        if (errno == ENOENT && ::access(dir.c_str(), W_OK) != 0) {
            Note("cannot write output file '" + path + "': " + strerror(errno));
            return false;
        }
        return true;
    }
    if (S_ISDIR(st.st_mode)) {
        Note("cannot write output file '" + path + "': " + strerror(EISDIR));
        return false;
    }
    // A device, FIFO or socket (/dev/null, /dev/stdout) is written where it
    // is: nothing is replaced, so there is nothing to ask.
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0 &&
        (S_ISCHR(target.st_mode) || S_ISFIFO(target.st_mode) || S_ISSOCK(target.st_mode)))
        return true;
    if (o.yes) return true;
    if (CanAsk() && AskYes("vesk: '" + path + "' exists. Overwrite? (y/N) ")) return true;
    Note("'" + path + "' exists: give --yes to overwrite it");
    return false;
}

bool Rings(const Options& o, HomeRings& rings) {
    std::string error;
    if (ResolveHome(o, rings, error)) return true;
    Note(error);
    return false;
}

// Says (without stopping) what is wrong with the files an operation names,
// before the engine reports its code. True when the input file exists but
// cannot be read.
bool CheckFiles(const Options& o, const HomeRings& rings, bool encrypt, std::string& secretRingProblem) {
    std::string problem;
    const bool needSec = !encrypt || o.sign;
    if (encrypt || rings.pubNamed) problem = vesk_keys::RingProblem(rings.pub, false, encrypt || rings.pubNamed);
    if (!problem.empty()) Note(problem);
    if (needSec) {
        // A decryption may need no secret key (a message for a password, a
        // signed message): a missing secret keyring it does not name is
        // said only if the engine needed it (`secretRingProblem`).
        problem = vesk_keys::RingProblem(rings.sec, true, true);
        if (!problem.empty()) {
            const bool missing = ::access(rings.sec.c_str(), F_OK) != 0 && errno == ENOENT;
            if (!encrypt && !rings.secNamed && missing) secretRingProblem = problem;
            else Note(problem);
        }
    }
    bool unreadable = false;
    if (!IsStd(o.in) && !o.text) {
        int fd = ::open(o.in->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st {};
        if (fd < 0) {
            Note("cannot read input file '" + *o.in + "': " + strerror(errno));
            unreadable = errno != ENOENT;  // a missing one has a code of its own
        } else if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            Note("cannot read input file '" + *o.in + "': " + strerror(EISDIR));
        }
        if (fd >= 0) ::close(fd);
    }
    return unreadable;
}

// Standard input as a file for the component, in bounded memory, whatever
// it holds (empty and blank input included, as a named file would be): a
// regular file where it stands, a pipe as it is (the engine reads the
// descriptor itself), anything else (a terminal, a socket) copied in chunks
// into the scratch folder.
bool StdinAsFile(Scratch& scratch, bool rereadable, std::string& path, std::string& error) {
    struct stat st {};
    const bool known = ::fstat(STDIN_FILENO, &st) == 0;
    // A pipe is read once: when the operation may have to run again (a pass
    // phrase asked for after a first try), it is copied first.
    const bool pipe = known && S_ISFIFO(st.st_mode) && !rereadable;
    // A regular file is read from its start (a pass phrase read from it first
    // moves the offset: the rest is copied then, as from a terminal).
    const bool file = known && S_ISREG(st.st_mode) && ::lseek(STDIN_FILENO, 0, SEEK_CUR) == 0;
    if (pipe || file) {
        if (pipe) WidenPipe(STDIN_FILENO);
        path = "/dev/fd/0";
        return true;
    }
    std::string name = scratch.Path("in", error);
    if (name.empty()) return false;
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot write '" + name + "': " + strerror(errno);
        return false;
    }
    std::vector<char> buf(1 << 20);
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::string("cannot read standard input: ") + strerror(errno);
            break;
        }
        if (n == 0) break;
        if (!WriteAll(fd, buf.data(), std::size_t(n))) {
            error = "cannot write '" + name + "': " + strerror(errno);
            break;
        }
    }
    vesk::win::WipeCapacity(buf);
    if (::close(fd) != 0 && error.empty()) error = "cannot write '" + name + "': " + strerror(errno);
    if (!error.empty()) return false;
    path = name;
    return true;
}

// Who made the good signature, for standard error.
void ReportSigner(const TVesk& v) {
    if (v.ErrorCode() != 1 || v.SignerFingerprint().empty()) return;
    std::time_t t = std::time_t(v.SignatureTime());
    std::tm tm {};
    char when[32] = "";
    if (gmtime_r(&t, &tm)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &tm);
    Inform("signed by " + v.SignerFingerprint() + " \"" + v.SignerUserId() + "\" at " + when);
}

// The code an operation ends with when it never reached the engine.
int ReportWithoutEngine(int code) {
    Note(std::to_string(code) + " " + TVesk::GetErrDesc(code));
    return ExitStatusFor(code);
}

// The signer when -s comes without -u: the one secret key in the keyring
// that can sign. Empty, having said why, when there is none or several.
std::string OnlySigningKey(const HomeRings& rings, int& status) {
    std::vector<vesk_keys::KeyInfo> keys;
    try {
        if (std::string problem = vesk_keys::RingProblem(rings.sec, true, true); !problem.empty()) {
            status = Complain(problem);
            return {};
        }
        keys = vesk_keys::ListKeys({rings.pub, rings.sec}, true, {});
    } catch (const vesk_keys::Failure& f) {
        status = Complain(f.what());
        return {};
    }
    std::vector<const vesk_keys::KeyInfo*> signers;
    auto signs = [](const vesk_keys::SubkeyInfo& s) {
        return s.secret && s.state == "usable" && s.caps.find('S') != std::string::npos;
    };
    for (const vesk_keys::KeyInfo& k : keys)
        if (signs(k.primary) || std::any_of(k.subkeys.begin(), k.subkeys.end(), signs)) signers.push_back(&k);
    if (signers.size() == 1) return signers.front()->primary.fpr;
    status = kExitUsage;
    if (signers.empty()) {
        Note("-s needs a secret key that signs, and '" + rings.sec + "' has none: make one with genkey");
        return {};
    }
    Note("-s without -u: '" + rings.sec + "' has " + std::to_string(signers.size()) +
         " keys that sign; choose one with -u ID:");
    for (const vesk_keys::KeyInfo* k : signers) {
        std::string uid;
        for (const vesk_keys::UidInfo& u : k->uids)
            if (uid.empty() && u.state == "usable") uid = u.text;
        Note("  " + k->primary.fpr + (uid.empty() ? "" : " \"" + uid + "\""));
    }
    return {};
}

int RunOperation(const Options& o, bool encrypt) {
    SecretText pass;
    std::string error;
    if (!LoadPassphrase(o, pass, error)) return Complain(error);
    HomeRings rings;
    if (!Rings(o, rings)) return kExitFailure;
    std::optional<std::string> from = o.from;
    if (encrypt && o.sign && !from) {
        int status = 0;
        std::string only = OnlySigningKey(rings, status);
        if (only.empty()) return status;
        from = only;
    }
    const bool toStdout = IsStd(o.out);
    if (encrypt && !o.armor && toStdout && ::isatty(STDOUT_FILENO) == 1)
        return Complain("not writing binary ciphertext to the terminal: give -a for armour, or -o FILE");
    if (!toStdout && !MayWrite(o, *o.out)) return kExitFailure;
    constexpr int kInputFileError = -3;
    std::string secretRingProblem;
    if (CheckFiles(o, rings, encrypt, secretRingProblem)) return ReportWithoutEngine(kInputFileError);

    Scratch scratch;
    std::string inPath, outPath;
    std::string text;  // blank text goes to the component as is, which names the fault
    const bool mayAsk = (!encrypt || o.sign) && !PassphraseGiven(o) && CanAsk();
    if (IsStd(o.in) && !o.text) {
        if (!StdinAsFile(scratch, mayAsk, inPath, error)) return Complain(error);
    } else if (o.text) {
        text = *o.text;
        bool blank = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= 32; });
        if (!blank) {
            inPath = scratch.Path("in", error);
            if (inPath.empty() || !WriteNewFile(inPath, text, error)) {
                vesk::win::WipeCapacity(text);
                return Complain(error);
            }
            vesk::win::WipeCapacity(text);
        }
    } else {
        inPath = *o.in;
    }
    // A named FIFO is read as the stream it is, through a descriptor the
    // engine is given by name (it takes only regular files by path).
    struct stat inStat {};
    int fifo = -1;
    if (!IsStd(o.in) && !o.text && ::stat(o.in->c_str(), &inStat) == 0 && S_ISFIFO(inStat.st_mode)) {
        fifo = ::open(o.in->c_str(), O_RDONLY | O_CLOEXEC);
        if (fifo < 0) return Complain("cannot read input file '" + *o.in + "': " + strerror(errno));
        inPath = "/dev/fd/" + std::to_string(fifo);
    }
    struct CloseFifo {
        int fd;
        ~CloseFifo() {
            if (fd >= 0) ::close(fd);
        }
    } closeFifo{fifo};
    // A pipe on standard output is named to the engine as it is: it keeps
    // the result in an unnamed spool and writes the pipe only on success.
    // Anything else waits in the scratch folder and is copied out here.
    const bool stdoutDirect = toStdout && !inPath.empty() && StdoutIsPipe();
    if (!inPath.empty()) {
        if (stdoutDirect) WidenPipe(STDOUT_FILENO);
        outPath = stdoutDirect ? "/dev/fd/1" : toStdout ? scratch.Path("out", error) : *o.out;
        if (outPath.empty()) return Complain(error);
    }

    EngineHint hint;
    TVesk v(nullptr);
    hint.Release();
    v.SetPubFileName(rings.pub);
    v.SetPrivFileName(rings.sec);
    if (from) v.SetPrivateKey(*from);
    if (encrypt) {
        std::string to;
        for (const std::string& id : o.to) {
            if (!to.empty()) to += ';';
            to += id;
        }
        v.SetPubblicKey(to);
        TVeskFlags flags;
        if (o.sign) flags.Include(SIGN);
        if (o.armor) flags.Include(ASCII);
        if (o.compress) flags.Include(COMPRESS);
        v.SetVeskFlags(flags);
    }
    SetSecret(v, pass);
    pass.Clear();
    if (!inPath.empty()) {
        v.SetIOType(ioFile);
        v.SetInput(inPath);
        v.SetOutput(outPath);
    } else {
        v.SetIOType(ioString);
        v.SetInput(text);
    }

    auto run = [&] {
        CursorWatch watch;
        if (encrypt) v.Crypt();
        else v.Decrypt();
    };
    try {
        run();
        // No pass phrase given and the key wants one: ask, as often as gpg does.
        const bool usesSecret = !encrypt || o.sign;
        for (int tries = 0; tries < 3 && v.ErrorCode() == -10 && usesSecret && mayAsk; ++tries) {
            if (tries > 0) Note("wrong pass phrase");
            std::string prompt = "Pass phrase for " +
                                 (from ? "'" + *from + "'" : std::string(encrypt ? "the signing key" : "the secret key")) +
                                 ": ";
            if (!AskSecret(prompt, pass, error)) {
                v.SetPassPhrase("");
                return Complain(error);
            }
            SetSecret(v, pass);
            pass.Clear();
            run();
        }
    } catch (const std::exception& e) {
        v.SetPassPhrase("");
        return Complain(e.what());
    }
    v.SetPassPhrase("");
    const int code = v.ErrorCode();
    const int status = ExitStatusFor(code);
    constexpr int kOutputFileError = -4;
    if (code == kOutputFileError && stdoutDirect) {
        struct pollfd p {STDOUT_FILENO, POLLOUT, 0};
        const bool gone = ::poll(&p, 1, 0) == 1 && (p.revents & POLLERR);
        Note(gone ? std::string("cannot write standard output: ") + strerror(EPIPE)
                  : "cannot write standard output, or its spool in '" + TempDir() + "'");
        ReportCode(v);
        return status;
    }
    if (status == 0 && toStdout && !stdoutDirect) {
        bool ok = inPath.empty() ? WriteAll(STDOUT_FILENO, v.Output()) : CopyToStdout(outPath);
        if (!ok) {
            // The operation's own code would say all went well: the output did not.
            int e = errno;
            Note(std::string("cannot write standard output: ") + strerror(e));
            return ReportWithoutEngine(kOutputFileError);
        }
    }
    constexpr int kSecretRingError = -2;
    if (code == kSecretRingError && !secretRingProblem.empty()) Note(secretRingProblem);
    // The engine has one code for every recipient it cannot use: each one
    // is named with its reason, matched as the engine matches them. Only on
    // that failure, so a success reads the keyring once.
    constexpr int kPublicKeyNotFound = -5;
    if (encrypt && code == kPublicKeyNotFound) {
        try {
            for (const std::string& line : vesk_keys::RecipientProblems({rings.pub, rings.sec}, o.to)) Note(line);
        } catch (const vesk_keys::Failure&) {
            // A keyring that cannot be read has its own code and line.
        }
    }
    ReportSigner(v);  // before the code, which stays the last line
    ReportCode(v);
    return status;
}

int Fail(const vesk_keys::Failure& f) { return Complain(f.what()); }

}  // namespace

void ApplyGeneralOptions(const Options& o) {
    g_quiet = o.quiet;
    if (o.batch) NeverAsk();
}

namespace {

// The keyring a listing or export reads must be readable when it was named.
bool RingReadable(const HomeRings& rings, bool secret) {
    std::string problem = vesk_keys::RingProblem(secret ? rings.sec : rings.pub, secret,
                                                 secret ? rings.secNamed : rings.pubNamed);
    if (problem.empty()) return true;
    Note(problem);
    return false;
}

// A pass phrase read from a file, a descriptor or the terminal is in this
// process's memory from here on: no core dump, no ptrace by other processes
// of the same user, no /proc/PID/mem for them.
void HoldsSecrets() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

}  // namespace

void RemoveScratchFiles() noexcept {
    for (int i = g_scratchCount - 1; i >= 0; --i) {
        if (::unlink(g_scratchPaths[i]) != 0) ::rmdir(g_scratchPaths[i]);
    }
    g_scratchCount = 0;
}

int RunCrypt(const Options& o) {
    HoldsSecrets();
    return RunOperation(o, true);
}
int RunDecrypt(const Options& o) {
    HoldsSecrets();
    return RunOperation(o, false);
}

int RunGenkey(const Options& o) {
    HoldsSecrets();
    SecretText pass;
    std::string error;
    if (!LoadPassphrase(o, pass, error)) return Complain(error);
    HomeRings rings;
    if (!Rings(o, rings)) return kExitFailure;
    // A second key with the same user ID makes that address name two keys,
    // and encryption to it fail: only on purpose.
    std::vector<std::string> same;
    try {
        if (vesk_keys::RingProblem(rings.pub, false, false).empty())
            same = vesk_keys::KeysWithUserId({rings.pub, rings.sec}, *o.name);
    } catch (const vesk_keys::Failure&) {
    }
    if (!same.empty() && !o.yes) {
        const std::string what = "key " + same.front() + " already has the user ID '" + *o.name + "'";
        if (!CanAsk() || !AskYes("vesk: " + what + ". Make another? (y/N) "))
            return Complain(what + ": give --yes to make another");
    }
    if (!PassphraseGiven(o) && CanAsk()) {
        SecretText again;
        if (!AskSecret("Pass phrase for the new key: ", pass, error)) return Complain(error);
        if (!pass.empty() && !AskSecret("Repeat the pass phrase: ", again, error)) return Complain(error);
        if (!pass.empty() && (again.size() != pass.size() || std::memcmp(again.c_str(), pass.c_str(), pass.size()) != 0))
            return Complain("the two pass phrases differ: no key made");
    }
    if (pass.empty())
        return Complain(
            "genkey needs a pass phrase (--passphrase-file, --passphrase-fd or the terminal) to protect the key");
    if (!EnsureHome(rings, error)) return Complain(error);

    GenkeyRequest req;
    req.userId = *o.name;
    req.pubring = rings.pub;
    req.secring = rings.sec;
    req.passPhrase = pass.c_str();
    req.rsa = o.rsa;
    GenkeyResult r;
    {
        CursorWatch watch;
        // Key generation is not a component operation, but it is slow enough
        // (RSA) to deserve the same busy indication.
        vcl::Screen().SetCursor(vcl::crHourGlass);
        r = GenerateKey(req);
        vcl::Screen().SetCursor(vcl::crDefault);
    }
    if (!r.ok) return Complain("genkey: " + r.error);
    std::printf("%s %s\n", r.fingerprint.c_str(), req.userId.c_str());
    std::fflush(stdout);
    Inform("0 Ok");
    return 0;
}

int RunListKeys(const Options& o) {
    HomeRings rings;
    if (!Rings(o, rings) || !RingReadable(rings, o.secret)) return kExitFailure;
    try {
        auto keys = vesk_keys::ListKeys({rings.pub, rings.sec}, o.secret, o.args);
        std::string text = o.withColons ? vesk_keys::FormatKeysColons(keys, o.secret)
                                        : vesk_keys::FormatKeys(keys, o.secret);
        if (!WriteAll(STDOUT_FILENO, text)) return Complain(std::string("cannot write standard output: ") + strerror(errno));
    } catch (const vesk_keys::Failure& f) {
        return Fail(f);
    }
    return 0;
}

int RunImport(const Options& o) {
    HomeRings rings;
    std::string error;
    if (!Rings(o, rings)) return kExitFailure;
    std::vector<vesk_keys::ImportSource> sources;
    bool unreadable = false;
    std::vector<std::string> names = o.args.empty() ? std::vector<std::string>{"-"} : o.args;
    for (const std::string& name : names) {
        vesk_keys::ImportSource src;
        if (name == "-") {
            src.name = "standard input";
            std::string all;
            if (!ReadAll(STDIN_FILENO, all, error)) {
                Note("cannot read standard input: " + error);
                unreadable = true;
                continue;
            }
            src.data.data.assign(all.begin(), all.end());
            vesk::win::WipeCapacity(all);
        } else {
            src.name = "'" + name + "'";
            try {
                vesk_keys::ReadFile(name, src.data, false);
            } catch (const vesk_keys::Failure& f) {
                Note(f.what());
                unreadable = true;
                continue;
            }
        }
        sources.push_back(std::move(src));
    }
    // Nothing read: no home is made for it.
    if (!sources.empty() && !EnsureHome(rings, error)) return Complain(error);
    vesk_keys::ImportReport report;
    try {
        report = vesk_keys::ImportKeys({rings.pub, rings.sec}, sources);
    } catch (const vesk_keys::Failure& f) {
        return Fail(f);
    }
    for (const std::string& line : report.skipped) Note(line);
    Inform(std::to_string(report.added) + " new, " + std::to_string(report.changed) + " changed, " +
         std::to_string(report.unchanged) + " unchanged, " + std::to_string(report.skipped.size()) + " skipped");
    const bool nothing = report.added + report.changed + report.unchanged == 0;
    return unreadable || (nothing && !report.skipped.empty()) ? kExitFailure : 0;
}

int RunExport(const Options& o) {
    HomeRings rings;
    if (!Rings(o, rings) || !RingReadable(rings, o.secret)) return kExitFailure;
    const bool toStdout = IsStd(o.out);
    if (!o.armor && toStdout && ::isatty(STDOUT_FILENO) == 1)
        return Complain("not writing binary keys to the terminal: give -a for armour, or -o FILE");
    if (!toStdout && !MayWrite(o, *o.out)) return kExitFailure;
    vesk_keys::Bytes data;
    try {
        vesk_keys::ExportKeys({rings.pub, rings.sec}, o.secret, o.armor, o.args, data);
        if (!toStdout) {
            vesk_keys::WriteFileAtomically(*o.out, data, o.secret ? vesk_keys::Access::OwnerOnly : vesk_keys::Access::Default);
            return 0;
        }
    } catch (const vesk_keys::Failure& f) {
        return Fail(f);
    }
    if (!WriteAll(STDOUT_FILENO, std::string(data.data.begin(), data.data.end())))
        return Complain(std::string("cannot write standard output: ") + strerror(errno));
    return 0;
}

int RunDeleteKey(const Options& o) {
    HomeRings rings;
    if (!Rings(o, rings)) return kExitFailure;
    for (bool secret : {false, true})
        if (std::string p = vesk_keys::RingProblem(secret ? rings.sec : rings.pub, secret, false); !p.empty())
            return Complain(p);
    try {
        vesk_keys::DeleteTarget t = vesk_keys::FindKeyToDelete({rings.pub, rings.sec}, o.args.front());
        const std::string shown = t.fpr + (t.uid.empty() ? "" : " '" + t.uid + "'");
        if (t.hasSecret && !o.secret)
            return Complain("key " + shown + " has its secret key in '" + rings.sec +
                            "': delete that first with --secret");
        if (!t.hasSecret && o.secret) return Complain("key " + shown + " has no secret key in '" + rings.sec + "'");
        const std::string what = (o.secret ? "the secret key of " : "key ") + shown;
        if (!o.yes) {
            if (!CanAsk()) return Complain("not deleting " + what + " without --yes: no terminal to ask");
            if (!AskYes("vesk: delete " + what + "? (y/N) ")) return Complain(what + " not deleted");
        }
        vesk_keys::DeleteKey({rings.pub, rings.sec}, t.fpr, o.secret);
        Inform("deleted " + what);
    } catch (const vesk_keys::Failure& f) {
        return Fail(f);
    }
    return 0;
}

int RunDemo() {
    HoldsSecrets();
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string templ = (base / "vesk-demo-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) return Complain(std::string("demo: cannot make a temporary folder: ") + strerror(errno));
    struct RemoveDir {
        std::string path;
        ~RemoveDir() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } cleanup{templ};

    const std::string uid = "Vesk Demo <demo@vesk.invalid>";
    const std::string pubring = templ + "/pubring.gpg";
    const std::string secring = templ + "/secring.gpg";
    const std::string message = "Hello from Vesk: this text was signed, encrypted and armoured.\n";

    // A fresh random pass phrase: the throw-away key is protected like any other.
    SecretText pass;
    if (!RandomPassphrase(pass, 16)) return Complain("demo: no random numbers for the pass phrase");

    std::printf("Making a throw-away key for %s in %s\n", uid.c_str(), templ.c_str());
    std::fflush(stdout);
    GenkeyRequest req{uid, pubring, secring, pass.c_str(), false};
    GenkeyResult key = GenerateKey(req);
    if (!key.ok) return Complain("demo: " + key.error);

    EngineHint hint;
    TVesk v(nullptr);
    hint.Release();
    v.SetPubFileName(pubring);
    v.SetPrivFileName(secring);
    v.SetPubblicKey("demo@vesk.invalid");
    v.SetPrivateKey("demo@vesk.invalid");
    SetSecret(v, pass);
    pass.Clear();
    v.SetIOType(ioString);
    TVeskFlags flags;
    flags.Include(SIGN);
    flags.Include(ASCII);
    v.SetVeskFlags(flags);
    v.SetInput(message);
    {
        CursorWatch watch;
        v.Crypt();
    }
    ReportCode(v);
    if (v.ErrorCode() != 0) {
        v.SetPassPhrase("");
        return kExitFailure;
    }
    const std::string armour = v.Output();
    std::printf("%s", armour.c_str());
    std::fflush(stdout);

    v.SetInput(armour);
    v.SetOutput("");
    {
        CursorWatch watch;
        v.Decrypt();
    }
    v.SetPassPhrase("");
    // The result goes to standard output with the message, once.
    const int code = v.ErrorCode();
    std::printf("%d %s\n", code, v.ErrorDesc().c_str());
    if (code == 0 || code == 1) std::printf("%s", v.Output().c_str());
    std::fflush(stdout);
    // The demo signs, so anything short of a good signature is a failure.
    return code == 1 ? 0 : (code == 2 ? 1 : kExitFailure);
}

}  // namespace vesk_cli
