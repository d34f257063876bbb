// The text form-file reader and writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/vcl/Streaming.h"
#include "platform/vcl/SysUtils.h"
#include "TestClasses.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace vcltest {
namespace {

// The reader returns its base type, so the cast picks out a TItem; a TBigItem root passes as well.
// A root of another class is deleted here, since the failed cast would otherwise lose the one
// pointer to it, and the caller gets null.
std::unique_ptr<TItem> Read(const std::string& text) {
  vcl::TComponent* c = vcl::ReadComponentText(text, nullptr);
  auto* item = dynamic_cast<TItem*>(c);
  if (!item) delete c;
  return std::unique_ptr<TItem>(item);
}

TEST(FormFile, WritesStoredNonDefaultPropertiesAndNestedObjects) {
  TItem root(nullptr);
  root.SetName("Form1");
  root.SetCount(0);  // no default: written even when 0
  // A quote, a line break and byte 127 in one value: the expected text doubles the quote and puts
  // the control bytes outside the quotes as #13#10 and #127.
  root.SetCaption("it's"s + "\r\n" + "x\x7f");
  root.SetShape(shSquare);
  // 5 is binary 101, so bits 0 and 2 are set and the text names the first and third elements,
  // leaving out the one between.
  root.SetOptions(5);
  root.SetData("\x01\xab"s);
  // The owner passed to the constructor frees the child, so neither this object nor the one below
  // it is deleted by the test.
  auto* child = new TBigItem(&root);
  child->SetName("Item1");
  child->SetExtra("e");
  child->SetFontHeight(-13);
  auto* unnamed = new TItem(child);
  unnamed->SetCount(-1);

  // Item1 gets a Count line although nothing set it, because Count has no default. Shape and
  // Font.Height are left out wherever they still have their initial values, and an object without
  // a name is headed by its class alone.
  const std::string expected =
      "object Form1: TItem\n"
      "  Count = 0\n"
      "  Caption = 'it''s'#13#10'x'#127\n"
      "  Shape = shSquare\n"
      "  Options = [opBold, opUnderline]\n"
      "  Data = {\n"
      "    01AB}\n"
      "  object Item1: TBigItem\n"
      "    Count = 0\n"
      "    Font.Height = -13\n"
      "    Extra = 'e'\n"
      "    object TItem\n"
      "      Count = -1\n"
      "    end\n"
      "  end\n"
      "end\n";
  EXPECT_EQ(vcl::WriteComponentText(root), expected);

  // Reading the text and writing it again must give the same bytes. The getters are then checked
  // directly, because an error shared by reader and writer could cancel out in the text.
  auto copy = Read(expected);
  ASSERT_TRUE(copy);
  EXPECT_EQ(vcl::WriteComponentText(*copy), expected);
  ASSERT_EQ(copy->ComponentCount(), 1);
  auto* c = dynamic_cast<TBigItem*>(copy->Components(0));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Extra(), "e");
  EXPECT_EQ(c->FontHeight(), -13);
  EXPECT_EQ(copy->Caption(), root.Caption());
  EXPECT_EQ(copy->Data(), root.Data());
}

TEST(FormFile, StringValueForms) {
  // The entry "\0x"s needs its suffix: a plain literal would end at the zero byte and give an
  // empty string. Note that #233 yields the single byte E9, while #8364 yields the three bytes of
  // its UTF-8 form.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"''", ""},
      {"'a''b'", "a'b"},
      {"#65#66'c'", "ABc"},
      {"#$41", "A"},
      {"#0'x'", "\0x"s},
      {"'ab' +\n    'cd' + #10", "ab" "cd\n"},
      {"'caf\xc3\xa9'", "caf\xc3\xa9"},
      {"#233", "\xe9"},
      {"#8364", "\xe2\x82\xac"},
  };
  for (const auto& [value, bytes] : table) {
    auto item = Read("object TItem\n  Caption = " + value + "\nend\n");
    ASSERT_TRUE(item) << value;
    EXPECT_EQ(item->Caption(), bytes) << value;
  }
}

TEST(FormFile, ReaderMarksLoadingAndCallsLoadedAfterTheWholeTree) {
  // Both objects set Count because SetCount is what records the loading state; without that line
  // LoadingWhenSet would stay false.
  auto root = Read("object Root: TItem\n  Count = 1\n  object A: TItem\n    Count = 2\n  end\nend\n");
  ASSERT_TRUE(root);
  auto* a = static_cast<TItem*>(root->Components(0));
  EXPECT_TRUE(root->LoadingWhenSet);
  EXPECT_TRUE(a->LoadingWhenSet);
  EXPECT_EQ(root->LoadedCalls, 1);
  EXPECT_EQ(a->LoadedCalls, 1);
  EXPECT_EQ(root->ChildrenWhenLoaded, 1);  // its children existed by then
  EXPECT_FALSE(root->IsLoading());
  EXPECT_FALSE(a->IsLoading());
  EXPECT_EQ(a->Owner(), root.get());
}

struct BadForm {
  const char* what;
  std::string text;
  int line;
};

TEST(FormFile, MalformedOrUnknownContentIsAReadErrorWithItsLine) {
  const std::vector<BadForm> table = {
      {"no object", "Count = 1\n", 1},
      {"missing end", "object TItem\n  Count = 1\n", 3},
      {"text after end", "object TItem\nend\nend\n", 3},
      {"missing =", "object TItem\n  Count 1\nend\n", 2},
      {"unknown property", "object TItem\n  Count = 1\n  Colour = 3\nend\n", 3},
      {"unterminated string", "object TItem\n  Caption = 'abc\nend\n", 2},
      {"string for integer", "object TItem\n  Count = 'x'\nend\n", 2},
      {"integer too large", "object TItem\n  Count = 99999999999\nend\n", 2},
      {"float", "object TItem\n  Count = 1.5\nend\n", 2},
      {"bad enumeration", "object TItem\n  Shape = shHexagon\nend\n", 2},
      {"bad set element", "object TItem\n  Options = [opBold, opStrike]\nend\n", 2},
      {"unclosed set", "object TItem\n  Options = [opBold\nend\n", 3},
      {"bad binary", "object TItem\n  Data = {0G}\nend\n", 2},
      {"odd binary", "object TItem\n  Data = {ABC}\nend\n", 2},
      {"bad name", "object 9x: TItem\nend\n", 1},
      {"duplicate name", "object R: TItem\n  object A: TItem\n  end\n  object a: TItem\n  end\nend\n", 4},
      {"inherited", "inherited R: TItem\nend\n", 1},
      {"stray character", "object TItem\n  Count = 1 ;\nend\n", 2},
  };
  for (const BadForm& b : table) {
    try {
      // Should the read succeed by mistake, the tree is freed at once, so that the count below
      // still measures what a failed read left.
      delete vcl::ReadComponentText(b.text, nullptr);
      ADD_FAILURE() << b.what << ": no error";
    } catch (const vcl::EReadError& e) {
      EXPECT_EQ(e.Line, b.line) << b.what << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("line " + std::to_string(b.line)), std::string::npos) << e.what();
    }
    EXPECT_EQ(TItem::Live, 0) << b.what << " left components behind";
  }
}

// The openings come first, one to a line, so the object at depth n stands on line n: Nested(2) is
// two "object" lines followed by two "end" lines.
std::string Nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "object TItem\n";
  for (int i = 0; i < depth; ++i) text += "end\n";
  return text;
}

TEST(FormFile, NestingIsLimitedWithAReadErrorAtTheObjectTooDeep) {
  std::unique_ptr<TItem> deepest = Read(Nested(256));
  ASSERT_TRUE(deepest);
  for (int depth : {257, 30000}) {
    try {
      delete vcl::ReadComponentText(Nested(depth), nullptr);
      ADD_FAILURE() << depth << " levels: no error";
    } catch (const vcl::EReadError& e) {
      EXPECT_EQ(e.Line, 257) << e.what();
    }
    EXPECT_EQ(TItem::Live, 256) << "only the 256-level tree is alive";
  }
}

TEST(FormFile, UnknownClassIsAnErrorEvenWhenNested) {
  // The temporary vector lives until the loop ends, because the range-for binds it to a reference,
  // so text and line stay valid in the body.
  for (const auto& [text, line] : std::vector<std::pair<std::string, int>>{
           {"object X: TNoSuch\nend\n", 1}, {"object R: TItem\n  Count = 1\n  object X: TNoSuch\n  end\nend\n", 3}}) {
    try {
      delete vcl::ReadComponentText(text, nullptr);
      ADD_FAILURE() << "no error for " << text;
    } catch (const vcl::EClassNotFound& e) {
      EXPECT_EQ(e.Line, line);
    }
    EXPECT_EQ(TItem::Live, 0);
  }
}

TEST(FormFile, ReadIntoAnExistingRootAndThroughFiles) {
  TItem owner(nullptr);
  // Declared after its owner and therefore destroyed before it; in the other order the owner would
  // try to delete an object on the stack.
  TItem root(&owner);
  vcl::ReadComponentInto(root, "object Main: TItem\n  Caption = 'hi'\n  object B: TBigItem\n  end\nend\n");
  EXPECT_EQ(root.Name(), "Main");
  EXPECT_EQ(root.Caption(), "hi");
  EXPECT_EQ(root.ComponentCount(), 1);
  // The class in the text must match the class of the root passed in: this root is a TItem, the
  // text says TBigItem.
  EXPECT_THROW(vcl::ReadComponentInto(root, "object Main: TBigItem\nend\n"), vcl::EReadError);
  // A failure leaves no new children behind.
  EXPECT_THROW(vcl::ReadComponentInto(root, "object TItem\n  object C: TItem\n  end\n  Bad = 1\nend\n"),
               vcl::EReadError);
  EXPECT_EQ(root.ComponentCount(), 1);

  // The process id keeps test processes that run at the same time from sharing a file.
  const fs::path file = fs::temp_directory_path() / ("vesk-form-" + std::to_string(::getpid()) + ".dfm");
  vcl::WriteComponentFile(root, file.string());
  // The owner already holds a "Main": names stay unique.
  EXPECT_THROW(vcl::ReadComponentFile(file.string(), &owner), vcl::EReadError);
  // A second owner that holds no "Main" yet, so the file just refused can be read.
  TItem other(nullptr);
  std::unique_ptr<vcl::TComponent> back(vcl::ReadComponentFile(file.string(), &other));
  EXPECT_EQ(back->Owner(), &other);
  EXPECT_EQ(vcl::WriteComponentText(*back), vcl::WriteComponentText(root));
  back.reset();
  fs::remove(file);
  // With the file gone the failure is one of opening, which has its own exception type, apart from
  // errors in the content.
  EXPECT_THROW(vcl::ReadComponentFile(file.string(), nullptr), vcl::EFOpenError);
}

}  // namespace
}  // namespace vcltest
