// vesk-designer as a person runs it: one command line, output and exit code.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What one run of the tool left behind. The initial -1 lies outside the 0 to 255 range of real
// exit codes.
struct Result {
  int code = -1;
  std::string out, err;
};

// Reads a whole file. One that cannot be opened gives an empty string, so callers cannot tell a
// missing file from an empty one.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes one shell word of any text. Inside single quotes the shell expands nothing; a quote in the
// text closes the string, adds an escaped quote and opens it again, so it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string r = "'";
  for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

// Gives a test its own scratch directory. The three stream files in it are reused, so a second Run
// overwrites those of the first; results stay valid because Run copies them into strings.
class DesignerTool : public ::testing::Test {
protected:
  void SetUp() override {
    // Process id and test name together keep tests apart when several test processes run at the
    // same time.
    dir = fs::temp_directory_path() / ("vesk-designer-test-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  // Runs after a failed ASSERT in the test body too, so the directory does not pile up in the
  // temporary folder.
  void TearDown() override { fs::remove_all(dir); }

  // Runs the tool through the shell with its three standard streams tied to files, waits for it to
  // end, then reads the output back. Arguments are quoted one by one, so spaces and brackets reach
  // the tool unchanged.
  Result Run(const std::vector<std::string>& args, const std::string& stdinText = "") {
    std::string cmd = Quote(VESK_DESIGNER);
    for (const auto& a : args) cmd += " " + Quote(a);
    fs::path in = dir / "stdin", out = dir / "stdout", err = dir / "stderr";
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the tool starts. Without stdinText the file is empty and a read from standard input meets
    // its end instead of waiting.
    std::ofstream(in) << stdinText;
    cmd += " <" + Quote(in) + " >" + Quote(out) + " 2>" + Quote(err);
    int status = std::system(cmd.c_str());
    Result r;
    // system returns a wait status, not the exit code, so it has to be unpacked. Anything but a
    // normal exit of the shell is reported as -1.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }

  fs::path dir;
};

// Plain substring search: text before and after the part is ignored.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(DesignerTool, ShowsIdentityPaletteAndEditor) {
  Result r = Run({VESK_DESIGN_PACKAGE, "info"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Entries ending in a newline also pin the end of their line; the BITMAP entry leaves room for
  // more text after the name.
  for (const char* line : {"Description: TVesk Component for Delphi\n", "Kind: design-time only\n",
                           "Version: 1.0.0.0 (product 1.0.0.0), language 0x0410, code page 1252\n",
                           "Requires: vcl30\n", "Contains: Utils Vesk_Unit VeskAbout Veskreg TVesk\n",
                           "Resource: BITMAP TVesk", "Palette page: Arveno_Components\n",
                           "  TVesk (editor TVeskEditor)\n"})
    EXPECT_TRUE(Has(r.out, line)) << line << "\n--- got:\n" << r.out;
}

// One process carries out the commands from left to right, so both components exist before they
// are set and the form is saved last. The "-" given for PassPhrase goes with the text on standard
// input, which keeps the secret out of the command line.
TEST_F(DesignerTool, DropSetSaveLoadKeepsPropertiesAndNeverTheSecret) {
  std::string form = (dir / "Form1.dfm").string();
  Result r = Run({VESK_DESIGN_PACKAGE, "drop", "TVesk", "drop", "TVesk", "set", "Vesk1", "Input", "hello world",
                  "set", "Vesk1", "IOType", "ioFile", "set", "Vesk1", "VeskFlags", "[SIGN,COMPRESS]", "set", "Vesk2",
                  "PubblicKey", "0xABCD", "set", "Vesk1", "PassPhrase", "-", "props", "Vesk1", "save", form},
                 "open sesame\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "Dropped Vesk1: TVesk\n"));
  EXPECT_TRUE(Has(r.out, "Dropped Vesk2: TVesk\n"));
  // The mask has 8 characters for a secret of 11, so it does not reveal the length.
  EXPECT_TRUE(Has(r.out, "PassPhrase (String) = ********\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "VeskFlags (Set) = [SIGN,COMPRESS]\n")) << r.out;
  EXPECT_FALSE(Has(r.out + r.err, "open sesame"));
  std::string text = Slurp(form);
  EXPECT_FALSE(Has(text, "open sesame")) << text;
  EXPECT_TRUE(Has(text, "object Vesk1: TVesk")) << text;

  // A new process shares nothing with the first but the saved file, so the values checked below
  // must have come from it.
  Result back = Run({VESK_DESIGN_PACKAGE, "load", form, "components", "props", "Vesk1", "props", "Vesk2"});
  ASSERT_EQ(back.code, 0) << back.err;
  EXPECT_TRUE(Has(back.out, "Loaded Form1 from")) << back.out;
  EXPECT_TRUE(Has(back.out, "Vesk1: TVesk\nVesk2: TVesk\n")) << back.out;
  EXPECT_TRUE(Has(back.out, "Input (String) = hello world\n")) << back.out;
  EXPECT_TRUE(Has(back.out, "IOType (Enumeration) = ioFile\n")) << back.out;
  EXPECT_TRUE(Has(back.out, "PubblicKey (String) = 0xABCD\n")) << back.out;
  // The newline right after the equals sign proves the value is empty: nothing was saved, and an
  // empty pass phrase is printed without a mask.
  EXPECT_TRUE(Has(back.out, "PassPhrase (String) = \n")) << back.out;
}

TEST_F(DesignerTool, ListsAndExecutesTheEditorVerb) {
  // Without a display the about box returns at once.
  Result r = Run({VESK_DESIGN_PACKAGE, "drop", "TVesk", "verbs", "Vesk1", "verb", "Vesk1", "0"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "0: About.....\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "Executed Vesk1 verb 0 (About.....)\n")) << r.out;
  // The previous run's component is gone with its process, so this one drops its own. Index 1 is
  // just past the verb at 0.
  Result bad = Run({VESK_DESIGN_PACKAGE, "drop", "TVesk", "verb", "Vesk1", "1"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_TRUE(Has(bad.err, "no verb 1 for Vesk1")) << bad.err;
}

// Exit codes tell the stages apart: 2 for a bad command line, 3 for a package that cannot be found
// or loaded, 4 for one without Register, 5 for a Register that throws, and 1 for a command that
// fails once the package is ready.
TEST_F(DesignerTool, FailuresGiveAMessageAndTheirExitCode) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  };
  // This path is not created. It serves both as a package and as a form file to load, and the two
  // uses give different exit codes.
  std::string missing = (dir / "nothing-here.so").string();
  std::string junk = (dir / "junk.so").string();
  // The file exists, so it gets past the "package not found" case and fails at loading instead.
  std::ofstream(junk) << "not a library";
  const Case cases[] = {
      {{}, 2, "usage:"},
      {{VESK_DESIGN_PACKAGE, "frobnicate"}, 2, "unknown command: frobnicate"},
      {{VESK_DESIGN_PACKAGE, "set", "Vesk1"}, 2, "set takes 3 argument(s)"},
      {{missing, "info"}, 3, "package not found"},
      {{junk, "info"}, 3, "cannot load package"},
      {{VESK_NOT_A_PACKAGE, "info"}, 4, "no Register"},
      {{VESK_THROWING_PACKAGE, "info"}, 5, "Register failed: palette page already taken"},
      {{VESK_DESIGN_PACKAGE, "drop", "TNothing"}, 1, "no such component on the palette: TNothing"},
      {{VESK_DESIGN_PACKAGE, "props", "Vesk1"}, 1, "no component named Vesk1"},
      {{VESK_DESIGN_PACKAGE, "drop", "TVesk", "set", "Vesk1", "IOType", "ioSideways"}, 1, "set:"},
      {{VESK_DESIGN_PACKAGE, "drop", "TVesk", "set", "Vesk1", "Colour", "red"}, 1, "no published property Colour"},
      {{VESK_DESIGN_PACKAGE, "load", missing}, 1, "load:"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    Result r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    // The message is looked for on standard error alone; the same text on standard output would
    // not pass.
    EXPECT_TRUE(Has(r.err, c.message)) << r.err;
  }
}

}  // namespace
