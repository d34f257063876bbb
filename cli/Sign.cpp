// vesk sign: an inline signed message, a cleartext signature or a detached
// signature, streamed to its destination as it is made.
#include "Commands.h"
#include "Keyrings.h"
#include "Io.h"
#include "Outcome.h"
#include "Select.h"
#include "Verdict.h"

#include <ctime>

namespace vesk_cli {

int RunSign(Session& s) {
    const Options& o = s.Opts();
    HoldsSecrets();
    PassPhrases& pass = s.Pass();
    if (!pass.Load()) return Status(Exit::Failure);
    if (!s.FindRings()) return Status(Exit::Failure);
    Keyrings& keys = s.Keys();
    int status = 0;
    const std::string signer = Signer(s, o.from, status);
    if (signer.empty()) return status;
    Output out(s);
    if (!out.Prepare(true, !o.armor && !o.clear, o.detach ? "signatures" : "signed data"))
        return Status(Exit::Failure);
    if (auto r = keys.Load(false, true)) return s.Report(*r);
    pgp::KeyStore& store = keys.Store();
    Input in;
    if (auto r = OpenInput(s, o, false, in)) return s.Report(*r);
    if (auto r = UnlockSigners(s, store, {signer})) return s.Report(*r);
    pgp::SignOptions opt;
    opt.signers = {signer};
    opt.form = o.clear ? pgp::SignForm::Cleartext : o.detach ? pgp::SignForm::Detached : pgp::SignForm::Inline;
    opt.mode = o.textMode || o.clear ? pgp::DataMode::Text : pgp::DataMode::Binary;
    opt.armor = o.armor || o.clear;
    pgp::Status st;
    std::string micalg;
    // gpg's "BEGIN_SIGNING H<hash>" names the hash before it is made: the one librnp's signatures take.
    s.GpgStatus("BEGIN_SIGNING", "H" + std::to_string(GpgHashAlgorithm("SHA256")));
    const std::int64_t started = std::time(nullptr);
    {
        Busy busy(s, &in, &out);
        st = pgp::Sign(store, opt, in.source, out.sink(), &micalg);
    }
    if (st.code == pgp::Code::Io && out.sink().Error()) return s.Report(*out.WriteFailed());
    if (st.code == pgp::Code::Io) {
        s.Note("cannot read " + in.Name() + ": " + st.detail);
        return s.Report(Result::InputError);
    }
    if (st.code == pgp::Code::Unsupported) {
        s.Note("cannot sign: " + st.detail);
        return s.Report(Result::Failed);
    }
    if (!st) return s.Report(ForStatus(s, st));
    if (auto r = out.Finish()) return s.Report(*r);
    s.StatusLine("SIG_CREATED", signer);
    SigCreated(s, store, signer, o.detach ? 'D' : o.clear ? 'C' : 'S', opt.mode, micalg, started);
    return s.Report(Result::Ok);
}

namespace {

constexpr const char* kOptionNames[] = {
    "local-user", "from", "clear", "clearsign", "detach", "detach-sign", "textmode", "armor", "armour", "output",
    "out", "in", "text", "yes", "status-fd", "homedir", "pubring", "secring", "passphrase-file", "passphrase-fd",
};

std::optional<std::string> CheckSign(Options& o) {
    if (o.clear && o.detach) return "give either --clear or --detach, not both";
    if (auto problem = TakeInputFile(o)) return problem;
    if (o.text && o.in) return "--text cannot be combined with an input file";
    if (!o.args.empty() && !o.out && *o.in != "-")
        o.out = *o.in + (o.detach ? (o.armor ? ".asc" : ".sig") : (o.clear || o.armor) ? ".asc" : ".gpg");
    o.args.clear();
    return std::nullopt;
}

}  // namespace

extern const CommandSpec kSignCommand = {
    "sign",
    "[-u ID] [--clear | --detach] [--textmode] [-a] [-o FILE] [FILE | --text TEXT]",
    "sign [-u ID] [--clear | --detach] [--textmode] [-a] [-o FILE] [--yes] [FILE | --text TEXT]",
    kOptionNames,
    CheckSign,
    RunSign,
};

}  // namespace vesk_cli
