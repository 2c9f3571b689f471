// Candidates of simulated sources: the real scanner and band-power positions on a simulated demo
// array played live, feeding the candidate manager with its Kalman placement filters.

#include <core/detection/candidates/TargetCandidateManager.h>

#include <core/detection/targets/TargetPositionProviderBandPowerChange.h>
#include <core/spatialscanner/ScanGridBeamformedData.h>

#include <gtest/gtest.h>

#include "dsp/fft/ZqSharedFftPlans.h"
#include "spatialscanner/ScannerTestSources.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace target_candidate_tracking_test {

namespace tracking_test {

// The scanners of this program start from the FFT plans measured before.
const bool kSharedFftPlans = ZqSharedFftPlans::Install();

using namespace scanner_test;

const ZqTimeInterval kSegment = ZqTimeInterval::Seconds(0.1);
constexpr double kRateHz = 44100.0;
constexpr double kDistanceMetres = 50.0;

struct CandidateView {
  std::string identifier;
  ZqPoint3<float> position;
  bool active = false;
};

// What one scan gave: the positions found and the candidates after the update.
struct Frame {
  double seconds = 0.0;  // recorded time of the scan
  std::vector<TargetPosition> positions;
  std::vector<CandidateView> candidates;
};

ZqPoint3<float> At(float azimuthDegrees, float elevationDegrees) {
  return SourceAt(azimuthDegrees, elevationDegrees, static_cast<float>(kDistanceMetres));
}

// A square wave of 350 Hz: odd harmonics in every default band. The simulator's noise sources all
// play the same noise, which two of them would make coherent.
ZqKeyValueList Square(double splDb) { return ZqKeyValueList{{"type", "square"}, {"spl", splDb}, {"frequency", 350.0}}; }

// A sound moving in a straight line from `from` to `to` over `seconds`.
ZqKeyValueList Moving(ZqPoint3<float> from, ZqPoint3<float> to, double seconds, ZqKeyValueList sound) {
  ZqValueList track;
  track.Add(ZqValueList{ZqValue(0.0), PointList(from)});
  track.Add(ZqValueList{ZqValue(seconds), PointList(to)});
  return ZqKeyValueList{{"position", ZqKeyValueList{{"track", track}, {"trackResolutionInSeconds", 0.02}}},
                        {"soundSource", std::move(sound)}};
}

// The int16 rms of what one channel of the demo array hears of a source.
double ChannelRms(const ZqKeyValueList& object) {
  SimulatedArray simulated = SimulatedArrayTypes::Build(SimulatedArrayTypes::kDemoArrayType, kRateHz, {});
  SpeedType<double> soundSpeed = kSoundSpeedMps;
  ZqSimulation::PointSourceSimulator simulator(object, simulated.configuration, soundSpeed,
                                               Placement(ZqPoint3<float>()), 20.0);
  double sum = 0.0;
  size_t count = 0;
  for (int block = 0; block < 20; ++block) {
    const std::shared_ptr<ZqDataBlock> data = simulator.GetNextBlock();
    const auto* values = static_cast<const int16_t*>(data->Data());
    for (size_t i = 0; i < data->Size() / sizeof(int16_t); ++i, ++count) sum += double(values[i]) * values[i];
  }
  return std::sqrt(sum / static_cast<double>(count));
}

// Runs the scanner over the sounds and the detector's chain on each scan, in the scanner's thread.
class Tracking {
 public:
  Tracking(const std::vector<RecordedSound>& sounds, double seconds, double noiseRms, ScoreConfig scores)
      : mSource(kRateHz, {{ZqPoint3<float>(0, 0, 0), "TRACK-1"}}, sounds, seconds, noiseRms),
        mScanner(mSource.Source(), kSegment, true),
        mProvider(*mScanner.GetScanGrid(), 0, {}),
        mManager("TRACK-1", scores) {
    mConnection = mScanner.SubscribeToSpatialAudioScanData([this](const std::shared_ptr<ScanGridBeamformedData>& data) {
      Frame frame;
      frame.seconds = static_cast<double>(data->timestamp.GetNanoSeconds() - kLiveStartNs) * 1e-9;
      const TargetPositionsMap map = mProvider.Calculate(*data);
      frame.positions = map.positions;
      mManager.HungarianUpdateTargetCandidates(map);
      for (const ZqTargetCandidate& candidate : mManager.GetCandidates()) {
        frame.candidates.push_back({candidate.GetIdentifier(), candidate.GetPosition(), candidate.IsActive()});
      }
      std::lock_guard<std::mutex> lock(mMutex);
      mFrames.push_back(std::move(frame));
    });
  }

  // Plays until `count` scans were processed.
  std::vector<Frame> Run(size_t count) {
    ScanRecords records(mScanner);
    mSource.Feed(mScanner, BlockInputStream::Direct);
    PlayRecords(mSource, mScanner, records, count);
    mSource.Unsubscribe();
    std::lock_guard<std::mutex> lock(mMutex);
    return mFrames;
  }

 private:
  SimulatedSource mSource;
  SpatialAudioScanner mScanner;
  TargetPositionProviderBandPowerChange mProvider;
  TargetCandidateManager mManager;
  ZqScopedConnection mConnection;
  std::mutex mMutex;
  std::vector<Frame> mFrames;
};

// The pipelines' score settings with a 1 s reference: +0.1 per scan, active from 0.3 (three
// detections), gone from -0.3.
ScoreConfig Scores() {
  return ScoreConfig(kSegment, ZqTimeInterval::Seconds(1.0), ZqTimeInterval::Seconds(0.3), ZqTimeInterval::Seconds(0.3),
                     1.0f, 1.0f);
}

class TargetCandidateTrackingTest : public ::testing::Test {
 protected:
  void SetUp() override { ZQ_REQUIRE_PROVIDED(mWorld.ResourcesWritten(), ZqSpiral64Resources::kNotWritten); }

  ScannerWorld mWorld{false};
};

// The candidates near a direction, by identifier, with the scans in which each was active.
std::map<std::string, std::vector<size_t>> CandidatesNear(const std::vector<Frame>& frames, ZqPoint3<float> where,
                                                          float degrees) {
  std::map<std::string, std::vector<size_t>> near;
  for (size_t k = 0; k < frames.size(); ++k) {
    for (const CandidateView& candidate : frames[k].candidates) {
      if (candidate.position.Angle(where).Deg() >= degrees) continue;
      std::vector<size_t>& active = near[candidate.identifier];
      if (candidate.active) active.push_back(k);
    }
  }
  return near;
}

TEST_F(TargetCandidateTrackingTest, OneSourceBecomesActiveAndInactiveAfterItGoesSilent) {
  const ZqPoint3<float> where = At(20.0f, 5.0f);
  // A quiet source: once it is silent, the faded average's peak falls to the provider's floor of
  // 5 dB within about 25 scans (1 dB each).
  const ZqKeyValueList source = StandingNoise(where, 35.0);
  constexpr double kOffSeconds = 1.5;
  Tracking tracking({{source, 0.0, kOffSeconds}}, 5.5, 0.0, Scores());
  const std::vector<Frame> frames = tracking.Run(50);
  ASSERT_EQ(frames.size(), 50u);

  // While the source sounds it is the one candidate, born at the first scan and active from its
  // third detection on.
  for (const Frame& frame : frames) {
    if (frame.seconds >= kOffSeconds) break;
    ASSERT_EQ(frame.candidates.size(), 1u) << frame.seconds;
    EXPECT_LT(frame.candidates[0].position.Angle(where).Deg(), 2.0f) << frame.seconds;
    EXPECT_EQ(frame.candidates[0].active, frame.seconds > 0.15) << frame.seconds;
  }
  const std::string identifier = frames.front().candidates.at(0).identifier;
  EXPECT_EQ(identifier.substr(0, 8), "TRACK-1-");
  EXPECT_EQ(identifier.substr(identifier.size() - 2), "-1");

  // After it went silent (the average fades it by about 1 dB per scan) the candidate turns
  // inactive and goes; the noise floor's own maxima may make candidates of their own elsewhere,
  // but none takes the source's place.
  const auto near = CandidatesNear(frames, where, 5.0f);
  ASSERT_EQ(near.size(), 1u);
  ASSERT_EQ(near.begin()->first, identifier);
  const std::vector<size_t>& active = near.begin()->second;
  ASSERT_FALSE(active.empty());
  EXPECT_EQ(active.front(), 2u);
  EXPECT_EQ(active.back() - active.front() + 1, active.size()) << "active without a break";
  EXPECT_GT(frames[active.back()].seconds, kOffSeconds);
  bool gone = false;
  for (const CandidateView& candidate : frames.back().candidates) gone = gone || candidate.identifier == identifier;
  EXPECT_FALSE(gone) << "the candidate is still there at the end";
}

// The true direction of a source moving in a straight line, at recorded time t.
ZqPoint3<float> Along(ZqPoint3<float> from, ZqPoint3<float> to, double seconds, double t) {
  const float share = static_cast<float>(std::clamp(t / seconds, 0.0, 1.0));
  return from + (to - from) * share;
}

float AzimuthDegrees(ZqPoint3<float> p) { return p.Azimuth().Deg(); }

// How far a track is behind its source in the direction of travel: the average lags by some
// 0.4 s once it has filled.
void ExpectBehind(float trackDegrees, float truthDegrees, float direction) {
  const float lag = (truthDegrees - trackDegrees) * direction;
  EXPECT_GT(lag, -1.5f) << "track " << trackDegrees << ", source " << truthDegrees;
  EXPECT_LT(lag, 8.0f) << "track " << trackDegrees << ", source " << truthDegrees;
}
float ElevationDegrees(ZqPoint3<float> p) { return p.Elevation().Deg(); }

TEST_F(TargetCandidateTrackingTest, TwoCrossingSourcesKeepTheirCandidates) {
  // A noise moves right along the horizon, a square wave left 16 degrees above it; halfway they
  // pass each other in azimuth.
  constexpr double kSeconds = 4.0;
  const ZqPoint3<float> rightFrom = At(-20.0f, 0.0f);
  const ZqPoint3<float> rightTo = At(20.0f, 0.0f);
  const ZqPoint3<float> leftFrom = At(20.0f, 16.0f);
  const ZqPoint3<float> leftTo = At(-20.0f, 16.0f);
  Tracking tracking(
      {{Moving(rightFrom, rightTo, kSeconds, BandNoise(80.0))}, {Moving(leftFrom, leftTo, kSeconds, Square(80.0))}},
      kSeconds + 0.5, 0.0, Scores());
  const std::vector<Frame> frames = tracking.Run(40);
  ASSERT_EQ(frames.size(), 40u);

  // Both are found from the first scan on, each its own candidate.
  ASSERT_EQ(frames.front().candidates.size(), 2u);
  std::string right;
  std::string left;
  for (const CandidateView& candidate : frames.front().candidates) {
    (ElevationDegrees(candidate.position) < 8.0f ? right : left) = candidate.identifier;
  }
  ASSERT_FALSE(right.empty());
  ASSERT_FALSE(left.empty());
  std::set<std::string> everActive;
  for (const Frame& frame : frames) {
    SCOPED_TRACE(frame.seconds);
    std::map<std::string, CandidateView> byIdentifier;
    for (const CandidateView& candidate : frame.candidates) {
      byIdentifier[candidate.identifier] = candidate;
      if (candidate.active) everActive.insert(candidate.identifier);
    }
    // Each keeps to its own source's elevation, through the crossing too.
    ASSERT_EQ(byIdentifier.count(right), 1u);
    ASSERT_EQ(byIdentifier.count(left), 1u);
    EXPECT_NEAR(ElevationDegrees(byIdentifier[right].position), 0.0f, 4.0f);
    EXPECT_NEAR(ElevationDegrees(byIdentifier[left].position), 16.0f, 4.0f);
    // It follows its source's azimuth, a little behind.
    ExpectBehind(AzimuthDegrees(byIdentifier[right].position),
                 AzimuthDegrees(Along(rightFrom, rightTo, kSeconds, frame.seconds)), 1.0f);
    ExpectBehind(AzimuthDegrees(byIdentifier[left].position),
                 AzimuthDegrees(Along(leftFrom, leftTo, kSeconds, frame.seconds)), -1.0f);
  }
  EXPECT_EQ(everActive, (std::set<std::string>{right, left}));
}

TEST_F(TargetCandidateTrackingTest, AMovingSourcesTrackFollowsItSmoothly) {
  // 60 degrees of azimuth in 5 s: 1.2 degrees per scan.
  constexpr double kSeconds = 5.0;
  const ZqPoint3<float> from = At(-30.0f, 10.0f);
  const ZqPoint3<float> to = At(30.0f, 10.0f);
  Tracking tracking({{Moving(from, to, kSeconds, BandNoise(80.0))}}, kSeconds + 0.5, 0.0, Scores());
  const std::vector<Frame> frames = tracking.Run(50);
  ASSERT_EQ(frames.size(), 50u);

  ASSERT_EQ(frames.front().candidates.size(), 1u);
  const std::string identifier = frames.front().candidates[0].identifier;
  std::vector<float> track;
  std::vector<float> measured;
  for (const Frame& frame : frames) {
    SCOPED_TRACE(frame.seconds);
    ASSERT_EQ(frame.candidates.size(), 1u);
    ASSERT_EQ(frame.candidates[0].identifier, identifier);
    EXPECT_EQ(frame.candidates[0].active, frame.seconds > 0.15);
    const float azimuth = AzimuthDegrees(frame.candidates[0].position);
    ExpectBehind(azimuth, AzimuthDegrees(Along(from, to, kSeconds, frame.seconds)), 1.0f);
    EXPECT_NEAR(ElevationDegrees(frame.candidates[0].position), 10.0f, 2.0f);
    if (!track.empty()) {
      EXPECT_GT(azimuth, track.back() - 0.2f) << "the track turned back";
    }
    track.push_back(azimuth);
    float sum = 0.0f;
    for (const TargetPosition& position : frame.positions) sum += AzimuthDegrees(position.position);
    measured.push_back(sum / static_cast<float>(frame.positions.size()));
  }
  // The filtered track is smoother than the positions it was made from: less change of speed.
  const auto roughness = [](const std::vector<float>& azimuths) {
    double sum = 0.0;
    for (size_t k = 2; k < azimuths.size(); ++k) {
      const double bend = azimuths[k] - 2.0 * azimuths[k - 1] + azimuths[k - 2];
      sum += bend * bend;
    }
    return sum;
  };
  EXPECT_LT(roughness(track), 0.5 * roughness(measured));
}

}  // namespace tracking_test

}  // namespace target_candidate_tracking_test
