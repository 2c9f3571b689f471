/*
 * Checks how a power spectrum turns into weighted values and an overall level, and how the
 * resulting sets reach subscribers. The first tests build a Set directly and request a kind
 * through GetData, comparing bin gains with reference figures and levels with sums worked by hand.
 * The middle ones pin down when the work happens: at the first request for a kind, with the
 * outcome, a failure included, repeated to later callers. The last one drives a transformer
 * through adding, pausing, replacing and clearing, and records what its callback receives.
 */
#include <core/audio/effects/FFTValueTransformer.h>

#include <core/dsp/fft/ZqSoundWeighting.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fftvalue_transformer_test {

namespace {

using Set = FFTValueTransformer::FFTValueSet;

std::function<double(double)> Identity() {
  return [](double value) { return value; };
}

// 1025 unit bins at 204800 Hz: one bin per 100 Hz.
std::shared_ptr<Set> UnitBinsPer100Hz() {
  // The resolution is rate / (2 * (bins - 1)), here 204800 / 2048 = 100 Hz, so bin 10 lies at 1000
  // Hz. With every bin at 1, each weighted value is the bare gain of the curve.
  return std::make_shared<Set>(std::vector<float>(1025, 1.0f), 204800.0, Identity(), ZqTimestamp(5LL));
}

// Bins hold power, hence the factor 10 rather than 20: a weighted value of 0.01 reads as -20 dB.
template <typename T>
double GainDb(const Set& set, size_t bin) {
  return 10.0 * std::log10(static_cast<double>(set.GetData<T>().values[bin]));
}

FFTCalculatorEffect::OutputData Output(std::vector<float> spectrum, double rateHz = 48000.0) {
  FFTCalculatorEffect::OutputData data;
  data.timestamp = ZqTimestamp(9LL);
  data.spectrum = std::move(spectrum);
  data.sampleRate = rateHz;
  data.valueCorrection = Identity();
  return data;
}

}  // namespace

TEST(FFTValueTransformer, WeightingCurvesAtTheirReferenceFrequencies) {
  const auto set = UnitBinsPer100Hz();
  struct Case {
    size_t bin;
    double aDb;
    double cDb;
    double tolerance;
  };
  // The 1000 Hz row has a tighter tolerance because its expected gains are themselves far below
  // 0.01 dB.
  const std::vector<Case> cases = {
      {0, -228.56, -92.49, 0.01},    // 0.1 Hz stands in for 0 Hz
      {1, -19.14, -0.30, 0.01},      // 100 Hz
      {10, 0.0002, -0.0018, 0.001},  // 1000 Hz
      {100, -2.49, -4.40, 0.01},     // 10000 Hz
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(GainDb<Set::AWeightedData>(*set, c.bin), c.aDb, c.tolerance) << "bin " << c.bin;
    EXPECT_NEAR(GainDb<Set::CWeightedData>(*set, c.bin), c.cDb, c.tolerance) << "bin " << c.bin;
  }
  EXPECT_DOUBLE_EQ(set->GetFrequencyResolution(), 100.0);
}

TEST(FFTValueTransformer, WeightingCurvesAgreeWithTheSharedWeightings) {
  const auto set = UnitBinsPer100Hz();
  // These curves are compared with GainDb as they are, so they have to come back in dB. The loop
  // leaves out bin 0 and visits 1, 8, 15 and so on up to 1023, that is 100 Hz to 102300 Hz.
  const std::vector<float> a =
      ZqFft::GetSoundWeighting(ZqWeightings::AWeighting, true, 204800.0, 1025, ZqFft::SingleSided);
  const std::vector<float> c =
      ZqFft::GetSoundWeighting(ZqWeightings::CWeighting, true, 204800.0, 1025, ZqFft::SingleSided);
  // From 20 Hz up the two formulations differ by far less than the curves' tolerances.
  for (size_t bin = 1; bin < 1025; bin += 7) {
    EXPECT_NEAR(GainDb<Set::AWeightedData>(*set, bin), a[bin], 0.05) << "bin " << bin;
    EXPECT_NEAR(GainDb<Set::CWeightedData>(*set, bin), c[bin], 0.05) << "bin " << bin;
  }
}

TEST(FFTValueTransformer, LevelsOfKnownSums) {
  struct Case {
    const char* name;
    std::vector<float> spectrum;
    double correction;
    double unweightedDb;
    double pascal;
  };
  const double minusInfinity = -std::numeric_limits<double>::infinity();
  // The level is 120 + 10 * log10(correction(sum)). In the last row the bins add up to 1, the
  // correction makes that 0.01, and 120 - 20 gives 100 dB. The pascal column is 10^((dB - 94) /
  // 20), so 100 dB gives 10^0.3 = 1.995.
  const std::vector<Case> cases = {
      {"unit sum", {1.0f, 0.0f, 0.0f}, 1.0, 120.0, 19.952621},
      {"silence", {0.0f, 0.0f, 0.0f}, 1.0, minusInfinity, 0.0},
      {"corrected", {0.25f, 0.5f, 0.25f}, 0.01, 100.0, 1.9952621},
  };
  for (const Case& c : cases) {
    const double factor = c.correction;
    Set set(
        c.spectrum, 48000.0, [factor](double v) { return v * factor; }, ZqTimestamp(1LL));
    const auto unweighted = set.GetData<Set::NoWeightedData>();
    // The bins come back exactly as given, even with a factor of 0.01: the correction acts on the
    // level, not on the values.
    EXPECT_EQ(unweighted.values, c.spectrum) << c.name;
    // Subtracting two infinities gives NaN, which no tolerance accepts, so silence is compared
    // exactly.
    if (std::isinf(c.unweightedDb)) {
      EXPECT_EQ(unweighted.level, c.unweightedDb) << c.name;
    } else {
      EXPECT_NEAR(unweighted.level, c.unweightedDb, 1e-4) << c.name;
    }
    EXPECT_NEAR(set.GetData<Set::PaData>().level, c.pascal, 1e-5) << c.name;
    // Three bins make two intervals: 48000 / (2 * 2) = 12000 Hz.
    EXPECT_DOUBLE_EQ(unweighted.frequencyResolutionHz, 12000.0) << c.name;
    EXPECT_EQ(unweighted.timestamp, ZqTimestamp(1LL)) << c.name;
  }
}

TEST(FFTValueTransformer, PascalAndDecibelScalesAgree) {
  std::vector<float> spectrum(513);
  for (size_t i = 0; i < spectrum.size(); ++i) {
    // As 7919 % 101 is 41, the bins run 0, 41, 82, 22 and so on, times 1e-6: uneven, repeatable
    // and with zeros among them.
    spectrum[i] = static_cast<float>(1e-6 * double((i * 7919) % 101));
  }
  Set set(
      spectrum, 44100.0, [](double v) { return v * 0.37; }, ZqTimestamp(1LL));
  const double db = set.GetData<Set::NoWeightedData>().level;
  const auto pa = set.GetData<Set::PaData>();
  // Both levels include the 0.37 correction, so it cancels out of this relation. The tolerance
  // scales with the level to stay relative.
  EXPECT_NEAR(pa.level, std::pow(10.0, (db - 94.0) / 20.0), pa.level * 1e-5);
  for (size_t i = 0; i < spectrum.size(); i += 50) {
    // Power becomes pressure by a square root, and 19.952621 is 10^1.3, the pressure at 120 dB.
    // The factor 0.37 is absent since single bins are not corrected.
    EXPECT_FLOAT_EQ(pa.values[i], std::sqrt(spectrum[i]) * 19.952621f) << i;
  }
}

TEST(FFTValueTransformer, EachKindIsComputedOnceWhoeverAsks) {
  // The correction may run on either thread, so the counter is atomic; the lambda shares ownership
  // of it.
  auto calls = std::make_shared<std::atomic<int>>(0);
  Set set(
      std::vector<float>(1025, 1e-3f), 48000.0,
      [calls](double v) {
        ++*calls;
        return v;
      },
      ZqTimestamp(1LL));
  // Each thread writes its own variable, and both are joined before the main thread reads them.
  Set::AWeightedData fromFirst, fromSecond;
  std::thread first([&] { fromFirst = set.GetData<Set::AWeightedData>(); });
  std::thread second([&] { fromSecond = set.GetData<Set::AWeightedData>(); });
  first.join();
  second.join();
  EXPECT_EQ(set.GetData<Set::AWeightedData>().level, fromFirst.level);
  EXPECT_EQ(fromFirst.values, fromSecond.values);
  EXPECT_EQ(fromFirst.level, fromSecond.level);
  // Three requests for the A-weighted kind, two of them possibly at the same moment, ran the
  // correction once.
  EXPECT_EQ(calls->load(), 1);
  // Another kind needs its own evaluation, which raises the count to 2; repeating the request adds
  // nothing.
  set.GetData<Set::CWeightedData>();
  set.GetData<Set::CWeightedData>();
  EXPECT_EQ(calls->load(), 2);
}

TEST(FFTValueTransformer, FailuresAreStoredPerKind) {
  struct Case {
    const char* name;
    std::vector<float> spectrum;
    double rateHz;
    std::function<double(double)> correction;
    std::string expected;
  };
  // A valid size minus one is a power of two: 3 passes as 2 + 1, while 4 leaves 3 and fails.
  // Calling an empty std::function throws bad_function_call.
  const std::vector<Case> cases = {
      {"no rate", std::vector<float>(3, 1.0f), 0.0, Identity(), "runtime_error: Sample rate is not set"},
      {"negative rate", std::vector<float>(3, 1.0f), -1.0, Identity(), "runtime_error: Sample rate is not set"},
      {"size not a power of two plus one", std::vector<float>(4, 1.0f), 48000.0, Identity(),
       "invalid_argument: Invalid single-sided spectrum size"},
      {"no correction", std::vector<float>(3, 1.0f), 48000.0, nullptr, "exception: bad_function_call"},
  };
  for (const Case& c : cases) {
    Set set(c.spectrum, c.rateHz, c.correction, ZqTimestamp(1LL));
    // The second round shows that a failed request fails again with the same text instead of
    // returning an empty result.
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(ZqThrownText([&] { set.GetData<Set::AWeightedData>(); }), c.expected) << c.name;
      EXPECT_EQ(ZqThrownText([&] { set.GetData<Set::CWeightedData>(); }), c.expected) << c.name;
      EXPECT_EQ(ZqThrownText([&] { set.GetData<Set::NoWeightedData>(); }), c.expected) << c.name;
      EXPECT_EQ(ZqThrownText([&] { set.GetData<Set::PaData>(); }), c.expected) << c.name;
    }
  }
  // An empty spectrum is refused by the constructor, whereas the cases above construct normally
  // and fail in GetData.
  EXPECT_EQ(ZqThrownText([] { Set set({}, 48000.0, Identity(), ZqTimestamp(1LL)); }),
            "invalid_argument: Spectrum was empty");
}

TEST(FFTValueTransformer, PublishesSetsUnlessPausedOrEmpty) {
  FFTValueTransformer transformer;
  std::vector<std::shared_ptr<Set>> published;
  // Declared after the vector its callback fills, the connection is destroyed first.
  const ZqScopedConnection connection =
      transformer.ConnectToFFTValueSetUpdated([&](std::shared_ptr<Set> set) { published.push_back(set); });

  transformer.AddFFTData(Output({1.0f, 2.0f, 3.0f}));
  // The callback has run by the time AddFFTData returns, so no waiting is needed.
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(transformer.GetCurrentValueSet(), published.back());
  EXPECT_EQ(published.back()->GetSpectrum(), (std::vector<float>{1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(transformer.GetSampleRate(), 48000.0);

  // An empty spectrum throws and changes nothing.
  EXPECT_EQ(ZqThrownText([&] { transformer.AddFFTData(Output({})); }), "invalid_argument: Spectrum was empty");
  EXPECT_EQ(published.size(), 1u);
  EXPECT_EQ(transformer.GetCurrentValueSet(), published.back());

  transformer.SetPaused(true);
  // While paused, new data is dropped whole: the differing rate of 44100 must not show up in
  // GetSampleRate either.
  transformer.AddFFTData(Output({4.0f, 5.0f, 6.0f}, 44100.0));
  EXPECT_EQ(published.size(), 1u);
  EXPECT_EQ(transformer.GetSampleRate(), 48000.0);
  // A precalculated set gets through despite the pause, and the same object is published and kept,
  // not a copy.
  const auto precalculated = std::make_shared<Set>(std::vector<float>{7.0f}, 48000.0, Identity(), ZqTimestamp(2LL));
  transformer.SetPrecalculatedValueSet(precalculated);
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published.back(), precalculated);
  EXPECT_EQ(transformer.GetCurrentValueSet(), precalculated);

  // Clearing drops the current set without notifying subscribers, so the count stays at 2.
  transformer.ClearCurrentData();
  EXPECT_FALSE(transformer.GetCurrentValueSet());
  EXPECT_EQ(published.size(), 2u);
}

}  // namespace fftvalue_transformer_test
