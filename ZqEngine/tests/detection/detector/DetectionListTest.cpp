// The detection list and one pipeline step on hand-made scan results: a hill of band power on a
// 5 degree grid that comes and goes, inside and outside the coverage area.

#include <core/detection/detector/DetectionList.h>

#include <core/detection/coverage/ZqCoverageArea.h>
#include <core/detection/detector/DetectionPipeline.h>
#include <core/spatialscanner/ScanGrid.h>
#include <core/spatialscanner/ScanGridBeamformedData.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace detection_list_test {

namespace list_test {

using Candidate = TargetCandidateManager::TargetCandidate;

CandidateTrackPoint PointAt(long long ns, float x) { return {ZqTimestamp(ns), ZqPoint3<float>(x, 0.0f, 1.0f)}; }

std::vector<std::string> Identifiers(const DetectionList& list) {
  std::vector<std::string> identifiers;
  for (const DetectionList::Detection& detection : list.GetDetections()) {
    identifiers.push_back(detection.identifier + (detection.removed ? " removed" : ""));
  }
  return identifiers;
}

TEST(DetectionListTest, FollowsActiveCandidatesAndKeepsRemovedOnesUntilErased) {
  DetectionList list;
  // An inactive candidate without a detection makes none.
  list.Update(Candidate{"a", PointAt(1, 0.0f), false});
  EXPECT_TRUE(list.GetDetections().empty());
  list.Update(Candidate{"a", PointAt(2, 0.1f), true});
  list.Update(Candidate{"b", PointAt(2, 0.2f), true});
  ASSERT_EQ(Identifiers(list), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(list.GetDetections()[0].classifierSet.classNames.empty());
  EXPECT_TRUE(list.GetDetections()[0].trackPoint.confidences.empty());

  // A move keeps the classification.
  list.GetDetections()[0].classifierSet = {{0.5}, {"drone"}};
  list.GetDetections()[0].trackPoint.confidences = {0.7};
  list.Update(Candidate{"a", PointAt(3, 0.3f), true});
  EXPECT_EQ(list.GetDetections()[0].trackPoint.point, PointAt(3, 0.3f));
  EXPECT_EQ(list.GetDetections()[0].trackPoint.confidences, std::vector<double>{0.7});
  EXPECT_EQ(list.GetDetections()[0].classifierSet.classNames, std::vector<std::string>{"drone"});

  // Inactive: marked removed, erased on request; active again afterwards: a new detection.
  list.Update(Candidate{"a", PointAt(4, 0.4f), false});
  EXPECT_EQ(Identifiers(list), (std::vector<std::string>{"a removed", "b"}));
  list.EraseRemoved();
  EXPECT_EQ(Identifiers(list), (std::vector<std::string>{"b"}));
  list.Update(Candidate{"a", PointAt(5, 0.5f), true});
  EXPECT_EQ(Identifiers(list), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(list.GetDetections()[1].trackPoint.confidences.empty());

  // RemoveAll erases what was removed and marks the rest.
  list.Update(Candidate{"b", PointAt(6, 0.6f), false});
  list.RemoveAll();
  EXPECT_EQ(Identifiers(list), (std::vector<std::string>{"a removed"}));
  list.RemoveAll();
  EXPECT_TRUE(list.GetDetections().empty());
  list.RemoveAll();
  EXPECT_TRUE(list.GetDetections().empty());
}

// 16 kHz over 64 bins: bin 5 (1250 Hz) carries the power of the one band the pipeline watches.
constexpr double kSampleRateHz = 16000.0;
constexpr int32_t kFftLength = 64;
constexpr size_t kBandBin = 5;
constexpr long long kScanNs = 100000000;

std::shared_ptr<const ScanGrid> Grid() {
  const ZqAngle<double> limit = ZqAngle<double>::Deg(40.0);
  return std::make_shared<const ScanGrid>(
      ZqAzimuthElevation<float>(ZqAngle<float>::Deg(5.0f), ZqAngle<float>::Deg(5.0f)), ScanGrid::GridRadius{50.0},
      ScanGrid::GridBounds{-limit, -limit, limit, limit});
}

// A floor of 60 dB with, when `loud`, a 20 dB Gaussian hill (6 degrees wide) at (20, 5) degrees.
ScanGridBeamformedData Scan(const std::shared_ptr<const ScanGrid>& grid, long long index, bool loud) {
  ScanGridBeamformedData data;
  data.timestamp = ZqTimestamp((index + 1) * kScanNs);
  data.fftLength = kFftLength;
  data.sampleRate = kSampleRateHz;
  data.segmentDuration = ZqTimeInterval(kScanNs);
  data.scanGrid = grid;
  for (const auto& point : grid->GetScanGridPoints()) {
    const ZqPoint3<float> p = point->GetPosition();
    const double da = p.Azimuth().Deg() - 20.0;
    const double de = p.Elevation().Deg() - 5.0;
    const double level = 60.0 + (loud ? 20.0 * std::exp(-(da * da + de * de) / 72.0) : 0.0);
    ScanGridPointBeamformedData record;
    record.powerSpectrum.assign(kFftLength / 2 + 1, 0.0f);
    record.powerSpectrum[kBandBin] = static_cast<float>(std::pow(10.0, (level - 120.0) / 10.0));
    data.points.push_back(std::move(record));
  }
  return data;
}

ZqCoverageArea Area(double azimuthFrom, double azimuthTo, double elevationFrom, double elevationTo) {
  const auto at = [](double az, double el) {
    return ZqAzimuthElevation<double>(ZqAngle<double>::Deg(az), ZqAngle<double>::Deg(el));
  };
  return ZqCoverageArea({at(azimuthFrom, elevationFrom), at(azimuthFrom, elevationTo), at(azimuthTo, elevationTo),
                         at(azimuthTo, elevationFrom)});
}

// +0.1 per scan, active from 0.3, gone below -0.3.
ScoreConfig Scores() {
  return ScoreConfig(ZqTimeInterval(kScanNs), ZqTimeInterval::Seconds(1.0), ZqTimeInterval::Seconds(0.3),
                     ZqTimeInterval::Seconds(0.3), 1.0f, 1.0f);
}

struct Step {
  size_t detections = 0;
  size_t removed = 0;
  size_t postProcessed = 0;  // detections the post-processing step saw
};

// Runs `loudScans` scans with the hill, then `quietScans` without, through a pipeline in the area.
std::vector<Step> RunPipeline(const ZqCoverageArea& area, int loudScans, int quietScans) {
  const auto grid = Grid();
  auto seen = std::make_shared<size_t>(0);
  DetectionPipeline pipeline(
      TargetPositionProviderBandPowerChange(*grid, 0, {{FrequencyRange<double>(1000.0, 1500.0), 0.5}}),
      TargetCandidateManager("D", Scores()), [seen](std::vector<DetectionList::Detection>& detections) {
        *seen = detections.size();
        for (DetectionList::Detection& detection : detections) {
          detection.classifierSet = {{0.5}, {"drone"}};
          detection.trackPoint.confidences = {0.9};
        }
      });
  std::vector<Step> steps;
  for (int k = 0; k < loudScans + quietScans; ++k) {
    *seen = 99;
    pipeline.Process(Scan(grid, k, k < loudScans), area);
    Step step;
    for (const DetectionList::Detection& detection : pipeline.GetDetectionList().GetDetections()) {
      ++step.detections;
      step.removed += detection.removed ? 1 : 0;
      EXPECT_EQ(detection.identifier.substr(0, 2), "D-");
      EXPECT_EQ(detection.trackPoint.confidences, std::vector<double>{0.9});
    }
    step.postProcessed = *seen;
    steps.push_back(step);
  }
  return steps;
}

TEST(DetectionPipelineTest, DetectsTheSourceInsideTheAreaUntilItsCandidateTurnsInactive) {
  const std::vector<Step> steps = RunPipeline(Area(0.0, 40.0, -20.0, 30.0), 8, 40);
  // Active from the third detection on.
  EXPECT_EQ(steps[0].detections, 0u);
  EXPECT_EQ(steps[1].detections, 0u);
  for (size_t k = 2; k < 8; ++k) {
    EXPECT_EQ(steps[k].detections, 1u) << k;
    EXPECT_EQ(steps[k].removed, 0u) << k;
  }
  // Once the faded hill drops below the threshold the candidate loses score, turns inactive and
  // its detection is marked removed for one step, then erased.
  size_t removedAt = 0;
  for (size_t k = 8; k < steps.size() && removedAt == 0; ++k) {
    if (steps[k].removed == 1) removedAt = k;
  }
  ASSERT_NE(removedAt, 0u) << "the detection never ended";
  EXPECT_EQ(steps[removedAt].detections, 1u);
  for (size_t k = removedAt + 1; k < steps.size(); ++k) EXPECT_EQ(steps[k].detections, 0u) << k;
  // The post-processing step saw the list at every step.
  for (const Step& step : steps) EXPECT_EQ(step.postProcessed, step.detections);
}

TEST(DetectionPipelineTest, DropsPositionsOutsideTheArea) {
  struct Case {
    const char* name;
    ZqCoverageArea area;
  };
  const Case cases[] = {{"the empty default area", ZqCoverageArea()},
                        {"an area left of the source", Area(-40.0, 0.0, -40.0, 40.0)},
                        {"an area above the source", Area(0.0, 40.0, 20.0, 40.0)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Step& step : RunPipeline(c.area, 8, 2)) EXPECT_EQ(step.detections, 0u);
  }
}

TEST(DetectionPipelineTest, NeedsAPostProcessingStep) {
  const auto grid = Grid();
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] {
              DetectionPipeline(TargetPositionProviderBandPowerChange(*grid, 0, {}),
                                TargetCandidateManager("D", Scores()), {});
            }),
            "DetectionPipeline: a pipeline needs a post-processing step");
}

}  // namespace list_test

}  // namespace detection_list_test
