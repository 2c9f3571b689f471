#include <core/simulation/sound/PointSourceSimulator.h>
#include <core/simulation/sound/SoundSource.h>

#include <zqf/memory/ZqDataBlock.h>

#include "SimulationTestArrays.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace point_source_simulator_test {

using namespace ZqSimulation;

namespace {

constexpr double kRateHz = 48000.0;
constexpr double kSoundSpeed = 343.0;
constexpr int kPadding = 256;

const std::vector<ZqPoint3f> kMicrophones = {
    {-0.3f, 0.0f, 0.0f}, {0.3f, 0.0f, 0.0f}, {0.0f, 0.4f, 0.0f}, {0.0f, -0.2f, 0.1f}};

std::shared_ptr<SoundSource> WhiteNoise(double levelDb) {
  return std::make_shared<NoiseSource>(std::nullopt, ReferencedLevel::FromDecibels(levelDb),
                                       FrequencyRange<double>(-1.0, -1.0));
}

// The source's own samples, from an identical source (noise sequences repeat).
std::vector<float> ReferenceSamples(double levelDb, size_t n) {
  auto source = WhiteNoise(levelDb);
  source->SetExpectedSampleRate(kRateHz);
  std::vector<float> out(n);
  for (auto& s : out) s = source->GetSample();
  return out;
}

int16_t ToInt16(double value) { return int16_t(std::round(std::clamp(value, -1.0, 1.0) * 32767.0)); }

int DirectDelay(const ZqPoint3f& source, const ZqPoint3f& microphone) {
  const double far = (source - microphone).Abs();
  const double origin = source.Abs();
  return int(std::lround(kRateHz * (far - origin) / kSoundSpeed));
}

std::vector<int16_t> Samples(const std::shared_ptr<ZqDataBlock>& block) {
  const auto* data = reinterpret_cast<const int16_t*>(block->Data());
  return std::vector<int16_t>(data, data + block->Size() / sizeof(int16_t));
}

}  // namespace

TEST(PointSourceSimulatorTest, DelaysEachElementByItsPathDifference) {
  const int q = 128;
  const auto array = MakeSimulationArray(kMicrophones, kRateHz, q);
  const std::vector<ZqPoint3f> positions = {{0.0f, 0.0f, 10.0f}, {3.0f, -1.0f, 2.0f}, {-0.5f, 0.2f, 0.4f}};
  const int blocks = 6;
  const auto reference = ReferenceSamples(100.0, size_t(blocks * q));
  for (const auto& position : positions) {
    PointSourceSimulator simulator(WhiteNoise(100.0), position, std::nullopt, array, kSoundSpeed, IdentityTransform(),
                                   {});
    std::vector<int> expectedDelays;
    for (const auto& m : kMicrophones) expectedDelays.push_back(DirectDelay(position, m));

    for (int b = 0; b < blocks; ++b) {
      const auto out = Samples(simulator.GetNextBlock());
      ASSERT_EQ(out.size(), size_t(q) * kMicrophones.size());
      for (int v = 0; v < q; ++v) {
        for (size_t j = 0; j < kMicrophones.size(); ++j) {
          const long long index = (long long)(b * q + v) - kPadding - expectedDelays[j];
          const int16_t expected = index < 0 ? 0 : ToInt16(reference[size_t(index)]);
          ASSERT_EQ(out[size_t(v) * kMicrophones.size() + j], expected)
              << "position " << position.x << "," << position.y << "," << position.z << " block " << b << " sample "
              << v << " element " << j;
        }
      }
    }
    EXPECT_EQ(simulator.GetElementDelays(), expectedDelays);
    EXPECT_EQ(simulator.GetDelayComputations(), 1u);
    EXPECT_EQ(simulator.CurrentSourcePosition(), position);
  }
}

TEST(PointSourceSimulatorTest, AppliesGainAndSpreadingLoss) {
  const int q = 256;
  const auto array = MakeSimulationArray({{0.0f, 0.0f, 0.0f}}, kRateHz, q);
  struct Case {
    double gain;
    bool spreading;
    SpreadingLossType type;
    ZqPoint3f position;
    double expectedFactor;
  };
  const std::vector<Case> cases = {
      {1.0, false, spherical, {0.0f, 0.0f, 2.0f}, 1.0},
      {0.5, false, spherical, {0.0f, 0.0f, 2.0f}, 0.5},
      {1.0, true, spherical, {0.0f, 0.0f, 2.0f}, 0.5},
      {1.0, true, cylindrical, {0.0f, 0.0f, 2.0f}, 1.0 / std::sqrt(2.0)},
      {1.0, true, spherical, {0.0f, 1.0f, 0.0f}, 1.0},
      {2.0, true, spherical, {0.0f, 0.0f, 8.0f}, 0.25},
      // At the origin the distance is taken as the minimum.
      {1.0, true, spherical, {0.0f, 0.0f, 0.0f}, 1.0 / PointSourceSimulator::kMinimumSpreadingDistanceMetres},
  };
  const auto reference = ReferenceSamples(80.0, 4 * q);
  for (const auto& c : cases) {
    PointSourceSimulator::SimulationParameters parameters;
    parameters.gain = c.gain;
    parameters.simulateSpreadingLoss = c.spreading;
    parameters.spreadingLossType = c.type;
    PointSourceSimulator simulator(WhiteNoise(80.0), c.position, std::nullopt, array, kSoundSpeed, IdentityTransform(),
                                   parameters);
    std::vector<int16_t> out;
    for (int b = 0; b < 4; ++b) {
      const auto block = Samples(simulator.GetNextBlock());
      out.insert(out.end(), block.begin(), block.end());
    }
    for (size_t t = kPadding; t < out.size(); ++t) {
      ASSERT_NEAR(out[t], reference[t - kPadding] * c.expectedFactor * 32767.0, 1.0)
          << "gain " << c.gain << " type " << c.type << " z " << c.position.z << " sample " << t;
    }
  }
}

TEST(PointSourceSimulatorTest, SaturatesBeyondFullScale) {
  const auto array = MakeSimulationArray(kMicrophones, kRateHz, 128);
  auto square = std::make_shared<NonSinusoidalPeriodicSource>(std::nullopt, ReferencedLevel::FromDecibels(130.0),
                                                              1000.0, NonSinusoidalPeriodicSource::Square);
  PointSourceSimulator simulator(square, ZqPoint3f{0.0f, 0.0f, 5.0f}, std::nullopt, array, kSoundSpeed,
                                 IdentityTransform(), {});
  // The output runs 256 samples (two blocks) and the element delays behind the source.
  for (int b = 0; b < 3; ++b) simulator.GetNextBlock();
  for (int16_t value : Samples(simulator.GetNextBlock())) {
    EXPECT_EQ(std::abs(int(value)), 32767);
  }
}

TEST(PointSourceSimulatorTest, FollowsItsTrackEntryByEntry) {
  const int q = 4800;  // 0.1 s per block, exact in nanoseconds
  const auto array = MakeSimulationArray(kMicrophones, kRateHz, q);
  const Track waypoints = {{ZqTimeInterval::Seconds(0.0), {-5.0f, 0.0f, 10.0f}},
                           {ZqTimeInterval::Seconds(1.0), {5.0f, 0.0f, 10.0f}}};
  const Track track = CreateTrackFromWaypoints(waypoints, ZqTimeInterval::Seconds(0.1));
  ASSERT_EQ(track.size(), 10u);
  auto sine = std::make_shared<SingleFrequencySource>(std::nullopt, ReferencedLevel::FromDecibels(80.0), 500.0);
  PointSourceSimulator simulator(sine, track, array, kSoundSpeed, IdentityTransform(), {});
  // The block that starts at k x 0.1 s uses the entry k - 1 (an entry at the block's own start
  // has not passed yet); the first two blocks use entry 0.
  const std::vector<size_t> expectedEntry = {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9};
  for (size_t b = 0; b < expectedEntry.size(); ++b) {
    simulator.GetNextBlock();
    const ZqPoint3f position = track[expectedEntry[b]].second;
    EXPECT_EQ(simulator.CurrentSourcePosition(), position) << "block " << b;
    std::vector<int> expectedDelays;
    for (const auto& m : kMicrophones) expectedDelays.push_back(DirectDelay(position, m));
    EXPECT_EQ(simulator.GetElementDelays(), expectedDelays) << "block " << b;
  }
  EXPECT_EQ(simulator.GetDelayComputations(), 10u);

  simulator.Reset(ZqTimeInterval());
  simulator.GetNextBlock();
  EXPECT_EQ(simulator.CurrentSourcePosition(), track[0].second);
  EXPECT_EQ(simulator.GetDelayComputations(), 11u);
}

// Delays beyond the padding play as the padding. That is said once for the source, not once for
// every channel of every block (a sound speed of 1 m/s would log a line per channel per block,
// pushing the rest of the log out).
TEST(PointSourceSimulatorTest, LogsAClampOncePerSource) {
  const int q = 128;
  const double slowSpeed = 1.0;
  const auto array = MakeSimulationArray(kMicrophones, kRateHz, q);
  const Track track = {{ZqTimeInterval::Seconds(0.0), {1.0f, 0.0f, 2.0f}},
                       {ZqTimeInterval::Seconds(0.005), {1.5f, 0.0f, 2.0f}},
                       {ZqTimeInterval::Seconds(0.01), {2.0f, 0.0f, 2.0f}}};
  const int blocks = 12;
  const auto reference = ReferenceSamples(100.0, size_t(blocks * q));
  ZqLogCapture log;
  PointSourceSimulator simulator(WhiteNoise(100.0), track, array, slowSpeed, IdentityTransform(), {});
  for (int b = 0; b < blocks; ++b) {
    const auto out = Samples(simulator.GetNextBlock());
    ASSERT_EQ(simulator.GetElementDelays().size(), kMicrophones.size());
    for (size_t j = 0; j < kMicrophones.size(); ++j) {
      const int computed = simulator.GetElementDelays()[j];
      ASSERT_GT(std::abs(computed), kPadding) << "element " << j;
      const int played = computed > 0 ? kPadding : -kPadding;
      for (int v = 0; v < q; ++v) {
        const long long index = (long long)(b * q + v) - kPadding - played;
        const int16_t expected = index < 0 ? 0 : ToInt16(reference[size_t(index)]);
        ASSERT_EQ(out[size_t(v) * kMicrophones.size() + j], expected) << "block " << b << " element " << j;
      }
    }
  }
  EXPECT_EQ(simulator.GetDelayComputations(), 3u);
  EXPECT_EQ(log.CountAt(2, "microphone delays exceed 256 samples and are clamped to it (sound speed 1 m/s)"), 1u);
  EXPECT_EQ(log.Count("Clamping delay to"), 0u);
}

TEST(PointSourceSimulatorTest, BuildsLinearTracks) {
  const auto track = CreateLinearTrack(ZqTimeInterval::Seconds(0.0), ZqTimeInterval::Seconds(1.0), {0.0f, 0.0f, 10.0f},
                                       {10.0f, 0.0f, 10.0f}, ZqTimeInterval::Seconds(0.1));
  ASSERT_EQ(track.size(), 10u);
  for (size_t i = 0; i < track.size(); ++i) {
    EXPECT_EQ(track[i].first.GetNanoSeconds(), (long long)i * 100000000LL);
    EXPECT_NEAR(track[i].second.x, 10.0 * double(i) / 9.0, 1e-5);
    EXPECT_EQ(track[i].second.z, 10.0f);
  }
  struct Case {
    double fromSeconds, toSeconds;
    size_t entries;
  };
  for (const Case& c : std::vector<Case>{{0.0, 0.05, 0}, {0.0, 0.1, 1}, {1.0, 0.0, 0}, {0.0, 0.25, 2}}) {
    EXPECT_EQ(CreateLinearTrack(ZqTimeInterval::Seconds(c.fromSeconds), ZqTimeInterval::Seconds(c.toSeconds),
                                {1.0f, 2.0f, 3.0f}, {4.0f, 5.0f, 6.0f}, ZqTimeInterval::Seconds(0.1))
                  .size(),
              c.entries)
        << c.fromSeconds << ".." << c.toSeconds;
  }
}

TEST(PointSourceSimulatorTest, RefusesInvalidTracksAndTypes) {
  const auto array = MakeSimulationArray(kMicrophones, kRateHz, 128);
  const std::string blockSignature =
      "virtual std::shared_ptr<ZqDataBlock> ZqSimulation::PointSourceSimulator::GetNextBlock(): ";
  auto simulate = [&](Track track) {
    auto sine = std::make_shared<SingleFrequencySource>(std::nullopt, ReferencedLevel::FromDecibels(80.0), 500.0);
    PointSourceSimulator simulator(sine, track, array, kSoundSpeed, IdentityTransform(), {});
    simulator.GetNextBlock();
  };
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { simulate({}); }),
            blockSignature + "track must have at least one entry.");
  // A first segment shorter than the resolution leaves a track that starts late.
  const Track late = CreateTrackFromWaypoints({{ZqTimeInterval::Seconds(0.0), {0.0f, 0.0f, 1.0f}},
                                               {ZqTimeInterval::Seconds(0.05), {0.0f, 0.0f, 1.0f}},
                                               {ZqTimeInterval::Seconds(0.5), {0.0f, 0.0f, 2.0f}}},
                                              ZqTimeInterval::Seconds(0.1));
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { simulate(late); }),
            blockSignature + "timestamp on first track entry must be zero.");
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([] {
              CreateTrackFromWaypoints({{ZqTimeInterval(), {0.0f, 0.0f, 1.0f}}}, ZqTimeInterval::Seconds(0.1));
            }),
            "std::vector<std::pair<ZqTimeInterval, ZqPoint3f>> ZqSimulation::CreateTrackFromWaypoints(const "
            "std::vector<std::pair<ZqTimeInterval, ZqPoint3f>> &, const ZqTimeInterval &): needs at least 2 "
            "waypoints.");
  auto empty = std::make_shared<SingleFrequencySource>(std::nullopt, ReferencedLevel::FromDecibels(80.0), 500.0);
  PointSourceSimulator emptyTrack(empty, Track{}, array, kSoundSpeed, IdentityTransform(), {});
  EXPECT_THROW(emptyTrack.CurrentSourcePosition(), std::out_of_range);

  auto tooHigh = std::make_shared<SingleFrequencySource>(std::nullopt, ReferencedLevel::FromDecibels(80.0), 24000.0);
  EXPECT_THROW(PointSourceSimulator(tooHigh, ZqPoint3f{0.0f, 0.0f, 1.0f}, std::nullopt, array, kSoundSpeed,
                                    IdentityTransform(), {}),
               std::invalid_argument);

  EXPECT_EQ(GetSpreadingLossTypeStr(spherical), "spherical");
  EXPECT_EQ(GetSpreadingLossTypeStr(cylindrical), "cylindrical");
  EXPECT_EQ(GetSpreadingLossTypeFromStr("cylindrical"), cylindrical);
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([] { GetSpreadingLossTypeFromStr("Spherical"); }),
            "ZqSimulation::SpreadingLossType ZqSimulation::GetSpreadingLossTypeFromStr(std::string): Unknown "
            "SpreadingLossType Spherical");
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([] { GetSpreadingLossTypeStr(SpreadingLossType(5)); }),
            "std::string ZqSimulation::GetSpreadingLossTypeStr(SpreadingLossType): Unknown SpreadingLossType 5");
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([] { CalcSpreadingLoss(2.0, 1.0, SpreadingLossType(2)); }),
            "DimensionlessLevel<FloatType, LevelType::RootPowerLevel> ZqSimulation::CalcSpreadingLoss(const "
            "DistanceType<FloatType>, const DistanceType<FloatType>, const SpreadingLossType) [FloatType = double]: "
            "Unknown SpreadingLossType 2");
}

TEST(PointSourceSimulatorTest, AttenuationFilterFollowsAtmosphericAbsorption) {
  // Magnitude of the taps' response at a frequency.
  auto response = [](const std::vector<float>& taps, double hz) {
    double re = 0.0, im = 0.0;
    for (size_t k = 0; k < taps.size(); ++k) {
      re += taps[k] * std::cos(2.0 * M_PI * hz * double(k) / kRateHz);
      im -= taps[k] * std::sin(2.0 * M_PI * hz * double(k) / kRateHz);
    }
    return std::hypot(re, im);
  };
  const auto passThrough = PointSourceSimulator::DesignAttenuationFilter(0.0, kRateHz, 20.0, 60.0);
  ASSERT_EQ(passThrough.size(), 51u);
  for (double hz : {0.0, 1000.0, 8000.0, 16000.0}) {
    EXPECT_NEAR(response(passThrough, hz), 1.0, 0.01) << hz;
  }
  // ISO 9613-1 at 20 degrees C, 60 % humidity and the reference pressure: 4.80 dB/km at 1 kHz
  // and 88.9 dB/km at 8 kHz.
  const auto far = PointSourceSimulator::DesignAttenuationFilter(100.0, kRateHz, 20.0, 60.0);
  EXPECT_NEAR(20.0 * std::log10(response(far, 1000.0)), -0.48, 0.1);
  EXPECT_NEAR(20.0 * std::log10(response(far, 8000.0)), -8.89, 0.5);
}

TEST(PointSourceSimulatorTest, UpsampledArraysKeepTheSourceLevel) {
  // 22050 Hz arrays beamform at 44100 Hz: the source is upsampled by 2 before the delays.
  const auto array = MakeSimulationArray(kMicrophones, 22050.0, 256);
  ASSERT_EQ(array->GetBeamformerUpsamplingFactor(), 2);
  struct Case {
    double frequencyHz;
    bool attenuation;
  };
  for (const Case& c : std::vector<Case>{{1000.0, false}, {4000.0, false}, {1000.0, true}}) {
    auto sine =
        std::make_shared<SingleFrequencySource>(std::nullopt, ReferencedLevel::FromDecibels(100.0), c.frequencyHz);
    PointSourceSimulator::SimulationParameters parameters;
    parameters.simulateAttenuationLoss = c.attenuation;
    PointSourceSimulator simulator(sine, ZqPoint3f{1.0f, 0.0f, 3.0f}, std::nullopt, array, kSoundSpeed,
                                   IdentityTransform(), parameters);
    std::vector<double> channel0;
    for (int b = 0; b < 40; ++b) {
      const auto out = Samples(simulator.GetNextBlock());
      ASSERT_EQ(out.size(), 128u * kMicrophones.size());
      if (b < 20) continue;  // settled
      for (size_t v = 0; v < 128; ++v) channel0.push_back(out[v * kMicrophones.size()]);
    }
    double power = 0.0;
    for (double x : channel0) power += x * x;
    const double rms = std::sqrt(power / double(channel0.size()));
    // Within the anti-aliasing filter's 1 dB passband ripple.
    EXPECT_NEAR(20.0 * std::log10(rms / (0.1 * 32767.0)), 0.0, 1.0)
        << c.frequencyHz << " Hz attenuation " << c.attenuation;
  }
}

}  // namespace point_source_simulator_test
