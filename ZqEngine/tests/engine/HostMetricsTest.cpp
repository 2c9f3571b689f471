#include "FakeHostPlatform.h"
#include "TestMainModule.h"

#include <core/engine/HostMetrics.h>
#include <core/engine/ZqEngine.h>
#include <core/store/metrics/LmdbMetricsLogger.h>

#include <zqf/network/socket/AsioGlobalTcpConnectionStats.h>
#include <zqf/network/socket/AsioGlobalUdpStats.h>
#include <zqf/network/socket/ZqUdpSocket.h>

#include "support/ZqLogCapture.h"
#include "support/ZqScopedWallClock.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace host_metrics_test {

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kDataRateNames = {"host.ZqEngine.TCP.read",  "host.ZqEngine.TCP.write",
                                                 "host.ZqEngine.UDP.read",  "host.ZqEngine.UDP.write",
                                                 "host.ZqEngine.file.read", "host.ZqEngine.file.write"};

std::vector<std::string> SortedNames(const ZqMetric::MetricSet& metrics) {
  std::vector<std::string> names;
  for (const auto& [name, metric] : metrics) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

// A main module with the metrics log on a fake host, in fresh folders, on a clock the test sets.
class HostMetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mPlatform.SetMetricsLog(true);
    mOverride.emplace(mPlatform);
  }
  void TearDown() override {
    mModule.reset();
    mOverride.reset();
  }

  void SetClock(double secondsAfterStart) {
    const int64_t micros = kStartMicroseconds + static_cast<int64_t>(secondsAfterStart * 1e6);
    mClock.Set(micros / 1000000, micros % 1000000);
  }
  static ZqTimestamp At(double secondsAfterStart) {
    return ZqTimestamp(kStartMicroseconds * 1000 + static_cast<int64_t>(secondsAfterStart * 1e9));
  }

  // The module set up, with the host's environment made (its jobs run every few seconds and
  // find nothing new; the tests run copies of them by hand).
  TestMainModule& Module() {
    mModule = std::make_unique<TestMainModule>("Test");
    mModule->Setup(nullptr);
    return *mModule;
  }
  LmdbMetricsLoggerDatabase& HostDatabase() {
    return mModule->GetMetricsLogger()->GetEnvironmentHandle(HostMetrics::kEnvironment);
  }
  void StartHostMetrics() {
    // The engine's own default main module must not open the same metrics log.
    mPlatform.SetMetricsLog(false);
    ZqEngine engine(nullptr, false);
    mPlatform.SetMetricsLog(true);
    mModule->MainModuleBaseInit(engine);
  }
  HostMetrics::Job JobNamed(const std::string& name) {
    for (HostMetrics::Job& job : HostMetrics(mPlatform).CreateJobs()) {
      if (job.name == name) return job;
    }
    ADD_FAILURE() << "no job " << name;
    return {};
  }
  std::vector<ZqTimestampUtils::Point> Points(const std::string& name) {
    return mModule->GetMetricsLogger()->GetLog().LoadMetricSeries(name, 100, nullptr);
  }

  static constexpr int64_t kStartMicroseconds = 1714564800000000;  // 2024-05-01 12:00:00 UTC
  ZqScopedWallClock mClock{kStartMicroseconds / 1000000};
  ZqScopedXdgFolders mXdg;
  FakeHostPlatform mPlatform;
  std::optional<ZqScopedPlatformOverride> mOverride;
  std::unique_ptr<TestMainModule> mModule;
};

TEST_F(HostMetricsTest, OpensTheMetricsLogInTheSettingsFolderWhenThePlatformKeepsOne) {
  ZqTestTempFolder folder;
  ZqTestTempFolder::WriteFile(folder / "file", "");
  struct Case {
    const char* name;
    bool capability;
    std::function<void()> prepare;
    bool opened;
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      {"without the capability", false, [] {}, false, {}},
      {"fresh", true, [] {}, true, {}},
      {"a file in the way",
       true,
       [this] {
         const fs::path settings = mPlatform.GetDirectory(ZqPlatform::SystemDirectory::Settings);
         fs::remove_all(settings / "MetricsLog");
         ZqTestTempFolder::WriteFile(settings / "MetricsLog", "not a folder");
       },
       true,
       {"Unable to open metrics logger, removing it and clearing: "}},
      {"a settings folder that cannot exist",
       true,
       [&] { mPlatform.SetSettingsFolder(folder / "file" / "settings"); },
       false,
       {"Unable to open metrics logger, removing it and clearing: ",
        "Unable to open metrics logger even after it was cleared, aborting: "}},
  };
  for (const Case& c : cases) {
    mPlatform.SetMetricsLog(c.capability);
    c.prepare();
    ZqLogCapture log;
    TestMainModule module("Test");
    module.Setup(nullptr);
    EXPECT_EQ(module.GetMetricsLogger() != nullptr, c.opened) << c.name;
    if (c.opened) {
      EXPECT_TRUE(fs::is_directory(mPlatform.GetDirectory(ZqPlatform::SystemDirectory::Settings) / "MetricsLog"))
          << c.name;
    }
    for (const std::string& error : c.errors) EXPECT_EQ(log.Count("- ERROR: " + error), 1u) << c.name << ": " << error;
    EXPECT_EQ(log.Count("- ERROR: "), c.errors.size()) << c.name;
  }
}

TEST_F(HostMetricsTest, RegistersWhatThePlatformReportsAndJobsForIt) {
  struct Case {
    const char* name;
    FakeHostPlatform::Readings thermal;
    FakeHostPlatform::Counters counters;
    FakeHostPlatform::Readings frequencies;
    std::vector<std::string> jobs;
  };
  const std::vector<Case> cases = {
      {"bare host", {}, {}, {}, {"data rates"}},
      {"thermal zones", {{"host.Thermal0", 40.0}, {"host.Thermal3", 41.0}}, {}, {}, {"temperatures", "data rates"}},
      {"counters", {}, {{"host.CPU.Core0", {}}, {"host.CPU.Core1", {}}}, {}, {"processor", "data rates"}},
      {"frequencies", {}, {}, {{"host.CPU.Frequency0", 2400.0}}, {"processor", "data rates"}},
  };
  for (const Case& c : cases) {
    mPlatform.SetThermal(c.thermal);
    mPlatform.SetCounters(c.counters);
    mPlatform.SetFrequencies(c.frequencies);
    const HostMetrics host(mPlatform);
    ZqMetric::MetricSet expected;
    for (const auto& [name, value] : c.thermal) expected[name] = ZqMetric::Environmental::TemperatureInCelsius;
    for (const auto& [name, value] : c.counters) expected[name] = ZqMetric::Performance::UtilizationInPercent;
    for (const auto& [name, value] : c.frequencies) expected[name] = ZqMetric::Performance::CpuFrequency;
    for (const std::string& name : kDataRateNames) expected[name] = ZqMetric::Performance::Datarate;
    EXPECT_EQ(host.GetMetrics(), expected) << c.name;

    std::vector<std::string> jobs;
    for (const HostMetrics::Job& job : host.CreateJobs()) {
      jobs.push_back(job.name);
      EXPECT_EQ(job.interval, ZqTimeInterval::Seconds(job.name == "temperatures" ? 10 : 5)) << c.name;
    }
    EXPECT_EQ(jobs, c.jobs) << c.name;

    // The main module registers the same metrics under its environment.
    Module();
    StartHostMetrics();
    ZqMetric::MetricSet registered;
    for (const auto& [name, metric] : mModule->GetMetricsLogger()->GetLog().GetAvailableMetrics()) {
      registered[name] = metric;
    }
    EXPECT_EQ(SortedNames(registered), SortedNames(expected)) << c.name;
    mModule.reset();
  }
}

TEST_F(HostMetricsTest, StampsDataRatesAtTheMiddleOfTheirIntervalInThePast) {
  Module();
  StartHostMetrics();
  HostMetrics::Job rates = JobNamed("data rates");
  rates.function(HostDatabase());
  for (const std::string& name : kDataRateNames) EXPECT_TRUE(Points(name).empty()) << "first run: " << name;

  AsioGlobalTcpConnectionStats::ReportBytesRead(5000);
  AsioGlobalTcpConnectionStats::ReportBytesWritten(250);
  ZqUdpSocket::ReportBytesRead(1000);
  AsioGlobalUdpStats::ReportBytesRead(1500);
  SetClock(5);
  rates.function(HostDatabase());

  struct Expected {
    const char* name;
    double bytesPerSecond;
  };
  for (const Expected& e : {Expected{"host.ZqEngine.TCP.read", 1000.0}, Expected{"host.ZqEngine.TCP.write", 50.0},
                            Expected{"host.ZqEngine.UDP.read", 500.0}, Expected{"host.ZqEngine.UDP.write", 0.0}}) {
    EXPECT_EQ(Points(e.name), (std::vector<ZqTimestampUtils::Point>{{At(2.5), e.bytesPerSecond}})) << e.name;
  }
  EXPECT_EQ(Points("host.ZqEngine.file.read").size(), 1u);

  // A clock that stands still gives no rate.
  rates.function(HostDatabase());
  EXPECT_EQ(Points("host.ZqEngine.TCP.read").size(), 1u);
}

TEST_F(HostMetricsTest, LogsUtilisationOfCoresWhoseTicksGrewAndSkipsARunWhenCoresChange) {
  mPlatform.SetCounters({{"host.CPU.Core0", {100, 50}}, {"host.CPU.Core1", {100, 10}}});
  mPlatform.SetFrequencies({{"host.CPU.Frequency0", 2400.0}});
  Module();
  StartHostMetrics();
  HostMetrics::Job processor = JobNamed("processor");
  struct Run {
    FakeHostPlatform::Counters counters;
    size_t core0Points;
    size_t missingLines;  // "Cannot log CPU counters." lines so far (the log folds repeats)
  };
  const ZqPlatform::ComputeUsageCounter core2 = {10, 1};
  const std::vector<Run> runs = {
      {{{"host.CPU.Core0", {100, 50}}, {"host.CPU.Core1", {100, 10}}}, 0, 0},   // first run: frequencies only
      {{{"host.CPU.Core0", {200, 100}}, {"host.CPU.Core1", {100, 10}}}, 1, 0},  // core 1 did not tick
      {{{"host.CPU.Core0", {300, 110}}, {"host.CPU.Core1", {200, 20}}, {"host.CPU.Core2", core2}}, 1, 0},  // skipped
      {{{"host.CPU.Core0", {400, 120}}, {"host.CPU.Core1", {300, 30}}, {"host.CPU.Core2", {20, 2}}}, 1, 1},
      {{{"host.CPU.Core0", {500, 130}}, {"host.CPU.Core1", {400, 40}}, {"host.CPU.Core2", {30, 3}}}, 1, 1},
  };
  ZqLogCapture log;
  for (size_t i = 0; i < runs.size(); ++i) {
    mPlatform.SetCounters(runs[i].counters);
    SetClock(5.0 * static_cast<double>(i));
    processor.function(HostDatabase());
    EXPECT_EQ(Points("host.CPU.Core0").size(), runs[i].core0Points) << "run " << i;
    EXPECT_EQ(log.Count("- ERROR: Cannot log CPU counters. Metric(s) missing on init."), runs[i].missingLines)
        << "run " << i;
    EXPECT_EQ(Points("host.CPU.Frequency0").size(), i + 1) << "run " << i;
  }
  EXPECT_EQ(Points("host.CPU.Core0"), (std::vector<ZqTimestampUtils::Point>{{At(5), 50.0}}));
  EXPECT_TRUE(Points("host.CPU.Core1").empty()) << "the batch with the unknown core stored nothing";
}

TEST_F(HostMetricsTest, LogsTemperaturesAndReportsAZoneThatWasNotRegistered) {
  mPlatform.SetThermal({{"host.Thermal0", 45.5}});
  Module();
  StartHostMetrics();
  HostMetrics::Job temperatures = JobNamed("temperatures");
  temperatures.function(HostDatabase());
  EXPECT_EQ(Points("host.Thermal0"), (std::vector<ZqTimestampUtils::Point>{{At(0), 45.5}}));

  mPlatform.SetThermal({{"host.Thermal0", 46.0}, {"host.Thermal1", 30.0}});
  SetClock(10);
  ZqLogCapture log;
  temperatures.function(HostDatabase());
  EXPECT_EQ(log.Count("- ERROR: Cannot log CPU temperatures. Metric(s) missing on init. "), 1u);
  EXPECT_EQ(Points("host.Thermal0").size(), 1u);
}

TEST_F(HostMetricsTest, ASecondSetupKeepsTheMetricsOfEarlierRuns) {
  Module();
  StartHostMetrics();
  HostDatabase().LogPoint("host.ZqEngine.TCP.read", {At(0), 42.0});
  mModule.reset();

  // The engine's default main module is set up twice: once by the engine, once at start-up.
  mModule = std::make_unique<TestMainModule>("Test");
  mModule->Setup(nullptr);
  const std::shared_ptr<LmdbMetricsLogger> first = mModule->GetMetricsLogger();
  mModule->Setup(nullptr);
  EXPECT_EQ(mModule->GetMetricsLogger(), first);
  StartHostMetrics();
  EXPECT_EQ(Points("host.ZqEngine.TCP.read"), (std::vector<ZqTimestampUtils::Point>{{At(0), 42.0}}));
}

TEST_F(HostMetricsTest, ASecondStartFindsTheEnvironmentTakenAndSaysSo) {
  Module();
  StartHostMetrics();
  ZqLogCapture log;
  StartHostMetrics();
  EXPECT_EQ(log.Count("- ERROR: Unable to setup metrics logging in ProductMainModule: Database environment already "
                      "exists at subpath: ProductMainModule"),
            1u);
}

}  // namespace

}  // namespace host_metrics_test
