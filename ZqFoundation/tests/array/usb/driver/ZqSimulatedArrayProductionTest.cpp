/*
 * Checks a simulated flash controller from two sides. One test walks the flash block by block and
 * compares each block's protection bit with three fixed masks. The other two send control
 * transfers to a fresh simulated array, then read the flash contents and the event log straight
 * from its `production` state.
 */
#include <zqf/usb/access/ZqUsbDeviceException.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "array/usb/driver/ZqSimulatedArray.h"

namespace zq_simulated_array_production_test {

// The production area of the simulated controller: its block-protection bits agree with the
// region masks the host uses, protected places refuse programming and erasing, and programming
// only clears bits.

namespace {

using State = SimulatedArrayProductionState;
using Bytes = std::vector<uint8_t>;

// The region masks of the host side.
constexpr State::Protection kDynamicMask{0x00, 0x55, 0x00, 0x00, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr State::Protection kStaticMask{0x55, 0x00, 0xBF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// Byte 2 is 0xFF here but 0xBF in the static mask and 0x00 in the dynamic one. The bit left over,
// 0x40, belongs to the block at 0x8000, so the two region masks together do not make up this one.
constexpr State::Protection kWholeChipMask{0x55, 0x55, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

bool Covers(const State::Protection& mask, uint32_t blockStart) {
  const auto [byte, bit] = State::ProtectionBit(blockStart);
  return (mask[static_cast<std::size_t>(byte)] >> bit) & 1;
}

TEST(SimulatedArrayProduction, ProtectionBitsMatchTheRegionMasks) {
  int blocks = 0;
  State::Protection union_{};
  // Steps by start plus size because the blocks differ in size; a fixed stride would skip or
  // repeat some.
  for (uint32_t at = 0; at < State::kFlashBytes; at = State::EraseBlock(at).first + State::EraseBlock(at).second) {
    const uint32_t start = State::EraseBlock(at).first;
    SCOPED_TRACE(start);
    ++blocks;
    const bool isStatic = start >= 0x700000;
    EXPECT_EQ(Covers(kStaticMask, start), isStatic);
    // The bottom 32 KiB block is the one block of the dynamic region outside its mask.
    EXPECT_EQ(Covers(kDynamicMask, start), !isStatic && start != 0x8000);
    EXPECT_TRUE(Covers(kWholeChipMask, start));
    const auto [byte, bit] = State::ProtectionBit(start);
    EXPECT_FALSE((union_[static_cast<std::size_t>(byte)] >> bit) & 1) << "bit shared by two blocks";
    union_[static_cast<std::size_t>(byte)] |= static_cast<uint8_t>(1u << bit);
  }
  EXPECT_EQ(blocks, 4 + 1 + 126 + 1 + 4);
  // With no bit shared, equality means that the mask has exactly one bit for each of the 136
  // blocks and no stray ones.
  EXPECT_EQ(union_, kWholeChipMask);
}

TEST(SimulatedArrayProduction, RefusesProgrammingAndErasingProtectedBlocks) {
  auto array = MakeSimulatedArray();
  array->production.ProtectBlockAt(0x7F9000);  // the second top 8 KiB block
  unsigned char bytes[4] = {1, 2, 3, 4};
  int32_t moved = 0;
  // The address is split: value 0x9000 is the low half and index 0x007F the high half, giving
  // 0x7F9000.
  EXPECT_THROW(array->ControlTransfer(0x40, 0xC0, 0x9000, 0x007F, bytes, 4, moved, 1000), ZqUsbDeviceException);
  // 2041 * 4096 = 0x7F9000, the protected place again.
  EXPECT_THROW(array->ControlTransfer(0x40, 0xC4, 0, 2041, nullptr, 0, moved, 1000), ZqUsbDeviceException);
  // This request names no place, and one protected block is enough to have it refused.
  EXPECT_THROW(array->ControlTransfer(0x40, 0xCE, 0, 0, nullptr, 0, moved, 1000), ZqUsbDeviceException);
  EXPECT_EQ(array->production.Flash(0x7F9000, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  // The next block is free.
  array->ControlTransfer(0x40, 0xC0, 0xA000, 0x007F, bytes, 4, moved, 1000);
  EXPECT_EQ(moved, 4);
  const auto events = array->production.Events();
  // Refused requests are logged too. The assertion stops the test here on a wrong count, before
  // the indexing below.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_TRUE(events[0].refused && events[1].refused && events[2].refused);
  EXPECT_FALSE(events[3].refused);
}

TEST(SimulatedArrayProduction, ProgrammingClearsBitsAndErasingSetsThem) {
  auto array = MakeSimulatedArray();
  array->production.SetFlash(0x1000, {0xF0, 0x0F});
  unsigned char bytes[2] = {0x3C, 0x3C};
  int32_t moved = 0;
  array->ControlTransfer(0x40, 0xC0, 0x1000, 0, bytes, 2, moved, 1000);
  // Programming ANDs new data into old: 0xF0 & 0x3C = 0x30 and 0x0F & 0x3C = 0x0C.
  EXPECT_EQ(array->production.Flash(0x1000, 2), (Bytes{0x30, 0x0C}));
  array->ControlTransfer(0x40, 0xCF, 0x1FFF, 0, nullptr, 0, moved, 1000);  // erases 0x0000-0x1FFF
  EXPECT_EQ(array->production.Flash(0x1000, 2), (Bytes{0xFF, 0xFF}));
}

}  // namespace

}  // namespace zq_simulated_array_production_test
