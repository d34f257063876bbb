// vesk decrypt: a message for one of our keys or for a password, or one that
// is only signed. The plaintext waits in a spool until its integrity and its
// signatures are known.
#include "Commands.h"
#include "Keyrings.h"
#include "Io.h"
#include "Outcome.h"
#include "Select.h"
#include "Verdict.h"

#include <set>

namespace vesk_cli {

int RunDecrypt(Session& s) {
    const Options& o = s.Opts();
    HoldsSecrets();
    PassPhrases& pass = s.Pass();
    if (!pass.Load()) return Status(Exit::Failure);
    if (!s.FindRings()) return Status(Exit::Failure);
    Output out(s);
    if (!out.Prepare(false, false, "plaintext")) return Status(Exit::Failure);
    Keyrings& keyrings = s.Keys();
    std::string secProblem;
    if (auto r = keyrings.Load(false, false, &secProblem)) return s.Report(*r);
    pgp::KeyStore& store = keyrings.Store();
    std::set<std::string> required;
    if (!RequiredSigners(s, o.signers, required)) return s.Report(Result::PublicKeyNotFound);
    std::set<std::string> only;  // -u: the keys that may be unlocked
    if (o.from) {
        std::vector<std::string> keys = KeysNamed(s, *o.from);
        if (keys.empty())
            if (auto k = store.Find(*o.from)) keys.push_back(k->primaryFingerprint);
        if (keys.empty()) return s.Report(Result::SecretKeyNotFound);
        only.insert(keys.begin(), keys.end());
    }
    Input in;
    if (auto r = OpenInput(s, o, pass.MayAsk(), in)) return s.Report(*r);

    pgp::DecryptOptions opt;
    for (const std::string& fpr : store.Primaries()) opt.verify.accepted.insert(fpr);
    pgp::KeyStore::PassProvider keys = pass.ForKeys();
    opt.keyPassword = [&](const pgp::KeyInfo& k, std::size_t attempt, std::string& pw) {
        if (!only.empty() && !only.count(k.primaryFingerprint)) return false;
        return keys(k, attempt, pw);
    };
    bool messageAsked = false;
    opt.messagePassword = [&](std::size_t attempt, std::string& pw) {
        messageAsked = true;
        return pass.ForMessage(attempt, pw);
    };
    opt.signedOnly = true;
    pgp::DecryptResult result;
    pgp::Status st;
    {
        Busy busy(s, &in, &out);
        st = pgp::Decrypt(store, opt, in.source, out.sink(), result);
    }
    if (s.Gpg()) {
        for (const std::string& id : result.recipientKeyIds) {
            const std::optional<pgp::KeyInfo> k = store.Find(id);
            s.GpgStatus("ENC_TO", id + " " + std::to_string(GpgKeyAlgorithm(k ? k->algorithm : "")) + " 0");
        }
        if (st.code == pgp::Code::CannotDecrypt && !result.opened)
            for (const std::string& id : result.recipientKeyIds)
                if (const std::optional<pgp::KeyInfo> k = store.Find(id); !k || !k->secret)
                    s.GpgStatus("NO_SECKEY", id);
        if (result.encrypted && (st || st.code == pgp::Code::CannotDecrypt)) s.GpgStatus("BEGIN_DECRYPTION");
        if (st.code == pgp::Code::CannotDecrypt) {
            s.GpgStatus("DECRYPTION_FAILED");
            s.GpgStatus("END_DECRYPTION");
            if (!result.opened && !result.keyAsked && !messageAsked) {
                s.Note("decryption failed: No secret key");
                s.GpgStatus("FAILURE", "gpg-exit 33554433");
                return Status(Exit::Failure);
            }
        }
        if (st && result.encrypted) {
            // gpg's numbers: MDC 2 (AEAD's 0 beside its mode), the cipher, the AEAD mode.
            const bool aead = result.protection.starts_with("aead");
            const std::string mode = !aead ? "0" : result.protection == "aead-eax" ? "1" : "2";
            s.GpgStatus("DECRYPTION_INFO", std::string(aead ? "0 " : "2 ") + std::to_string(GpgCipherAlgorithm(result.cipher)) + " " + mode);
        }
        if (st)
            s.GpgStatus("PLAINTEXT", "62 " + std::to_string(result.literalTime) +
                                         (result.literalName.empty() ? "" : " " + result.literalName));
    }
    if (st.code == pgp::Code::CannotDecrypt) {
        if (result.opened || st.detail.find("integrity") != std::string::npos) {
            s.Note(st.detail);
            return s.Report(Result::Corrupt);
        }
        if (result.keyAsked || messageAsked) return s.Report(Result::WrongPassPhrase);
        if (!secProblem.empty()) {
            s.Note(secProblem);
            return s.Report(Result::SecringError);
        }
        return s.Report(Result::SecretKeyNotFound);
    }
    if (st.code == pgp::Code::Io && out.sink().Error()) return s.Report(*out.WriteFailed());
    if (st.code == pgp::Code::Io) {
        s.Note("cannot read " + in.Name() + ": " + st.detail);
        return s.Report(Result::InputError);
    }
    if (st.code == pgp::Code::BadData && result.failure == pgp::ReadFailure::Armour) {
        s.Note(st.detail);  // OpenPGP data, only cut short or damaged
        return s.Report(Result::Corrupt);
    }
    if (!st) return s.Report(ForStatus(s, st));
    s.StatusLine(result.encrypted ? "ENCRYPTED" : "NOT_ENCRYPTED");
    const Result judged = JudgeSignatures(s, store, result.signatures, required);
    // Content whose signature is bad or refused, or lacks the one demanded, is not delivered.
    if (judged == Result::BadSignature || judged == Result::SignatureRefused || judged == Result::SignerMissing)
        return s.Report(judged);
    if (auto r = out.Finish()) return s.Report(*r);
    if (result.encrypted) {
        s.GpgStatus("DECRYPTION_OKAY");
        s.GpgStatus("GOODMDC");
        s.GpgStatus("END_DECRYPTION");
    }
    return s.Report(judged);
}

namespace {

constexpr const char* kOptionNames[] = {
    "local-user", "from", "signer", "output", "out", "in", "text", "yes", "status-fd", "homedir", "pubring",
    "secring", "passphrase-file", "passphrase-fd",
};

std::optional<std::string> CheckDecrypt(Options& o) {
    if (auto problem = TakeInputFile(o)) return problem;
    // A file named as the argument is decrypted back into FILE from
    // FILE.gpg, FILE.pgp or FILE.asc.
    if (!o.args.empty() && !o.out && *o.in != "-") {
        const std::string& in = *o.in;
        const std::size_t dot = in.size() >= 4 ? in.size() - 4 : std::string::npos;
        const std::string suffix = dot == std::string::npos ? std::string() : in.substr(dot);
        const bool known = suffix == ".gpg" || suffix == ".pgp" || suffix == ".asc";
        if (!known || dot == 0 || in[dot - 1] == '/')
            return "'" + in + "' does not end in .gpg, .pgp or .asc: give -o FILE, or -o - for standard output";
        o.out = in.substr(0, dot);
    }
    o.args.clear();
    if (o.text && o.in) return "--text cannot be combined with an input file";
    return std::nullopt;
}

}  // namespace

extern const CommandSpec kDecryptCommand = {
    "decrypt",
    "[-u ID] [--signer ID]... [-o FILE] [--yes] [FILE | --text TEXT]",
    "decrypt [-u ID] [--signer ID]... [-o FILE] [--yes] [FILE | --text TEXT]",
    kOptionNames,
    CheckDecrypt,
    RunDecrypt,
};

}  // namespace vesk_cli
