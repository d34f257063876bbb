// ErrorDetail: why a keyring fault (-1, -2) happened, and which key an
// identifier could not give (-5, -6, -7). Run twice: over the
// real engine, which tells the component through its detail query
// (VESK_TEST_ENGINE=real), and over the test engine, which has no such
// query, so that the component says what it sees of the file itself (=test).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestEngineClient.h"
#include "TestKeys.h"
#include "component/Vesk_Unit.h"
#include "platform/vcl/Streaming.h"

using namespace Vesk_Unit;
using namespace enginetest;

namespace {

extern "C" char** environ;

// Runs this test again, in a process of its own as the user nobody: true when it passed.
bool PassesAsNobody()
{
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return false;
    self[n] = '\0';
    std::string filter = std::string("--gtest_filter=") + t->test_suite_name() + "." + t->name();
    std::vector<std::string> args = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", self, filter};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "setpriv", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool RealEngine()
{
    const char* v = std::getenv("VESK_TEST_ENGINE");
    return v && std::string(v) == "real";
}

// Keys, good keyrings and the messages the decrypting operations open, made
// once with the real engine.
struct World {
    TempDir dir;
    KeyFactory keys;
    MadeKey alice, bob, carol, dave, erin, frank;
    std::string pub, sec, toAlice, signedToAlice;
    // Bob's keys alone, and a message to Bob that Alice's keyring cannot open.
    std::string bobPub, bobSec, toBob;
};
World* gWorld = nullptr;

// One operation that reads one keyring, and the code its fault gives.
struct Operation {
    const char* name;
    bool secret; // which keyring it needs: the one the test breaks
    bool encrypt, sign, files;
};
const Operation kOperations[] = {
    {"encrypt", false, true, false, false},
    {"encrypt and sign", true, true, true, false},
    {"decrypt", true, false, false, false},
    {"decrypt through files", true, false, false, true},
    {"check the signature", false, false, false, false},
};

// What is wrong with the keyring, and what ErrorDetail says then.
enum class Fault { Missing, MissingLongName, Unreadable, Folder, Fifo, NotKeyring, Unnamed };
struct Row {
    const char* name;
    Fault fault;
    // %s: "public" or "secret"; %p: the keyring's name.
    const char* detail;         // over the real engine
    const char* detailByItself; // over an engine without the query
};
const Row kRows[] = {
    {"missing", Fault::Missing, "cannot read %s keyring '%p': No such file or directory", nullptr},
    {"missing, long name", Fault::MissingLongName, "cannot read %s keyring '%p': No such file or directory", nullptr},
    {"unreadable", Fault::Unreadable, "cannot read %s keyring '%p': Permission denied", nullptr},
    {"folder", Fault::Folder, "cannot read %s keyring '%p': Is a directory", nullptr},
    {"fifo", Fault::Fifo, "cannot read %s keyring '%p': not a regular file", nullptr},
    {"not a keyring", Fault::NotKeyring, "%s keyring '%p' is not an OpenPGP keyring", "error in %s keyring '%p'"},
    {"unnamed", Fault::Unnamed, "no %s keyring named", nullptr},
};

std::string Expand(std::string form, bool secret, const std::string& path)
{
    for (auto at = form.find("%s"); at != std::string::npos; at = form.find("%s"))
        form.replace(at, 2, secret ? "secret" : "public");
    for (auto at = form.find("%p"); at != std::string::npos; at = form.find("%p")) form.replace(at, 2, path);
    return form;
}

class ErrorDetailTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!RealEngine() || gWorld) return;
        gWorld = new World;
        World& w = *gWorld;
        w.alice = w.keys.Make({"Alice Example <alice@example.org>", "alice pass"});
        w.bob = w.keys.Make({"Bob Builder <bob@example.net>", "bob pass"});
        // Carol's key is revoked, Dave's expires a second after it is made.
        w.carol = w.keys.Make({"Carol Revoked <carol@example.com>", "", false, true});
        w.dave = w.keys.Make({"Dave Expired <dave@example.com>", "", false, false, 1});
        w.erin = w.keys.Make({"Erin Only <erin@example.com>", "erin pass"});
        // Frank's key signs and has no encryption subkey.
        KeySpec frank{"Frank Signs <frank@signing.org>", ""};
        frank.signingOnly = true;
        w.frank = w.keys.Make(frank);
        w.pub = w.dir.File("pubring.gpg");
        w.sec = w.dir.File("secring.gpg");
        w.keys.SavePublic(w.pub, {w.alice.fpr, w.bob.fpr, w.carol.fpr, w.dave.fpr, w.frank.fpr});
        w.keys.SaveSecret(w.sec, {w.alice.fpr, w.bob.fpr, w.carol.fpr, w.dave.fpr, w.frank.fpr});
        w.bobPub = w.dir.File("bob-pub.gpg");
        w.bobSec = w.dir.File("bob-sec.gpg");
        w.keys.SavePublic(w.bobPub, {w.erin.fpr});
        w.keys.SaveSecret(w.bobSec, {w.erin.fpr});
        TVesk v(nullptr);
        v.SetPubFileName(w.pub);
        v.SetPrivFileName(w.sec);
        v.SetPubblicKey("alice@example.org");
        v.SetInput("for alice");
        v.Crypt();
        w.toAlice = v.Output();
        v.SetPrivateKey("bob@example.net");
        v.SetPassPhrase("bob pass");
        v.SetVeskFlags({SIGN});
        v.Crypt();
        w.signedToAlice = v.Output();
        TVesk e(nullptr);
        e.SetPubFileName(w.bobPub);
        e.SetPubblicKey("erin@example.com");
        e.SetInput("for erin");
        e.Crypt();
        w.toBob = e.Output();
        // Dave's key has expired by the time the rows run.
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    }
    static void TearDownTestSuite()
    {
        delete gWorld;
        gWorld = nullptr;
    }

    void SetUp() override
    {
        V = std::make_unique<TVesk>(nullptr);
        ASSERT_NE(hDLL, nullptr) << "no engine loaded";
        ASSERT_EQ(VeskDetail != nullptr, RealEngine()) << "the detail query is the real engine's alone";
        if (!RealEngine()) Client = std::make_unique<TestEngineClient>();
        if (Client) Client->Reset();
    }

    // Sets the component up for the operation, with the good keyrings.
    void Prepare(const Operation& op)
    {
        V->SetPubFileName(RealEngine() ? gWorld->pub : Dir.File("pubring.gpg"));
        V->SetPrivFileName(RealEngine() ? gWorld->sec : Dir.File("secring.gpg"));
        V->SetVeskFlags(op.sign ? TVeskFlags{SIGN} : TVeskFlags{});
        V->SetPubblicKey(op.encrypt ? "alice@example.org" : "");
        V->SetPrivateKey(op.sign ? "bob@example.net" : "");
        V->SetPassPhrase(op.sign ? "bob pass" : "alice pass");
        std::string input = "plain text";
        if (RealEngine() && !op.encrypt) input = op.secret ? gWorld->toAlice : gWorld->signedToAlice;
        if (op.files) {
            WriteFile(Dir.File("in.pgp"), input);
            V->SetIOType(ioFile);
            V->SetInput(Dir.File("in.pgp"));
            V->SetOutput(Dir.File("out.txt"));
        } else {
            V->SetIOType(ioString);
            V->SetInput(input);
        }
    }
    void Run(const Operation& op, std::int32_t scripted)
    {
        if (Client) Client->Push(scripted);
        op.encrypt ? V->Crypt() : V->Decrypt();
    }

    // The broken keyring's name, made as the row says, one for each operation.
    std::string Break(Fault fault, bool secret, const std::string& tag)
    {
        const std::string path = Dir.File(tag + (secret ? "-sec.gpg" : "-pub.gpg"));
        switch (fault) {
        case Fault::Missing: return path;
        case Fault::MissingLongName:
            // Past the component's first guess at the detail's length.
            return Dir.File(tag + std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(200, 'c') +
                            ".gpg");
        case Fault::Unreadable:
            WriteFile(path, RealEngine() ? ReadFile(secret ? gWorld->sec : gWorld->pub) : "keys");
            ::chmod(path.c_str(), 0);
            return path;
        case Fault::Folder: ::mkdir(path.c_str(), 0700); return path;
        case Fault::Fifo: ::mkfifo(path.c_str(), 0600); return path;
        case Fault::NotKeyring: WriteFile(path, "Just words, no keys in them.\n"); return path;
        case Fault::Unnamed: return "";
        }
        return path;
    }

    TempDir Dir;
    std::unique_ptr<TVesk> V;
    std::unique_ptr<TestEngineClient> Client;
};

class ErrorDetailRows : public ErrorDetailTest, public ::testing::WithParamInterface<Row> {};

TEST_P(ErrorDetailRows, NamesTheKeyringAndTheCause)
{
    const Row& row = GetParam();
    if (row.fault == Fault::Unreadable && ::geteuid() == 0) {
        // Root reads any file: the row is run by a user who cannot.
        EXPECT_TRUE(PassesAsNobody());
        return;
    }
    for (const Operation& op : kOperations) {
        SCOPED_TRACE(op.name);
        Prepare(op);
        const std::string broken = Break(row.fault, op.secret, std::to_string(&op - kOperations));
        (op.secret ? V->SetPrivFileName(broken) : V->SetPubFileName(broken));
        const std::int32_t code = op.secret ? -2 : -1;
        const char* form = !RealEngine() && row.detailByItself ? row.detailByItself : row.detail;
        // Twice: the engine keeps a broken keyring's state, and must tell its reason again.
        for (int round = 0; round < 2; ++round) {
            Run(op, code);
            ASSERT_EQ(V->ErrorCode(), code) << V->ErrorDesc() << " / " << V->ErrorDetail();
            EXPECT_EQ(V->ErrorDetail(), Expand(form, op.secret, broken)) << "round " << round;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, ErrorDetailRows, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) {
                             std::string n = i.param.name;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

TEST_F(ErrorDetailTest, IsEmptiedBySuccessByEveryOtherCodeAndByResettingTheCode)
{
    const Operation& decrypt = kOperations[2];
    auto fault = [&] {
        Prepare(decrypt);
        V->SetPrivFileName(Dir.File("none.gpg"));
        Run(decrypt, -2);
        ASSERT_EQ(V->ErrorCode(), -2);
        ASSERT_FALSE(V->ErrorDetail().empty());
    };
    fault();
    Prepare(decrypt);
    Run(decrypt, 0);
    EXPECT_EQ(V->ErrorCode(), 0) << V->ErrorDetail();
    EXPECT_EQ(V->ErrorDetail(), "");

    fault();
    V->SetInput(" \t"); // the component's own check: -90, no engine call
    V->SetIOType(ioString);
    V->Decrypt();
    EXPECT_EQ(V->ErrorCode(), -90);
    EXPECT_EQ(V->ErrorDetail(), "");

    fault();
    Prepare(decrypt);
    V->SetPassPhrase("not alice's");
    Run(decrypt, -10);
    EXPECT_EQ(V->ErrorCode(), -10);
    EXPECT_EQ(V->ErrorDetail(), "");

    fault();
    V->SetErrorCode(5);
    EXPECT_EQ(V->ErrorCode(), 0);
    EXPECT_EQ(V->ErrorDetail(), "");
}

TEST_F(ErrorDetailTest, StaysOutOfFormFiles)
{
    for (const vcl::TPropInfo& p : TVesk::StaticClassInfo().Props) EXPECT_NE(p.Name, "ErrorDetail");
    const Operation& encrypt = kOperations[0];
    Prepare(encrypt);
    V->SetPubFileName(Dir.File("none.gpg"));
    Run(encrypt, -1);
    ASSERT_FALSE(V->ErrorDetail().empty());
    const std::string form = vcl::WriteComponentText(*V);
    EXPECT_EQ(form.find("ErrorDetail"), std::string::npos) << form;
    EXPECT_EQ(form.find("cannot read"), std::string::npos) << form;
}

// The engine's side of it: the query answers for the calling thread's last
// call, about the keyring the code names.
TEST_F(ErrorDetailTest, TheEngineTellsOnlyTheCallingThreadAboutItsLastCall)
{
    if (!RealEngine()) GTEST_SKIP() << "the test engine has no detail query";
    const Operation& signAndEncrypt = kOperations[1];
    Prepare(signAndEncrypt);
    const std::string none = Dir.File("none.gpg");
    V->SetPrivFileName(none);
    Run(signAndEncrypt, -2);
    ASSERT_EQ(V->ErrorCode(), -2);
    const std::string said = "cannot read secret keyring '" + none + "': No such file or directory";
    char text[16];
    EXPECT_EQ(VeskDetail(-2, text, sizeof text), std::int32_t(said.size()));
    EXPECT_EQ(std::string(text), said.substr(0, sizeof text - 1)) << "cut to the room given, with its NUL";
    EXPECT_EQ(VeskDetail(-1, text, sizeof text), 0) << "the public keyring was read well";
    EXPECT_EQ(VeskDetail(-5, nullptr, 0), 0);
    std::int32_t elsewhere = -1;
    std::thread([&] { elsewhere = VeskDetail(-2, nullptr, 0); }).join();
    EXPECT_EQ(elsewhere, 0);

    Prepare(signAndEncrypt);
    Run(signAndEncrypt, 0);
    ASSERT_EQ(V->ErrorCode(), 0) << V->ErrorDesc();
    EXPECT_EQ(VeskDetail(-2, text, sizeof text), 0) << "each call starts afresh";
    EXPECT_EQ(text[0], '\0');
}

// Which key an identifier could not give, as the command words it.
struct KeyRow {
    const char* name;
    bool encrypt, sign;
    const char* recipients; // PubblicKey
    const char* signer;     // PrivateKey
    bool toOthers;          // decrypt a message to a key we lack
    std::int32_t code;
    // %pub, %sec: the keyrings; %alice, %bob, %carol, %dave: fingerprints.
    const char* detail;
};
const KeyRow kKeyRows[] = {
    {"no recipient", true, false, " ; ", "", false, -7, "no recipient is named"},
    {"no signer", true, true, "alice@example.org", "", false, -7, "signing asked for, and no signer is named"},
    {"recipient missing", true, false, "alice@example.org;zed@example.org", "", false, -5,
     "recipient 'zed@example.org': no key in '%pub' matches it"},
    {"recipient ambiguous", true, false, "Example", "", false, -5,
     "recipient 'Example' matches 2 keys (%alice, %bob): name one by its fingerprint"},
    {"recipient revoked", true, false, "carol@example.com", "", false, -5,
     "recipient 'carol@example.com': key %carol is revoked"},
    {"recipient expired", true, false, "dave@example.com", "", false, -5,
     "recipient 'dave@example.com': key %dave has expired"},
    {"recipient without encryption subkey", true, false, "frank@signing.org", "", false, -5,
     "recipient 'frank@signing.org': key %frank has no encryption subkey that can be used"},
    {"signer missing", true, true, "alice@example.org", "zed@example.org", false, -6,
     "signer 'zed@example.org': no key in '%sec' matches it"},
    {"signer revoked", true, true, "alice@example.org", "carol@example.com", false, -6,
     "signer 'carol@example.com': key %carol is revoked"},
    {"signer ambiguous", true, true, "alice@example.org", "Example", false, -6,
     "signer 'Example' matches 2 keys (%alice, %bob): name one by its fingerprint"},
    {"secret key missing", false, false, "", "zed@example.org", false, -6,
     "secret key 'zed@example.org': no key in '%sec' matches it"},
    {"message for others", false, false, "", "", true, -6,
     "the message is for %erinsub, and '%sec' holds the secret key of none of them"},
};

std::string ExpandKeys(std::string form, const World& w)
{
    const std::pair<const char*, std::string> names[] = {
        {"%pub", w.pub},
        {"%sec", w.sec},
        {"%alice", w.alice.fpr},
        {"%bob", w.bob.fpr},
        {"%carol", w.carol.fpr},
        {"%dave", w.dave.fpr},
        {"%frank", w.frank.fpr},
        {"%erinsub", w.erin.subFpr.substr(24)},
    };
    for (const auto& [name, value] : names)
        for (auto at = form.find(name); at != std::string::npos; at = form.find(name))
            form.replace(at, std::strlen(name), value);
    return form;
}

class KeyDetailRows : public ErrorDetailTest, public ::testing::WithParamInterface<KeyRow> {};

TEST_P(KeyDetailRows, NamesTheIdentifierAndWhyItGivesNoKey)
{
    const KeyRow& row = GetParam();
    const bool real = RealEngine();
    V->SetPubFileName(real ? gWorld->pub : Dir.File("pubring.gpg"));
    V->SetPrivFileName(real ? gWorld->sec : Dir.File("secring.gpg"));
    V->SetPubblicKey(row.recipients);
    V->SetPrivateKey(row.signer);
    V->SetPassPhrase("alice pass");
    V->SetVeskFlags(row.sign ? TVeskFlags{SIGN} : TVeskFlags{});
    V->SetInput(row.encrypt || !real ? "plain text" : row.toOthers ? gWorld->toBob : gWorld->toAlice);
    // Twice: a second call must not keep or lose the first one's cause.
    for (int round = 0; round < 2; ++round) {
        if (Client) Client->Push(row.code);
        row.encrypt ? V->Crypt() : V->Decrypt();
        ASSERT_EQ(V->ErrorCode(), row.code) << V->ErrorDesc() << " / " << V->ErrorDetail();
        // An engine without the query: the code alone.
        EXPECT_EQ(V->ErrorDetail(), real ? ExpandKeys(row.detail, *gWorld) : "") << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyDetailRows, ::testing::ValuesIn(kKeyRows),
                         [](const ::testing::TestParamInfo<KeyRow>& i) {
                             std::string n = i.param.name;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

} // namespace
