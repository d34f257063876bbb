#include "cli/Commands.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <vesk/Version.h>

#include "cli/Busy.h"
#include "cli/Genkey.h"
#include "cli/Secret.h"
#include "component/Vesk_Unit.h"
#include "platform/vcl/Screen.h"

namespace vesk_cli {

int ExitStatusFor(int resultCode) {
    if (resultCode == 0 || resultCode == 1) return 0;
    if (resultCode == 2) return 1;
    return 2;
}

namespace {

constexpr int kExitFailure = 2;

int Complain(const std::string& what) {
    std::fprintf(stderr, "vesk: %s\n", what.c_str());
    return kExitFailure;
}

void ReportCode(const TVesk& v) {
    std::fprintf(stderr, "vesk: %d %s\n", static_cast<int>(v.ErrorCode()), v.ErrorDesc().c_str());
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

bool WriteAll(int fd, const std::string& data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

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
    EngineHint() : handle_(dlopen(("libpgplib.so." + std::to_string(VESK_VERSION_MAJOR)).c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~EngineHint() { Release(); }
    EngineHint(const EngineHint&) = delete;
    EngineHint& operator=(const EngineHint&) = delete;
    void Release() {
        if (handle_) dlclose(handle_);
        handle_ = nullptr;
    }

private:
    void* handle_;
};

bool LoadPassphrase(const Options& o, SecretText& pass, std::string& error) {
    if (o.passphraseFile) return ReadPassphraseFile(*o.passphraseFile, pass, error);
    if (o.passphraseFd) return ReadPassphraseFd(*o.passphraseFd, pass, error);
    return true;  // none given: the engine gets an empty one, as for unprotected keys
}

void SetSecret(TVesk& v, const SecretText& pass) {
    std::string copy(pass.c_str(), pass.size());
    v.SetPassPhrase(copy);
    Wipe(copy);
}

int RunOperation(const Options& o, bool encrypt) {
    SecretText pass;
    std::string error;
    if (!LoadPassphrase(o, pass, error)) return Complain(error);

    std::string input;
    const bool files = o.in.has_value();
    if (!files) {
        if (o.text) input = *o.text;
        else if (!ReadAll(STDIN_FILENO, input, error)) return Complain("cannot read standard input: " + error);
    }

    EngineHint hint;
    TVesk v(nullptr);
    hint.Release();
    if (o.pubring) v.SetPubFileName(*o.pubring);
    if (o.secring) v.SetPrivFileName(*o.secring);
    if (o.from) v.SetPrivateKey(*o.from);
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
    if (files) {
        v.SetIOType(ioFile);
        v.SetInput(*o.in);
        v.SetOutput(*o.out);
    } else {
        v.SetIOType(ioString);
        v.SetInput(input);
    }

    int status = kExitFailure;
    try {
        CursorWatch watch;
        if (encrypt) v.Crypt();
        else v.Decrypt();
    } catch (const std::exception& e) {
        v.SetPassPhrase("");
        return Complain(e.what());
    }
    v.SetPassPhrase("");
    const int code = v.ErrorCode();
    status = ExitStatusFor(code);
    if (status == 0 && !files && !WriteAll(STDOUT_FILENO, v.Output())) {
        ReportCode(v);
        return Complain(std::string("cannot write standard output: ") + strerror(errno));
    }
    ReportCode(v);
    return status;
}

}  // namespace

int RunCrypt(const Options& o) { return RunOperation(o, true); }
int RunDecrypt(const Options& o) { return RunOperation(o, false); }

int RunGenkey(const Options& o) {
    SecretText pass;
    std::string error;
    if (!LoadPassphrase(o, pass, error)) return Complain(error);
    if (pass.empty()) return Complain("genkey needs a pass phrase (--passphrase-file or --passphrase-fd) to protect the key");

    GenkeyRequest req;
    req.userId = *o.name;
    req.pubring = *o.pubring;
    req.secring = *o.secring;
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
    std::fprintf(stderr, "vesk: 0 Ok\n");
    return 0;
}

int RunDemo() {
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
    ReportCode(v);
    const int code = v.ErrorCode();
    std::printf("%d %s\n", code, v.ErrorDesc().c_str());
    if (code == 0 || code == 1) std::printf("%s", v.Output().c_str());
    std::fflush(stdout);
    // The demo signs, so anything short of a good signature is a failure.
    return code == 1 ? 0 : (code == 2 ? 1 : kExitFailure);
}

}  // namespace vesk_cli
