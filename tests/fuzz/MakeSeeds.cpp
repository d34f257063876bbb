// Makes the decrypt target's keyrings and seed messages (tests/fuzz/keys,
// tests/fuzz/decrypt). Run by hand when the seed format changes:
//   make-fuzz-seeds tests/fuzz
// The keys exist only for fuzzing; their pass phrase is in the target.
#include "TestKeys.h"
#include "DecryptInput.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace enginetest;

// Makes two keys under the fuzz pass phrase, saves them as a public and a secret ring, then
// encrypts a table of short texts and writes each result as a seed file. The rings have to be on
// disk before the first engine call, which is given their paths. A call that fails ends the run
// with exit code 1, and the seeds written before it stay.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FUZZ-FOLDER\n", argv[0]);
        return 64;
    }
    const std::string root = argv[1];
    std::filesystem::create_directories(root + "/keys");
    std::filesystem::create_directories(root + "/decrypt");
    KeyFactory keys;
    MadeKey a = keys.Make({"Fuzz Alice <alice@fuzz.example>", fuzzseed::kPass});
    MadeKey b = keys.Make({"Fuzz Bob <bob@fuzz.example>", fuzzseed::kPass, true});
    const std::string pub = root + "/keys/pubring.gpg", sec = root + "/keys/secring.gpg";
    keys.SavePublic(pub);
    keys.SaveSecret(sec);

    Engine engine;
    // mode, to, from and text shape the encryption here; flags and id only go into the seed file,
    // where they steer the decrypt target.
    struct Seed {
        const char* name;
        int32_t mode;
        const char* to;
        const char* from;
        std::string text;
        uint8_t flags;
        std::string id;
    };
    // Long enough to overflow the 64-byte buffer that the decrypt target offers under kSmallOut.
    const std::string big(3000, 'x');
    // Entries with kSign name a signer in from; the others leave it empty. The named seeds cover
    // the ways to give a key: mail address, key ID after 0x, fingerprint and user name.
    const std::vector<Seed> seeds = {
        {"binary", kEncrypt, "alice@fuzz.example", "", "hello", 0, ""},
        {"armored", kEncrypt | kArmor, "alice@fuzz.example", "", "hello armour", 0, ""},
        {"armored-large", kEncrypt | kArmor, "bob@fuzz.example", "", "padded past 1 MiB", fuzzseed::kLarge, ""},
        {"file", kEncrypt, "bob@fuzz.example", "", "from a file", fuzzseed::kFile, ""},
        {"file-armored", kEncrypt | kArmor, "alice@fuzz.example", "", "armour in a file", fuzzseed::kFile, ""},
        {"signed", kEncrypt | kSign, "alice@fuzz.example", "bob@fuzz.example", "signed", 0, ""},
        {"signed-armored", kEncrypt | kSign | kArmor, "bob@fuzz.example", "alice@fuzz.example", "both", 0, ""},
        {"compressed", kEncrypt | kCompress, "alice@fuzz.example;bob@fuzz.example", "", big, 0, ""},
        {"named-mail", kEncrypt, "alice@fuzz.example", "", "named", fuzzseed::kId, "alice@fuzz.example"},
        {"named-keyid", kEncrypt, "bob@fuzz.example", "", "named", fuzzseed::kId, "0x" + b.keyId},
        {"named-fpr", kEncrypt | kArmor, "alice@fuzz.example", "", "named", fuzzseed::kId, a.fpr},
        {"named-other", kEncrypt, "alice@fuzz.example", "", "not bob's", fuzzseed::kId, "Fuzz Bob"},
        {"wrong-pass", kEncrypt, "alice@fuzz.example", "", "locked", fuzzseed::kWrongPass, ""},
        {"small-buffer", kEncrypt, "bob@fuzz.example", "", big, fuzzseed::kSmallOut, ""},
    };
    for (const Seed& s : seeds) {
        Engine::Args args;
        // Every seed is encrypted in memory, the kFile ones too: that flag only makes the target
        // write the message to a file before decrypting.
        args.mode = s.mode | kMemory | kAlways;
        args.input = s.text;
        args.publicKey = s.to;
        args.privateKey = s.from;
        args.pass = fuzzseed::kPass;
        args.pubRing = pub;
        args.secRing = sec;
        Engine::Result r = engine.Call(args);
        if (r.code != 0) {
            std::fprintf(stderr, "%s: code %d\n", s.name, r.code);
            return 1;
        }
        // The layout must match what SplitInput reads. For named-mail that is the byte 0x04, the
        // address, a line feed and the message. The padding of armored-large is not stored; the
        // target adds it.
        std::string seed(1, char(s.flags));
        if (s.flags & fuzzseed::kId) seed += s.id + "\n";
        seed += r.out;
        WriteFile(root + "/decrypt/" + s.name, seed);
    }
    return 0;
}
