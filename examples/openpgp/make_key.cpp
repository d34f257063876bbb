// Makes a protected key that expires in a year and exports it, armoured.
//   make_key ["Name <address>"]
#include <vesk/openpgp/OpenPGP.h>

#include <iostream>

namespace pgp = vesk::pgp;

int main(int argc, char** argv)
{
    pgp::KeyStore store;
    pgp::GenerateOptions options;
    options.userIds = {argc > 1 ? argv[1] : "Example <example@example.org>"};
    options.expiresAfter = 365 * 24 * 3600;
    options.passphrase = "a long pass phrase";
    pgp::Key key;
    try {
        // Exceptions are there for those who want them: Check() throws on a failure.
        store.Generate(options, &key).Check();
        std::cout << "made " << key.Description() << "\n  fingerprint " << key.Fingerprint() << "\n";
        for (const pgp::Subkey& sub : key.Subkeys())
            std::cout << "  subkey " << sub.fingerprint << " " << sub.algorithm
                      << (sub.capabilities.encrypt ? " encrypts" : "") << (sub.capabilities.sign ? " signs" : "")
                      << "\n";

        std::string certificate, secret;
        pgp::Output certOut = pgp::Output::Memory(certificate);
        pgp::Output secretOut = pgp::Output::Memory(secret);
        store.Export(key, certOut).Check();
        store.Export(key, secretOut, true).Check();
        std::cout << certificate;

        // The certificate, read back elsewhere, names the same key, without its secret.
        pgp::KeyStore other;
        std::vector<pgp::Key> imported;
        pgp::Input certIn = pgp::Input::Memory(certificate);
        other.Import(certIn, &imported).Check();
        if (imported.size() != 1 || !(imported[0] == key) || imported[0].HasSecret()) return 1;
        pgp::Wipe(secret);
    } catch (const pgp::Exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
