// Small streaming classes for the framework tests.
#pragma once

#include <string>
#include <vector>

#include "platform/vcl/Classes.h"

namespace vcltest {

enum TShape : int { shCircle, shSquare, shTriangle };

// Counts live instances and records the loading state its writers saw.
class TItem : public vcl::TComponent {
public:
  explicit TItem(vcl::TComponent* owner) : vcl::TComponent(owner) { ++Live; }
  ~TItem() override { --Live; }
  // TBigItem is counted too, since its construction and destruction run through TItem's. Tests
  // compare the count with a known number to show that a failed read freed what it had created.
  static int Live;

  static const vcl::TClassInfo& StaticClassInfo();
  const vcl::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  std::int32_t Count() const { return FCount; }
  void SetCount(std::int32_t v) {
    FCount = v;
    // The loading state is noted here and in no other setter, so text without a Count line leaves
    // the flag as it was.
    LoadingWhenSet = IsLoading();
  }
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& v) { FCaption = v; }
  TShape Shape() const { return FShape; }
  void SetShape(TShape v) { FShape = v; }
  std::uint8_t Options() const { return FOptions; }
  void SetOptions(std::uint8_t v) { FOptions = v; }
  const std::string& Data() const { return FData; }
  void SetData(const std::string& v) { FData = v; }
  std::int32_t FontHeight() const { return FFontHeight; }
  void SetFontHeight(std::int32_t v) { FFontHeight = v; }

  void Loaded() override {
    vcl::TComponent::Loaded();
    ++LoadedCalls;
    // Taken at the time of the call, so a test can tell whether the children had been created by
    // then.
    ChildrenWhenLoaded = ComponentCount();
  }

  bool LoadingWhenSet = false;
  int LoadedCalls = 0;
  // -1 means Loaded has not run, which differs from 0, a call made with no children.
  int ChildrenWhenLoaded = -1;

private:
  std::int32_t FCount = 0;
  std::string FCaption;
  TShape FShape = shCircle;
  std::uint8_t FOptions = 0;
  std::string FData;
  // The writer leaves Font.Height out while it has this value.
  std::int32_t FFontHeight = -11;
};

// Adds one property to TItem, to show inherited tables.
class TBigItem : public TItem {
public:
  using TItem::TItem;
  static const vcl::TClassInfo& StaticClassInfo();
  // Needed in each class: without it a TBigItem would report TItem's table and lose Extra.
  const vcl::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  const std::string& Extra() const { return FExtra; }
  void SetExtra(const std::string& v) { FExtra = v; }

private:
  std::string FExtra;
};

}  // namespace vcltest
