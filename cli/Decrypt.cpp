// vesk decrypt: a message for one of our keys or for a password, or one that
// is only signed. The plaintext waits in a spool until its integrity and its
// signatures are known.
#include "Commands.h"
#include "Keyrings.h"
#include "Io.h"
#include "Outcome.h"
#include "Printable.h"
#include "Select.h"
#include "Verdict.h"

#include <ctime>
#include <set>

namespace vesk_cli {

namespace {

// gpg's names of public-key algorithms in its lines, from librnp's.
std::string GpgAlgorithmName(const std::string& librnp) {
    if (librnp == "EDDSA") return "EdDSA";
    if (librnp == "ELGAMAL") return "ELG";
    return librnp;
}

// The recipients of a message as gpg names them on standard error: with -v
// "public key is ID" for each (drivers read these to learn whom a message
// is for), then each key, newest listed first, with its primary user ID.
void RecipientLines(Session& s, const pgp::KeyStore& store, const std::vector<std::string>& ids) {
    const Options& o = s.Opts();
    if (o.verbose)
        for (const std::string& id : ids) s.Note("public key is " + GpgKeyId(o, id));
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        const std::optional<pgp::KeyInfo> k = store.Find(*it);
        const std::optional<pgp::KeyDetails> d = k ? store.Details(k->fingerprint) : std::nullopt;
        if (!k || !d) {
            s.Inform("encrypted with a key not held, ID " + GpgKeyId(o, *it));
            continue;
        }
        if (o.verbose && !k->primary)
            s.Note("using subkey " + GpgKeyId(o, *it) + " instead of primary key " +
                   GpgKeyId(o, pgp::KeyIdOf(k->primaryFingerprint)));
        std::time_t created = d->created;
        std::tm tm{};
        gmtime_r(&created, &tm);
        char date[16];
        std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
        s.Inform("encrypted with " + std::to_string(d->bits) + "-bit " + GpgAlgorithmName(d->algorithm) +
                 " key, ID " + GpgKeyId(o, *it) + ", created " + date);
        s.InformMore("      \"" + store.PrimaryUserId(k->primaryFingerprint) + "\"");
    }
}

// ENC_TO for each recipient, NO_SECKEY for each whose secret key is not
// here (whether another opened the message or not), then the lines above.
void Recipients(Session& s, const pgp::KeyStore& store, const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
        const std::optional<pgp::KeyInfo> k = store.Find(id);
        s.GpgStatus("ENC_TO", id + " " + std::to_string(GpgKeyAlgorithm(k ? k->algorithm : "")) + " 0");
    }
    for (const std::string& id : ids)
        if (!store.HasSecretKeyId(id)) s.GpgStatus("NO_SECKEY", id);
    RecipientLines(s, store, ids);
}

// gpg's --list-only: whom the message is for, read from its session-key
// packets by a store that holds no key, so that nothing is decrypted.
int ListRecipients(Session& s, pgp::KeyStore& store, Input& in) {
    pgp::KeyStore none;
    pgp::DecryptOptions opt;
    opt.messagePassword = [](std::size_t, std::string&) { return false; };
    std::string discarded;
    pgp::Sink sink = pgp::Sink::ToMemory(discarded);
    pgp::DecryptResult result;
    const pgp::Status st = pgp::Decrypt(none, opt, in.source, sink, result);
    if (st.code != pgp::Code::CannotDecrypt) {
        if (st.code == pgp::Code::Io) {
            s.Note("cannot read " + in.Name() + ": " + st.detail);
            return s.Report(Result::InputError);
        }
        if (result.failure == pgp::ReadFailure::Truncated) {
            s.Note(st.detail);
            return s.Report(Result::Corrupt);
        }
        return s.Report(st ? Result::Ok : ForStatus(s, st));
    }
    Recipients(s, store, result.recipientKeyIds);
    if (result.passwordPackets) s.Inform("encrypted with " + std::to_string(result.passwordPackets) + " passphrase");
    s.GpgStatus("BEGIN_DECRYPTION");
    s.GpgStatus("END_DECRYPTION");
    return s.Report(Result::Ok);
}

}  // namespace

int RunDecrypt(Session& s) {
    const Options& o = s.Opts();
    HoldsSecrets();
    PassPhrases& pass = s.Pass();
    if (!pass.Load()) return Status(Exit::Failure);
    if (!s.FindRings()) return Status(Exit::Failure);
    Keyrings& keyrings = s.Keys();
    std::string secProblem;
    if (o.listOnly) {
        if (auto r = keyrings.Load(false, false, &secProblem)) return s.Report(*r);
        Input in;
        if (auto r = OpenInput(s, o, false, in)) return s.Report(*r);
        return ListRecipients(s, keyrings.Store(), in);
    }
    Output out(s);
    if (!out.Prepare(false, false, "plaintext")) return Status(Exit::Failure);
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
    pass.Settled(result.opened);
    if (s.Gpg()) {
        Recipients(s, store, result.recipientKeyIds);
        if (result.encrypted && (st || st.code == pgp::Code::CannotDecrypt)) s.GpgStatus("BEGIN_DECRYPTION");
        if (st.code == pgp::Code::CannotDecrypt) {
            s.GpgStatus("DECRYPTION_FAILED");
            s.GpgStatus("END_DECRYPTION");
            if (!result.opened && !result.keyAsked && !messageAsked) {
                // gpg ends this one without a FAILURE line.
                s.Note("decryption failed: No secret key");
                return Status(Exit::Failure);
            }
        }
        if (st && result.encrypted) {
            // gpg's numbers: MDC 2 (AEAD's 0 beside its mode), the cipher, the AEAD mode.
            const bool aead = result.protection.starts_with("aead");
            const std::string mode = !aead ? "0" : result.protection == "aead-eax" ? "1" : "2";
            s.GpgStatus("DECRYPTION_INFO", std::string(aead ? "0 " : "2 ") + std::to_string(GpgCipherAlgorithm(result.cipher)) + " " + mode);
        }
        if (st) {
            s.GpgStatus("PLAINTEXT", "62 " + std::to_string(result.literalTime) +
                                         (result.literalName.empty() ? "" : " " + result.literalName));
            // The whole plaintext is held (spooled) by now, so its length is known before it goes out.
            s.GpgStatus("PLAINTEXT_LENGTH", std::to_string(out.sink().Written()));
        }
    }
    if (st.code == pgp::Code::CannotDecrypt) {
        if (result.opened || st.detail.find("integrity") != std::string::npos) {
            s.Note(st.detail);
            return s.Report(Result::Corrupt);
        }
        if (result.keyAsked || messageAsked) {
            // gpg's location and code (GPG_ERR_BAD_PASSPHRASE) for a secret key that stayed locked.
            if (result.keyAsked) s.GpgStatus("ERROR", "pkdecrypt_failed 67108875");
            return s.Report(Result::WrongPassPhrase);
        }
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
    if (st.code == pgp::Code::BadData &&
        (result.failure == pgp::ReadFailure::Armour || result.failure == pgp::ReadFailure::Truncated)) {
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
