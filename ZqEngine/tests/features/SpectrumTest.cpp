/*
 * Feeds blocks of samples to a Spectrum step and checks the power values it delivers, first
 * against results worked out by hand and then against a numpy reference. A test describes its step
 * with a Settings value, Make turns that into a step, and Process attaches a listener, sends one
 * block and returns the values received. The remaining tests pin the texts of refused settings and
 * inputs, and show that a copied step computes the same values without reaching the listeners of
 * the step it came from.
 */
#include <core/features/Spectrum.h>

#include "FeaturesReference.h"
#include "PreProcessingTestSupport.h"

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace spectrum_test {

using namespace preprocessing_test;

namespace {

using A1 = ZqNDArray<float, 1>;
using Spectrum = ZqPreProcessing::Spectrum;

// The cases fill this with designated initialisers, which C++ accepts only in declaration order,
// so moving a field breaks the cases that name it. The two lengths come first because short cases
// such as {8, 8} set them by position.
struct Settings {
  size_t length;
  size_t fftLength;
  ZqWeightings::WindowFunction window = ZqWeightings::Rectangular;
  bool flip = false;
  Spectrum::NormalizeMethod normalize = Spectrum::None;
  float constant = 1.0f;
  bool powerToDb = false;
  // With this default, silence reads -100 in decibels, which is 20 * log10(1e-5); the silent cases
  // depend on it.
  float threshold = 1e-5f;
};

// The constructor takes its arguments in another order than Settings declares them: decibels and
// normalisation come before the window, and flip comes last.
Spectrum Make(const Settings& s) {
  return Spectrum({s.length}, ZqTimeInterval(1000), s.fftLength, s.powerToDb, s.normalize, s.constant, s.window,
                  s.threshold, s.flip);
}

// The listener has to exist before AddData, and its count is read straight afterwards, so the step
// must deliver during the call. A wrong count is reported with EXPECT and an empty result, because
// the ASSERT macros of gtest cannot be used in a function that returns a value. The early return
// also keeps outputs[0] from being read when nothing arrived.
std::vector<float> Process(Spectrum& step, const std::vector<float>& samples) {
  Outputs<A1, A1> outputs(step);
  step.AddData(A1({samples.size()}, samples.data()), ZqTimestamp(3LL));
  EXPECT_EQ(outputs.Count(), 1u);
  if (outputs.Count() != 1) return {};
  EXPECT_EQ(outputs[0].timestampNs, 3);
  return outputs[0].values;
}

// A given seed repeats the same samples, so a failing case can be run again with the input that
// made it fail.
std::vector<float> Noise(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0f, 0.3f);
  std::vector<float> samples(count);
  for (float& s : samples) s = normal(random);
  return samples;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace

// Eight ones add up to 8 in bin 0, whose power is 8 * 8 = 64, and cancel in the other bins. Flip
// moves that 64 to the last bin, the sum turns it into 64 / 64 = 1, and the constant 2 gives 64 /
// 4 = 16, so the constant acts squared on the power. Six ones padded to eight leave bin k with 2 +
// 2 * cos(k * 45 degrees) for k above 0: 3.414, 2, 0.586 and 0.
TEST(Spectrum, PowerOfAConstantBlock) {
  struct Case {
    const char* name;
    Settings settings;
    std::vector<float> input;
    std::vector<float> expected;
  };
  const std::vector<float> ones(8, 1.0f);
  const std::vector<Case> cases = {
      {"plain", {8, 8}, ones, {64, 0, 0, 0, 0}},
      {"flip", {.length = 8, .fftLength = 8, .flip = true}, ones, {0, 0, 0, 0, 64}},
      {"normalised by the sum", {.length = 8, .fftLength = 8, .normalize = Spectrum::Sum}, ones, {1, 0, 0, 0, 0}},
      {"normalised by a constant",
       {.length = 8, .fftLength = 8, .normalize = Spectrum::Constant, .constant = 2.0f},
       ones,
       {16, 0, 0, 0, 0}},
      {"silence in dB",
       {.length = 8, .fftLength = 8, .powerToDb = true},
       std::vector<float>(8, 0.0f),
       {-100, -100, -100, -100, -100}},
      {"silence normalised by its sum stays silent",
       {.length = 8, .fftLength = 8, .normalize = Spectrum::Sum},
       std::vector<float>(8, 0.0f),
       {0, 0, 0, 0, 0}},
      {"silence normalised by its sum, in dB",
       {.length = 8, .fftLength = 8, .normalize = Spectrum::Sum, .powerToDb = true},
       std::vector<float>(8, 0.0f),
       {-100, -100, -100, -100, -100}},
      {"six samples padded to eight", {6, 8}, std::vector<float>(6, 1.0f), {36, 3.41421356f, 2, 0.58578644f, 0}},
      {"ten samples cut to eight", {10, 8}, std::vector<float>(10, 1.0f), {64, 0, 0, 0, 0}},
      {"an empty Hann window works as rectangular",
       {.length = 0, .fftLength = 8, .window = ZqWeightings::Hann},
       {},
       {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Spectrum step = Make(c.settings);
    // A real input of fftLength samples has fftLength / 2 + 1 distinct bins, here 5 for 8,
    // whatever the block length is.
    EXPECT_EQ(step.GetOutputShape(), (A1::ShapeType{c.settings.fftLength / 2 + 1})) << c.name;
    EXPECT_EQ(step.GetOutputLength(), ZqTimeInterval(1000)) << c.name;
    const std::vector<float> output = Process(step, c.input);
    ASSERT_EQ(output.size(), c.expected.size()) << c.name;
    for (size_t k = 0; k < output.size(); ++k) {
      EXPECT_NEAR(output[k], c.expected[k], 1e-4f) << c.name << " bin " << k;
    }
  }
}

TEST(Spectrum, RefusesWhatItCannotTransform) {
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string expected;
    bool endOnly = false;  // the text of another function: only its end is fixed here
  };
  const std::string notPowerOfTwo =
      "runtime_error: ZqPreProcessing::Spectrum::Spectrum(Spectrum::InputType::ShapeType, ZqTimeInterval, size_t, "
      "bool, Spectrum::NormalizeMethod, float, ZqWeightings::WindowFunction, float, bool): FFT length is not power "
      "of two.";
  const std::vector<Case> cases = {
      {"length 1000",
       [] {
         Make({512, 1000});
       },
       notPowerOfTwo},
      {"length 0",
       [] {
         Make({512, 0});
       },
       notPowerOfTwo},
      {"a transform above 64 Mi values",
       [] {
         // This is 134217728, a power of two, so it passes the check the two cases above fail and
         // meets the limit on the number of values instead.
         Make({512, size_t{1} << 27});
       },
       "runtime_error: ZqPreProcessing: Shape holds more than 67108864 values."},
      {"a Hann window over one sample", [] { Make({.length = 1, .fftLength = 8, .window = ZqWeightings::Hann}); },
       ": fftLenght must be larger than 1.", true},
      {"a block of 511 samples for 512",
       [] {
         Spectrum step = Make({512, 512});
         step.AddData(A1::Zeros({511}), ZqTimestamp(1LL));
       },
       "runtime_error: Spectrum::AddData: input data does not match"},
      {"a NaN in decibels",
       [] {
         Spectrum step = Make({.length = 8, .fftLength = 8, .powerToDb = true});
         std::vector<float> samples(8, 1.0f);
         // Each bin sums over all samples, so one NaN reaches every bin. The decibel conversion
         // reports it with the same text as a negative value.
         samples[3] = kNaN;
         step.AddData(A1({8}, samples.data()), ZqTimestamp(1LL));
       },
       "runtime_error: float ZqDsp::db(float, bool): negative value"},
  };
  for (const Case& c : cases) {
    const std::string thrown = ZqThrownText(c.call);
    if (c.endOnly) {
      EXPECT_TRUE(thrown.starts_with("invalid_argument: ") && thrown.ends_with(c.expected)) << thrown;
    } else {
      EXPECT_EQ(thrown, c.expected) << c.name;
    }
  }
}

TEST(Spectrum, AgreesWithNumpy) {
  ZQ_REQUIRE_PYTHON_MODULE("numpy");
  const std::vector<Settings> cases = {
      {.length = 1024, .fftLength = 1024, .window = ZqWeightings::Hann, .powerToDb = true},
      {.length = 512, .fftLength = 512, .window = ZqWeightings::Hann},
      {.length = 600, .fftLength = 512, .window = ZqWeightings::Hann, .flip = true},
      {.length = 300, .fftLength = 512, .window = ZqWeightings::Hann, .normalize = Spectrum::Sum},
      {.length = 256, .fftLength = 256, .flip = true, .normalize = Spectrum::Constant, .constant = 2.5f},
      {.length = 256, .fftLength = 256, .normalize = Spectrum::Sum, .powerToDb = true, .threshold = 1e-3f},
      {.length = 20, .fftLength = 16, .window = ZqWeightings::Hann, .flip = true},
      {.length = 12, .fftLength = 16, .normalize = Spectrum::Constant, .constant = 0.5f, .powerToDb = true},
  };
  // The requests are gathered first and sent in one call, and both vectors grow together, so index
  // i means the same case in the outputs and in the answers.
  std::vector<std::string> requests;
  std::vector<std::vector<float>> outputs;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Settings& s = cases[i];
    const std::vector<float> samples = Noise(s.length, static_cast<unsigned>(i + 1));
    Spectrum step = Make(s);
    outputs.push_back(Process(step, samples));
    const char* normalize = s.normalize == Spectrum::Sum        ? "sum"
                            : s.normalize == Spectrum::Constant ? "constant"
                                                                : "none";
    // The fields go by position: length, FFT length, window, flip, normalisation, constant,
    // decibels, threshold, samples. No space is written in front of a Numbers call, unlike the
    // other fields.
    requests.push_back("spectrum " + std::to_string(s.length) + " " + std::to_string(s.fftLength) + " " +
                       (s.window == ZqWeightings::Hann ? "hann" : "rectangular") + " " + (s.flip ? "1" : "0") + " " +
                       normalize + features_reference::Numbers(std::vector<float>{s.constant}) + " " +
                       (s.powerToDb ? "1" : "0") + features_reference::Numbers(std::vector<float>{s.threshold}) +
                       features_reference::Numbers(samples));
  }
  const auto answers = features_reference::Ask(requests);
  ASSERT_TRUE(answers) << "the numpy reference failed";
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::vector<double>& expected = (*answers)[i];
    ASSERT_EQ(outputs[i].size(), expected.size()) << "case " << i;
    // Absolute values are used because decibel results can be negative. With a peak of 1000 the
    // floor is 1, so a bin of 0.01 is allowed an error of 1e-4, while a bin of 50 is allowed 5e-3.
    double largest = 0.0;
    for (double v : expected) largest = std::max(largest, std::abs(v));
    for (size_t k = 0; k < expected.size(); ++k) {
      // Relative to the bin; bins far below the spectrum's peak carry the FFT's rounding.
      const double tolerance = 1e-4 * std::max(std::abs(expected[k]), 1e-3 * largest);
      EXPECT_NEAR(outputs[i][k], expected[k], tolerance) << "case " << i << " bin " << k;
    }
  }
}

// The copy is taken before the step has seen data. Both new listeners are attached after the
// original has run, so the zero count at the end shows that feeding the copy signals nothing
// through the original. The values are compared exactly, without a tolerance.
TEST(Spectrum, ACopyComputesTheSame) {
  const Settings settings{.length = 64,
                          .fftLength = 64,
                          .window = ZqWeightings::Hann,
                          .flip = true,
                          .normalize = Spectrum::Sum,
                          .powerToDb = true};
  Spectrum step = Make(settings);
  const auto copy = step.Copy();
  const std::vector<float> samples = Noise(64, 9);
  const std::vector<float> original = Process(step, samples);
  Outputs<A1, A1> copied(*copy);
  Outputs<A1, A1> originalAfter(step);
  copy->AddData(A1({64}, samples.data()), ZqTimestamp(3LL));
  ASSERT_EQ(copied.Count(), 1u);
  EXPECT_EQ(copied[0].values, original);
  EXPECT_EQ(originalAfter.Count(), 0u);
}

}  // namespace spectrum_test
