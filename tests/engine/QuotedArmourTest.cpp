// A binary message is binary whatever text it carries: gpg's signed messages
// of notes that quote a key block or an armoured message are read as the
// packets they are, not as the armour quoted inside them.
#include "TestKeys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace enginetest;

namespace {

// Gives the raw status from system(): 0 only when the command ran and succeeded. Its output is
// dropped, so a failing step shows by status alone.
int Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

TEST(QuotedArmour, BinaryMessagesQuotingArmourAreReadAsBinary)
{
    if (Shell("gpg --version") != 0) GTEST_SKIP() << "gpg is not installed";
    TempDir dir;
    // The key home is under the temporary directory, apart from the user's own. Loopback with an
    // empty pass phrase keeps gpg from prompting, and --yes lets each row overwrite note.gpg.
    const std::string gpg = "gpg --homedir '" + dir.File("gnupg") + "' --batch --yes --pinentry-mode loopback --passphrase '' ";
    ASSERT_EQ(Shell("mkdir -m 700 '" + dir.File("gnupg") + "'"), 0);
    ASSERT_EQ(Shell(gpg + "--quick-gen-key 'Quoter <quoter@example.org>' ed25519 sign,cert never"), 0);
    // The first key can only sign and certify, so encrypting quoted.txt needs this subkey. awk
    // takes field 10 of the first fpr record, the primary's fingerprint, and stops.
    ASSERT_EQ(Shell(gpg + "--quick-add-key $(" + gpg + "--list-keys --with-colons | awk -F: '/^fpr/{print $10; exit}') cv25519 encr never"), 0);
    ASSERT_EQ(Shell(gpg + "--export -o '" + dir.File("pub.gpg") + "'"), 0);
    ASSERT_EQ(Shell(gpg + "--export-secret-keys -o '" + dir.File("sec.gpg") + "'"), 0);
    ASSERT_EQ(Shell(gpg + "--armor --export -o '" + dir.File("key.asc") + "'"), 0);
    WriteFile(dir.File("quoted.txt"), "the quoted message's own text\n");
    ASSERT_EQ(Shell(gpg + "--armor -r quoter@example.org -o '" + dir.File("quoted.asc") + "' -e '" +
                    dir.File("quoted.txt") + "'"),
              0);

    Engine engine;
    struct Row {
        const char* name;
        std::string note;
    } rows[] = {
        {"a key block", "My key, for your keyring:\n" + ReadFile(dir.File("key.asc")) + "Thanks.\n"},
        {"an armoured message", "You sent me this:\n" + ReadFile(dir.File("quoted.asc")) + "What is it?\n"},
        {"a header line alone", "-----BEGIN PGP MESSAGE-----\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        WriteFile(dir.File("note.txt"), r.note);
        // -z0 turns compression off, so the note's armour lines stand readable inside the binary
        // message; compressed, they would put nothing to the test.
        ASSERT_EQ(Shell(gpg + "-z0 -o '" + dir.File("note.gpg") + "' -s '" + dir.File("note.txt") + "'"), 0);
        Engine::Args a;
        a.mode = kDecrypt | kMemory | kAlways;
        a.input = ReadFile(dir.File("note.gpg"));
        a.pubRing = dir.File("pub.gpg");
        a.secRing = dir.File("sec.gpg");
        Engine::Result res = engine.Call(a);
        // The note is signed but not encrypted, which gives 1; the encrypted, unsigned message
        // further down gives 0.
        EXPECT_EQ(res.code, 1);
        EXPECT_EQ(res.out, r.note);
    }

    // Armour still comes after leading text, but only at the start of a line.
    Engine::Args a;
    a.mode = kDecrypt | kMemory | kAlways;
    a.pubRing = dir.File("pub.gpg");
    a.secRing = dir.File("sec.gpg");
    a.input = "Forwarded:\n\n" + ReadFile(dir.File("quoted.asc"));
    Engine::Result res = engine.Call(a);
    EXPECT_EQ(res.code, 0);
    EXPECT_EQ(res.out, "the quoted message's own text\n");
    std::string quoted;
    for (char c : ReadFile(dir.File("quoted.asc"))) {
        // Each line gets its mark before its first character, so the header becomes "> -----BEGIN
        // PGP MESSAGE-----" and no longer starts a line; hence the -8 below.
        if (quoted.empty() || quoted.back() == '\n') quoted += "> ";
        quoted += c;
    }
    a.input = "Forwarded:\n" + quoted;
    EXPECT_EQ(engine.Call(a).code, -8);
}

} // namespace
