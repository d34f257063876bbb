// vesk verify: a detached signature over a file, or a signed message or
// cleartext-signed text; good, bad and unchecked signatures each end with a
// status of their own.
#include "Commands.h"
#include "Keyrings.h"
#include "Io.h"
#include "Outcome.h"
#include "Select.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

namespace vesk_cli {

namespace {

// `vesk verify FILE.sig` checks FILE, as gpg does, when FILE is there.
std::optional<std::string> SignedFileBeside(const std::string& sig) {
    for (const char* ext : {".sig", ".asc"}) {
        const std::string e = ext;
        if (sig.size() <= e.size() || !sig.ends_with(e)) continue;
        const std::string data = sig.substr(0, sig.size() - e.size());
        struct stat st {};
        if (e == ".sig" && ::stat(data.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return data;
    }
    return std::nullopt;
}

}  // namespace

int RunVerify(Session& s) {
    const Options& o = s.Opts();
    if (!s.FindRings()) return Status(Exit::Failure);
    std::optional<std::string> dataFile;
    if (!o.args.empty()) dataFile = o.args.front();
    else if (o.in && *o.in != "-") dataFile = SignedFileBeside(*o.in);
    Output out(s);
    const bool keep = o.out.has_value() && !dataFile;
    if (keep && !out.Prepare(false, false, "signed content")) return Status(Exit::Failure);
    Keyrings& keys = s.Keys();
    std::string secProblem;
    if (auto r = keys.Load(false, false, &secProblem)) return s.Report(*r);
    pgp::KeyStore& store = keys.Store();
    std::set<std::string> required;
    if (!RequiredSigners(s, o.signers, required)) return s.Report(Result::PublicKeyNotFound);
    Input in;
    if (auto r = OpenInput(s, o, false, in)) return s.Report(*r);
    pgp::VerifyOptions opt;
    for (const std::string& fpr : store.Primaries()) opt.accepted.insert(fpr);
    std::vector<pgp::SignatureResult> sigs;
    pgp::Status st;
    pgp::ReadFailure failure = pgp::ReadFailure::None;
    if (dataFile) {
        Options dataOpt;
        dataOpt.in = *dataFile;
        Input data;
        if (auto r = OpenInput(s, dataOpt, false, data)) return s.Report(*r);
        Busy busy(s, &data);
        st = pgp::VerifyDetached(store, opt, data.source, in.source, sigs);
    } else {
        // Content nobody asked for (no -o) goes nowhere.
        int null = keep ? -1 : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        pgp::Sink discard = pgp::Sink::ToFd(null);
        Busy busy(s, &in, &out);
        st = pgp::VerifyInline(store, opt, in.source, keep ? out.sink() : discard, sigs, &failure);
        if (null >= 0) ::close(null);
    }
    if (st.code == pgp::Code::Io && keep && out.sink().Error()) return s.Report(*out.WriteFailed());
    if (st.code == pgp::Code::Io) {
        s.Note("cannot read " + (dataFile ? *dataFile : in.Name()) + ": " + st.detail);
        return s.Report(Result::InputError);
    }
    if (st.code == pgp::Code::BadData &&
        (failure == pgp::ReadFailure::Armour || failure == pgp::ReadFailure::Truncated)) {
        // OpenPGP data whose armour is cut short or damaged, as decrypt says.
        s.Note(st.detail);
        return s.Report(Result::Corrupt);
    }
    if (st.code == pgp::Code::BadData && sigs.empty()) {
        s.Note(st.detail.empty() ? "no signed data in " + in.Name() : st.detail);
        return s.Report(sigs.empty() && st.detail.find("no signature") != std::string::npos ? Result::NoSignature
                                                                                            : Result::NotPgp);
    }
    if (!st && st.code != pgp::Code::NoSignature) return s.Report(ForStatus(s, st));
    if (sigs.empty()) return s.Report(Result::NoSignature);
    const Result judged = JudgeSignatures(s, store, sigs, required);
    // Content is released only once a signature over it counts: one that
    // could not be checked vouches for nothing.
    if (keep && judged == Result::GoodSignature) {
        if (auto r = out.Finish()) return s.Report(*r);
    } else if (keep) {
        out.Withheld(judged == Result::SignerMissing ? "no good signature by a key --signer names"
                                                     : "no good signature");
    }
    return s.Report(judged);
}

namespace {

constexpr const char* kOptionNames[] = {
    "signer", "output", "out", "in", "text", "yes", "status-fd", "homedir", "pubring", "secring",
};

std::optional<std::string> CheckVerify(Options& o) {
    if (o.args.size() > 2) return "verify takes a signature and a file at most, not '" + o.args[2] + "' too";
    if (o.text && !o.args.empty()) return "--text cannot be combined with an input file";
    if (!o.args.empty() && o.in) return "give the input file once, as --in FILE or as FILE";
    if (!o.args.empty()) o.in = o.args.front();
    o.args.erase(o.args.begin(), o.args.begin() + std::min<std::size_t>(1, o.args.size()));
    return std::nullopt;
}

}  // namespace

extern const CommandSpec kVerifyCommand = {
    "verify",
    "[--signer ID]... [-o FILE] [SIG [FILE] | --text TEXT]",
    "verify [--signer ID]... [-o FILE] [--yes] [SIG [FILE] | --text TEXT]",
    kOptionNames,
    CheckVerify,
    RunVerify,
};

}  // namespace vesk_cli
