/*
 * Runs the array health calculation on fake arrays and checks what it signals: one result whose
 * classification follows the number of switched-off microphones, and progress reports that end in
 * "Finished". Each case builds an array, connects to both signals before starting, then waits
 * until a result has arrived. The handlers and the waiting test share one locked record. The
 * second test pins the default bands and directions, on which the expected number of progress
 * reports rests.
 */
#include <core/health/ArrayHealthCalculator.h>

#include "stream/block/StreamGroupTestFakes.h"
#include "support/ZqWaitUntil.h"

#include <core/array/ArrayConfiguration.h>
#include <core/health/MicrophoneMonitor.h>

#include <zqf/array/description/ArrayDescription.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

// An array of `count` microphones, `off` of them switched off by the monitor.
std::shared_ptr<FakeArrayStreamGroup> ArrayWith(int count, int off) {
  ArrayDescription description;
  description.SetElementCount(count);
  description.SetGood(true);
  for (int i = 0; i < count; ++i) {
    description.InitiateElement(i, ArrayDescription::MicrophoneName("M" + std::to_string(i)), 0.01f * i, 0, 0, {});
  }
  auto configuration = std::make_shared<ArrayConfiguration>(description, 48000.0, 1024);
  // The set must spell the names exactly as the elements do: off = 2 disables M0 and M1, the first
  // two on the line.
  ArrayConfiguration::MicrophoneNameSet disabled;
  for (int i = 0; i < off; ++i) disabled.insert(ArrayDescription::MicrophoneName("M" + std::to_string(i)));
  configuration->SetAutoDisabledMicrophones(disabled);
  return std::make_shared<FakeArrayStreamGroup>("1234", configuration);
}

struct Reports {
  std::mutex mutex;
  std::vector<std::pair<double, std::string>> progress;
  std::vector<std::shared_ptr<ArrayHealthIndicator>> results;
};

TEST(ArrayHealthCalculatorTest, ClassifiesBySwitchedOffMicrophonesAndEndsWithFinished) {
  struct Case {
    int count;
    int off;
    int classification;
  };
  // The classification numbers don't rise with the damage: of 20 microphones, none off gives 0,
  // one or two off give 2, and three off give 1, as does an array without microphones.
  for (const Case& c : std::vector<Case>{{20, 0, 0}, {20, 1, 2}, {20, 2, 2}, {20, 3, 1}, {0, 0, 1}}) {
    auto calculator = std::make_shared<ArrayHealthCalculator>("1234", ArrayWith(c.count, c.off),
                                                              ArrayHealthCalculator::GetDefaultFrequencyBands(),
                                                              ArrayHealthCalculator::GetDefaultEvaluatedDirections());
    Reports reports;
    // Both connections are declared after the reports they write to, so they are cut before the
    // reports are destroyed.
    const ZqScopedConnection progress = calculator->ConnectToProgressSignal([&](double fraction, std::string text) {
      std::lock_guard<std::mutex> lock(reports.mutex);
      reports.progress.emplace_back(fraction, std::move(text));
    });
    const ZqScopedConnection result =
        calculator->ConnectToResultSignal([&](std::shared_ptr<ArrayHealthIndicator> indicator) {
          std::lock_guard<std::mutex> lock(reports.mutex);
          reports.results.push_back(std::move(indicator));
        });
    calculator->CalculateArrayHealth();
    // The lock is taken anew at each check and released between checks, so that a handler can get
    // in to store the result.
    ASSERT_TRUE(ZqWaitUntil([&] {
      std::lock_guard<std::mutex> lock(reports.mutex);
      return !reports.results.empty();
    }));
    std::lock_guard<std::mutex> lock(reports.mutex);
    ASSERT_EQ(reports.results.size(), 1u);
    EXPECT_EQ(reports.results[0]->GetArrayHealthClassification(), c.classification) << c.count << " " << c.off;
    // Four bands by two directions.
    ASSERT_EQ(reports.progress.size(), 8u);
    EXPECT_EQ(reports.progress.back(), std::make_pair(1.0, std::string("Finished")));
  }
}

TEST(ArrayHealthCalculatorTest, DefaultsAreTheFourBandsAndTwoDirections) {
  const std::vector<ArrayHealthFrequencyBand> bands = ArrayHealthCalculator::GetDefaultFrequencyBands();
  ASSERT_EQ(bands.size(), 4u);
  // The third band is centred on 3000 and reaches 166.65 to either side.
  EXPECT_FLOAT_EQ(bands[2].lower, 2833.35f);
  EXPECT_FLOAT_EQ(bands[2].upper, 3166.65f);
  EXPECT_EQ(ArrayHealthCalculator::GetDefaultEvaluatedDirections(),
            (std::vector<DetachedSweeper::EvaluatedDirection>{DetachedSweeper::Front, DetachedSweeper::Back}));
}

}  // namespace
