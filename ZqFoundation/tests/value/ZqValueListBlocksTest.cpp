#include <zqf/value/ZqValueList.h>

#include "zqf/value/internal/ZqValueListBlocks.h"

#include <support/ZqWaitUntil.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace zq_value_list_blocks_test {

namespace {

using namespace std::chrono_literals;
namespace Blocks = ZqValueListBlocks;

// Starts with no kept block and keeps blocks for the test's life.
class ZqValueListBlocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      const Blocks::ScopedKeepTime none(0ms);
      ASSERT_TRUE(ZqWaitUntil([] { return Blocks::KeptBlocks() == 0; }));
    }
    mKeep.emplace(60s);
  }
  std::optional<Blocks::ScopedKeepTime> mKeep;
};

// A list of `count` elements in a block of exactly that many.
ZqValueList ListOf(std::size_t count) {
  std::vector<ZqValue> values;
  Blocks::Reserve(values, count);
  for (std::size_t i = 0; i < count; ++i) values.emplace_back(static_cast<long long>(i));
  return ZqValueList(std::move(values));
}

const ZqValue* BlockOf(const ZqValueList& list) { return &list[0]; }

}  // namespace

TEST_F(ZqValueListBlocksTest, TheNextLargeListTakesTheBlockOfOneGoneAndSmallListsKeepNone) {
  const std::size_t large = Blocks::kMinElements;
  const ZqValue* first = nullptr;
  {
    const ZqValueList list = ListOf(large + 10);
    first = BlockOf(list);
  }
  EXPECT_EQ(Blocks::KeptBlocks(), 1u);
  // Fewer elements fit the kept block; the elements already there move along.
  std::vector<ZqValue> values{ZqValue(-1), ZqValue("two")};
  Blocks::Reserve(values, large);
  EXPECT_EQ(values.data(), first);
  EXPECT_EQ(Blocks::KeptBlocks(), 0u);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0], ZqValue(-1));
  EXPECT_EQ(values[1], ZqValue("two"));
  Blocks::Release(values);
  EXPECT_TRUE(values.empty());
  EXPECT_EQ(values.capacity(), 0u);
  EXPECT_EQ(Blocks::KeptBlocks(), 1u);
  // More elements than the kept block holds take a new one; small lists keep nothing.
  {
    const ZqValueList list = ListOf(large + 11);
    EXPECT_NE(BlockOf(list), first);
    const ZqValueList small = ListOf(1000);
    std::vector<ZqValue> few;
    Blocks::Reserve(few, large - 1);
    EXPECT_NE(few.data(), first);
  }
  EXPECT_EQ(Blocks::KeptBlocks(), 2u);
}

TEST_F(ZqValueListBlocksTest, KeepsTwoBlocksAtMostAndTheSmallestGoesFirst) {
  const std::size_t large = Blocks::kMinElements;
  std::vector<const ZqValue*> blocks;
  {
    std::vector<ZqValueList> lists;
    for (const std::size_t count : {large + 2, large, large + 1}) {
      lists.push_back(ListOf(count));
      blocks.push_back(BlockOf(lists.back()));
    }
  }
  EXPECT_EQ(Blocks::KeptBlocks(), 2u);
  std::vector<ZqValue> values;
  Blocks::Reserve(values, large);
  EXPECT_EQ(values.data(), blocks[2]) << "the smaller of the two largest";
  std::vector<ZqValue> more;
  Blocks::Reserve(more, large);
  EXPECT_EQ(more.data(), blocks[0]);
  // The smallest went when the third came: none is left.
  EXPECT_EQ(Blocks::KeptBlocks(), 0u);
}

TEST_F(ZqValueListBlocksTest, FreesTheKeptBlocksOnceTheKeepTimeHasPassedWithoutUse) {
  { const ZqValueList list = ListOf(Blocks::kMinElements); }
  EXPECT_EQ(Blocks::KeptBlocks(), 1u);
  mKeep.reset();
  const Blocks::ScopedKeepTime brief(20ms);
  EXPECT_TRUE(ZqWaitUntil([] { return Blocks::KeptBlocks() == 0; }));
}

}  // namespace zq_value_list_blocks_test
