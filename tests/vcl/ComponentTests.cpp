// Components, ownership, the class registry and property tables.
#include <gtest/gtest.h>

#include <memory>

#include "platform/vcl/Controls.h"
#include "platform/vcl/SysUtils.h"
#include "TestClasses.h"

namespace vcltest {

// Describes the test components TItem and TBigItem to the class registry, then uses them to check
// ownership, naming, lookup by name and property text. The Registration environment registers both
// descriptions before the tests run, and the lookups by class name depend on that. The last test
// works on panels and an image instead, and follows their widgets when a panel changes parent.
// Objects made with an owner are normally left for it to delete.
int TItem::Live = 0;

// The local static is built on the first call and the same object is returned from then on. The
// registry test compares its address, so there must be one per class. Reaching the parent through
// its own function builds that first, whatever the order of static initialisation.
const vcl::TClassInfo& TItem::StaticClassInfo() {
  static const vcl::TClassInfo info = [] {
    vcl::TClassInfo i;
    i.Name = "TItem";
    i.Parent = &vcl::TComponent::StaticClassInfo();
    i.Factory = [](vcl::TComponent* o) -> vcl::TComponent* { return new TItem(o); };
    i.Props.push_back(vcl::IntegerProp("Count", &TItem::Count, &TItem::SetCount));
    i.Props.push_back(vcl::StringProp("Caption", &TItem::Caption, &TItem::SetCaption));
    vcl::TPropInfo shape =
        vcl::EnumProp("Shape", {"shCircle", "shSquare", "shTriangle"}, &TItem::Shape, &TItem::SetShape);
    shape.HasDefault = true;
    shape.Default = shCircle;
    i.Props.push_back(std::move(shape));
    vcl::TPropInfo options;
    options.Name = "Options";
    options.Kind = vcl::TPropKind::Set;
    options.Names = {"opBold", "opItalic", "opUnderline"};
    // The cast is unchecked, so these accessors may be used just with a TItem or a class derived
    // from it. The set travels as a 64-bit number and is narrowed to eight bits, enough for the
    // three names.
    options.GetOrd = [](const vcl::TPersistent& o) { return std::int64_t(static_cast<const TItem&>(o).Options()); };
    options.SetOrd = [](vcl::TPersistent& o, std::int64_t v) { static_cast<TItem&>(o).SetOptions(std::uint8_t(v)); };
    options.HasDefault = true;
    options.Default = 0;
    i.Props.push_back(std::move(options));
    vcl::TPropInfo data = vcl::StringProp("Data", &TItem::Data, &TItem::SetData);
    data.Kind = vcl::TPropKind::Binary;
    i.Props.push_back(std::move(data));
    vcl::TPropInfo font = vcl::IntegerProp("Font.Height", &TItem::FontHeight, &TItem::SetFontHeight);
    font.HasDefault = true;
    font.Default = -11;
    i.Props.push_back(std::move(font));
    return i;
  }();
  return info;
}

const vcl::TClassInfo& TBigItem::StaticClassInfo() {
  static const vcl::TClassInfo info = [] {
    vcl::TClassInfo i;
    i.Name = "TBigItem";
    i.Parent = &TItem::StaticClassInfo();
    i.Factory = [](vcl::TComponent* o) -> vcl::TComponent* { return new TBigItem(o); };
    // Just the new property is added. Those of TItem come in through Parent, and repeating them
    // here would list them twice.
    i.Props.push_back(vcl::StringProp("Extra", &TBigItem::Extra, &TBigItem::SetExtra));
    return i;
  }();
  return info;
}

namespace {

struct Registration : ::testing::Environment {
  void SetUp() override {
    vcl::RegisterClass(TItem::StaticClassInfo());
    vcl::RegisterClass(TBigItem::StaticClassInfo());
  }
};
// The variable exists so that the call runs during static initialisation, before the tests start.
// GoogleTest takes ownership of the object, so it is not deleted here.
const auto* const kRegistration = ::testing::AddGlobalTestEnvironment(new Registration);

TEST(Component, OwnerDeletesWhatItOwnsAndADeletedChildLeavesTheList) {
  ASSERT_EQ(TItem::Live, 0);
  auto owner = std::make_unique<TItem>(nullptr);
  auto* a = new TItem(owner.get());
  auto* b = new TItem(owner.get());
  new TItem(a);  // grandchild
  // The four are the owner, a, b and the grandchild. The owner's own count is two, because it
  // leaves out what a owns.
  EXPECT_EQ(TItem::Live, 4);
  EXPECT_EQ(owner->ComponentCount(), 2);
  EXPECT_EQ(a->Owner(), owner.get());

  // b must take itself off the owner's list, or the owner's reset below would delete it again.
  delete b;
  EXPECT_EQ(owner->ComponentCount(), 1);
  EXPECT_EQ(owner->Components(0), a);

  owner.reset();
  EXPECT_EQ(TItem::Live, 0);
}

TEST(Component, OwnershipMovesAndNamesAreUniquePerOwner) {
  TItem first(nullptr), second(nullptr);
  auto* c = new TItem(&first);
  c->SetName("Button1");
  EXPECT_EQ(first.FindComponent("BUTTON1"), c);  // names ignore case
  // The new item already belongs to first when SetName throws, so it is not leaked: first deletes
  // it later.
  EXPECT_THROW((new TItem(&first))->SetName("button1"), vcl::EComponentError);
  second.InsertComponent(c);
  EXPECT_EQ(c->Owner(), &second);
  EXPECT_EQ(first.FindComponent("Button1"), nullptr);
  EXPECT_EQ(first.ComponentCount(), 1);  // the unnamed one that failed to take the name
  // After the removal c has no owner, so the test has to delete it.
  second.RemoveComponent(c);
  EXPECT_EQ(c->Owner(), nullptr);
  delete c;

  for (const char* bad : {"1abc", "a b", "a-b", "é"}) {
    TItem t(nullptr);
    EXPECT_THROW(t.SetName(bad), vcl::EComponentError) << bad;
    EXPECT_EQ(t.Name(), "");
  }
  TItem t(nullptr);
  t.SetName("_ok9");
  t.SetName("");
  EXPECT_EQ(t.Name(), "");
}

TEST(Component, DesigningFlagReachesOwnedComponents) {
  TItem owner(nullptr);
  auto* child = new TItem(&owner);
  owner.SetDesigning(true);
  EXPECT_TRUE(owner.IsDesigning());
  EXPECT_TRUE(child->IsDesigning());
  EXPECT_FALSE(child->IsLoading());
  owner.SetDesigning(false);
  EXPECT_FALSE(child->IsDesigning());
}

TEST(ClassRegistry, CreatesByNameAndListsInheritedPropertiesFirst) {
  EXPECT_EQ(vcl::FindClass("tbigitem"), &TBigItem::StaticClassInfo());
  EXPECT_EQ(vcl::FindClass("TNoSuchClass"), nullptr);
  EXPECT_THROW(vcl::CreateComponentByName("TNoSuchClass", nullptr), vcl::EClassNotFound);

  TItem owner(nullptr);
  vcl::TComponent* c = vcl::CreateComponentByName("TBigItem", &owner);
  EXPECT_EQ(c->ClassName(), "TBigItem");
  EXPECT_EQ(c->Owner(), &owner);
  EXPECT_TRUE(c->InheritsFrom(TItem::StaticClassInfo()));
  EXPECT_FALSE(owner.InheritsFrom(TBigItem::StaticClassInfo()));

  std::vector<std::string> names;
  for (const vcl::TPropInfo* p : vcl::GetPropList(c->ClassInfo())) names.push_back(p->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Name", "Count", "Caption", "Shape", "Options", "Data", "Font.Height",
                                             "Extra"}));
  EXPECT_EQ(vcl::FindPropInfo(c->ClassInfo(), "font.height")->Name, "Font.Height");
}

TEST(PropertyText, ReadsAndWritesEveryKind) {
  struct Case {
    const char* prop;
    const char* text;     // written
    const char* display;  // read back; nullptr: the write must fail
  };
  const std::vector<Case> table = {
      {"Count", "42", "42"},
      {"Count", " -7 ", "-7"},
      {"Count", "$10", "16"},
      {"Count", "2147483647", "2147483647"},
      {"Count", "2147483648", nullptr},
      {"Count", "12x", nullptr},
      {"Count", "", nullptr},
      {"Caption", "  spaced  ", "  spaced  "},
      {"Shape", "shTriangle", "shTriangle"},
      {"Shape", "SHSQUARE", "shSquare"},
      {"Shape", "shHexagon", nullptr},
      {"Options", "[opBold, opUnderline]", "[opBold,opUnderline]"},
      {"Options", "[]", "[]"},
      {"Options", "[opBold,]", nullptr},
      {"Options", "opBold", nullptr},
      {"Options", "[opStrike]", nullptr},
      {"Name", "Item7", "Item7"},
      {"Name", "7Item", nullptr},
  };
  for (const Case& c : table) {
    TItem item(nullptr);
    item.SetCount(5);
    // The shape and the set start away from their declared defaults, so a failed write that reset
    // them would show. "[opBold,]" fails although it begins with a valid name, and the old set
    // must survive whole.
    item.SetShape(shSquare);
    item.SetOptions(2);
    const vcl::TPropInfo* p = vcl::FindPropInfo(item.ClassInfo(), c.prop);
    ASSERT_NE(p, nullptr) << c.prop;
    const std::string before = vcl::GetPropText(item, *p);
    if (c.display) {
      vcl::SetPropText(item, *p, c.text);
      EXPECT_EQ(vcl::GetPropText(item, *p), c.display) << c.prop << " = " << c.text;
    } else {
      EXPECT_THROW(vcl::SetPropText(item, *p, c.text), vcl::Exception) << c.prop << " = " << c.text;
      EXPECT_EQ(vcl::GetPropText(item, *p), before) << "a failed write changed " << c.prop;
    }
  }
}

}  // namespace
}  // namespace vcltest

// Moving a shown panel to another parent takes its widget away, and with it
// the widgets of the controls inside: none of them may keep a pointer to a
// widget the toolkit deleted (ASan sees the use or the second delete).
namespace {

class ShownPanel : public vcl::TPanel {
public:
  using vcl::TPanel::TPanel;
  // What showing the form does: builds the widget tree from here down.
  void Build() { FWidget = CreateWidget(nullptr); }
};

}  // namespace

TEST(Controls, ReparentedPanelLeavesNoChildWithADeletedWidget) {
  for (bool toPanel : {false, true}) {
    SCOPED_TRACE(toPanel ? "to another panel" : "off its parent");
    vcl::TWinControl* newParent = toPanel ? new vcl::TPanel(nullptr) : nullptr;
    ShownPanel host(nullptr);
    // Owner and parent differ here: host owns all three, but image and deep sit inside inner.
    // Moving inner must therefore clear the widgets below it too, while host still deletes the
    // controls.
    auto* inner = new vcl::TPanel(&host);
    auto* image = new vcl::TImage(&host);  // a leaf widget that needs no display
    auto* deep = new vcl::TPanel(&host);
    inner->SetParent(&host);
    image->SetParent(inner);
    deep->SetParent(inner);
    // The parents are set first so that this one call makes widgets for the whole tree. The two
    // asserts then prove there was something to take away.
    host.Build();
    ASSERT_NE(image->Widget(), nullptr);
    ASSERT_NE(deep->Widget(), nullptr);
    inner->SetParent(newParent);
    EXPECT_EQ(inner->Widget(), nullptr);
    EXPECT_EQ(image->Widget(), nullptr);
    EXPECT_EQ(deep->Widget(), nullptr);
    image->SetVisible(false);  // would reach into the deleted widget
    deep->SetBounds(1, 2, 3, 4);
    // inner is taken off newParent before that is deleted, since host owns inner and is destroyed
    // later, at the end of the round. In the first round newParent is null and the delete does
    // nothing.
    inner->SetParent(nullptr);
    delete newParent;
  }  // the host's owned controls go with it: no second delete of their widgets
}
