#include <core/health/MicrophoneMonitor.h>

#include "stream/block/StreamTestFakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

// A monitor held inactive (as the offline sweeps of the array health check hold the monitors of
// their copies) takes in nothing and does not turn stable; active again, it counts on.
TEST(MicrophoneMonitorActivityTest, AnInactiveMonitorIgnoresBlocksUntilActiveAgain) {
  MicrophoneMonitorOptions options;
  options.stableBlockCount = 3;
  MicrophoneMonitor monitor(options, false, "A-1");
  std::atomic<int> stable{0};
  const ZqScopedConnection connection = monitor.ConnectToIsStableSignal([&] { ++stable; });
  const auto block = MakeArrayBlock(std::make_shared<FakeArrayDecoder>(), MakeArrayConfiguration(2, 1), {1, 2});
  EXPECT_TRUE(monitor.IsActive());
  monitor.DataReady(block);
  monitor.SetActive(false);
  EXPECT_FALSE(monitor.IsActive());
  for (int i = 0; i < 5; ++i) monitor.DataReady(block);
  EXPECT_EQ(monitor.GetMonitoredBlockCount(), 1u);
  EXPECT_FALSE(monitor.IsStable());
  EXPECT_EQ(stable.load(), 0);
  monitor.SetActive(true);
  monitor.DataReady(block);
  monitor.DataReady(block);
  EXPECT_EQ(monitor.GetMonitoredBlockCount(), 3u);
  EXPECT_TRUE(monitor.IsStable());
  EXPECT_EQ(stable.load(), 1);
}

}  // namespace
