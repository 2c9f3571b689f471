// Detection statistics over scripted windows of starts and ends.

#include <core/detection/statistics/DetectionStatistics.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

using TimePoint = DetectionStatistics::TimePoint;

TimePoint At(double seconds) {
  return TimePoint(std::chrono::nanoseconds(static_cast<long long>(seconds * 1e9)) + std::chrono::hours(1));
}

TEST(DetectionStatisticsTest, PopsTheMeanCountAndTheBusyFractionOfEachWindow) {
  struct Event {
    double seconds;
    bool start;
    const char* name;
  };
  struct Case {
    const char* name;
    std::vector<Event> events;
    double popAt;
    double meanCount;
    double busyFraction;
  };
  const Case cases[] = {
      {"one detection for the first half", {{0, true, "a"}, {5, false, "a"}}, 10, 0.5, 0.5},
      {"two detections for the whole window", {{0, true, "a"}, {0, true, "b"}}, 10, 2.0, 1.0},
      {"overlapping detections", {{2, true, "a"}, {4, true, "b"}, {6, false, "a"}, {8, false, "b"}}, 10, 0.8, 0.6},
      {"a repeated start and an unknown end count once",
       {{0, true, "a"}, {1, true, "a"}, {2, false, "x"}},
       4,
       1.0,
       1.0},
      {"nothing detected", {}, 3, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DetectionStatistics statistics(At(0));
    for (const Event& event : c.events) {
      if (event.start) {
        statistics.AddDetection(At(event.seconds), event.name);
      } else {
        statistics.RemoveDetection(At(event.seconds), event.name);
      }
    }
    const DetectionStatistics::Stats stats = statistics.PopStats(At(c.popAt));
    EXPECT_NEAR(stats.first, c.meanCount, 1e-12);
    EXPECT_NEAR(stats.second, c.busyFraction, 1e-12);
  }
}

TEST(DetectionStatisticsTest, StartsANewWindowInWhichActiveDetectionsGoOn) {
  DetectionStatistics statistics(At(0));
  statistics.AddDetection(At(1), "a");
  EXPECT_NEAR(statistics.PopStats(At(4)).first, 0.75, 1e-12);
  // "a" stays active from the pop on; "b" joins for a quarter of the next window.
  statistics.AddDetection(At(7), "b");
  const DetectionStatistics::Stats next = statistics.PopStats(At(8));
  EXPECT_NEAR(next.first, 1.25, 1e-12);
  EXPECT_NEAR(next.second, 1.0, 1e-12);
  // A window of no length divides zero by zero.
  const DetectionStatistics::Stats empty = statistics.PopStats(At(8));
  EXPECT_TRUE(std::isnan(empty.first));
  EXPECT_TRUE(std::isnan(empty.second));
}

TEST(DetectionStatisticsTest, AddsIntervalsAndReadsTheClosedOnes) {
  DetectionStatistics statistics(At(0));
  const auto fresh = statistics.GetStats();
  EXPECT_TRUE(std::isnan(fresh.first));
  statistics.UpdateStats({"a", "b", "c"}, std::chrono::duration<double>(1.0));
  statistics.UpdateStats({}, std::chrono::duration<double>(3.0));
  EXPECT_NEAR(statistics.GetStats().first, 0.75, 1e-12);
  EXPECT_NEAR(statistics.GetStats().second, 0.25, 1e-12);
  // GetStats leaves out the time since the last report.
  statistics.AddDetection(At(2), "a");
  EXPECT_NEAR(statistics.GetStats().first, 3.0 / 6.0, 1e-12);
  statistics.ClearStats();
  EXPECT_TRUE(std::isnan(statistics.GetStats().first));
  // The active name and the last time stayed.
  EXPECT_NEAR(statistics.PopStats(At(4)).first, 1.0, 1e-12);
}

TEST(DetectionStatisticsTest, TakesStartsAndEndsFromSeveralThreads) {
  DetectionStatistics statistics(At(0));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&statistics, t] {
      const std::string name = "d" + std::to_string(t);
      for (int k = 0; k < 500; ++k) {
        statistics.AddDetection(At(1), name);
        statistics.RemoveDetection(At(1), name);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Every start met its end at the same time: nothing was active after 1 s.
  const DetectionStatistics::Stats stats = statistics.PopStats(At(2));
  EXPECT_NEAR(stats.first, 0.0, 1e-12);
  EXPECT_NEAR(stats.second, 0.0, 1e-12);
}

}  // namespace
