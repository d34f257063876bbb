// TVesk against the scripted test engine.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "component/Vesk_Unit.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Screen.h"
#include "platform/vcl/Streaming.h"
#include "platform/vcl/SysUtils.h"
#include "TestEngineClient.h"

using namespace vesk::win;
using namespace Vesk_Unit;

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Gives all the tests one scripted engine client, built on first use. A test queues replies with
// Push, runs Crypt or Decrypt on the fixture's component, then compares the recorded calls, the
// delivered output, the error code and the cursor changes. The client outlives each test, so its
// queue and call list have to be reset between tests; the fixture does this first. The engine
// handle is shared by the TVesk instances too, which is why the lifetime tests drop the fixture's
// own component before they count on an unload.
TestEngineClient& Engine() {
  static TestEngineClient engine;
  return engine;
}

// Reads bytes to the end of the file without newline translation. A file that cannot be opened
// gives an empty text, so where empty output is expected a test must also check that the file
// exists. On a fifo this waits until the writer closes its end.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces the old content. The stream closes when it goes out of scope, so the bytes are in the
// file before the component reads it.
void WriteFile(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

// Gives each test a fresh component, an empty folder, and records of the cursor changes and
// messages. The lambdas hold this, so TearDown must remove them before the fixture goes.
class VeskTest : public ::testing::Test {
protected:
  void SetUp() override {
    Engine().Reset();
    // Set before the component is made, since a failed engine load shows its message from the
    // constructor.
    vcl::SetShowMessageCapture([this](std::string_view m) { Messages.emplace_back(m); });
    // The process number and the test's name keep runs side by side out of each other's files;
    // whatever an earlier run left under the same name is removed next.
    Dir = fs::temp_directory_path() / ("vesk-test-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    V = std::make_unique<TVesk>(nullptr);
    // Added after construction, so that Cursors holds only what the operations themselves set.
    CursorObserver = vcl::Screen().AddCursorObserver([this](int c) { Cursors.push_back(c); });
  }
  void TearDown() override {
    vcl::Screen().RemoveCursorObserver(CursorObserver);
    // The component is destroyed while messages are still captured and before its folder is
    // removed.
    V.reset();
    vcl::SetShowMessageCapture(nullptr);
    fs::remove_all(Dir);
  }

  // ioFile set-up: an input file of the given bytes, Output naming out.bin.
  void UseFiles(const std::string& input = "data") {
    WriteFile(Dir / "in.txt", input);
    V->SetIOType(ioFile);
    V->SetInput((Dir / "in.txt").string());
    V->SetOutput((Dir / "out.bin").string());
  }

  void Run(bool encrypt) { encrypt ? V->Crypt() : V->Decrypt(); }

  // Directory order is unspecified, so the names are sorted to be compared with a fixed list.
  // Tests use the whole list to show that no temporary file stays behind.
  std::vector<std::string> FilesInDir() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(Dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::unique_ptr<TVesk> V;
  fs::path Dir;
  std::vector<int> Cursors;
  std::vector<std::string> Messages;
  int CursorObserver = 0;
};

// The exact cursor sequence of an operation that got past its checks: hourglass, then default,
// whatever the result.
const std::vector<int> kWorked = {vcl::crHourGlass, vcl::crDefault};
// A failed check sets only the default cursor, so a missing hourglass shows that the work was
// never begun.
const std::vector<int> kCheckFailed = {vcl::crDefault};

// ---------------------------------------------------------------------------

TEST_F(VeskTest, FreshComponentHasDefaultsAndTheEngine) {
  EXPECT_EQ(V->PrivateKey(), "");
  EXPECT_EQ(V->PubblicKey(), "");
  EXPECT_EQ(V->PassPhrase(), "");
  EXPECT_EQ(V->Input(), "");
  EXPECT_EQ(V->Output(), "");
  EXPECT_EQ(V->IOType(), ioString);
  EXPECT_EQ(V->PrivFileName(), "");
  EXPECT_EQ(V->PubFileName(), "");
  EXPECT_TRUE(V->VeskFlags().Empty());
  EXPECT_EQ(V->ErrorCode(), 0);
  EXPECT_EQ(V->ErrorDesc(), "");
  EXPECT_NE(hDLL, nullptr);
  EXPECT_NE(Vesk, nullptr);
  EXPECT_TRUE(Messages.empty());
  EXPECT_EQ(sizeof(TInOutType), 1u);
  EXPECT_EQ(sizeof(TVeskFlags), 1u);
  // Two flags make two separate bits, 1 + 4 = 5, and the whole set fits the single byte checked
  // above.
  EXPECT_EQ((TVeskFlags{SIGN, COMPRESS}.Bits), 0x05);
}

TEST_F(VeskTest, ErrorWritersResetWhateverIsAssigned) {
  V->Crypt();  // blank input: -90 recorded
  ASSERT_EQ(V->ErrorCode(), -90);
  ASSERT_EQ(V->ErrorDesc(), "Input string not found");
  // The assigned 5 is dropped: the writer clears the code whatever it is given. The same goes for
  // the description.
  V->SetErrorCode(5);
  V->SetErrorDesc("anything");
  EXPECT_EQ(V->ErrorCode(), 0);
  EXPECT_EQ(V->ErrorDesc(), "");

  // Records the error again, so that the property path has something to clear; without this run
  // the checks below would pass on values that were already reset.
  V->Crypt();
  const vcl::TPropInfo* code = vcl::FindPropInfo(V->ClassInfo(), "ErrorCode");
  const vcl::TPropInfo* desc = vcl::FindPropInfo(V->ClassInfo(), "ErrorDesc");
  ASSERT_TRUE(code && desc);
  vcl::SetPropText(*V, *code, "-10");
  vcl::SetPropText(*V, *desc, "Wrong Password Phrase");
  EXPECT_EQ(V->ErrorCode(), 0);
  EXPECT_EQ(V->ErrorDesc(), "");
}

// A stored result goes through the same clearing writers, so a form saved after a failure does not
// come back with -10, while Input loads as written.
TEST_F(VeskTest, LoadingAFormResetsTheStoredResult) {
  std::unique_ptr<vcl::TComponent> c(vcl::ReadComponentText(
      "object Vesk1: TVesk\n  Input = 'x'\n  ErrorCode = -10\n  ErrorDesc = 'Wrong Password Phrase'\nend\n", nullptr));
  auto* v = dynamic_cast<TVesk*>(c.get());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Name(), "Vesk1");
  EXPECT_EQ(v->Input(), "x");
  EXPECT_EQ(v->ErrorCode(), 0);
  EXPECT_EQ(v->ErrorDesc(), "");
  EXPECT_FALSE(v->IsLoading());
}

// The unknown codes lie just outside the known ranges (3, -14, -89, -94) and at both ends of the
// 32-bit range. They give an empty text, not a neighbour's.
TEST(VeskErrDesc, EveryCodeAndSomeUnknownOnes) {
  const std::vector<std::pair<int32_t, std::string>> table = {
      {0, "Ok"},
      {1, "Good Signature"},
      {2, "Bad Signature"},
      {-1, "Error in Pubring.pgp"},
      {-2, "Error in Secring.pgp"},
      {-3, "Error in Input File"},
      {-4, "Error in Output File"},
      {-5, "Public Key not found"},
      {-6, "Secret Key not found"},
      {-7, "Key missing"},
      {-8, "Not PGP format"},
      {-9, "PGP corrupt"},
      {-10, "Wrong Password Phrase"},
      {-11, "Wrong Signature"},
      {-12, "Wrong IdeaKey"},
      {-13, "Buffer Too Small"},
      {-90, "Input string not found"},
      {-91, "Input file not found"},
      {-92, "Output File must be specified"},
      {-93, "Error loading PGPLIB.DLL"},
      {3, ""},
      {-14, ""},
      {-89, ""},
      {-94, ""},
      {INT32_MIN, ""},
      {INT32_MAX, ""},
  };
  for (const auto& [code, desc] : table) EXPECT_EQ(TVesk::GetErrDesc(code), desc) << "code " << code;
}

// ---------------------------------------------------------------------------
// Lifetime of the shared engine handle

TEST_F(VeskTest, EngineStaysLoadedWhileAnyInstanceLives) {
  auto second = std::make_unique<TVesk>(nullptr);
  // Kept to compare after the first instance has gone: the handle must be the very same one, not a
  // library loaded again.
  HMODULE module = hDLL;
  V.reset();
  EXPECT_EQ(hDLL, module);
  ASSERT_NE(Vesk, nullptr);
  second->SetInput("hello");
  // Queues code 0 with this output for the next engine call. A working call proves more than a
  // pointer that is merely not null.
  Engine().Push(0, "cipher");
  second->Crypt();
  EXPECT_EQ(second->ErrorCode(), 0);
  EXPECT_EQ(second->Output(), "cipher");
  EXPECT_EQ(Engine().CallCount(), 1);

  second.reset();
  EXPECT_EQ(hDLL, nullptr);  // the last load is gone: no dangling entry
  EXPECT_EQ(Vesk, nullptr);

  // Loading must work again after a full unload, and without a message.
  V = std::make_unique<TVesk>(nullptr);
  EXPECT_NE(hDLL, nullptr);
  EXPECT_NE(Vesk, nullptr);
  EXPECT_TRUE(Messages.empty());
}

TEST_F(VeskTest, OwnerDeletesItsComponentAndTheLoadWithIt) {
  // The fixture's own component holds a load too. If it stayed alive, hDLL would not become null
  // when the form deletes its child.
  V.reset();
  {
    vcl::TComponent form(nullptr);
    auto* owned = new TVesk(&form);
    owned->SetName("Vesk1");
    EXPECT_EQ(form.ComponentCount(), 1);
    EXPECT_EQ(form.FindComponent("Vesk1"), owned);
    EXPECT_NE(hDLL, nullptr);
  }
  EXPECT_EQ(hDLL, nullptr);
  V = std::make_unique<TVesk>(nullptr);
}

// ---------------------------------------------------------------------------
// What reaches the engine

struct ModeCase {
  bool encrypt;
  TInOutType io;
  TVeskFlags flags;
  int32_t mode;
};

// Encrypting a string starts from 0xC2 and a file from 0x82; decrypting starts from 0xC1 and 0x81.
// SIGN adds 4, ASCII 8 and COMPRESS 0x10, so all three on a string give 0xC2 + 0x1C = 0xDE.
// Decrypt lets only COMPRESS through: all three on a file give 0x81 + 0x10 = 0x91.
TEST_F(VeskTest, ModeWordForEveryOperationModeAndFlag) {
  const std::vector<ModeCase> table = {
      {true, ioString, {}, 0xC2},
      {true, ioString, {SIGN}, 0xC6},
      {true, ioString, {ASCII}, 0xCA},
      {true, ioString, {SIGN, ASCII}, 0xCE},
      {true, ioString, {COMPRESS}, 0xD2},
      {true, ioString, {SIGN, ASCII, COMPRESS}, 0xDE},
      {true, ioFile, {}, 0x82},
      {true, ioFile, {COMPRESS}, 0x92},
      {true, ioFile, {SIGN, ASCII, COMPRESS}, 0x9E},
      {false, ioString, {}, 0xC1},
      {false, ioString, {COMPRESS}, 0xD1},
      {false, ioString, {SIGN, ASCII}, 0xC1},
      {false, ioFile, {}, 0x81},
      {false, ioFile, {SIGN, ASCII, COMPRESS}, 0x91},
  };
  UseFiles();
  int calls = 0;
  for (const ModeCase& c : table) {
    V->SetIOType(c.io);
    V->SetInput(c.io == ioString ? "text" : (Dir / "in.txt").string());
    // Set again on every round, because a string operation puts its result into Output and the
    // next file round needs a file name there.
    V->SetOutput((Dir / "out.bin").string());
    V->SetVeskFlags(c.flags);
    Run(c.encrypt);
    // The count must rise by exactly one per round, which also rules out a retry and keeps calls -
    // 1 the index of this round's call.
    ASSERT_EQ(Engine().CallCount(), ++calls);
    EXPECT_EQ(Engine().Call(calls - 1).mode, c.mode)
        << (c.encrypt ? "Crypt" : "Decrypt") << " io " << int(c.io) << " flags " << int(c.flags.Bits);
  }
}

TEST_F(VeskTest, PassesEveryPropertyAsText) {
  V->SetInput("  untrimmed \t");
  V->SetPrivateKey("0xPRIV");
  V->SetPubblicKey("alice@example.org;bob@example.org");
  V->SetPassPhrase("s3cret");
  V->SetPubFileName("/keys/pub.gpg");
  // PrivFileName left empty: passed as an empty text, never as null.
  V->Crypt();
  ASSERT_EQ(Engine().CallCount(), 1);
  testengine_call c = Engine().Call(0);
  EXPECT_STREQ(c.input, "  untrimmed \t");
  // Two spaces, nine letters, a space and a tab make 13: the blank check must not trim what is
  // sent.
  EXPECT_EQ(c.inputLen, 13);
  EXPECT_STREQ(c.privateKey, "0xPRIV");
  EXPECT_STREQ(c.publicKey, "alice@example.org;bob@example.org");
  EXPECT_STREQ(c.passPhrase, "s3cret");
  EXPECT_EQ(c.reserved, 0);
  EXPECT_STREQ(c.pubRing, "/keys/pub.gpg");
  EXPECT_STREQ(c.secRing, "");
  // No text argument may arrive as null, the unset secret keyring name included.
  EXPECT_EQ(c.nullArgument, 0);

  UseFiles();
  V->Decrypt();
  c = Engine().Call(1);
  EXPECT_EQ(std::string(c.input), (Dir / "in.txt").string());  // the file name, not its content
  EXPECT_EQ(c.inputLen, int32_t((Dir / "in.txt").string().size()));
}

// The sizes follow 1024 + 272 for each full hundred bytes of input: 99 bytes give 1024, 250 give
// 1024 + 2 * 272 = 1568, and 1000 give 3744. For files the length of the content counts, not that
// of the name, so an empty file still gets 1024.
TEST_F(VeskTest, BufferSizeRuleForEachOperationOnItsOwn) {
  const std::vector<std::pair<std::size_t, int32_t>> table = {
      {0, 1024}, {1, 1024}, {99, 1024}, {100, 1296}, {250, 1568}, {1000, 3744}};
  for (const auto& [n, size] : table) {
    for (bool encrypt : {true, false}) {
      for (TInOutType io : {ioString, ioFile}) {
        if (n == 0 && io == ioString) continue;  // a blank Input never reaches the engine
        Engine().Reset();
        std::string input(n, 'x');
        if (io == ioFile) UseFiles(input);
        else {
          V->SetIOType(ioString);
          V->SetInput(input);
        }
        // 7 is a size the rule cannot give, so the checks below can tell a variable that was
        // written from one left alone.
        CryptBufferSize = DecryptBufferSize = 7;
        Run(encrypt);
        ASSERT_EQ(Engine().CallCount(), 1);
        testengine_call c = Engine().Call(0);
        EXPECT_EQ(c.capacity, size) << "n " << n << " io " << int(io);
        EXPECT_TRUE(c.bufferZeroed);
        EXPECT_EQ(encrypt ? CryptBufferSize : DecryptBufferSize, size);
        EXPECT_EQ(encrypt ? DecryptBufferSize : CryptBufferSize, 7) << "the other operation's size moved";
      }
    }
  }
  EXPECT_EQ(VeskBufferSize(0), 1024);
  // A size past the 32-bit range is held at INT32_MAX instead of wrapping round.
  EXPECT_EQ(VeskBufferSize(INT64_MAX / 1000), INT32_MAX);
}

// ---------------------------------------------------------------------------
// The component's own checks

struct CheckCase {
  const char* what;
  TInOutType io;
  std::string input;   // "@in" names the existing input file
  std::string output;  // "@out" names a file in the test folder
  int32_t code;
};

// The input is checked before the output: a missing file together with a blank output gives -91,
// not -92. Text made only of spaces, control characters or NUL counts as blank.
TEST_F(VeskTest, FailedChecksNeverCallTheEngineNorTouchOutput) {
  const std::vector<CheckCase> table = {
      {"empty string", ioString, "", "previous", -90},
      {"spaces", ioString, "     ", "previous", -90},
      {"control characters", ioString, "\t\r\n\x01"s + '\0', "previous", -90},
      {"blank file name", ioFile, "  ", "@out", -91},
      {"missing file", ioFile, "/no/such/file", "@out", -91},
      {"missing file before blank output", ioFile, "/no/such/file", " ", -91},
      {"directory is no file", ioFile, "@dir", "@out", -91},
      {"blank output", ioFile, "@in", "  ", -92},
      {"empty output", ioFile, "@in", "", -92},
  };
  WriteFile(Dir / "in.txt", "data");
  for (bool encrypt : {true, false}) {
    for (const CheckCase& c : table) {
      // Written afresh for each case, so damage done by one case cannot show up in, or hide
      // behind, the next.
      WriteFile(Dir / "out.bin", "old content");
      Cursors.clear();
      V->SetIOType(c.io);
      V->SetInput(c.input == "@in" ? (Dir / "in.txt").string() : c.input == "@dir" ? Dir.string() : c.input);
      V->SetOutput(c.output == "@out" ? (Dir / "out.bin").string() : c.output);
      const std::string outputBefore = V->Output();
      Run(encrypt);
      SCOPED_TRACE(std::string(c.what) + (encrypt ? " (Crypt)" : " (Decrypt)"));
      EXPECT_EQ(V->ErrorCode(), c.code);
      EXPECT_EQ(V->ErrorDesc(), TVesk::GetErrDesc(c.code));
      EXPECT_EQ(V->Output(), outputBefore);
      EXPECT_EQ(ReadFile(Dir / "out.bin"), "old content");
      EXPECT_EQ(Cursors, kCheckFailed);
    }
  }
  // Counted once over all the 18 runs, nine cases for each operation; nothing resets the client in
  // between.
  EXPECT_EQ(Engine().CallCount(), 0);
}

TEST_F(VeskTest, InputFileErrorReachesTheCallerWithTheCursorReset) {
  // A socket exists as a file but cannot be opened for reading.
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (Dir / "sock").string();
  // Strictly less, so that the terminating NUL fits as well and the strcpy below stays inside the
  // field.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  V->SetIOType(ioFile);
  V->SetInput(path);
  V->SetOutput((Dir / "out.bin").string());
  EXPECT_THROW(V->Crypt(), vcl::EInOutError);
  EXPECT_THROW(V->Decrypt(), vcl::EInOutError);
  // One entry for each throwing call: the cursor is reset on the way out, and the hourglass was
  // never shown, since the file is read before the engine's part begins.
  EXPECT_EQ(Cursors, (std::vector<int>{vcl::crDefault, vcl::crDefault}));
  EXPECT_EQ(Engine().CallCount(), 0);
  EXPECT_FALSE(fs::exists(Dir / "out.bin"));
  ::close(s);
}

// ---------------------------------------------------------------------------
// Delivery

struct LinesCase {
  std::string engineOut;
  int32_t reportLen;  // TESTENGINE_COPIED: all bytes
  std::string delivered;
};

// Each LF ends a line and each line is delivered with CR LF. A CR already there stays, so A CR LF
// becomes A CR CR LF, and a last line without LF gains an ending. The text stops at the reported
// length or at the first NUL, whichever comes first.
TEST_F(VeskTest, ArmouredOutputIsDeliveredAsCrLfLines) {
  const std::vector<LinesCase> table = {
      {"A\nB\n", TESTENGINE_COPIED, "A\r\nB\r\n"},
      {"A\r\n", TESTENGINE_COPIED, "A\r\r\n"},
      {"A\nB", TESTENGINE_COPIED, "A\r\nB\r\n"},
      {"\n\nA", TESTENGINE_COPIED, "\r\n\r\nA\r\n"},
      {"", TESTENGINE_COPIED, ""},
      {"A\0B\n"s, TESTENGINE_COPIED, "A\r\n"},
      {"\0AB"s, TESTENGINE_COPIED, ""},
      {"ABCDEF\n", 3, "ABC\r\n"},
      {"-----BEGIN PGP MESSAGE-----\n\nwcFMA\n=Xb4c\n-----END PGP MESSAGE-----\n", TESTENGINE_COPIED,
       "-----BEGIN PGP MESSAGE-----\r\n\r\nwcFMA\r\n=Xb4c\r\n-----END PGP MESSAGE-----\r\n"},
  };
  V->SetVeskFlags({ASCII});
  // Strings must come first: the component starts as ioString, and only UseFiles changes the type
  // in this loop.
  for (TInOutType io : {ioString, ioFile}) {
    for (const LinesCase& c : table) {
      if (io == ioFile) UseFiles();
      else V->SetInput("plain");
      Cursors.clear();
      Engine().Push(0, c.engineOut, c.reportLen);
      V->Crypt();
      SCOPED_TRACE("engine output " + ::testing::PrintToString(c.engineOut) + " io " + std::to_string(io));
      EXPECT_EQ(V->ErrorCode(), 0);
      EXPECT_EQ(V->ErrorDesc(), "Ok");
      if (io == ioString) {
        EXPECT_EQ(V->Output(), c.delivered);
      } else {
        EXPECT_EQ(ReadFile(Dir / "out.bin"), c.delivered);
      }
      EXPECT_EQ(Cursors, kWorked);
    }
  }
}

// Without ASCII the result is raw bytes: NULs do not end it and line ends are not rewritten, in
// strings and files alike.
TEST_F(VeskTest, BinaryCiphertextIsDeliveredWhole) {
  const std::string bytes = "\x85\x01\x0c\0\n\r\n\0\xff"s + std::string(3000, '\0') + "end";
  Engine().Push(0, bytes);
  // The 3012 bytes of output would not fit the smallest buffer of 1024. An input of 2000 gives
  // 1024 + 20 * 272 = 6464, so the first call has room enough.
  V->SetInput(std::string(2000, 'p'));  // buffer of 6464 bytes
  V->Crypt();
  EXPECT_TRUE(V->Output() == bytes) << V->Output().size() << " bytes";

  UseFiles(std::string(2000, 'p'));
  // Code 1 counts as success too, so its output is delivered just like that of code 0.
  Engine().Push(1, bytes);
  V->Crypt();
  EXPECT_EQ(V->ErrorCode(), 1);
  EXPECT_TRUE(ReadFile(Dir / "out.bin") == bytes);
}

// A decrypted string stops at the first NUL, with its LF kept as it is; a decrypted file gets all
// eight bytes, the NUL and what follows included.
TEST_F(VeskTest, DecryptEndsTextAtNulButWritesFilesWhole) {
  Engine().Push(0, "ab\ncd\0ef"s);
  V->SetInput("cipher");
  V->SetVeskFlags({ASCII});  // no effect on Decrypt
  V->Decrypt();
  EXPECT_EQ(V->Output(), "ab\ncd");

  UseFiles();
  Engine().Push(1, "ab\ncd\0ef"s);
  V->Decrypt();
  EXPECT_EQ(V->ErrorCode(), 1);
  EXPECT_EQ(V->ErrorDesc(), "Good Signature");
  EXPECT_EQ(ReadFile(Dir / "out.bin"), "ab\ncd\0ef"s);

  // The reported length rules, not the bytes the engine happened to write.
  Engine().Push(0, "abcdef", 4);
  V->Decrypt();
  EXPECT_EQ(ReadFile(Dir / "out.bin"), "abcd");
}

// A reported length of 0 with a success code is a real, empty result: the old Output text is
// cleared and the old file is emptied, not kept.
TEST_F(VeskTest, ZeroOutputLengthDeliversEmptyOutput) {
  for (bool encrypt : {true, false}) {
    V->SetIOType(ioString);
    V->SetInput("x");
    V->SetOutput("previous");
    // The engine writes some bytes but reports none, so a delivery that went by the buffer's
    // content would be caught.
    Engine().Push(0, "ignored", 0);
    Run(encrypt);
    EXPECT_EQ(V->Output(), "");
    UseFiles();
    WriteFile(Dir / "out.bin", "previous");
    Engine().Push(0, "ignored", 0);
    Run(encrypt);
    EXPECT_TRUE(fs::exists(Dir / "out.bin"));
    EXPECT_EQ(fs::file_size(Dir / "out.bin"), 0u);
  }
}

TEST_F(VeskTest, ReportedLengthNeverReadsPastTheBuffer) {
  // An input of one byte gives a buffer of 1024, so the reported 1 << 30 has to be cut to 1024
  // bytes.
  Engine().Push(0, std::string(1024, 'z'), 1 << 30);  // a lying engine
  V->SetInput("x");
  V->Decrypt();
  EXPECT_TRUE(V->Output() == std::string(1024, 'z')) << V->Output().size() << " bytes";
  // A negative length counts as zero and must not turn into a huge unsigned size.
  Engine().Push(0, "abc", -5);
  V->Crypt();
  EXPECT_EQ(V->Output(), "");
}

// Only 0 and 1 deliver. A bad signature (2) has a positive code but is held back like the errors,
// and so are codes without a description, 3 and -89. The engine writes output each time, so
// keeping the old content is the component's own doing.
TEST_F(VeskTest, CodesOtherThanSuccessLeaveOutputUntouched) {
  for (int32_t code : {2, -1, -3, -4, -10, -13, 3, -89}) {
    for (bool encrypt : {true, false}) {
      for (TInOutType io : {ioString, ioFile}) {
        if (io == ioFile) {
          UseFiles();
          WriteFile(Dir / "out.bin", "old content");
        } else {
          V->SetIOType(ioString);
          V->SetInput("x");
          V->SetOutput("previous");
        }
        // Holds the text for strings and the file name for files; neither may change on a failure.
        const std::string outputBefore = V->Output();
        Cursors.clear();
        Engine().Push(code, "decrypted anyway");
        Run(encrypt);
        SCOPED_TRACE("code " + std::to_string(code) + (encrypt ? " Crypt" : " Decrypt") + " io " + std::to_string(io));
        EXPECT_EQ(V->ErrorCode(), code);
        EXPECT_EQ(V->ErrorDesc(), TVesk::GetErrDesc(code));
        EXPECT_EQ(V->Output(), outputBefore);
        if (io == ioFile) {
          EXPECT_EQ(ReadFile(Dir / "out.bin"), "old content");
        }
        EXPECT_EQ(Cursors, kWorked);
      }
    }
  }
}

// The first call gets the 1024 bytes of the rule, the engine asks for 5000, and the second call
// gets exactly that in a newly zeroed buffer. Only the second result is seen by the caller.
TEST_F(VeskTest, BufferTooSmallIsRetriedOnceWithTheNeededSize) {
  const std::string big(5000, 'c');
  for (bool encrypt : {true, false}) {
    Engine().Reset();
    V->SetInput("short");
    Engine().Push(0, big, TESTENGINE_COPIED, 5000);  // needs 5000 bytes
    Run(encrypt);
    ASSERT_EQ(Engine().CallCount(), 2);
    EXPECT_EQ(Engine().Call(0).capacity, 1024);
    EXPECT_EQ(Engine().Call(1).capacity, 5000);
    EXPECT_TRUE(Engine().Call(1).bufferZeroed);
    EXPECT_EQ(V->ErrorCode(), 0);
    EXPECT_TRUE(V->Output() == big) << "delivered " << V->Output().size() << " bytes";
    EXPECT_EQ(encrypt ? CryptBufferSize : DecryptBufferSize, 1024);  // keeps the rule's value
  }

  // -13 without a larger size is reported as it is, and so is a second -13.
  Engine().Reset();
  V->SetOutput("previous");
  // The size asked for, 1024, is no larger than the one just tried, so a second call could not
  // help and is not made.
  Engine().Push(-13, "", 1024);
  V->Crypt();
  EXPECT_EQ(Engine().CallCount(), 1);
  EXPECT_EQ(V->ErrorCode(), -13);
  EXPECT_EQ(V->ErrorDesc(), "Buffer Too Small");
  Engine().Reset();
  Engine().Push(-13, "", 4096);
  // The second refusal asks for still more, but the component stops after one retry, which bounds
  // the number of calls for any engine.
  Engine().Push(-13, "", 8192);
  V->Crypt();
  EXPECT_EQ(Engine().CallCount(), 2);
  EXPECT_EQ(V->ErrorCode(), -13);
  EXPECT_EQ(V->Output(), "previous");
}

TEST_F(VeskTest, EngineExceptionIsAFailureNotTheOldCode) {
  for (bool encrypt : {true, false}) {
    V->SetIOType(ioString);
    V->SetInput("x");
    // A good run first leaves code 0 and an output behind. Were the exception swallowed without
    // recording a code, the old 0 would pass for success.
    Engine().Push(0, "first");
    Run(encrypt);
    ASSERT_EQ(V->ErrorCode(), 0);
    Cursors.clear();
    Engine().PushThrow();
    // The exception must not leave Crypt or Decrypt; it becomes -4, with the output and the cursor
    // handled as for any other failure.
    EXPECT_NO_THROW(Run(encrypt));
    EXPECT_EQ(V->ErrorCode(), -4);
    EXPECT_EQ(V->ErrorDesc(), "Error in Output File");
    EXPECT_EQ(V->Output(), "first");
    EXPECT_EQ(Cursors, kWorked);

    UseFiles();
    WriteFile(Dir / "out.bin", "old content");
    Engine().PushThrow();
    Run(encrypt);
    EXPECT_EQ(V->ErrorCode(), -4);
    EXPECT_EQ(ReadFile(Dir / "out.bin"), "old content");
  }
}

// An input longer than the engine call's 32-bit length is never cut to fit.
TEST_F(VeskTest, TextTooLongForTheCallIsBufferTooSmall) {
  V->SetIOType(ioString);
  // One byte more than a 32-bit length can hold. The sum is made in size_t, because in int it
  // would overflow.
  V->SetInput(std::string(std::size_t(INT32_MAX) + 1, 'x'));
  for (bool encrypt : {true, false}) {
    V->SetOutput("previous");
    Cursors.clear();
    Run(encrypt);
    SCOPED_TRACE(encrypt ? "Crypt" : "Decrypt");
    EXPECT_EQ(V->ErrorCode(), -13);
    EXPECT_EQ(V->ErrorDesc(), "Buffer Too Small");
    EXPECT_EQ(V->Output(), "previous");
    // The hourglass shows that the blank check was passed; the length is refused later, but still
    // before any engine call.
    EXPECT_EQ(Cursors, kWorked);
  }
  EXPECT_EQ(Engine().CallCount(), 0);
}

// A work buffer that cannot be had is a recorded code, not an exception.
TEST_F(VeskTest, WorkBufferAllocationFailureIsARecordedCode) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit leaves";
#else
  // In this style the death test's child starts the test binary anew instead of going on from a
  // fork, so the memory limit set in run() binds only that child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A sparse input of 700 MB asks for a buffer of 1.9 GB.
  UseFiles();
  // Makes the file longer without writing its bytes. By the rule it needs 1024 + 7,000,000 * 272 =
  // 1,904,001,024 bytes, still below INT32_MAX, so it is the allocation that fails and not the
  // 32-bit limit.
  ASSERT_EQ(::truncate((Dir / "in.txt").c_str(), 700'000'000), 0);
  WriteFile(Dir / "out.bin", "old content");
  auto run = [&] {
    // The limit counts address space already in use, so the present size is looked up first. The
    // number follows the seven characters of the VmSize label and is in KiB.
    std::ifstream status("/proc/self/status");
    std::string line;
    std::size_t vmKiB = 0;
    while (std::getline(status, line))
      if (line.rfind("VmSize:", 0) == 0) vmKiB = std::strtoull(line.c_str() + 7, nullptr, 10);
    struct rlimit lim;
    // KiB become bytes with << 10, and 512 MiB are added: enough for ordinary allocations, far too
    // little for the work buffer.
    lim.rlim_cur = lim.rlim_max = (vmKiB << 10) + (512u << 20);
    setrlimit(RLIMIT_AS, &lim);
    int failures = 0;
    for (bool encrypt : {true, false}) {
      try {
        Run(encrypt);
        // Each operation must record -13 and keep the old file; an exception that gets out counts
        // as a failure as well.
        if (V->ErrorCode() != -13 || ReadFile(Dir / "out.bin") != "old content") ++failures;
      } catch (...) {
        ++failures;
      }
    }
    // Leaves the child at once with the verdict as its exit code, which EXPECT_EXIT compares with
    // 0. The engine must not have been called at all.
    _exit(failures == 0 && Engine().CallCount() == 0 ? 0 : 1);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
#endif
}

// This engine cannot tell who signed: the properties stay empty, and they
// are not published, so form files never carry them.
TEST_F(VeskTest, SignerIsEmptyWithAnEngineThatCannotTell) {
  // Null pointers here mean that the loaded engine offers neither entry; the component must still
  // decrypt and report code 1 without them.
  EXPECT_EQ(VeskFile, nullptr);
  EXPECT_EQ(VeskSigner, nullptr);
  for (TInOutType io : {ioString, ioFile}) {
    if (io == ioFile) {
      UseFiles();
    } else {
      V->SetIOType(ioString);
      V->SetInput("x");
    }
    Engine().Push(1, "verified");
    V->Decrypt();
    EXPECT_EQ(V->ErrorCode(), 1);
    EXPECT_EQ(V->SignerFingerprint(), "");
    EXPECT_EQ(V->SignerUserId(), "");
    EXPECT_EQ(V->SignatureTime(), 0);
  }
  for (const vcl::TPropInfo& p : TVesk::StaticClassInfo().Props)
    EXPECT_EQ(p.Name.find("Sign"), std::string::npos) << p.Name;
}

// The engine reports success, but the result cannot be stored, so its 0 is replaced by -4. A
// folder stands in the file's place first, then the parent folder is missing.
TEST_F(VeskTest, UnwritableOutputIsReportedAndLeavesNoPartialFile) {
  for (bool encrypt : {true, false}) {
    UseFiles();
    fs::create_directories(Dir / "target-is-a-folder");
    V->SetOutput((Dir / "target-is-a-folder").string());
    Engine().Push(0, "result\n");
    Cursors.clear();
    Run(encrypt);
    EXPECT_EQ(V->ErrorCode(), -4);
    EXPECT_EQ(V->ErrorDesc(), "Error in Output File");
    EXPECT_TRUE(fs::is_directory(Dir / "target-is-a-folder"));
    // The full listing would also show a temporary file left beside the target.
    EXPECT_EQ(FilesInDir(), (std::vector<std::string>{"in.txt", "target-is-a-folder"}));
    EXPECT_EQ(Cursors, kWorked);

    V->SetOutput((Dir / "no-such-folder" / "out.bin").string());
    Engine().Push(0, "result\n");
    Run(encrypt);
    EXPECT_EQ(V->ErrorCode(), -4);
    // A missing parent folder is an error to report; the component does not create it.
    EXPECT_FALSE(fs::exists(Dir / "no-such-folder"));
  }
}

TEST_F(VeskTest, OutputFollowsSymlinksAndWritesIntoFifosAndDevices) {
  UseFiles();
  WriteFile(Dir / "real.bin", "old");
  // The target is relative to the link's own folder, so this works from any working directory.
  fs::create_symlink("real.bin", Dir / "link.bin");
  V->SetOutput((Dir / "link.bin").string());
  Engine().Push(0, "via the link");
  V->Crypt();
  EXPECT_EQ(V->ErrorCode(), 0);
  // The link must survive and the file behind it change; putting a new file in the link's place
  // would fail both checks.
  EXPECT_TRUE(fs::is_symlink(Dir / "link.bin"));
  EXPECT_EQ(ReadFile(Dir / "real.bin"), "via the link");

  ASSERT_EQ(::mkfifo((Dir / "fifo").c_str(), 0600), 0);
  // Opening a fifo for writing waits for a reader, so the reading runs in a thread of its own
  // while Crypt writes.
  auto reader = std::async(std::launch::async, [&] { return ReadFile(Dir / "fifo"); });
  V->SetOutput((Dir / "fifo").string());
  Engine().Push(0, "into the fifo");
  V->Crypt();
  EXPECT_EQ(V->ErrorCode(), 0);
  EXPECT_EQ(reader.get(), "into the fifo");
  // Still a fifo afterwards: the bytes went into it, and no regular file took its place.
  EXPECT_EQ(fs::status(Dir / "fifo").type(), fs::file_type::fifo);

  V->SetOutput("/dev/null");
  Engine().Push(0, "nowhere");
  V->Crypt();
  EXPECT_EQ(V->ErrorCode(), 0);
  EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);
}

TEST_F(VeskTest, OutputFileReplacesTheOldOneAndKeepsItsMode) {
  UseFiles();
  // Far longer than the new content, so any old bytes left after the five new ones would show.
  WriteFile(Dir / "out.bin", std::string(10000, 'o'));
  fs::permissions(Dir / "out.bin", fs::perms(0640));
  Engine().Push(0, "short");
  V->Crypt();
  EXPECT_EQ(ReadFile(Dir / "out.bin"), "short");
  // The replaced file keeps 0640 instead of taking the default mode of a newly made one.
  EXPECT_EQ(fs::status(Dir / "out.bin").permissions(), fs::perms(0640));
  EXPECT_EQ(FilesInDir(), (std::vector<std::string>{"in.txt", "out.bin"}));
}

// ---------------------------------------------------------------------------
// Form files and the pass phrase

TEST_F(VeskTest, FormRoundTripOfEveryPropertyWithoutThePassPhrase) {
  V->SetName("Vesk1");
  V->SetPrivateKey("it's 0xABCD");
  V->SetPubblicKey("a@b.c;d@e.f");
  V->SetPassPhrase("correct horse");
  // The literal is split after \x01 because the letters c, a and f are hex digits and would be
  // read as part of the escape.
  V->SetInput("line1\r\nline2\ttab \x01" "caf\xc3\xa9");
  V->SetOutput("C:\\out\\file.asc");
  V->SetIOType(ioFile);
  V->SetPrivFileName("/home/u/sec.gpg");
  V->SetPubFileName("/home/u/pub.gpg");
  V->SetVeskFlags({SIGN, ASCII});
  const std::string text = vcl::WriteComponentText(*V);
  EXPECT_EQ(text,
            "object Vesk1: TVesk\n"
            "  PrivateKey = 'it''s 0xABCD'\n"
            "  PubblicKey = 'a@b.c;d@e.f'\n"
            "  Input = 'line1'#13#10'line2'#9'tab '#1'caf\xc3\xa9'\n"
            "  Output = 'C:\\out\\file.asc'\n"
            "  IOType = ioFile\n"
            "  PrivFileName = '/home/u/sec.gpg'\n"
            "  PubFileName = '/home/u/pub.gpg'\n"
            "  VeskFlags = [SIGN, ASCII]\n"
            "  ErrorCode = 0\n"
            "end\n");
  EXPECT_EQ(text.find("horse"), std::string::npos);

  std::unique_ptr<vcl::TComponent> c(vcl::ReadComponentText(text, nullptr));
  auto* r = dynamic_cast<TVesk*>(c.get());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Name(), "Vesk1");
  EXPECT_EQ(r->PrivateKey(), V->PrivateKey());
  EXPECT_EQ(r->PubblicKey(), V->PubblicKey());
  EXPECT_EQ(r->PassPhrase(), "");
  EXPECT_EQ(r->Input(), V->Input());
  EXPECT_EQ(r->Output(), V->Output());
  EXPECT_EQ(r->IOType(), ioFile);
  EXPECT_EQ(r->PrivFileName(), V->PrivFileName());
  EXPECT_EQ(r->PubFileName(), V->PubFileName());
  EXPECT_EQ(r->VeskFlags(), (TVeskFlags{SIGN, ASCII}));
  // Writing the copy gives the same text again, so nothing is lost or changed by saving and
  // loading repeatedly.
  EXPECT_EQ(vcl::WriteComponentText(*r), text);

  // A fresh component writes only what has no default.
  TVesk fresh(nullptr);
  EXPECT_EQ(vcl::WriteComponentText(fresh), "object TVesk\n  VeskFlags = []\n  ErrorCode = 0\nend\n");
}

// The pass phrase is still accepted when a form is read but is not written back, so saving such a
// form once drops it.
TEST_F(VeskTest, OlderFormWithAPassPhraseStillLoads) {
  std::unique_ptr<vcl::TComponent> c(vcl::ReadComponentText(
      "object Vesk1: TVesk\n  PassPhrase = 'old secret'\n  VeskFlags = [COMPRESS]\nend\n", nullptr));
  auto* v = dynamic_cast<TVesk*>(c.get());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->PassPhrase(), "old secret");
  EXPECT_EQ(v->VeskFlags(), (TVeskFlags{COMPRESS}));
  EXPECT_EQ(vcl::WriteComponentText(*v).find("secret"), std::string::npos);
}

TEST_F(VeskTest, ReplacedPassPhraseLeavesNoTraceInItsBuffer) {
  const std::string secret(40, 'S');
  V->SetPassPhrase(secret);
  const char* data = V->PassPhrase().data();
  const std::size_t capacity = V->PassPhrase().capacity();
  V->SetPassPhrase("x");  // fits: the same buffer is reused
  // This must hold before the next line looks through the old pointer: had the text moved to
  // another buffer, data would no longer be valid.
  ASSERT_EQ(V->PassPhrase().data(), data);
  // Searches the whole capacity, not just the one character in use, since the rest of the 40 old
  // ones would lie behind it.
  EXPECT_EQ(std::string(data, capacity).find('S'), std::string::npos);
}

TEST_F(VeskTest, AboutReachesTheInstalledHandler) {
  // Static, so that the handler below can set it without capturing anything.
  static TVesk* seen = nullptr;
  V->About();  // nothing installed: nothing happens
  TVesk::SetAboutHandler([](TVesk& v) { seen = &v; });
  V->About();
  // The handler belongs to the class and not to one component, so it is removed here to keep it
  // from reaching later tests.
  TVesk::SetAboutHandler(nullptr);
  EXPECT_EQ(seen, V.get());
}

}  // namespace
