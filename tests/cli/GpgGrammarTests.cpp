// gpg's command line, as git, pass and scripts type it, parsed into the
// options the commands run with; and where a line goes the `vesk COMMAND`
// way instead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Commands.h"
#include "Options.h"

namespace {

using vesk_cli::Options;
using vesk_cli::ParseResult;

// Checks how command lines are parsed, without starting a vesk process. Each test walks a table of
// word lists and hands every row to Parse, which builds the argv that vesk_cli::ParseArgs reads. A
// row is then judged by whether it was accepted, by which grammar took it (gpgGrammar), and by one
// string: Summary's line for an accepted row, the error text for a refused one. Summary prints a
// fixed set of options, so a field it does not print goes unchecked by these tables.
ParseResult Parse(std::vector<std::string> words)
{
    // Slot 0 is the program name, as main would receive it. The insertion has to come before any
    // pointer is taken, since it may move the strings and leave earlier data() pointers stale.
    words.insert(words.begin(), "vesk");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    // The array ends in a null pointer, as main's argv does, but the count passed on leaves it
    // out: {"-k"} becomes two words and three pointers.
    argv.push_back(nullptr);
    return vesk_cli::ParseArgs(int(words.size()), argv.data());
}

// Gives "B,C" for {"B", "C"} and an empty string for an empty list. The comma depends on whether
// anything has been written yet, so an empty first word leaves no trace.
std::string Join(const std::vector<std::string>& v)
{
    std::string out;
    for (const std::string& s : v) out += (out.empty() ? "" : ",") + s;
    return out;
}

// The options that decide what runs, in one line.
std::string Summary(const Options& o)
{
    // Version is looked at first, so "--version --batch" reads "version batch" whether or not a
    // command is set; a null command becomes "none" instead of being dereferenced.
    std::string s = o.version ? "version" : o.command ? o.command->name : "none";
    auto flag = [&](bool on, const char* word) {
        if (on) s += std::string(" ") + word;
    };
    // Presence is what counts: an option set to an empty string still prints "from=", which keeps
    // it apart from one that was not given.
    auto value = [&](const std::optional<std::string>& v, const char* word) {
        if (v) s += std::string(" ") + word + "=" + *v;
    };
    // The order of these calls, not the order of the words typed, fixes the order within a
    // summary. "--batch -r X -e FILE" therefore reads "crypt batch to=X in=FILE out=FILE.gpg", and
    // moving a call would break the expected strings below.
    flag(o.sign, "sign");
    flag(o.symmetric, "symmetric");
    flag(o.detach, "detach");
    flag(o.clear, "clear");
    flag(o.textMode, "textmode");
    flag(o.armor, "armor");
    flag(o.compress, "compress");
    flag(o.secret, "secret");
    flag(o.withColons, "colons");
    flag(o.fingerprintListing, "fingerprint");
    flag(o.withFingerprint, "with-fingerprint");
    flag(o.yes, "yes");
    flag(o.quiet, "quiet");
    flag(o.batch, "batch");
    // Only the pointer's presence is reported. The words built in Parse are destroyed by the time
    // a summary is made, so no text should be read through it here.
    flag(o.passphraseArg != nullptr, "passphrase");
    if (!o.to.empty()) s += " to=" + Join(o.to);
    value(o.from, "from");
    value(o.in, "in");
    value(o.out, "out");
    value(o.homedir, "homedir");
    value(o.pubring, "pubring");
    value(o.secring, "secring");
    value(o.passphraseFile, "passfile");
    // Tests whether a number was given, not its value, so descriptor 0 would still be printed.
    if (o.statusFd) s += " status-fd=" + std::to_string(*o.statusFd);
    if (!o.keyidFormat.empty()) s += " keyid=" + o.keyidFormat;
    if (!o.args.empty()) s += " args=" + Join(o.args);
    return s;
}

TEST(GpgGrammar, DriversLinesFillTheCommandsOptions)
{
    struct Case {
        std::vector<std::string> args;
        std::string summary;
    };
    // The summaries also pin down the defaults. With no -o, decrypting writes to "-", encrypting
    // FILE writes FILE.gpg, and armour turns "m" into "m.asc". In "-bsau KEY" the last letter of
    // the bundle takes the next word, giving from=KEY.
    const Case cases[] = {
        // git signs and verifies so.
        {{"--status-fd=2", "-bsau", "KEY"}, "sign detach armor from=KEY status-fd=2"},
        {{"--keyid-format=long", "--status-fd=1", "--verify", "c.sig", "-"},
         "verify in=c.sig status-fd=1 keyid=long args=-"},
        // pass encrypts and decrypts so.
        {{"-e", "-r", "ID", "--quiet", "--yes", "--compress-algo=none", "--no-encrypt-to", "-o", "F", "--batch",
          "--use-agent"},
         "crypt yes quiet batch to=ID out=F"},
        {{"-d", "--quiet", "--yes", "--compress-algo=none", "--no-encrypt-to", "--batch", "--use-agent", "F.gpg"},
         "decrypt yes quiet batch in=F.gpg out=-"},
        {{"--list-keys", "--with-colons", "ID"}, "list-keys colons args=ID"},
        // Commands anywhere, bundles and values both ways.
        {{"--batch", "-r", "X", "-e", "FILE"}, "crypt batch to=X in=FILE out=FILE.gpg"},
        {{"-sea", "-r", "B", "-u", "A", "m"}, "crypt sign armor to=B from=A in=m out=m.asc"},
        {{"-se", "-rB", "--default-key", "D"}, "crypt sign to=B from=D"},
        {{"--batch", "-e", "-r", "B", "-u", "A"}, "crypt batch to=B"}, // -u without -s signs nothing
        {{"-c", "--passphrase", "pw", "--compress-algo", "zlib"}, "crypt symmetric compress passphrase"},
        {{"--encrypt-to", "C", "-e", "--recipient=B"}, "crypt to=B,C"},
        // The algorithms this build writes, as gpg names them.
        {{"-e", "-r", "B", "--cipher-algo", "aes256", "--digest-algo=SHA256"}, "crypt to=B"},
        {{"-s", "--cipher-algo", "S9", "--digest-algo", "h8"}, "sign"},
        {{"--encrypt-to", "C", "--no-encrypt-to", "-e", "-r", "B"}, "crypt to=B"},
        {{"--clear-sign", "--default-key", "D", "-u", "U"}, "sign clear from=U"},
        {{"-s", "--textmode", "--passphrase-file", "pf", "-o", "-"}, "sign textmode out=- passfile=pf"},
        {{"-k"}, "list-keys"},
        {{"-K", "--with-colons"}, "list-keys secret colons"},
        {{"--fingerprint", "--keyid-format", "0xlong", "ID"}, "list-keys fingerprint keyid=0xlong args=ID"},
        {{"-k", "--with-fingerprint"}, "list-keys with-fingerprint"},
        {{"--homedir", "H", "--no-default-keyring", "--keyring", "P", "--secret-keyring", "S", "--import", "f"},
         "import homedir=H pubring=P secring=S args=f"},
        {{"--export-secret-keys", "-a", "ID"}, "export armor secret args=ID"},
        {{"--delete-secret-keys", "--yes", "ID"}, "delete-key secret yes args=ID"},
        {{"--passwd", "ID"}, "passwd args=ID"},
        {{"--verify", "--", "-odd.sig"}, "verify in=-odd.sig"},
        {{"--version", "--batch"}, "version batch"},
        // A gpg spelling first, and an option only gpg has: gpg's line.
        {{"-d", "--no-tty", "m.gpg"}, "decrypt in=m.gpg out=-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Join(c.args));
        ParseResult r = Parse(c.args);
        // A refused row ends the whole test here, because the options of a failed parse are not
        // worth comparing; the rows after it do not run.
        ASSERT_TRUE(r.ok) << r.error;
        // The summary alone could not tell the two grammars apart, as both can yield a line such
        // as "crypt to=b".
        EXPECT_TRUE(r.options.gpgGrammar);
        EXPECT_EQ(Summary(r.options), c.summary);
    }
}

TEST(GpgGrammar, AWrongLineIsRefusedInGpgsWords)
{
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // Messages are compared in full, so spelling matters: an unknown compression name is repeated
    // as typed ('lzma'), while a known cipher that cannot be used is given in capitals (twofish
    // becomes TWOFISH).
    const Case cases[] = {
        {{"--bogus", "-e"}, "invalid option \"--bogus\""},
        {{"--batch", "-x"}, "invalid option \"-x\""},
        {{"--batch", "-o"}, "missing argument for option \"-o\""},
        {{"-k", "--keyid-format"}, "missing argument for option \"--keyid-format\""},
        {{"--armor=yes", "-e"}, "option \"--armor\" does not expect an argument"},
        {{"--batch", "-e", "-d"}, "conflicting commands"},
        {{"--clear-sign", "-b"}, "conflicting commands"},
        {{"--status-fd=x", "-e"}, "--status-fd needs a file descriptor number"},
        {{"--keyid-format=medium", "-k"}, "unknown keyid-format 'medium'"},
        {{"--compress-algo=lzma", "-e", "-r", "B"}, "compress algorithm 'lzma' is unknown"},
        {{"--batch"}, "no command given"},
        {{"--batch", "-e"}, "no valid addressees"},
        // Another algorithm than the one written is refused, never dropped.
        {{"--cipher-algo", "AES128", "-e", "-r", "B"},
         "cipher algorithm AES128 cannot be used: this build encrypts with AES256 only"},
        {{"--cipher-algo=twofish", "-c"}, "cipher algorithm TWOFISH cannot be used: this build encrypts with AES256 only"},
        {{"--cipher-algo=rot13", "-e", "-r", "B"}, "selected cipher algorithm is invalid"},
        {{"--digest-algo", "SHA512", "-s"}, "digest algorithm SHA512 cannot be used: this build signs with SHA256 only"},
        {{"--digest-algo", "5", "-s"}, "selected digest algorithm is invalid"},
        // No key ID left out of a message: refused rather than written.
        {{"--batch", "-e", "-R", "B"},
         "--hidden-recipient is not supported: this build cannot leave recipients' key IDs out of a message; use -r"},
        {{"--batch", "-e", "-r", "B", "--throw-keyids"},
         "--throw-keyids is not supported: this build cannot leave recipients' key IDs out of a message; use -r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Join(c.args));
        ParseResult r = Parse(c.args);
        EXPECT_FALSE(r.ok);
        // The grammar must be recorded even when parsing fails, so the flag has to be set before
        // an error is returned.
        EXPECT_TRUE(r.options.gpgGrammar);
        EXPECT_EQ(r.error, c.error);
    }
}

// The `vesk COMMAND` form keeps its lines, gpg's spellings of a command
// first included, when nothing in them is gpg's alone.
TEST(GpgGrammar, TheCommandFormKeepsItsLines)
{
    struct Case {
        std::vector<std::string> args;
        bool ok;
        // Holds the expected summary when ok is true and the expected error when it is false.
        std::string summaryOrError;
    };
    // The first row shows the difference in defaults: "decrypt m.gpg" writes to "m", where gpg's
    // form of the same request writes to standard output.
    const Case cases[] = {
        {{"decrypt", "m.gpg"}, true, "decrypt in=m.gpg out=m"},
        {{"-d", "m.gpg", "--in"}, false, "--in needs a value"},
        {{"-d", "-r", "bob"}, false, "-r is not an option of 'decrypt'"},
        {{"-e", "-r", "B", "-u", "A"}, false, "--from needs --sign when encrypting"},
        {{"-e", "--text", "x", "-r", "b"}, true, "crypt to=b"},
        {{"--homedir", "x", "list-keys"}, false, "a command comes first, not '--homedir'"},
        {{"-r", "b", "crypt"}, false, "a command comes first, not '-r'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Join(c.args));
        ParseResult r = Parse(c.args);
        EXPECT_FALSE(r.options.gpgGrammar);
        // Has to stop the test on a mismatch, since the next line picks summary or error by the
        // expected outcome and would compare the wrong text.
        ASSERT_EQ(r.ok, c.ok) << r.error;
        EXPECT_EQ(c.ok ? Summary(r.options) : r.error, c.summaryOrError);
    }
}

} // namespace
