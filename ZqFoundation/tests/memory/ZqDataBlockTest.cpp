#include "support/ZqBlockBytes.h"

#include <zqf/memory/ZqDataSubBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/memory/ZqWrappedDataBlock.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

using zqtest::BytesOf;

TEST(ZqPowerOf2Test, ValueAndExponentLimits) {
  EXPECT_EQ(ZqPowerOf2(5).Value(), 32u);
  EXPECT_EQ(ZqPowerOf2(63).Value(), std::size_t{1} << 63);
  try {
    ZqPowerOf2::CalculateSize(64);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "static size_t ZqPowerOf2::CalculateSize(const size_t): power value is larger than the "
                 "max supported size (64).");
  }
}

TEST(ZqHeapDataBlockTest, AlignmentRules) {
  ZqHeapDataBlock empty(0, ZqPowerOf2(2));
  EXPECT_EQ(empty.Data(), nullptr);
  EXPECT_EQ(empty.Size(), 0u);
  try {
    ZqHeapDataBlock bad(1, ZqPowerOf2(2));
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "ZqHeapDataBlock: Byte alignment (4) needs to be a multiple of sizeof(void*) (8)");
  }
  ZqHeapDataBlock aligned(20, ZqPowerOf2(4));
  EXPECT_EQ(aligned.Size(), 20u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned.Data()) % 16, 0u);
  auto shared = ZqHeapDataBlock::Create(100, ZqPowerOf2(5));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(shared->Data()) % 32, 0u);
}

TEST(ZqHeapDataBlockTest, CopyingData) {
  EXPECT_EQ(ZqHeapDataBlock::CreateByCopyingData(nullptr, 0)->Size(), 0u);
  EXPECT_THROW(ZqHeapDataBlock::CreateByCopyingData(nullptr, 1), std::invalid_argument);
  auto abc = ZqHeapDataBlock::CreateFromString("abc");
  EXPECT_EQ(abc->Size(), 3u);
  EXPECT_EQ(BytesOf(*abc), "abc");

  ZqHeapDataBlock copy(*abc);
  static_cast<char*>(copy.Data())[0] = 'x';
  EXPECT_EQ(BytesOf(*abc), "abc");
  EXPECT_EQ(BytesOf(copy), "xbc");

  ZqHeapDataBlock& self = copy;
  copy = self;
  EXPECT_EQ(BytesOf(copy), "xbc");

  ZqHeapDataBlock assigned;
  assigned = *abc;
  EXPECT_EQ(BytesOf(assigned), "abc");
  assigned.Zero();
  EXPECT_EQ(BytesOf(assigned), std::string(3, '\0'));
}

TEST(ZqDataSubBlockTest, WindowsShareTheParentsBytes) {
  auto parent = ZqHeapDataBlock::CreateFromString("0123456789");
  auto window = ZqDataSubBlock::GetSubBlockOf(parent, 4, 6);
  EXPECT_EQ(window->Data(), static_cast<char*>(parent->Data()) + 4);
  EXPECT_EQ(BytesOf(*window), "456789");
  static_cast<char*>(window->Data())[0] = 'x';
  EXPECT_EQ(BytesOf(*parent), "0123x56789");

  auto inner = ZqDataSubBlock::GetSubBlockOf(window, 1, 2);
  EXPECT_EQ(BytesOf(*inner), "56");

  auto copy = ZqHeapDataBlock::Copy(window);
  EXPECT_EQ(BytesOf(*copy), "x56789");
  EXPECT_NE(copy->Data(), window->Data());

  std::weak_ptr<ZqHeapDataBlock> weakParent = parent;
  parent.reset();
  EXPECT_FALSE(weakParent.expired());
  EXPECT_EQ(BytesOf(*inner), "56");
}

TEST(ZqDataSubBlockTest, RefusesEmptyOrOutsideRanges) {
  const std::string signature =
      "static std::shared_ptr<ZqDataSubBlock> ZqDataSubBlock::GetSubBlockOf(std::shared_ptr<ZqDataBlock>, "
      "std::size_t, std::size_t)";
  auto parent = ZqHeapDataBlock::Create(10);
  struct Case {
    std::size_t offset, size;
    std::string suffix;
  };
  const Case cases[] = {
      {5, 6, " given sub-block range is outside source block"},
      {0, 0, " negative or zero size"},
      {11, 0, " negative or zero size"},
      {1, SIZE_MAX, " given sub-block range is outside source block"},
  };
  for (const auto& c : cases) {
    try {
      ZqDataSubBlock::GetConstSubBlockOf(parent, c.offset, c.size);
      ADD_FAILURE() << c.offset << "+" << c.size;
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(e.what(), signature + c.suffix);
    }
  }
  EXPECT_NO_THROW(ZqDataSubBlock::GetSubBlockOf(parent, 0, 10));
}

TEST(ZqWrappedDataBlockTest, ReleasesExactlyOnce) {
  int calls = 0;
  char buffer[4] = {};
  {
    auto block = ZqWrappedDataBlock::Create(buffer, 4, [&] { ++calls; });
    auto other = block;
    EXPECT_EQ(block->Data(), buffer);
  }
  EXPECT_EQ(calls, 1);
  { ZqWrappedDataBlock quiet(buffer, 4, {}); }
}
