// Signs a text with two keys, inline and detached, and reads each
// signature's result back.
#include <vesk/openpgp/OpenPGP.h>

#include <iostream>

namespace pgp = vesk::pgp;

static const char* StatusName(pgp::SignatureStatus s)
{
    switch (s) {
    case pgp::SignatureStatus::Good: return "good";
    case pgp::SignatureStatus::Bad: return "bad";
    case pgp::SignatureStatus::NoKey: return "no key";
    case pgp::SignatureStatus::Unsupported: return "unsupported";
    case pgp::SignatureStatus::KeyInvalid: return "key invalid";
    }
    return "?";
}

static bool Report(const char* what, const pgp::Error& error, const pgp::VerifyResult& result)
{
    std::cout << what << ": " << (error ? error.message() : "verified") << "\n";
    for (const pgp::Signature& s : result.signatures)
        std::cout << "  " << StatusName(s.status) << " by " << s.key.PrimaryUserId() << " (" << s.fingerprint << ")"
                  << (s.why.empty() ? "" : ": " + s.why) << "\n";
    return !error && result.AllGood() && result.signatures.size() == 2;
}

int main()
{
    pgp::KeyStore store;
    pgp::Key alice, bob;
    pgp::GenerateOptions a, b;
    a.userIds = {"Alice <alice@example.org>"};
    b.userIds = {"Bob <bob@example.org>"};
    b.type = pgp::KeyType::Rsa3072;
    if (pgp::Error e = store.Generate(a, &alice)) return std::cerr << e.message() << "\n", 1;
    if (pgp::Error e = store.Generate(b, &bob)) return std::cerr << e.message() << "\n", 1;

    const std::string text = "We agree.\n";
    pgp::SignOptions sign;
    sign.signers = {alice, bob};
    sign.mode = pgp::DataMode::Text;

    std::string inlineSigned;
    pgp::Input in = pgp::Input::View(text);
    pgp::Output out = pgp::Output::Memory(inlineSigned);
    if (pgp::Error e = pgp::Sign(store, sign, in, out)) return std::cerr << e.message() << "\n", 1;

    sign.form = pgp::SignForm::Detached;
    std::string detached;
    pgp::Input in2 = pgp::Input::View(text);
    pgp::Output out2 = pgp::Output::Memory(detached);
    if (pgp::Error e = pgp::Sign(store, sign, in2, out2)) return std::cerr << e.message() << "\n", 1;

    std::string content;
    pgp::VerifyResult inlineResult, detachedResult;
    pgp::Input signedIn = pgp::Input::View(inlineSigned);
    pgp::Output contentOut = pgp::Output::Memory(content);
    bool ok = Report("inline", pgp::Verify(store, signedIn, contentOut, inlineResult), inlineResult);
    ok = ok && content == text;
    pgp::Input data = pgp::Input::View(text), sigs = pgp::Input::View(detached);
    ok = Report("detached", pgp::VerifyDetached(store, data, sigs, detachedResult), detachedResult) && ok;

    // The same signatures over other data: each is bad, and none counts.
    pgp::VerifyResult forged;
    pgp::Input other = pgp::Input::View(std::string("We disagree.\n")), sigs2 = pgp::Input::View(detached);
    pgp::Error e = pgp::VerifyDetached(store, other, sigs2, forged);
    Report("other data", e, forged);
    ok = ok && e.code() == pgp::Code::NoSignature && !forged.AnyGood();
    return ok ? 0 : 1;
}
