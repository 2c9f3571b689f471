/*
 * Tests a sliding time window that gives the mean of the offsets added within its length. Each
 * added sample has a time, and adding one drops those that are more than the window length older
 * than it. The tests check the mean and the number of samples held, also for an empty and a
 * cleared window.
 */
#include <zqf/array/net/device/OffsetWindow.h>

#include <gtest/gtest.h>

#include <vector>

namespace offset_window_test {

namespace {

constexpr long long kMs = 1000000;

ZqTimestamp At(long long milliseconds) { return ZqTimestamp(1700000000000000000LL + milliseconds * kMs); }

}  // namespace

TEST(OffsetWindowTest, EmptyWindowHasMeanZero) {
  OffsetWindow window;
  EXPECT_EQ(window.Mean(), 0.0);
  EXPECT_EQ(window.Size(), 0u);
  // The default length is 300 ms, on which the cases of the next test rely.
  EXPECT_EQ(window.Length(), ZqTimeInterval(300 * kMs));
}

TEST(OffsetWindowTest, KeepsTheSamplesOfTheLastWindowLength) {
  struct Sample {
    long long atMs;
    double offset;
  };
  struct Case {
    const char* name;
    std::vector<Sample> samples;
    double mean;
    size_t held;
  };
  // In the long run the sample at 600 ms sets the limit to 300 ms, so those at 0 and 200 go and (1
  // + 2 + 3) / 3 = 2 remains.
  const Case cases[] = {
      {"one sample", {{0, 0.004}}, 0.004, 1},
      {"all within the window", {{0, 1.0}, {100, 2.0}, {300, 3.0}}, 2.0, 3},  // 300 ms is not beyond it
      {"the oldest one dropped", {{0, 1.0}, {100, 2.0}, {301, 3.0}}, 2.5, 2},
      {"a gap leaves the newest one alone", {{0, 1.0}, {100, 2.0}, {5000, -4.0}}, -4.0, 1},
      {"negative offsets", {{0, -0.002}, {10, 0.001}, {20, -0.005}}, -0.002, 3},
      {"a long run", {{0, 9.0}, {200, 9.0}, {400, 1.0}, {500, 2.0}, {600, 3.0}}, 2.0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OffsetWindow window;
    for (const Sample& sample : c.samples) window.Add(sample.offset, At(sample.atMs));
    // Allows for rounding in sums of fractions such as 0.001.
    EXPECT_NEAR(window.Mean(), c.mean, 1e-12);
    EXPECT_EQ(window.Size(), c.held);
  }
}

TEST(OffsetWindowTest, ClearForgetsTheSum) {
  OffsetWindow window;
  window.Add(5.0, At(0));
  window.Add(7.0, At(1));
  window.Clear();
  EXPECT_EQ(window.Mean(), 0.0);
  window.Add(1.0, At(2));
  // A sum left over from before Clear would give 5 + 7 + 1 = 13 here.
  EXPECT_EQ(window.Mean(), 1.0);
}

TEST(OffsetWindowTest, AWindowOfItsOwnLength) {
  OffsetWindow window(ZqTimeInterval(10 * kMs));
  window.Add(1.0, At(0));
  window.Add(3.0, At(10));
  EXPECT_EQ(window.Mean(), 2.0);
  window.Add(5.0, At(11));
  // The sample at 0 is now 11 ms old and goes; the one at 10 stays, so the mean is (3 + 5) / 2.
  EXPECT_EQ(window.Mean(), 4.0);
}

}  // namespace offset_window_test
