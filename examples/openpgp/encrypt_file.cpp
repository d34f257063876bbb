// Encrypts a file to a key and to a password, then decrypts it both ways.
//   encrypt_file [FILE]   (without FILE, a small file of its own)
#include <vesk/openpgp/OpenPGP.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace pgp = vesk::pgp;

static std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

int main(int argc, char** argv)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vesk-encrypt-file-example";
    std::filesystem::create_directories(dir);
    std::string input = argc > 1 ? argv[1] : (dir / "plain.txt").string();
    if (argc <= 1) std::ofstream(input) << "The quick brown fox\n";
    const std::string encrypted = (dir / "message.pgp").string();

    pgp::KeyStore store;
    pgp::GenerateOptions gen;
    gen.userIds = {"Example <example@example.org>"};
    gen.passphrase = "correct horse";
    pgp::Key key;
    if (pgp::Error e = store.Generate(gen, &key)) {
        std::cerr << "generate: " << e.message() << "\n";
        return 1;
    }

    pgp::EncryptOptions enc;
    enc.recipients = {key};
    enc.passwords = {"battery staple"};
    pgp::Input in = pgp::Input::File(input);
    pgp::Output out = pgp::Output::File(encrypted);
    if (pgp::Error e = pgp::Encrypt(store, enc, in, out)) {
        std::cerr << "encrypt: " << e.message() << "\n";
        return 1;
    }

    // With the secret key: the pass phrase comes through the callback.
    pgp::DecryptOptions withKey;
    withKey.passphrase = [](const pgp::PassphraseRequest& request, std::string& passphrase) {
        std::cout << "pass phrase asked for " << request.description << "\n";
        if (request.attempt > 0) return false;
        passphrase = "correct horse";
        return true;
    };
    // With the password, in a store that holds no key at all.
    pgp::KeyStore empty;
    pgp::DecryptOptions withPassword;
    withPassword.passwords = {"battery staple"};

    const std::string original = Slurp(input);
    for (auto [s, options, name] : {std::tuple{&store, &withKey, "key"}, std::tuple{&empty, &withPassword, "password"}}) {
        std::string plain;
        pgp::DecryptResult result;
        pgp::Input message = pgp::Input::File(encrypted);
        pgp::Output plainOut = pgp::Output::Memory(plain);
        if (pgp::Error e = pgp::Decrypt(*s, *options, message, plainOut, result)) {
            std::cerr << "decrypt with the " << name << ": " << e.message() << "\n";
            return 1;
        }
        if (plain != original) {
            std::cerr << "decrypt with the " << name << ": the plaintext differs\n";
            return 1;
        }
        std::cout << "decrypted with the " << name << ": " << plain.size() << " bytes\n";
    }
    std::filesystem::remove_all(dir);
    return 0;
}
