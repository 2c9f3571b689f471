/*
 * Tests data blocks that offer Data() and Size() over bytes from four sources: the heap, a window
 * on another block, a caller's buffer with a release callback, and a region of a file read on
 * demand. Writes through one block and reads through another tell shared bytes from copied ones.
 * Where the wording of an error matters, the call sits in a try block and the caught text is
 * compared.
 */
#include "support/ZqBlockBytes.h"

#include <zqf/memory/ZqDataSubBlock.h>
#include <zqf/memory/ZqFileRegionDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/memory/ZqWrappedDataBlock.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using zqtest::BytesOf;

TEST(ZqPowerOf2Test, ValueAndExponentLimits) {
  EXPECT_EQ(ZqPowerOf2(5).Value(), 32u);
  // Exponent 63 gives the highest bit of a 64-bit size; 2^64 would not fit, so 64 is refused
  // below.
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
  // An alignment of 2^2 = 4 bytes is accepted for an empty block but throws for one byte, as it is
  // not a multiple of the 8-byte pointer size.
  ZqHeapDataBlock empty(0, ZqPowerOf2(2));
  EXPECT_EQ(empty.Data(), nullptr);
  EXPECT_EQ(empty.Size(), 0u);
  try {
    ZqHeapDataBlock bad(1, ZqPowerOf2(2));
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "ZqHeapDataBlock: Byte alignment (4) needs to be a multiple of sizeof(void*) (8)");
  }
  // The size stays 20; it is not rounded up to a multiple of the 16-byte alignment.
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

  // Offsets count from the window, not the parent: 4 + 1 = 5, so this covers the parent's bytes 5
  // and 6.
  auto inner = ZqDataSubBlock::GetSubBlockOf(window, 1, 2);
  EXPECT_EQ(BytesOf(*inner), "56");

  auto copy = ZqHeapDataBlock::Copy(window);
  EXPECT_EQ(BytesOf(*copy), "x56789");
  EXPECT_NE(copy->Data(), window->Data());

  // The weak pointer observes the parent without owning it: once the test's own pointer is reset,
  // the windows are what keep it alive.
  std::weak_ptr<ZqHeapDataBlock> weakParent = parent;
  parent.reset();
  EXPECT_FALSE(weakParent.expired());
  EXPECT_EQ(BytesOf(*inner), "56");
}

TEST(ZqDataSubBlockTest, RefusesEmptyOrOutsideRanges) {
  // The text names GetSubBlockOf although the loop calls GetConstSubBlockOf.
  const std::string signature =
      "static std::shared_ptr<ZqDataSubBlock> ZqDataSubBlock::GetSubBlockOf(std::shared_ptr<ZqDataBlock>, "
      "std::size_t, std::size_t)";
  auto parent = ZqHeapDataBlock::Create(10);
  struct Case {
    std::size_t offset, size;
    std::string suffix;
  };
  // In the ten-byte parent, 5 + 6 = 11 is one too far. A zero size is reported even when the
  // offset is outside too. 1 + SIZE_MAX wraps to 0, so comparing the plain sum with the parent's
  // size would let it through.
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
    // Two pointers own one block, so the callback must wait for the last of them and then run
    // once.
    auto block = ZqWrappedDataBlock::Create(buffer, 4, [&] { ++calls; });
    auto other = block;
    EXPECT_EQ(block->Data(), buffer);
  }
  EXPECT_EQ(calls, 1);
  { ZqWrappedDataBlock quiet(buffer, 4, {}); }
}

// The bytes stay in the file until asked for; every thread then gets the same bytes, read once.
// Bytes the file does not hold (yet) throw, and are read at the next call once it holds them.
TEST(ZqFileRegionDataBlockTest, ReadsItsBytesFromTheFileOnceWhenAskedFor) {
  char path[] = "/tmp/zq-region-XXXXXX";
  const int writer = ::mkstemp(path);
  ASSERT_GE(writer, 0);
  std::string bytes(100, '\0');
  // The first 100 values differ from each other even after wrapping to a byte, so a read at a
  // wrong offset shows.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 1);
  ASSERT_EQ(::write(writer, bytes.data(), bytes.size()), 100);
  // A second open has its own file position, so reads here cannot move the writer's. Both
  // descriptors are open before the unlink, which removes the name while the contents stay
  // reachable.
  const auto file = std::make_shared<const ZqSharedFileDescriptor>(::open(path, O_RDONLY | O_CLOEXEC));
  ::unlink(path);

  const ZqFileRegionDataBlock region(file, 10, 50);
  EXPECT_EQ(region.Size(), 50u);
  EXPECT_EQ(region.Offset(), 10u);
  EXPECT_EQ(region.File()->Get(), file->Get());
  EXPECT_FALSE(region.IsRead());
  // Sized before the threads start, so the references they hold stay valid; each thread writes its
  // own slot, and the joins come before the comparison.
  std::vector<const void*> seen(4);
  std::vector<std::thread> readers;
  for (auto& where : seen) readers.emplace_back([&region, &where] { where = region.Data(); });
  for (auto& reader : readers) reader.join();
  for (const void* where : seen) EXPECT_EQ(where, seen.front());
  EXPECT_TRUE(region.IsRead());
  EXPECT_EQ(std::string(static_cast<const char*>(region.Data()), 50), bytes.substr(10, 50));

  // The region ends at 80 + 50 = 130, 30 bytes past the file's 100.
  const ZqFileRegionDataBlock beyond(file, 80, 50);
  try {
    beyond.Data();
    ADD_FAILURE() << "read beyond the file";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot read 50 bytes at 80: the file ends before them"), std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(beyond.IsRead());
  // The writer's position still stands at 100, so these bytes become 100 to 129 and just complete
  // the region. The failed read must not have been remembered, or the next Data() would not see
  // them.
  ASSERT_EQ(::write(writer, bytes.data(), 30), 30);
  ::close(writer);
  EXPECT_EQ(std::string(static_cast<const char*>(beyond.Data()), 50), bytes.substr(80, 20) + bytes.substr(0, 30));
  EXPECT_THROW(ZqFileRegionDataBlock(nullptr, 0, 1), std::invalid_argument);
  EXPECT_THROW(ZqSharedFileDescriptor(-1), std::invalid_argument);
}
