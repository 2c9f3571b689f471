#include <zqf/memory/ZqMemoryReturn.h>

#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The process's resident size in MiB.
double ResidentMib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// The pages that 128 MiB of small blocks leave free below one that stays (the allocator cannot
// give back the top of its heap) go back once large work has ended, on the unit's own thread.
TEST(ZqMemoryReturnTest, GivesTheFreePagesOfManySmallBlocksBackAfterLargeWork) {
  std::vector<char*> blocks(128 * 1024);
  for (char*& block : blocks) {
    block = static_cast<char*>(std::malloc(1024));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 1024; i += 256) block[i] = 1;
  }
  const double held = ResidentMib();
  for (size_t i = 0; i + 1 < blocks.size(); ++i) std::free(blocks[i]);
  const uint64_t before = ZqMemoryReturn::Count();
  ZqMemoryReturn::AfterLargeWork();
  ASSERT_TRUE(ZqWaitUntil([&] { return ZqMemoryReturn::Count() > before; }));
  EXPECT_LT(ResidentMib(), held - 100) << "held " << held << " MiB";
  std::free(blocks.back());
}

}  // namespace
