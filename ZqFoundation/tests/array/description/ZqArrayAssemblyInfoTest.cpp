/*
 * Pins down equality and list behaviour of ZqProductComponent and ZqArrayAssemblyInfo. The tests
 * share two constant parts, kBoard and kModule, and build infos from them through InfoOf or by
 * direct AddPart calls. Equality is checked from tables and in both directions, while the other
 * tests look at order, copying and index limits.
 */
#include <zqf/array/description/ZqArrayAssemblyInfo.h>
#include <zqf/array/description/ZqProductComponent.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq_array_assembly_info_test {

namespace {

const ZqProductComponent kBoard{"main", "board", "A-100", "S-1", "R2"};
const ZqProductComponent kModule{"mic-1", "module", "A-200", "S-2", "R1"};

// An empty vector gives an info without parts, which the table rows with {} rely on.
ZqArrayAssemblyInfo InfoOf(const std::vector<ZqProductComponent>& parts) {
  ZqArrayAssemblyInfo info;
  for (const auto& part : parts) info.AddPart(part);
  return info;
}

TEST(ZqArrayAssemblyInfoTest, ComponentsAreEqualOnlyWhenAllFiveTextsAre) {
  struct Case {
    const char* what;
    ZqProductComponent other;
    bool equal;
  };
  // Texts are compared exactly: "Main" differs from "main" by case, "S-1 " from "S-1" by one
  // trailing space. The last row swaps identifier and type, so the same five texts in other fields
  // are still unequal.
  const std::vector<Case> cases = {
      {"same texts", {"main", "board", "A-100", "S-1", "R2"}, true},
      {"other identifier", {"Main", "board", "A-100", "S-1", "R2"}, false},
      {"other type", {"main", "boards", "A-100", "S-1", "R2"}, false},
      {"other article", {"main", "board", "A-101", "S-1", "R2"}, false},
      {"other serial", {"main", "board", "A-100", "S-1 ", "R2"}, false},
      {"other revision only", {"main", "board", "A-100", "S-1", "R3"}, false},
      {"texts moved between fields", {"board", "main", "A-100", "S-1", "R2"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kBoard == c.other, c.equal) << c.what;
    EXPECT_EQ(c.other == kBoard, c.equal) << c.what;
  }
}

TEST(ZqArrayAssemblyInfoTest, KeepsPartsInTheOrderAdded) {
  ZqArrayAssemblyInfo info;
  EXPECT_TRUE(info.IsEmpty());
  EXPECT_EQ(info.PartsCount(), 0u);
  info.AddPart(kModule);
  info.AddPart(kBoard);
  // The second kModule must stay an entry of its own, giving a count of 3 rather than 2.
  info.AddPart(kModule);
  EXPECT_FALSE(info.IsEmpty());
  ASSERT_EQ(info.PartsCount(), 3u);
  EXPECT_EQ(info.PartAtIndex(0), kModule);
  EXPECT_EQ(info.PartAtIndex(1), kBoard);
  EXPECT_EQ(info.PartAtIndex(2), kModule);
}

TEST(ZqArrayAssemblyInfoTest, AddsACopyAndHandsOutCopies) {
  ZqProductComponent part = kBoard;
  ZqArrayAssemblyInfo info;
  info.AddPart(part);
  // part is changed after it was added, and out after it was read; if either shared its texts with
  // info, the last comparison would fail.
  part.serial = "changed";
  ZqProductComponent out = info.PartAtIndex(0);
  out.revision = "changed";
  EXPECT_EQ(info.PartAtIndex(0), kBoard);
}

TEST(ZqArrayAssemblyInfoTest, RefusesAnIndexAtOrBeyondTheCount) {
  const ZqArrayAssemblyInfo info = InfoOf({kBoard, kModule});
  // With two parts the valid indexes are 0 and 1, so 2 is the first one refused; -1 cast to size_t
  // is the largest value of that type.
  for (std::size_t index : {std::size_t{2}, std::size_t{3}, static_cast<std::size_t>(-1)}) {
    EXPECT_THROW(info.PartAtIndex(index), std::out_of_range) << index;
  }
  EXPECT_THROW(ZqArrayAssemblyInfo().PartAtIndex(0), std::out_of_range);
  EXPECT_EQ(info, InfoOf({kBoard, kModule}));
}

TEST(ZqArrayAssemblyInfoTest, InfosAreEqualWithTheSamePartsInTheSameOrder) {
  struct Case {
    const char* what;
    std::vector<ZqProductComponent> left;
    std::vector<ZqProductComponent> right;
    bool equal;
  };
  ZqProductComponent board3 = kBoard;
  board3.revision = "R3";
  const std::vector<Case> cases = {
      {"both empty", {}, {}, true},
      {"same parts", {kBoard, kModule}, {kBoard, kModule}, true},
      {"other order", {kBoard, kModule}, {kModule, kBoard}, false},
      {"one more part", {kBoard}, {kBoard, kModule}, false},
      {"empty and not", {}, {kBoard}, false},
      {"revision differs", {kBoard, kModule}, {board3, kModule}, false},
  };
  for (const Case& c : cases) {
    const ZqArrayAssemblyInfo left = InfoOf(c.left);
    const ZqArrayAssemblyInfo right = InfoOf(c.right);
    EXPECT_EQ(left == right, c.equal) << c.what;
    EXPECT_EQ(right == left, c.equal) << c.what;
    EXPECT_EQ(left != right, !c.equal) << c.what;
  }
}

}  // namespace

}  // namespace zq_array_assembly_info_test
