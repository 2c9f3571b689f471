/*
 * Exercises the simulated flash through its public byte access, comparing contents over all 8 MiB.
 * A helper reduces a flash to the places that are not 0xFF, so an empty list means fully erased.
 * The tests cover fresh flashes, separation between instances, erase boundaries, rewriting after
 * an erase, and copies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "array/usb/driver/ZqSimulatedFlash.h"

namespace zq_simulated_flash_test {

namespace {

// The places that differ from 0xFF, with their bytes.
std::vector<std::pair<std::size_t, uint8_t>> Written(const ZqSimulatedFlash& flash) {
  // The flash size is a multiple of 4096, so the last page compared ends exactly at the flash's
  // end.
  static const std::vector<uint8_t> erasedPage(4096, 0xFF);
  std::vector<std::pair<std::size_t, uint8_t>> written;
  for (std::size_t page = 0; page < flash.size(); page += erasedPage.size()) {
    if (std::equal(erasedPage.begin(), erasedPage.end(), flash.begin() + page)) continue;
    for (std::size_t at = page; at < page + erasedPage.size(); ++at) {
      if (flash[at] != 0xFF) written.emplace_back(at, flash[at]);
    }
  }
  return written;
}

TEST(ZqSimulatedFlash, ANewFlashReadsErasedOverItsWholeSize) {
  const ZqSimulatedFlash flash;
  EXPECT_EQ(flash.size(), 0x800000u);
  EXPECT_EQ(flash.end() - flash.begin(), 0x800000);
  EXPECT_TRUE(Written(flash).empty());
}

TEST(ZqSimulatedFlash, FlashesOfOneProcessKeepTheirBytesApart) {
  ZqSimulatedFlash first;
  ZqSimulatedFlash second;
  // Offsets 0x100007 and 7 fall on the same byte of the one-megabyte erased image, so a write
  // leaking into it would show up in the other megabytes or flashes.
  first[0x100000 + 7] = 0x12;
  second[7] = 0x34;
  using Bytes = std::vector<std::pair<std::size_t, uint8_t>>;
  EXPECT_EQ(Written(first), (Bytes{{0x100007, 0x12}}));
  EXPECT_EQ(Written(second), (Bytes{{7, 0x34}}));
  EXPECT_TRUE(Written(ZqSimulatedFlash()).empty());
}

TEST(ZqSimulatedFlash, ErasesExactlyTheRangeAroundAndAcrossPages) {
  struct Case {
    std::string name;
    std::size_t at;
    std::size_t count;
  };
  // The ragged case ends at 0x6010: pages 0x3000 to 0x6000 are erased whole, with 16 bytes filled
  // on either side. The seam case contains no whole page.
  const Case cases[] = {
      {"inside one page", 0x1010, 0x20},
      {"one whole page", 0x2000, 0x1000},
      {"across pages with ragged ends", 0x2FF0, 0x3020},
      {"the megabyte seam", 0xFF800, 0x1000},
      {"the last bytes", 0x7FFFF0, 0x10},
      {"nothing", 0x3000, 0},
  };
  for (const Case& c : cases) {
    ZqSimulatedFlash flash;
    // The remainder is at most 250, never 0xFF, so every erased byte changes visibly.
    for (std::size_t at = 0; at < 0x10000; ++at) flash[at] = static_cast<uint8_t>(at % 251);
    for (std::size_t at = 0xF0000; at < 0x110000; ++at) flash[at] = 0x5A;
    for (std::size_t at = 0x7F0000; at < 0x800000; ++at) flash[at] = 0xA5;
    std::vector<uint8_t> expected(flash.begin(), flash.end());
    for (std::size_t at = c.at; at < c.at + c.count; ++at) expected[at] = 0xFF;
    flash.Erase(c.at, c.count);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), flash.begin())) << c.name;
  }
}

TEST(ZqSimulatedFlash, AnErasedPageCanBeWrittenAgain) {
  ZqSimulatedFlash flash;
  flash[0x4000] = 0x00;
  flash.Erase();
  EXPECT_TRUE(Written(flash).empty());
  flash[0x4000] = 0x42;
  EXPECT_EQ(flash[0x4000], 0x42);
}

TEST(ZqSimulatedFlash, ACopyHoldsTheSameBytesAndChangesApart) {
  ZqSimulatedFlash original;
  original[0x10] = 0x01;
  original[0x600000] = 0x02;
  ZqSimulatedFlash copy(original);
  EXPECT_TRUE(std::equal(original.begin(), original.end(), copy.begin()));

  ZqSimulatedFlash assigned;
  // This byte must return to 0xFF, since assignment replaces the differing page whole.
  assigned[0x20] = 0x03;
  assigned = original;
  EXPECT_TRUE(std::equal(original.begin(), original.end(), assigned.begin()));

  copy[0x10] = 0x04;
  EXPECT_EQ(original[0x10], 0x01);
  EXPECT_EQ(assigned[0x10], 0x01);
}

}  // namespace

}  // namespace zq_simulated_flash_test
