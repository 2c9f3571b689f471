/*
 * Feeds made-up records to a moving average of beamformed power and checks what it holds after
 * each block. The first block is stored as it is and fixes the blend factor; later blocks of the
 * same point count are blended into it, while another point count or a restart begins anew. Views
 * of a frequency range and sound pressure spectra are then read from the stored average without
 * changing it. Results are compared with the blend formula, with averages kept point by point and
 * with a Python reference. The exact texts of several exceptions are checked as well.
 */
#include <core/spatialscanner/ScanGridBeamformedDataMovingAverage.h>

#include <core/spatialscanner/ScanGrid.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqReferenceTool.h"

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace scan_grid_beamformed_data_moving_average_test {

namespace {

const ZqTimeInterval kSecond = ZqTimeInterval::Seconds(1.0);

// Each call builds a new grid object. Its size plays no part in these tests: records of 4, 9 and
// 400 points all carry this same small grid.
std::shared_ptr<const ScanGrid> SmallGrid() {
  return std::make_shared<const ScanGrid>(
      ZqAzimuthElevation<float>(ZqAngle<float>::Deg(10.0f), ZqAngle<float>::Deg(10.0f)), ScanGrid::GridRadius{50.0},
      ScanGrid::GridBounds{ZqAngle<double>::Deg(-10), ZqAngle<double>::Deg(-10), ZqAngle<double>::Deg(10),
                           ZqAngle<double>::Deg(10)});
}

// A record of `points` points at 48 kHz whose point i has mean power base + i and bin j the
// power base + i + j / 1000.
ScanGridBeamformedData Record(size_t points, float base, int fftLength = 1024, double seconds = 0.1) {
  ScanGridBeamformedData record;
  record.sourceIdentifier = "source";
  record.timestamp = ZqTimestamp(1000);
  record.fftLength = fftLength;
  record.sampleRate = 48000.0;
  record.segmentDuration = ZqTimeInterval::Seconds(seconds);
  record.scanGrid = SmallGrid();
  record.points.resize(points);
  for (size_t i = 0; i < points; ++i) {
    record.points[i].meanPower = base + static_cast<float>(i);
    record.points[i].signal = {1.0f, 2.0f};
    // An FFT length of 1024 gives 513 bins, from 0 Hz up to half the sample rate; lengths 1 and 0
    // both give a single bin.
    for (int j = 0; j < fftLength / 2 + 1; ++j) {
      record.points[i].powerSpectrum.push_back(base + static_cast<float>(i) + static_cast<float>(j) / 1000.0f);
    }
  }
  return record;
}

TEST(ScanGridBeamformedDataMovingAverageTest, BlendsEachBlockWithTheFactorOfItsDuration) {
  struct Case {
    const char* name;
    ZqTimeInterval length;
    double blockSeconds;
    float factor;
    bool warning;
  };
  // The factor is the residual weight to the power of block duration over average length: 0.1^(0.1
  // / 1) = 0.794328 and 0.1^(0.1 / 0.05) = 0.01. A block of no duration gives 0.1^0 = 1, so the
  // first block stays. The warning belongs to a length shorter than the block.
  const Case cases[] = {
      {"0.1 s blocks over 1 s", kSecond, 0.1, 0.794328f, false},
      {"0.1 s blocks over 0.05 s", ZqTimeInterval::Seconds(0.05), 0.1, 0.01f, true},
      {"blocks of no duration", kSecond, 0.0, 1.0f, false},
      {"1 ns averages", ZqTimeInterval(1), 0.0, 1.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanGridBeamformedDataMovingAverage average(c.length, 0.1f);
    // The capture starts after the constructor has run, so the counted warning comes from the
    // first update, where the block duration becomes known.
    ZqLogCapture log;
    const ScanGridBeamformedData first = Record(9, 10.0f, 1024, c.blockSeconds);
    average.UpdateAverage(first);
    EXPECT_EQ(log.CountAt(2,
                          "Grid data average length < data sample length in seconds. Average will be 1 sample "
                          "long only."),
              c.warning ? 1u : 0u);
    EXPECT_NEAR(average.GetBlendFactor(), c.factor, 1e-6f);
    ASSERT_EQ(average.GetAverage()->points[4].meanPower, first.points[4].meanPower);

    // The duration differs from the first block's on purpose: recomputed over 1 s, the factor
    // would become 0.1^0.3 = 0.501 and the last check of the loop would fail.
    const ScanGridBeamformedData second = Record(9, 20.0f, 1024, 0.3);
    average.UpdateAverage(second);
    const ScanGridBeamformedData blended = *average.GetAverage();
    const float f = average.GetBlendFactor();
    for (size_t i = 0; i < 9; ++i) {
      // The factor is the share the old average keeps. For point 0 in the first case: (10 - 20) *
      // 0.794328 + 20 = 12.05672.
      EXPECT_FLOAT_EQ(blended.points[i].meanPower,
                      (first.points[i].meanPower - second.points[i].meanPower) * f + second.points[i].meanPower);
      EXPECT_FLOAT_EQ(blended.points[i].powerSpectrum[100],
                      (first.points[i].powerSpectrum[100] - second.points[i].powerSpectrum[100]) * f +
                          second.points[i].powerSpectrum[100]);
    }
    // The rest keeps the first block's values, and the factor is not recomputed.
    EXPECT_EQ(blended.segmentDuration, first.segmentDuration);
    EXPECT_EQ(blended.points[0].signal, first.points[0].signal);
    EXPECT_NEAR(average.GetBlendFactor(), c.factor, 1e-6f);
  }
}

TEST(ScanGridBeamformedDataMovingAverageTest, RestartsOnABlockOfAnotherPointCount) {
  ScanGridBeamformedDataMovingAverage average(kSecond, 0.1f);
  average.UpdateAverage(Record(9, 10.0f));
  // Neither the 4 points nor the 257 bins fit the held average, yet nothing is refused, since the
  // block replaces it instead of being blended. The factor is worked out anew from this block's
  // 0.5 s: 0.1^0.5 = 0.316.
  average.UpdateAverage(Record(4, 50.0f, 512, 0.5));
  const ScanGridBeamformedData restarted = *average.GetAverage();
  ASSERT_EQ(restarted.points.size(), 4u);
  EXPECT_EQ(restarted.points[0].meanPower, 50.0f);
  EXPECT_EQ(restarted.fftLength, 512);
  EXPECT_NEAR(average.GetBlendFactor(), std::pow(0.1, 0.5), 1e-6);
}

TEST(ScanGridBeamformedDataMovingAverageTest, ARestartedAverageIsTheNextBlock) {
  ScanGridBeamformedDataMovingAverage average(kSecond, 0.1f);
  // With this limit, bins outside 1000 to 2000 Hz are not kept up to date, so leftovers of the
  // first block could show up after the restart.
  average.BlendOnlyBinsOf({{1000.0, 2000.0}});
  average.UpdateAverage(Record(9, 10.0f));
  average.UpdateAverage(Record(9, 20.0f));
  average.Restart();
  EXPECT_FALSE(average.GetAverage());
  // Every bin of the next block, none of what the average held.
  average.BlendOnlyBinsOf({});
  // Values from 30 up cannot be mistaken for old ones: both earlier blocks, and so their blends,
  // stay below 29.
  const ScanGridBeamformedData next = Record(9, 30.0f);
  average.UpdateAverage(next);
  const ScanGridBeamformedData restarted = *average.GetAverage();
  ASSERT_EQ(restarted.points.size(), 9u);
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(restarted.points[i].meanPower, next.points[i].meanPower) << i;
    EXPECT_EQ(restarted.points[i].powerSpectrum, next.points[i].powerSpectrum) << i;
  }
}

TEST(ScanGridBeamformedDataMovingAverageTest, SumsTheBinsOfAFrequencyRange) {
  ScanGridBeamformedDataMovingAverage average(kSecond, 0.1f);
  // Before the first block there is nothing to return, and both forms of the call answer with an
  // empty optional rather than an exception.
  EXPECT_FALSE(average.GetAverage().has_value());
  EXPECT_FALSE(average.GetAverage(FrequencyRange<double>(1500.0, 10000.0)).has_value());
  const ScanGridBeamformedData record = Record(9, 1.0f);
  average.UpdateAverage(record);
  // 46.875 Hz bins: 1500 to 10000 Hz are bins 32 to 213.
  const ScanGridBeamformedData band = *average.GetAverage(FrequencyRange<double>(1500.0, 10000.0));
  for (size_t i = 0; i < 9; ++i) {
    float expected = 0.0f;
    // The lower edge 1500 / 46.875 = 32 is included, and 10000 / 46.875 = 213.3 ends at bin 213.
    // For point 0 the 182 bins add up to 182 + 22.295 = 204.295.
    for (int bin = 32; bin <= 213; ++bin) expected += record.points[i].powerSpectrum[static_cast<size_t>(bin)];
    EXPECT_FLOAT_EQ(band.points[i].meanPower, expected);
  }
  // The stored average keeps its mean powers.
  EXPECT_EQ(average.GetAverage()->points[3].meanPower, record.points[3].meanPower);
  // The band powers alone are those of the view.
  const std::optional<std::vector<float>> powers = average.GetBandPowers(FrequencyRange<double>(1500.0, 10000.0));
  ASSERT_TRUE(powers.has_value());
  ASSERT_EQ(powers->size(), 9u);
  // Exact equality, so both calls have to add the same bins with the same rounding.
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ((*powers)[i], band.points[i].meanPower);
  EXPECT_FALSE(ScanGridBeamformedDataMovingAverage(kSecond, 0.1f).GetBandPowers(FrequencyRange<double>(1.0, 2.0)));

  const char* tooShort =
      "invalid_argument: void (anonymous namespace)::UpdatePowerValueForFrequencyRange(ScanGridBeamformedData "
      "&, FrequencyRange<double>): Power spectrum is shorter than expected.";
  // The last of the 513 bins lies at 24000 Hz, while 24100 / 46.875 = 514.1 asks for a bin past
  // the end. Both calls refuse this with the same text.
  EXPECT_EQ(ZqThrownText([&] { average.GetAverage(FrequencyRange<double>(1000.0, 24100.0)); }), tooShort);
  EXPECT_EQ(ZqThrownText([&] { average.GetBandPowers(FrequencyRange<double>(1000.0, 24100.0)); }), tooShort);

  // Placed after the checks that need no Python, so those have run by the time the module is asked
  // for.
  ZQ_REQUIRE_PYTHON_MODULE("numpy");
  const auto bins = ZqRunReferenceTool(
      std::string("/usr/bin/python3 ") + ZQ_TEST_DATA_DIR + "/spatialscanner/average_reference.py bins",
      "48000 1024 1500 10000\n");
  ASSERT_TRUE(bins.has_value());
  EXPECT_EQ(*bins, "32 213\n");
}

TEST(ScanGridBeamformedDataMovingAverageTest, MakesOneSoundPressureSpectrumPerPoint) {
  ScanGridBeamformedDataMovingAverage average(kSecond, 0.1f);
  // Unlike GetAverage, which returns an empty optional, this call throws when no block has been
  // taken yet.
  EXPECT_EQ(ZqThrownText([&] { average.GetSplAverages(); }),
            "runtime_error: ScanGridBeamformedDataMovingAverage::ScangridSplLevels "
            "ScanGridBeamformedDataMovingAverage::GetSplAverages() const mDataAverge is null");
  ScanGridBeamformedData record = Record(9, 1.0f);
  // Bin 7 of point 2 would otherwise hold 3.007; the 1 gives a pressure that can be checked as a
  // round number.
  record.points[2].powerSpectrum[7] = 1.0f;
  average.UpdateAverage(record);
  const auto levels = average.GetSplAverages();
  EXPECT_EQ(levels.scanGrid, record.scanGrid);
  ASSERT_EQ(levels.profiles.size(), 9u);
  for (const SplFrequencyProfile& profile : levels.profiles) {
    // The 513 powers give 512 entries, one for each 46.875 Hz step from 0 to 24000 Hz, so there is
    // one entry fewer than bins.
    ASSERT_EQ(profile.Size(), 512u);
    EXPECT_EQ(profile[0].lowerFrequency, 0.0);
    EXPECT_DOUBLE_EQ(profile[0].upperFrequency, 46.875);
    EXPECT_DOUBLE_EQ(profile[511].upperFrequency, 24000.0);
  }
  // A spectrum power of 1 is 20 Pa.
  EXPECT_DOUBLE_EQ(levels.profiles[2][7].pressure, 20.0);

  ScanGridBeamformedDataMovingAverage single(kSecond, 0.1f);
  // An FFT length of 1 leaves 1 / 2 = 0 entries, so the profiles are empty although each spectrum
  // holds one bin.
  single.UpdateAverage(Record(9, 1.0f, 1));
  for (const SplFrequencyProfile& profile : single.GetSplAverages().profiles) EXPECT_TRUE(profile.Empty());
}

TEST(ScanGridBeamformedDataMovingAverageTest, RefusesWhatWouldGiveNoNumbers) {
  EXPECT_EQ(ZqThrownText([] { ScanGridBeamformedDataMovingAverage(ZqTimeInterval(0), 0.1f); }),
            "runtime_error: Data average must be longer than 0 seconds.");
  EXPECT_EQ(ZqThrownText([] { ScanGridBeamformedDataMovingAverage(ZqTimeInterval(-5), 0.1f); }),
            "runtime_error: Data average must be longer than 0 seconds.");
  // NaN needs its own case: a check written as weight <= 0 is false for NaN and would let it
  // through.
  for (float weight : {0.0f, -0.5f, std::numeric_limits<float>::quiet_NaN()}) {
    const std::string text = ZqThrownText([weight] { ScanGridBeamformedDataMovingAverage(kSecond, weight); });
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // rest of the message open.
    EXPECT_EQ(text.rfind("invalid_argument: ScanGridBeamformedDataMovingAverage::ScanGridBeamformedDataMovingAverage("
                         "ZqTimeInterval, float): residual weight must be above 0",
                         0),
              0u)
        << text;
  }
  ScanGridBeamformedDataMovingAverage average(kSecond, 0.1f);
  // The block itself is accepted. The refusal comes once a frequency range is asked for, because
  // the width of a bin is the sample rate divided by the FFT length.
  average.UpdateAverage(Record(9, 1.0f, 0));
  EXPECT_EQ(ZqThrownText([&] { average.GetAverage(FrequencyRange<double>(100.0, 200.0)); }),
            "invalid_argument: void (anonymous namespace)::UpdatePowerValueForFrequencyRange(ScanGridBeamformedData "
            "&, FrequencyRange<double>): FFT length must be above 0.");

  // A block lacking a bin of the average.
  ScanGridBeamformedDataMovingAverage blended(kSecond, 0.1f);
  blended.UpdateAverage(Record(9, 1.0f, 1024));
  // The point count matches, so this block is to be blended, not restarted on, but it brings 257
  // bins for an average of 513. The next block of full length is taken again.
  EXPECT_THROW(blended.UpdateAverage(Record(9, 1.0f, 512)), std::out_of_range);
  EXPECT_NO_THROW(blended.UpdateAverage(Record(9, 1.0f, 1024)));
}

// One point of a record, as a record of its own.
ScanGridBeamformedData PointOf(const ScanGridBeamformedData& record, size_t i) {
  ScanGridBeamformedData single = record;
  // Duration, FFT length and sample rate stay those of the whole record, so an average of this one
  // point gets the same blend factor as the large one.
  single.points = {record.points[i]};
  return single;
}

TEST(ScanGridBeamformedDataMovingAverageTest, BlendsAndSumsALargeAverageExactlyAsPointByPoint) {
  // Large enough to be blended in parts; every point alone is blended in one go.
  const size_t points = 400;
  const std::vector<ScanGridBeamformedData> blocks = {Record(points, 1.0f, 4096), Record(points, 7.5f, 4096),
                                                      Record(points, 0.25f, 4096)};
  // One average takes whole blocks of 400 points with 2049 bins, while 400 others take one point
  // each. Their results are compared for exact equality, so how the work is divided must not
  // change the rounding of any value.
  ScanGridBeamformedDataMovingAverage whole(kSecond, 0.1f);
  std::vector<std::unique_ptr<ScanGridBeamformedDataMovingAverage>> single;
  for (size_t i = 0; i < points; ++i)
    single.push_back(std::make_unique<ScanGridBeamformedDataMovingAverage>(kSecond, 0.1f));
  for (const ScanGridBeamformedData& block : blocks) {
    whole.UpdateAverage(block);
    for (size_t i = 0; i < points; ++i) single[i]->UpdateAverage(PointOf(block, i));
  }
  const std::optional<ScanGridBeamformedData> average = whole.GetAverage();
  ASSERT_TRUE(average);
  ASSERT_EQ(average->points.size(), points);
  for (size_t i = 0; i < points; ++i) {
    const std::optional<ScanGridBeamformedData> alone = single[i]->GetAverage();
    ASSERT_TRUE(alone);
    const ScanGridPointBeamformedData& expected = alone->points.at(0);
    EXPECT_EQ(average->points[i].meanPower, expected.meanPower) << i;
    EXPECT_EQ(average->points[i].powerSpectrum, expected.powerSpectrum) << i;
  }

  // The band powers of several ranges at once, summed in parts, are those of each range's view.
  const std::vector<FrequencyRange<double>> ranges = {
      {0.0, 20000.0}, {1000.0, 6000.0}, {5000.0, 23000.0}, {300.0, 300.0}};
  const std::optional<std::vector<std::vector<float>>> powers = whole.GetBandPowers(ranges);
  ASSERT_TRUE(powers);
  ASSERT_EQ(powers->size(), ranges.size());
  for (size_t band = 0; band < ranges.size(); ++band) {
    const std::optional<ScanGridBeamformedData> view = whole.GetAverage(ranges[band]);
    ASSERT_TRUE(view);
    ASSERT_EQ((*powers)[band].size(), points);
    for (size_t i = 0; i < points; ++i) EXPECT_EQ((*powers)[band][i], view->points[i].meanPower) << band << " " << i;
  }
  // An average that blends only the bins of some ranges gives the same band powers.
  ScanGridBeamformedDataMovingAverage banded(kSecond, 0.1f);
  // These are ranges 1 and 3 of the list above, so only their band powers can be compared; the
  // other two also need bins that are not blended here.
  banded.BlendOnlyBinsOf({{1000.0, 6000.0}, {300.0, 300.0}});
  for (const ScanGridBeamformedData& block : blocks) banded.UpdateAverage(block);
  for (size_t band : {size_t{1}, size_t{3}}) {
    EXPECT_EQ(banded.GetBandPowers(ranges[band]), (*powers)[band]) << band;
  }
  // One bad range refuses the whole call, though 0 to 100 Hz alone would be answered: bins are
  // 11.71875 Hz wide, and 24100 Hz falls past the last bin, 2048.
  EXPECT_EQ(ZqThrownText([&] {
              whole.GetBandPowers({{0.0, 100.0}, {1000.0, 24100.0}});
            }),
            "invalid_argument: void (anonymous namespace)::UpdatePowerValueForFrequencyRange(ScanGridBeamformedData "
            "&, FrequencyRange<double>): Power spectrum is shorter than expected.");
  EXPECT_FALSE(ScanGridBeamformedDataMovingAverage(kSecond, 0.1f).GetBandPowers(ranges));

  // A refused block leaves the average as it was.
  EXPECT_THROW(whole.UpdateAverage(Record(points, 3.0f, 2048)), std::out_of_range);
  const std::optional<ScanGridBeamformedData> after = whole.GetAverage();
  ASSERT_TRUE(after);
  for (size_t i = 0; i < points; ++i) {
    EXPECT_EQ(after->points[i].meanPower, average->points[i].meanPower) << i;
    EXPECT_EQ(after->points[i].powerSpectrum, average->points[i].powerSpectrum) << i;
  }
}

TEST(ScanGridBeamformedDataMovingAverageTest, AgreesWithNumpyOnTwoBlocks) {
  ZQ_REQUIRE_PYTHON_MODULE("numpy");
  ScanGridBeamformedDataMovingAverage average(kSecond, 0.1f);
  const ScanGridBeamformedData first = Record(9, 3.0f);
  const ScanGridBeamformedData second = Record(9, 11.0f);
  average.UpdateAverage(first);
  average.UpdateAverage(second);
  std::ostringstream input;
  // Nine significant digits carry a float through text without loss.
  input.precision(9);
  // The residual weight and block duration, both 0.1, and the average length of 1 s. Two lines of
  // mean powers follow, one per block.
  input << "0.1 0.1 1\n";
  for (const auto* record : {&first, &second}) {
    for (const auto& point : record->points) input << point.meanPower << " ";
    input << "\n";
  }
  const auto output = ZqRunReferenceTool(
      std::string("/usr/bin/python3 ") + ZQ_TEST_DATA_DIR + "/spatialscanner/average_reference.py average",
      input.str());
  ASSERT_TRUE(output.has_value());
  std::istringstream answers(*output);
  // The tool answers with the factor first and then one mean power per point, so the reads have to
  // keep that order. Point 0 should be (3 - 11) * 0.794328 + 11 = 4.645.
  double factor = 0.0;
  ASSERT_TRUE(answers >> factor);
  EXPECT_NEAR(factor, 0.794328, 1e-6);
  EXPECT_NEAR(average.GetBlendFactor(), factor, 1e-6);
  // The average is held while its points are read: the loop would not keep the returned copy.
  const std::optional<ScanGridBeamformedData> averaged = average.GetAverage();
  ASSERT_TRUE(averaged);
  for (const auto& point : averaged->points) {
    double expected = 0.0;
    ASSERT_TRUE(answers >> expected);
    EXPECT_NEAR(point.meanPower, expected, 1e-5 * expected);
  }
}

}  // namespace

}  // namespace scan_grid_beamformed_data_moving_average_test
