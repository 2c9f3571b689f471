// The offline detection over recordings written by the project's recording writer from the
// simulated demo array, played back by the real playback group, and the label tracks of
// scripted detections.

#include <core/detection/offline/ZqDetectionCalculator.h>
#include <core/detection/offline/ZqDetectionCalculatorUtils.h>

#include <core/classifierconfig/ZqClassifierFactoryFactory.h>
#include <core/detection/detector/SpatialAudioScannerController.h>
#include <core/storage/playback/PlaybackStreamGroup.h>

#include <gtest/gtest.h>

#include "classifierconfig/ClassifierConfigResources.h"
#include "spatialscanner/ScannerTestSources.h"
#include "support/ZqErrorText.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zq_detection_calculator_test {

namespace detection_calculator_test {

using namespace scanner_test;

// Runs the offline detection over whole recordings and then checks, on its own, how a detection is
// turned into label tracks. Record writes simulated sounds to a temporary file and reopens it as a
// playback group; a calculator takes that group with the parameters of one detection type, and Run
// returns the detections. A calculator accepts one Run, so a test that needs another pass builds a
// new calculator over the same group. The later tests need no recording: Scripted builds a
// detection by hand, so the expected intervals follow from its confidences and thresholds.
constexpr double kRateHz = 44100.0;

// A rotor-like sound 5 degrees up: a fundamental with four harmonics.
std::vector<RecordedSound> Rotor(double seconds, float azimuthDegrees = 20.0f, double fundamentalHz = 220.0) {
  std::vector<RecordedSound> sounds;
  // With the default fundamental the tones lie at 220, 440, 660, 880 and 1100 Hz. They share one
  // direction, so the five sounds must come out as a single candidate.
  for (int harmonic = 1; harmonic <= 5; ++harmonic) {
    FarSource source{azimuthDegrees, 5.0f, false, fundamentalHz * harmonic, 62.0};
    sounds.push_back({SoundSourceObject(source), 0.0, seconds});
  }
  return sounds;
}

ZqDetectionCalculator::Parameters ParametersFor(uint32_t type) {
  // The fields are filled by position, so this list must follow any change to their order in
  // Parameters. The type is a plain number, which lets the refusal test pass 2.
  return {type,
          DetectorAlertLevel{14},
          SpatialAudioScannerController::GetFullCoverageArea(),
          std::nullopt,
          std::nullopt,
          std::nullopt,
          ZqTimeInterval::Seconds(0.1),
          std::nullopt};
}

// The recordings and calculators are locals of the test bodies, so they are released before the
// temporary folder that holds the recording file is destroyed.
class ZqDetectionCalculatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_PROVIDED(mWorld.ResourcesWritten(), ZqSpiral64Resources::kNotWritten);
    // The classifier store goes to the platform's ArrayProcessing directory, not to the temporary
    // folder of the test.
    ZQ_REQUIRE_PROVIDED(ClassifierConfigResources::WriteBuiltInStore(
                            ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing)),
                        ClassifierConfigResources::kNotWritten);
  }

  std::shared_ptr<PlaybackStreamGroup> Record(const std::vector<RecordedSound>& sounds, double seconds) {
    const std::filesystem::path file =
        WriteRecording(mFolder.Path(), kRateHz, {{ZqPoint3<float>(0, 0, 0), "OFD-1"}}, sounds, seconds);
    return PlaybackStreamGroup::Open(file.string(), NoPassword(), {}, {}, std::nullopt);
  }

  ScannerWorld mWorld{false};
  ZqTestTempFolder mFolder;
};

// The expected direction is the default of Rotor, so a rotor recorded at another azimuth cannot be
// checked here. Azimuths from 14 to 26 degrees and elevations from -1 to 11 degrees pass.
void ExpectFollowsTheRotor(const ZqDetectionCalculator::Detection& detection) {
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_GE(detection.track.size(), 2u);
  for (const TrackPoint& point : detection.track) {
    EXPECT_NEAR(point.point.position.Azimuth().Deg(), 20.0, 6.0);
    EXPECT_NEAR(point.point.position.Elevation().Deg(), 5.0, 6.0);
    EXPECT_EQ(point.confidences.size(), detection.classifiers.classNames.size());
  }
  // Two points with the same time fail as well, since the order must be strict.
  for (size_t i = 1; i < detection.track.size(); ++i) {
    EXPECT_LT(detection.track[i - 1].point.timestamp, detection.track[i].point.timestamp);
  }
}

TEST_F(ZqDetectionCalculatorTest, ASustainedPassOverTheRotorReportsOneCandidateFollowingIt) {
  auto recording = Record(Rotor(3.0), 3.0);
  ZqDetectionCalculator calculator(recording, ParametersFor(ZqDetectionCalculator::Sustained), {});
  std::vector<double> reports;
  const CancellationToken token;
  const auto detections = calculator.Run([&](double fraction) { reports.push_back(fraction); }, token);
  // Must be an ASSERT, because the lines below read the first element.
  ASSERT_EQ(detections.size(), 1u);
  EXPECT_EQ(detections[0].classifiers.classNames, std::vector<std::string>{"sustained"});
  ExpectFollowsTheRotor(detections[0]);
  ASSERT_FALSE(reports.empty());
  // Equal neighbours count as sorted, so the progress may repeat a value but must not go back.
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));

  const ZqLabels::Tracks tracks = ZqDetectionCalculatorUtils::GetZqLabelTracksFromDetection(detections[0]);
  ASSERT_EQ(tracks.labels.intervals.count("sustained"), 1u);
  EXPECT_FALSE(tracks.labels.intervals.at("sustained").empty());
  // The path has an entry for each track point, also for points outside the labelled intervals.
  EXPECT_EQ(tracks.trackPath.timestamps.size(), detections[0].track.size());

  // A run that completed uses the calculator up.
  EXPECT_EQ(ZqErrorText([&] { calculator.Run({}, token); }), ZqDetectionCalculator::kRunOnce);
}

TEST_F(ZqDetectionCalculatorTest, ASustainedPassOverTwoSourcesLabelsEachOfThem) {
  std::vector<RecordedSound> sounds = Rotor(3.0, 25.0f, 220.0);
  // The second rotor has tones at 310, 620, 930, 1240 and 1550 Hz, none of which falls on a tone
  // of the first. The temporary vector lives until the loop ends, so its elements can be moved
  // out.
  for (RecordedSound& sound : Rotor(3.0, -25.0f, 310.0)) sounds.push_back(std::move(sound));
  auto recording = Record(sounds, 3.0);
  ZqDetectionCalculator calculator(recording, ParametersFor(ZqDetectionCalculator::Sustained), {});
  const auto detections = calculator.Run({}, CancellationToken{});
  ASSERT_EQ(detections.size(), 2u);
  std::vector<double> azimuths;
  for (const ZqDetectionCalculator::Detection& detection : detections) {
    const ZqLabels::Tracks tracks = ZqDetectionCalculatorUtils::GetZqLabelTracksFromDetection(detection);
    ASSERT_EQ(tracks.labels.intervals.count("sustained"), 1u);
    EXPECT_FALSE(tracks.labels.intervals.at("sustained").empty());
    // The conversion above throws for a track of less than two points, so the track cannot be
    // empty here.
    azimuths.push_back(detection.track.back().point.position.Azimuth().Deg());
  }
  // Sorting makes the check independent of the order in which the detections are returned.
  std::sort(azimuths.begin(), azimuths.end());
  EXPECT_NEAR(azimuths[0], -25.0, 6.0);
  EXPECT_NEAR(azimuths[1], 25.0, 6.0);
}

TEST_F(ZqDetectionCalculatorTest, ADronePassClassifiesTheRotorWithTheBuiltInDroneLabels) {
  auto recording = Record(Rotor(3.0), 3.0);
  ZqDetectionCalculator calculator(recording, ParametersFor(ZqDetectionCalculator::Drone), {});
  const auto detections = calculator.Run({}, CancellationToken{});
  ASSERT_EQ(detections.size(), 1u);
  const ClassifierSet& set = detections[0].classifiers;
  ASSERT_FALSE(set.classNames.empty());
  // The label names are not fixed here; they only have to differ from the single label of a
  // sustained pass.
  EXPECT_NE(set.classNames, std::vector<std::string>{"sustained"});
  EXPECT_EQ(set.thresholds.size(), set.classNames.size());
  ExpectFollowsTheRotor(detections[0]);
}

TEST_F(ZqDetectionCalculatorTest, ASilentRecordingGivesNoDetectionsAndRefusalsAreClear) {
  // A source far below the int16 step: every sample is zero.
  auto recording = Record({{SoundSourceObject(FarSource{0.0f, 0.0f, false, 1000.0, -40.0}), 0.0, 1.0}}, 1.0);
  {
    ZqDetectionCalculator calculator(recording, ParametersFor(ZqDetectionCalculator::Sustained), {});
    EXPECT_TRUE(calculator.Run({}, CancellationToken{}).empty());
  }
  // The constructor itself refuses the type, as the lambda does not call Run.
  EXPECT_EQ(ZqErrorText([&] { ZqDetectionCalculator(recording, ParametersFor(2), {}); }),
            ZqDetectionCalculator::kUnknownDetectionType);
}

TEST_F(ZqDetectionCalculatorTest, CancellingBeforeOrDuringThePassStopsIt) {
  auto recording = Record(Rotor(1.0), 1.0);
  {
    ZqDetectionCalculator calculator(recording, ParametersFor(ZqDetectionCalculator::Sustained), {});
    // Cancel before Run makes the pass return empty without a single progress report, and that Run
    // still counts as the one allowed.
    calculator.Cancel();
    int reports = 0;
    EXPECT_TRUE(calculator.Run([&](double) { ++reports; }, CancellationToken{}).empty());
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(ZqErrorText([&] { calculator.Run({}, CancellationToken{}); }), ZqDetectionCalculator::kRunOnce);
  }
  ZqDetectionCalculator calculator(recording, ParametersFor(ZqDetectionCalculator::Sustained), {});
  CancellationToken token;
  // A token cancelled in advance acts later than Cancel: one report arrives before the pass stops.
  token.cancelled = true;
  int reports = 0;
  calculator.Run([&](double) { ++reports; }, token);
  EXPECT_EQ(reports, 1);
}

// A scripted detection: confidences per point at one-second steps.
ZqDetectionCalculator::Detection Scripted(std::vector<std::string> labels, std::vector<double> thresholds,
                                          const std::vector<std::vector<double>>& confidences) {
  // The set takes the thresholds first and the labels second, the reverse of the parameters.
  // Nothing compares the number of confidences with the labels, so a test can script a point with
  // too few.
  ZqDetectionCalculator::Detection detection{"C-1", {std::move(thresholds), std::move(labels)}, {}};
  // Point 0 lies at 1 s and azimuth 0, point 2 at 3 s and azimuth 20 degrees.
  for (size_t i = 0; i < confidences.size(); ++i) {
    const ZqTimestamp t(static_cast<int64_t>(i + 1) * 1000000000LL);
    detection.track.push_back({{t, SourceAt(10.0f * static_cast<float>(i), 5.0f)}, confidences[i]});
  }
  return detection;
}

ZqTimeRange Seconds(int from, int to) {
  // The LL factor keeps the product in 64 bits; in a 32-bit int, 3 seconds would already overflow.
  return ZqTimeRange(ZqTimestamp(from * 1000000000LL), ZqTimestamp(to * 1000000000LL));
}

TEST(ZqLabelTracksFromDetectionTest, IntervalsAreTheRunsStrictlyAboveTheWinningLabelsThreshold) {
  struct Case {
    std::string name;
    ZqDetectionCalculator::Detection detection;
    std::string label;
    std::vector<ZqTimeRange> intervals;
  };
  // In the first case the sums are 1.7 for a and 1.3 for b, so a wins and is above 0.5 at 2 s and
  // 3 s. A run ends at the first point no longer above: in the second case, 0.9 at 1 s and 0.2 at
  // 2 s give 1 to 2. A run that reaches the last point ends there, so a last point alone gives an
  // interval of zero length.
  const std::vector<Case> cases = {
      {"highest sum wins",
       Scripted({"a", "b"}, {0.5, 0.5}, {{0.2, 0.9}, {0.7, 0.1}, {0.8, 0.3}}),
       "a",
       {Seconds(2, 3)}},
      {"two runs", Scripted({"a"}, {0.5}, {{0.9}, {0.2}, {0.9}, {0.9}, {0.1}}), "a", {Seconds(1, 2), Seconds(3, 5)}},
      {"a last point alone", Scripted({"a"}, {0.5}, {{0.1}, {0.1}, {0.9}}), "a", {Seconds(3, 3)}},
      {"equal to the threshold", Scripted({"a"}, {0.5}, {{0.5}, {0.5}}), "a", {}},
      {"equal sums: the first", Scripted({"a", "b"}, {0.0, 0.0}, {{0.5, 0.5}, {0.5, 0.5}}), "a", {Seconds(1, 2)}},
      {"never above", Scripted({"x", "y"}, {0.9, 0.9}, {{0.1, 0.2}, {0.1, 0.3}}), "y", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ZqLabels::Tracks tracks = ZqDetectionCalculatorUtils::GetZqLabelTracksFromDetection(c.detection);
    // The winning label is present even when its list of intervals is empty.
    ASSERT_EQ(tracks.labels.intervals.size(), 1u);
    ASSERT_EQ(tracks.labels.intervals.count(c.label), 1u);
    const std::vector<ZqTimeRange>& got = tracks.labels.intervals.at(c.label);
    ASSERT_EQ(got.size(), c.intervals.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].GetStart(), c.intervals[i].GetStart());
      EXPECT_EQ(got[i].GetEnd(), c.intervals[i].GetEnd());
    }
    const ZqLabelTypes::TrackPath& path = tracks.trackPath;
    ASSERT_EQ(path.timestamps.size(), c.detection.track.size());
    ASSERT_EQ(path.relativeAzimuths.size(), c.detection.track.size());
    EXPECT_TRUE(path.relativeDistances.empty());
    EXPECT_TRUE(path.additionalColumns.empty());
    for (size_t i = 0; i < path.timestamps.size(); ++i) {
      EXPECT_EQ(path.timestamps[i], c.detection.track[i].point.timestamp);
      EXPECT_NEAR(path.relativeAzimuths[i].Deg(), 10.0 * static_cast<double>(i), 1e-3);
      EXPECT_NEAR(path.relativeElevations[i].Deg(), 5.0, 1e-3);
    }
  }
}

TEST(ZqLabelTracksFromDetectionTest, ShortTracksAndMissingLabelsAreRefused) {
  EXPECT_THROW(ZqDetectionCalculatorUtils::GetZqLabelTracksFromDetection(Scripted({"a"}, {0.5}, {{0.9}})),
               std::invalid_argument);
  EXPECT_EQ(
      ZqErrorText([] { ZqDetectionCalculatorUtils::GetZqLabelTracksFromDetection(Scripted({"a"}, {0.5}, {{0.9}})); }),
      "Target candidate description has track with less than two entries.");
  // Two points pass the length check, so it is the missing label that throws.
  EXPECT_THROW(ZqDetectionCalculatorUtils::GetZqLabelTracksFromDetection(Scripted({}, {}, {{0.9}, {0.9}})),
               std::out_of_range);
  // The second point has one confidence for two labels.
  EXPECT_THROW(
      ZqDetectionCalculatorUtils::GetZqLabelTracksFromDetection(Scripted({"a", "b"}, {0.5, 0.5}, {{0.1, 0.9}, {0.1}})),
      std::out_of_range);
}

}  // namespace detection_calculator_test

}  // namespace zq_detection_calculator_test
