// TVesk when the engine cannot be used: no library at all (VESK_TEST_ENGINE
// =missing) or a library without the _pgplib export (=noentry).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "component/Vesk_Unit.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Screen.h"
#include "platform/vcl/Streaming.h"

using namespace Vesk_Unit;

namespace {

// Picks the expectations by the engine set-up named in the environment; an unset variable gives an
// empty text, which SetUp refuses. Each test then builds a TVesk under that set-up and compares
// the messages, cursor changes, codes and output that the fixture has recorded.
std::string Variant() {
  const char* v = std::getenv("VESK_TEST_ENGINE");
  return v ? v : "";
}

class NoEngineTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Variant() == "missing" || Variant() == "noentry") << "set VESK_TEST_ENGINE";
    // The capture stands before a test builds its TVesk, because the load error is shown during
    // construction.
    vcl::SetShowMessageCapture([this](std::string_view m) { Messages.emplace_back(m); });
    Observer = vcl::Screen().AddCursorObserver([this](int c) { Cursors.push_back(c); });
  }
  // Both hooks hold this, so they are taken out before the vectors they fill are destroyed.
  void TearDown() override {
    vcl::Screen().RemoveCursorObserver(Observer);
    vcl::SetShowMessageCapture(nullptr);
  }
  std::vector<std::string> Messages;
  std::vector<int> Cursors;
  int Observer = 0;
};

TEST_F(NoEngineTest, ConstructionSaysSoOnceAndTheComponentStaysUsable) {
  auto v = std::make_unique<TVesk>(nullptr);
  if (Variant() == "missing") {
    EXPECT_EQ(Messages, std::vector<std::string>{"Error loading PGPLIB.DLL"});
    EXPECT_EQ(hDLL, nullptr);
  } else {
    EXPECT_TRUE(Messages.empty());  // the library loads; only the entry is missing
    EXPECT_NE(hDLL, nullptr);
  }
  // The entry pointer is null in both variants, even where the library handle is not.
  EXPECT_EQ(Vesk, nullptr);

  v->SetName("Vesk1");
  v->SetInput("hello");
  v->SetVeskFlags({ASCII});
  std::unique_ptr<vcl::TComponent> copy(vcl::ReadComponentText(vcl::WriteComponentText(*v), nullptr));
  EXPECT_EQ(static_cast<TVesk&>(*copy).Input(), "hello");
  EXPECT_EQ(Messages.size(), Variant() == "missing" ? 2u : 0u);  // one per construction
}

TEST_F(NoEngineTest, OperationsCheckTheirInputThenReportTheMissingEngine) {
  TVesk v(nullptr);
  for (bool encrypt : {true, false}) {
    v.SetInput("   ");
    v.SetOutput("previous");
    Cursors.clear();
    encrypt ? v.Crypt() : v.Decrypt();
    EXPECT_EQ(v.ErrorCode(), -90);
    // Blank input is turned down before the hourglass is set, so only the reset to the default
    // cursor is recorded.
    EXPECT_EQ(Cursors, std::vector<int>{vcl::crDefault});

    v.SetInput("hello");
    Cursors.clear();
    encrypt ? v.Crypt() : v.Decrypt();
    EXPECT_EQ(v.ErrorCode(), -93);
    EXPECT_EQ(v.ErrorDesc(), "Error loading PGPLIB.DLL");
    // The failed operation keeps the earlier output, and the hourglass shows that the input check
    // was passed first.
    EXPECT_EQ(v.Output(), "previous");
    EXPECT_EQ(Cursors, (std::vector<int>{vcl::crHourGlass, vcl::crDefault}));
  }
}

}  // namespace
