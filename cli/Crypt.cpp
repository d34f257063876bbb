// vesk crypt: encryption to keys and/or a password, signed on request. The
// ciphertext streams to its destination as it is made.
#include "Commands.h"
#include "Keyrings.h"
#include "Io.h"
#include "Outcome.h"
#include "Select.h"
#include "Terminal.h"
#include "Verdict.h"

#include <ctime>

#include <cstring>

namespace vesk_cli {

namespace {

// The message password of -c: the given pass phrase, or asked twice on the terminal.
bool MessagePassword(Session& s, pgp::Secrets& out) {
    const PassPhrases& pass = s.Pass();
    if (pass.Given()) {
        out.Add(std::string_view(pass.Text().c_str(), pass.Text().size()));
        return true;
    }
    if (!s.CanAsk()) {
        s.Note("-c needs a password: give --passphrase-file or --passphrase-fd, or run on a terminal");
        return false;
    }
    SecretText first, again;
    std::string error;
    if (!AskSecret("Password for the message: ", first, error) || !AskSecret("Repeat the password: ", again, error)) {
        s.Note(error);
        return false;
    }
    if (first.empty()) {
        s.Note("an empty password protects nothing: no message made");
        return false;
    }
    if (first.size() != again.size() || std::memcmp(first.c_str(), again.c_str(), first.size()) != 0) {
        s.Note("the two passwords differ: no message made");
        return false;
    }
    out.Add(std::string_view(first.c_str(), first.size()));
    return true;
}

}  // namespace

int RunCrypt(Session& s) {
    const Options& o = s.Opts();
    HoldsSecrets();
    PassPhrases& pass = s.Pass();
    if (!pass.Load()) return Status(Exit::Failure);
    if (!s.FindRings()) return Status(Exit::Failure);
    Keyrings& keys = s.Keys();
    std::string signer;
    if (o.sign) {
        int status = 0;
        signer = Signer(s, o.from, status);
        if (signer.empty()) return status;
    }
    Output out(s);
    if (!out.Prepare(true, !o.armor, "ciphertext")) return Status(Exit::Failure);
    if (auto r = keys.Load(!o.to.empty(), o.sign, nullptr, o.sign)) return s.Report(*r);
    pgp::KeyStore& store = keys.Store();
    pgp::EncryptOptions opt;
    if (auto r = Recipients(s, o.to, opt.recipients)) return s.Report(*r);
    Input in;
    if (auto r = OpenInput(s, o, false, in)) return s.Report(*r);
    pgp::Secrets passwords;
    if (o.symmetric) {
        if (!MessagePassword(s, passwords)) return Status(Exit::Failure);
        opt.passwords = &passwords;
    }
    if (o.sign) {
        if (auto r = UnlockSigners(s, store, {signer})) return s.Report(*r);
        opt.signers = {signer};
    }
    opt.armor = o.armor;
    opt.compression = o.compress ? pgp::Compression::Zlib : pgp::Compression::None;
    for (const std::string& fpr : opt.recipients) s.StatusLine("RECIPIENT", fpr);
    pgp::Status st;
    // The core encrypts with AES-256 in integrity-protected data (gpg's
    // numbers 9 and 2) and signs with SHA-256 inside.
    if (o.sign) s.GpgStatus("BEGIN_SIGNING", "H" + std::to_string(GpgHashAlgorithm("SHA256")));
    s.GpgStatus("BEGIN_ENCRYPTION", "2 9");
    const std::int64_t started = std::time(nullptr);
    {
        Busy busy(s, &in, &out);
        st = pgp::Encrypt(store, opt, in.source, out.sink());
    }
    if (st.code == pgp::Code::Io && out.sink().Error()) return s.Report(*out.WriteFailed());
    if (st.code == pgp::Code::Io) {
        s.Note("cannot read " + in.Name() + ": " + st.detail);
        return s.Report(Result::InputError);
    }
    if (!st) return s.Report(ForStatus(s, st));
    if (auto r = out.Finish()) return s.Report(*r);
    if (o.sign) SigCreated(s, store, signer, 'S', pgp::DataMode::Binary, "pgp-sha256", started);
    s.GpgStatus("END_ENCRYPTION");
    return s.Report(Result::Ok);
}

namespace {

constexpr const char* kOptionNames[] = {
    "recipient", "to", "symmetric", "local-user", "from", "sign", "armor", "armour", "compress", "output", "out",
    "in", "text", "yes", "status-fd", "homedir", "pubring", "secring", "passphrase-file", "passphrase-fd",
};

std::optional<std::string> CheckCrypt(Options& o) {
    if (auto problem = TakeInputFile(o)) return problem;
    // A file named as the argument is encrypted into a file beside it, as
    // gpg does: FILE.gpg (FILE.asc armoured).
    if (!o.args.empty() && !o.out && *o.in != "-") o.out = *o.in + (o.armor ? ".asc" : ".gpg");
    o.args.clear();
    if (o.text && o.in) return "--text cannot be combined with an input file";
    if (o.from && !o.sign) return "--from needs --sign when encrypting";
    if (o.to.empty() && !o.symmetric) return "crypt needs a recipient: give -r ID";
    return std::nullopt;
}

}  // namespace

extern const CommandSpec kCryptCommand = {
    "crypt",
    "[-r ID]... [-c] [-s -u ID] [-a] [-z] [-o FILE] [--yes] [FILE | --text TEXT]",
    "crypt [-r ID]... [-c] [-s -u ID] [-a] [-z] [-o FILE] [--yes] [FILE | --text TEXT]",
    kOptionNames,
    CheckCrypt,
    RunCrypt,
};

}  // namespace vesk_cli
