// The records of the spectrogram window: the lent matrix with its suggested gain and its limits,
// the weighting's raw values, the settings' equality, the frequency range's effective bounds and
// the identity of frequency positions.
#include <core/visualization/spectrum/SpectrogramData.h>
#include <core/visualization/spectrum/SpectrogramSettings.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

TEST(SpectrogramRecordsTest, TheSuggestedGainBringsTheLargestValueTo70Decibels) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> values;
    std::optional<double> gain;
  };
  // The gain is 70 minus the level of the largest value, 10 * log10(max) + 120: 1e-5 is 70 dB and
  // needs 0, 1.0 is 120 dB and needs -50. Without a positive value there is no gain, and NaN
  // entries are skipped.
  const std::vector<Case> cases = {
      {{0.0f, 0.00001f, 1e-7f}, 0.0}, {{1.0f, 0.5f}, -50.0},       {{0.0f, 0.0f}, std::nullopt},
      {{-1.0f, -2.0f}, std::nullopt}, {{nan, 0.00001f, nan}, 0.0},
  };
  for (const Case& c : cases) {
    // The data is lent and not copied, so c.values has to outlive it. The empty last argument
    // means no callback on release.
    const auto data = SpectrogramData::Create(c.values.data(), c.values.size(), 1, 48000.0, {});
    const std::optional<double> gain = data->suggestedDynamicGain();
    ASSERT_EQ(gain.has_value(), c.gain.has_value()) << c.values[1];
    if (gain) {
      EXPECT_NEAR(*gain, *c.gain, 1e-4) << c.values[1];
    }
  }
}

TEST(SpectrogramRecordsTest, AMatrixWithoutAWholeRowIsRefused) {
  const std::vector<float> values(6, 1.0f);
  EXPECT_THROW(SpectrogramData::Create(values.data(), 6, 0, 48000.0, {}), std::invalid_argument);
  EXPECT_THROW(SpectrogramData::Create(values.data(), 6, -3, 48000.0, {}), std::invalid_argument);
  // Two values cannot fill one row of three bins, so this is refused just like an empty matrix.
  EXPECT_THROW(SpectrogramData::Create(values.data(), 2, 3, 48000.0, {}), std::invalid_argument);
  EXPECT_THROW(SpectrogramData::Create(values.data(), 0, 3, 48000.0, {}), std::invalid_argument);
  EXPECT_THROW(SpectrogramData::Create(nullptr, 6, 3, 48000.0, {}), std::invalid_argument);
  int released = 0;
  // Seven values in rows of three make two rows, and the seventh is left out.
  const auto data = SpectrogramData::Create(values.data(), 7, 3, 44100.0, [&] { ++released; });
  EXPECT_EQ(data->rows(), 2u) << "a remainder is ignored";
  EXPECT_EQ(data->bins(), 3);
  EXPECT_EQ(data->samplerate(), 44100.0);
  data->onDataProcessed();
  data->onDataProcessed();
  // The callback runs on each call and not just on the first, so the receiver must report a matrix
  // once.
  EXPECT_EQ(released, 2);
}

TEST(SpectrogramRecordsTest, WeightingsSettingsRangesAndPositions) {
  // -1 is a valid raw value with its own enumerator, whereas numbers outside -1 to 2 give an empty
  // result.
  EXPECT_EQ(SoundWeightingFromRawValue(-1), SoundWeighting::unsupported);
  EXPECT_EQ(SoundWeightingFromRawValue(2), SoundWeighting::dBC);
  EXPECT_FALSE(SoundWeightingFromRawValue(3));
  EXPECT_FALSE(SoundWeightingFromRawValue(-2));
  EXPECT_EQ(RawValue(SoundWeighting::dBB), 1);

  const SpectrogramSettings defaults;
  EXPECT_EQ(defaults, (SpectrogramSettings{20.0f, 20000.0f, 50.0f, SoundWeighting::dBA, true}));
  SpectrogramSettings other = defaults;
  other.soundWeighting = SoundWeighting::dBC;
  EXPECT_NE(defaults, other);
  other = defaults;
  other.minFreq = std::numeric_limits<float>::quiet_NaN();
  // NaN differs from itself, so even comparing an object with itself yields unequal.
  EXPECT_NE(other, other) << "a NaN field makes settings unequal";

  SpectrogramFrequencyRange range;
  range.highpassFreq = 100.0f;
  range.lowpassFreq = 8000.0f;
  range.showOnlyFiltered = true;
  EXPECT_EQ(range.effectiveLowerFrequency(), 100.0f);
  EXPECT_EQ(range.effectiveUpperFrequency(), 8000.0f);
  // The assignment inside the call also clears the NaN left in other. Only the two frequency
  // limits are replaced; the gain keeps its 50.
  const SpectrogramSettings applied = range.applyingRange(other = defaults);
  EXPECT_EQ(applied.minFreq, 100.0f);
  EXPECT_EQ(applied.maxFreq, 8000.0f);
  EXPECT_EQ(applied.dBDynamicGain, 50.0f);
  // Without the filter view the bounds return to the full 20 to 20000 Hz, although the highpass
  // and lowpass values are still set.
  range.showOnlyFiltered = false;
  EXPECT_EQ(range.effectiveLowerFrequency(), 20.0f);
  EXPECT_EQ(range.effectiveUpperFrequency(), 20000.0f);

  // Equality goes by identity, not by content, so a list can hold the same frequency twice and
  // still tell the items apart.
  const FrequencyPosition a(1000.0f, 10.0), b(1000.0f, 10.0);
  EXPECT_FALSE(a == b) << "two positions of one frequency are different items";
  EXPECT_TRUE(a == a);

  const SpectrogramUISettings ui;
  EXPECT_EQ(ui, (SpectrogramUISettings{100, 20000, std::nullopt, true, false}));
}

}  // namespace
