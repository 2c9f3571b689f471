// Band-power target positions: hand-made scan results whose band levels form hills on a 5 degree
// grid, and the real scanner with its moving average on a simulated demo array.

#include <core/detection/targets/TargetPositionProviderBandPowerChange.h>

#include <core/spatialscanner/ScanGrid.h>
#include <core/spatialscanner/ScanGridBeamformedData.h>

#include <gtest/gtest.h>

#include "spatialscanner/ScannerTestSources.h"
#include "support/ZqErrorText.h"

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace target_position_provider_band_power_change_test {

namespace band_power_test {

using Anglef = ZqAngle<float>;
using Bands = TargetPositionProviderBandPowerChange::Bands;

constexpr float kFloorDb = 60.0f;
// 16 kHz over 64 bins: 250 Hz per bin. One bin inside each default band carries that band's power,
// the others are empty, so a band's power is its bin's.
constexpr double kSampleRateHz = 16000.0;
constexpr int32_t kFftLength = 64;
constexpr size_t kBandBins[] = {5, 7, 10, 14, 20};

std::shared_ptr<const ScanGrid> FiveDegreeGrid() {
  const ZqAngle<double> limit = ZqAngle<double>::Deg(60.0);
  return std::make_shared<const ScanGrid>(ZqAzimuthElevation<float>(Anglef::Deg(5.0f), Anglef::Deg(5.0f)),
                                          ScanGrid::GridRadius{50.0},
                                          ScanGrid::GridBounds{-limit, -limit, limit, limit});
}

double AzimuthDegrees(ZqPoint3<float> p) { return std::atan2(p.x, p.z) * 180.0 / M_PI; }
double ElevationDegrees(ZqPoint3<float> p) { return std::atan2(p.y, std::hypot(p.x, p.z)) * 180.0 / M_PI; }

struct Hill {
  float azimuthDegrees = 0.0f;
  float elevationDegrees = 0.0f;
  float heightDb = 0.0f;
};

// The level in dB of Gaussian hills (6 degrees wide) over the floor at a point.
float LevelAt(ZqPoint3<float> p, const std::vector<Hill>& hills) {
  float level = kFloorDb;
  for (const Hill& hill : hills) {
    const double da = AzimuthDegrees(p) - hill.azimuthDegrees;
    const double de = ElevationDegrees(p) - hill.elevationDegrees;
    level += hill.heightDb * static_cast<float>(std::exp(-(da * da + de * de) / 72.0));
  }
  return level;
}

// A scan result whose default band b has the level map of hills[b] (a band without hills is
// flat at the floor).
ScanGridBeamformedData ScanOf(const std::shared_ptr<const ScanGrid>& grid, const std::vector<std::vector<Hill>>& hills,
                              long long timeNs = 1000) {
  ScanGridBeamformedData data;
  data.timestamp = ZqTimestamp(timeNs);
  data.fftLength = kFftLength;
  data.sampleRate = kSampleRateHz;
  data.segmentDuration = ZqTimeInterval::Seconds(0.1);
  data.scanGrid = grid;
  for (const auto& point : grid->GetScanGridPoints()) {
    ScanGridPointBeamformedData record;
    record.powerSpectrum.assign(kFftLength / 2 + 1, 0.0f);
    for (size_t band = 0; band < std::size(kBandBins); ++band) {
      const std::vector<Hill> none;
      const float level = LevelAt(point->GetPosition(), band < hills.size() ? hills[band] : none);
      record.powerSpectrum[kBandBins[band]] = std::pow(10.0f, (level - 120.0f) / 10.0f);
    }
    data.points.push_back(std::move(record));
  }
  return data;
}

TEST(TargetPositionProviderBandPowerChangeTest, MakesTheDefaultBandsFromTheSensitivity) {
  const auto grid = FiveDegreeGrid();
  struct Case {
    DetectorSensitivity sensitivity;
    std::vector<float> thresholds;
  };
  const Case cases[] = {
      {0, {0.0469f, 0.1015f, 0.2541f, 0.2842f, 0.3808f}},
      {9, {0.0268f, 0.058f, 0.1452f, 0.1624f, 0.2176f}},
      {-9, {0.067f, 0.145f, 0.363f, 0.406f, 0.544f}},
  };
  const double edges[] = {1000, 1500, 2000, 3000, 4000, 6000};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sensitivity);
    const TargetPositionProviderBandPowerChange provider(*grid, c.sensitivity, {});
    const auto& contexts = provider.GetBandContexts();
    ASSERT_EQ(contexts.size(), 5u);
    for (size_t k = 0; k < contexts.size(); ++k) {
      EXPECT_EQ(contexts[k].range, FrequencyRange<double>(edges[k], edges[k + 1])) << "band " << k;
      EXPECT_NEAR(contexts[k].threshold, c.thresholds[k], 1e-6f) << "band " << k;
    }
  }
  // A given list is taken as it is, in its order, whatever the sensitivity.
  const Bands given{{FrequencyRange<double>(4000.0, 6000.0), 1.5}, {FrequencyRange<double>(1000.0, 1500.0), 0.25}};
  const TargetPositionProviderBandPowerChange provider(*grid, 9, given);
  ASSERT_EQ(provider.GetBandContexts().size(), 2u);
  EXPECT_EQ(provider.GetBandContexts()[0].range, given[0].first);
  EXPECT_EQ(provider.GetBandContexts()[0].threshold, 1.5f);
  EXPECT_EQ(provider.GetBandContexts()[1].threshold, 0.25f);
}

// The prominence of a hill's peak in dB per dB of hill height on this grid: what the provider
// reports as strength times the threshold, read at a low threshold.
float ProminencePerDb(const std::shared_ptr<const ScanGrid>& grid, Hill hill) {
  TargetPositionProviderBandPowerChange probe(*grid, 0, {{FrequencyRange<double>(1000.0, 1500.0), 0.01}});
  hill.heightDb = 1.0f;
  const TargetPositionsMap found = probe.Calculate(ScanOf(grid, {{hill}}));
  return found.positions.empty() ? 0.0f : found.positions.front().strength * 0.01f;
}

TEST(TargetPositionProviderBandPowerChangeTest, FindsAtMostTwoPeaksPerBandAboveTheirThresholds) {
  const auto grid = FiveDegreeGrid();
  // A faint hill whose prominence lies between the band-5 thresholds of sensitivities 9 and -9.
  const Hill faintAt{10.0f, -10.0f, 0.0f};
  const float perDb = ProminencePerDb(grid, faintAt);
  ASSERT_GT(perDb, 0.1f);
  const float faintHeight = 0.38f / perDb;

  struct Position {
    float azimuthDegrees, elevationDegrees;
  };
  struct Case {
    const char* name;
    DetectorSensitivity sensitivity;
    Bands bands;
    std::vector<std::vector<Hill>> hills;  // per default band
    std::vector<Position> expected;        // band after band, strongest first
  };
  const Case cases[] = {
      {"one hill in every band",
       0,
       {},
       {{{20, 10, 20}}, {{20, 10, 20}}, {{20, 10, 20}}, {{20, 10, 20}}, {{20, 10, 20}}},
       {{20, 10}, {20, 10}, {20, 10}, {20, 10}, {20, 10}}},
      {"three hills in one band give the two strongest",
       0,
       {},
       {{}, {}, {{-30, 0, 20}, {0, 0, 19}, {30, 0, 18}}},
       {{-30, 0}, {0, 0}}},
      {"a peak 8 dB or more below the band's strongest is dropped",
       0,
       {},
       {{}, {{-20, 0, 20}, {25, 20, 11}}},
       {{-20, 0}}},
      {"bands are reported in band order, not merged",
       0,
       {},
       {{{-40, 20, 10}}, {}, {}, {}, {{40, -20, 10}}},
       {{-40, 20}, {40, -20}}},
      {"a faint hill passes at sensitivity 9", 9, {}, {{}, {}, {}, {}, {{10, -10, faintHeight}}}, {{10, -10}}},
      {"the same hill fails at sensitivity -9", -9, {}, {{}, {}, {}, {}, {{10, -10, faintHeight}}}, {}},
      {"a given band list in its own order",
       -9,
       {{FrequencyRange<double>(4000.0, 6000.0), 1.0}, {FrequencyRange<double>(1000.0, 1500.0), 1.0}},
       {{{-10, 0, 15}}, {}, {}, {}, {{10, 0, 15}}},
       {{10, 0}, {-10, 0}}},
      {"a flat map has no peak", 9, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TargetPositionProviderBandPowerChange provider(*grid, c.sensitivity, c.bands);
    const TargetPositionsMap found = provider.Calculate(ScanOf(grid, c.hills, 4242));
    EXPECT_EQ(found.timestamp, ZqTimestamp(4242));
    ASSERT_EQ(found.positions.size(), c.expected.size());
    for (size_t k = 0; k < found.positions.size(); ++k) {
      EXPECT_NEAR(AzimuthDegrees(found.positions[k].position), c.expected[k].azimuthDegrees, 1.0) << "position " << k;
      EXPECT_NEAR(ElevationDegrees(found.positions[k].position), c.expected[k].elevationDegrees, 1.0)
          << "position " << k;
      EXPECT_GT(found.positions[k].strength, 1.0f) << "position " << k;
    }
  }
}

TEST(TargetPositionProviderBandPowerChangeTest, KeepsTheLatestHeatMapOfEveryBand) {
  const auto grid = FiveDegreeGrid();
  TargetPositionProviderBandPowerChange provider(*grid, 0, {});
  const auto empty = provider.GetCurrentHeatMaps();
  ASSERT_EQ(empty.size(), 5u);
  for (const auto& slot : empty) EXPECT_FALSE(slot.has_value());
  // Before any data the average is empty and every band is skipped.
  EXPECT_TRUE(provider.CreateHeatmapsAndTargetPositions(ScanOf(grid, {}, 7)).positions.empty());
  for (const auto& slot : provider.GetCurrentHeatMaps()) EXPECT_FALSE(slot.has_value());

  ScanGridBeamformedData data = ScanOf(grid, {{{0, 0, 10}}}, 9000);
  // A point without power in band 2.
  data.points[3].powerSpectrum[kBandBins[1]] = 0.0f;
  provider.Calculate(data);
  const auto maps = provider.GetCurrentHeatMaps();
  for (size_t band = 0; band < maps.size(); ++band) {
    ASSERT_TRUE(maps[band].has_value()) << band;
    EXPECT_EQ(maps[band]->timestamp, ZqTimestamp(9000));
    ASSERT_EQ(maps[band]->values.size(), grid->GetNumberOfGridPoints());
  }
  EXPECT_NEAR(maps[1]->values[3], 10.0 * std::log10(1.1754944e-38) + 120.0, 1e-3);
  EXPECT_NEAR(maps[1]->values[3], -259.3, 0.05);
  EXPECT_NEAR(maps[2]->values[4], kFloorDb, 1e-3);
  const size_t centre = 12 * 26 + 12;
  EXPECT_GT(maps[0]->values[centre], kFloorDb + 8.0f);
}

TEST(TargetPositionProviderBandPowerChangeTest, RefusesAScanOfAnotherSizeAndChangesNothing) {
  const auto grid = FiveDegreeGrid();
  TargetPositionProviderBandPowerChange provider(*grid, 0, {});
  const ScanGridBeamformedData first = ScanOf(grid, {{{0, 0, 10}}}, 1000);
  const TargetPositionsMap expected = provider.Calculate(first);
  const auto maps = provider.GetCurrentHeatMaps();

  const char* error = "The size of foreground is not equal the number of GridPoints";
  ScanGridBeamformedData shortData = ScanOf(grid, {{{30, 30, 10}}}, 2000);
  shortData.points.pop_back();
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { provider.Calculate(shortData); }), error);
  // A scan of a smaller grid against the average of the full one.
  const ZqAngle<double> limit = ZqAngle<double>::Deg(20.0);
  const auto small =
      std::make_shared<const ScanGrid>(ZqAzimuthElevation<float>(Anglef::Deg(5.0f), Anglef::Deg(5.0f)),
                                       ScanGrid::GridRadius{50.0}, ScanGrid::GridBounds{-limit, -limit, limit, limit});
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { provider.CreateHeatmapsAndTargetPositions(ScanOf(small, {})); }),
            error);

  const auto after = provider.GetCurrentHeatMaps();
  for (size_t band = 0; band < maps.size(); ++band) {
    EXPECT_EQ(after[band]->timestamp, maps[band]->timestamp) << band;
    EXPECT_EQ(after[band]->values, maps[band]->values) << band;
  }
  // The average did not take the refused scan in: the same positions come from it again.
  const TargetPositionsMap again = provider.CreateHeatmapsAndTargetPositions(first);
  EXPECT_EQ(again.positions, expected.positions);
}

TEST(TargetPositionProviderBandPowerChangeTest, FindsASimulatedSourceInTheBandsItSoundsIn) {
  using namespace scanner_test;
  ScannerWorld world(false);
  ZQ_REQUIRE_PROVIDED(world.ResourcesWritten(), ZqSpiral64Resources::kNotWritten);
  const FarSource noise{.azimuthDegrees = 25.0f, .elevationDegrees = 15.0f, .noise = true};
  SimulatedSource simulated(44100.0, {{ZqPoint3<float>(0, 0, 0), "DETECT-1"}}, noise);
  SpatialAudioScanner scanner(simulated.Source(), ZqTimeInterval::Seconds(0.1), true);
  TargetPositionProviderBandPowerChange provider(*scanner.GetScanGrid(), 0, {});
  std::vector<TargetPositionsMap> maps;
  ZqScopedConnection connection(scanner.SubscribeToSpatialAudioScanData(
      [&](const std::shared_ptr<ScanGridBeamformedData>& data) { maps.push_back(provider.Calculate(*data)); }));
  ScanRecords records(scanner);
  simulated.Feed(scanner, BlockInputStream::Direct);
  PlayRecords(simulated, scanner, records, 4);
  simulated.Unsubscribe();
  ASSERT_EQ(maps.size(), 4u);
  // The source lies between grid points; where a band's beam is narrow beside the grid's step, the
  // interpolated peak may miss it by up to about one step.
  const ZqAzimuthElevation<float> resolution = scanner.GetScanGrid()->GetGridResolution();
  const float step = ZqAngle<float>::Max(resolution.Azimuth(), resolution.Elevation()).Deg();
  for (const TargetPositionsMap& map : maps) {
    // One position per band, each at the source.
    ASSERT_EQ(map.positions.size(), 5u);
    for (size_t band = 0; band < map.positions.size(); ++band) {
      EXPECT_LT(map.positions[band].position.Angle(noise.Position()).Deg(), step) << "band " << band;
    }
  }
}

}  // namespace band_power_test

}  // namespace target_position_provider_band_power_change_test
