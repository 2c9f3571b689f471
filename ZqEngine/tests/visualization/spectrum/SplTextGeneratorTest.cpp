/*
 * Sets the weighting, the omni level and the spectrum on an SplTextGenerator and compares the
 * two-line text it returns character by character. The beam line comes from the spectrum, the omni
 * line from a number handed in. The weighting selects the unit of both and has to be set first,
 * because setting it discards the values given before. Expected beam texts are computed from the
 * same spectrum set, expected omni texts are literals.
 */
#include <core/visualization/spectrum/SplTextGenerator.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// A spectrum of 1025 bins at 44.1 kHz with one loud bin near 1 kHz.
std::shared_ptr<FFTValueTransformer::FFTValueSet> ValueSet() {
  // 1025 bins are the one-sided half of a 2048-point transform, so a bin is 44100 / 2048 = 21.5 Hz
  // wide and bin 46 lies at about 990 Hz.
  std::vector<float> spectrum(1025, 1e-9f);
  spectrum[46] = 1e-3f;
  return std::make_shared<FFTValueTransformer::FFTValueSet>(
      spectrum, 44100.0, [](double value) { return value; }, ZqTimestamp());
}

std::string Line(const char* name, double value, const char* unit) {
  char text[64];
  std::snprintf(text, sizeof(text), "%s: %4.1f %s", name, value, unit);
  return text;
}

TEST(SplTextGeneratorTest, EachLineWaitsForItsOwnValue) {
  SplTextGenerator generator;
  EXPECT_EQ(generator.GenerateText(), "Beam: Recalculating...\nOmni: Recalculating...");
  generator.SetWeighting(ZqWeightings::AWeighting);
  generator.SetOmniValue(58.04f);
  EXPECT_EQ(generator.GenerateText(), "Beam: Recalculating...\nOmni: 58.0 dBA");
  const auto set = ValueSet();
  generator.SetFFTValueSet(set);
  const double level = set->GetData<FFTValueTransformer::FFTValueSet::AWeightedData>().level;
  // The level is narrowed to float before it is formatted, since a double close to a rounding
  // boundary could print another last digit.
  EXPECT_EQ(generator.GenerateText(), Line("Beam", static_cast<float>(level), "dBA") + "\nOmni: 58.0 dBA");
  // A new weighting, even the same one, sends both lines back to waiting.
  generator.SetWeighting(ZqWeightings::AWeighting);
  EXPECT_EQ(generator.GenerateText(), "Beam: Recalculating...\nOmni: Recalculating...");
}

TEST(SplTextGeneratorTest, WritesBothLevelsInTheWeightingsUnit) {
  struct Case {
    ZqWeightings::SoundWeighting weighting;
    float omni;
    const char* omniLine;
  };
  // The pressure case goes in as pascals and comes out as millipascals: 0.0123 becomes 12.3.
  const Case cases[] = {
      {ZqWeightings::AWeighting, 5.26f, "Omni:  5.3 dBA"},
      {ZqWeightings::CWeighting, 70.0f, "Omni: 70.0 dBC"},
      {ZqWeightings::NoWeighting, 55.06f, "Omni: 55.1 dB"},
      {ZqWeightings::NoWeightingPa, 0.0123f, "Omni: 12.3 mPa"},
  };
  const auto set = ValueSet();
  for (const Case& c : cases) {
    SplTextGenerator generator;
    generator.SetWeighting(c.weighting);
    generator.SetOmniValue(c.omni);
    generator.SetFFTValueSet(set);
    std::string beam;
    switch (c.weighting) {
      case ZqWeightings::AWeighting:
        beam = Line("Beam", static_cast<float>(set->GetData<FFTValueTransformer::FFTValueSet::AWeightedData>().level),
                    "dBA");
        break;
      case ZqWeightings::CWeighting:
        beam = Line("Beam", static_cast<float>(set->GetData<FFTValueTransformer::FFTValueSet::CWeightedData>().level),
                    "dBC");
        break;
      case ZqWeightings::NoWeighting:
        beam = Line("Beam", static_cast<float>(set->GetData<FFTValueTransformer::FFTValueSet::NoWeightedData>().level),
                    "dB");
        break;
      // Only NoWeightingPa gets here; its level is a pressure in Pa, so it takes the factor 1000
      // instead of a decibel unit.
      default:
        beam = Line("Beam", static_cast<float>(set->GetData<FFTValueTransformer::FFTValueSet::PaData>().level * 1000.0),
                    "mPa");
        break;
    }
    EXPECT_EQ(generator.GenerateText(), beam + "\n" + c.omniLine) << c.weighting;
  }
}

// Silence (a stretch of a recording that could not be read) gives minus infinity: no level,
// never "-inf"; a pressure of silence is 0 mPa.
TEST(SplTextGeneratorTest, SilenceReadsAsNoLevel) {
  std::vector<float> silent(1025, 0.0f);
  const auto set = std::make_shared<FFTValueTransformer::FFTValueSet>(
      silent, 44100.0, [](double value) { return value; }, ZqTimestamp());
  SplTextGenerator generator;
  generator.SetWeighting(ZqWeightings::AWeighting);
  generator.SetFFTValueSet(set);
  generator.SetOmniValue(-std::numeric_limits<float>::infinity());
  EXPECT_EQ(generator.GenerateText(), "Beam: no level\nOmni: no level");
  // A finite value this low reads as no level too, so a check for infinity alone would not be
  // enough.
  generator.SetOmniValue(-1200.0f);
  EXPECT_EQ(generator.GenerateText(), "Beam: no level\nOmni: no level");
  SplTextGenerator pressure;
  pressure.SetWeighting(ZqWeightings::NoWeightingPa);
  pressure.SetFFTValueSet(set);
  pressure.SetOmniValue(0.0f);
  EXPECT_EQ(pressure.GenerateText(), "Beam:  0.0 mPa\nOmni:  0.0 mPa");
}

TEST(SplTextGeneratorTest, RefusesAWeightingWithoutACalculator) {
  SplTextGenerator noWeighting;
  // No weighting is set here, and the spectrum alone makes GenerateText throw.
  noWeighting.SetFFTValueSet(ValueSet());
  EXPECT_EQ(ZqErrorText([&] { noWeighting.GenerateText(); }), "Invalid weight value");
  SplTextGenerator b;
  b.SetWeighting(ZqWeightings::BWeighting);
  b.SetOmniValue(60.0f);
  // B-weighting has a unit, so the omni line works; the error comes only once a spectrum calls for
  // a beam level.
  EXPECT_EQ(b.GenerateText(), "Beam: Recalculating...\nOmni: 60.0 dBB");
  b.SetFFTValueSet(ValueSet());
  EXPECT_EQ(ZqErrorText([&] { b.GenerateText(); }), "dBB does not have a calculator");
}

}  // namespace
