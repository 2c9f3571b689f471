/*
 * Runs element-wise steps on small arrays and checks what they emit, what they refuse and what
 * they drop. An array goes in through AddData and the result comes out through the step's
 * data-ready signal, so a collector has to be connected before the data is added. The tests read
 * the collector right after AddData returns, which relies on the step emitting within that call.
 * Expected values are literals, except for copies and transposed input, where a second step object
 * supplies the comparison.
 */
#include <core/features/ElementWisePreProcessors.h>
#include <core/features/Transpose.h>

#include "PreProcessingTestSupport.h"

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace element_wise_pre_processors_test {

using namespace preprocessing_test;

namespace {

using A1 = ZqNDArray<float, 1>;
using A2 = ZqNDArray<float, 2>;
using A3 = ZqNDArray<float, 3>;
using Step1 = ZqPreProcessing::PreProcessor<A1, A1>;

// The collector lives just for this call, so repeated calls on one step do not see each other's
// outputs. Besides the values it checks that one array in gives one array out, and that the
// timestamp 42 passes through unchanged.
std::vector<float> Process(Step1& step, std::vector<float> input) {
  Outputs<A1, A1> outputs(step);
  step.AddData(A1({input.size()}, input.data()), ZqTimestamp(42LL));
  EXPECT_EQ(outputs.Count(), 1u);
  EXPECT_EQ(outputs[0].timestampNs, 42);
  return outputs.Count() == 1 ? outputs[0].values : std::vector<float>{};
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const ZqTimeInterval kInterval(1000);

}  // namespace

// Each case builds its step from the input's length, because a step is constructed for a fixed
// shape. The numbers are small enough to verify by hand: the standard scaler with mean 2 and
// deviation 4 maps 6 to (6 - 2) / 4 = 1.
TEST(ElementWise, MapsEveryValue) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Step1>(size_t)> make;
    std::vector<float> input;
    std::vector<float> expected;
    // Zero demands an exact match; cases whose arithmetic rounds, such as logarithms and roots,
    // set their own tolerance.
    float tolerance = 0.0f;
  };
  using namespace ZqPreProcessing;
  // The less obvious results: the range scaler extrapolates, so 20 on 0..10 becomes 2 * 2 - 1 = 3.
  // Power to dB raises inputs to the floor 1e-10 first, so both 0 and -5 give 10 * log10(1e-10) =
  // -100. Energy normalisation divides {3, 4} by sqrt(9 + 16) = 5. Silence has neither peak nor
  // energy to divide by and has to stay 0 instead of turning into NaN.
  const std::vector<Case> cases = {
      {"standard scaler",
       [](size_t n) { return std::make_unique<StandardScaler<A1>>(A1::ShapeType{n}, kInterval, 2, 4); },
       {2, 6, -2},
       {0, 1, -1}},
      {"range scaler, no clipping",
       [](size_t n) { return std::make_unique<RangeScaler<A1>>(A1::ShapeType{n}, kInterval, 0, 10, -1, 1); },
       {0, 5, 10, 20},
       {-1, 0, 1, 3}},
      {"power to dB",
       [](size_t n) { return std::make_unique<PowerToDb<A1>>(A1::ShapeType{n}, kInterval, 1e-10f); },
       {1, 100, 0, -5},
       {0, 20, -100, -100},
       1e-4f},
      {"gain +6 dB",
       [](size_t n) { return std::make_unique<Gain<A1>>(A1::ShapeType{n}, kInterval, 6.0); },
       {1, -2},
       {1.9952623f, -3.9905246f},
       1e-6f},
      {"gain 0 dB",
       [](size_t n) { return std::make_unique<Gain<A1>>(A1::ShapeType{n}, kInterval, 0.0); },
       {1.5f, -2.25f},
       {1.5f, -2.25f}},
      {"normalize max abs",
       [](size_t n) { return std::make_unique<Normalize<A1>>(A1::ShapeType{n}, kInterval, MaxAbs, 1.0f); },
       {-4, 2},
       {-1, 0.5f}},
      {"normalize max abs, silence",
       [](size_t n) { return std::make_unique<Normalize<A1>>(A1::ShapeType{n}, kInterval, MaxAbs, 1.0f); },
       {0, 0},
       {0, 0}},
      {"normalize energy",
       [](size_t n) { return std::make_unique<Normalize<A1>>(A1::ShapeType{n}, kInterval, Energy, 1.0f); },
       {3, 4},
       {0.6f, 0.8f},
       1e-6f},
      {"normalize energy, silence",
       [](size_t n) { return std::make_unique<Normalize<A1>>(A1::ShapeType{n}, kInterval, Energy, 1.0f); },
       {0, 0},
       {0, 0}},
      {"lookup table",
       [](size_t n) {
         // The scaler takes one table per array position, hence n copies of the same one. Between
         // two keys it interpolates, so 2.5 gives 25; outside them it holds the end values, so -5
         // gives 0 and 12 gives 100. NaN is expected to give 0.
         return std::make_unique<LUTScaler<A1>>(
             A1::ShapeType{n}, kInterval, std::vector<std::map<float, float>>(n, {{0.0f, 0.0f}, {10.0f, 100.0f}}));
       },
       {-5, 0, 2.5f, 10, 12, kNaN},
       {0, 0, 25, 100, 100, 0}},
  };
  for (const Case& c : cases) {
    auto step = c.make(c.input.size());
    EXPECT_EQ(step->GetOutputShape(), (A1::ShapeType{c.input.size()})) << c.name;
    EXPECT_EQ(step->GetOutputLength(), kInterval) << c.name;
    const std::vector<float> output = Process(*step, c.input);
    // This has to be fatal, since the loop below indexes both vectors with the same counter.
    ASSERT_EQ(output.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < output.size(); ++i) {
      EXPECT_NEAR(output[i], c.expected[i], c.tolerance) << c.name << " value " << i;
    }
    // A copy computes the same, and reaches only its own listeners.
    const auto copy = step->Copy();
    // Listens on the source step while the copy does the work. If copying also took over the
    // listeners, this collector would receive the copy's output and its count would not stay 0.
    Outputs<A1, A1> original(*step);
    EXPECT_EQ(Process(*copy, c.input), output) << c.name;
    EXPECT_EQ(original.Count(), 0u) << c.name;
  }
}

// The floor must not swallow NaN. A comparison with NaN is false, so in a clamp written with
// std::max the order of the arguments decides whether NaN or the floor comes out.
TEST(ElementWise, PowerToDbKeepsNaN) {
  ZqPreProcessing::PowerToDb<A1> step({1}, kInterval, 1e-10f);
  EXPECT_TRUE(std::isnan(Process(step, {kNaN})[0]));
}

// The factor is for amplitudes, 10^(dB / 20): -6 dB gives 0.501, whereas the power formula 10^(dB
// / 10) would give 0.251.
TEST(ElementWise, GainDerivesItsFactorFromDecibels) {
  EXPECT_NEAR(ZqPreProcessing::Gain<A1>({1}, kInterval, -6.0).GetLinearGain(), 0.50118723, 1e-8);
  EXPECT_NEAR(ZqPreProcessing::Gain<A1>({1}, kInterval, 6.0).GetLinearGain(), 1.99526231, 1e-8);
}

// The constructor accepts the out-of-range method; the error comes when a gain is computed. The
// text names the array type, so it is checked for two ranks. ZqThrownText puts the exception type
// in front of the message, ZqErrorText gives the message alone.
TEST(ElementWise, NormalizeRefusesAnUnknownMethod) {
  const ZqPreProcessing::Normalize<A1> one({2}, kInterval, static_cast<ZqPreProcessing::NormalizationMethod>(7), 1.0f);
  EXPECT_EQ(ZqThrownText([&] { one.GetGain(A1::Ones({2})); }),
            "runtime_error: typename IOType::value_type ZqPreProcessing::Normalize<ZqNDArray<float, 1>>::GetGain(const "
            "IOType &) const [IOType = ZqNDArray<float, 1>]: unsupported normalization method.");
  const ZqPreProcessing::Normalize<A3> three({1, 1, 2}, kInterval, static_cast<ZqPreProcessing::NormalizationMethod>(7),
                                             1.0f);
  EXPECT_EQ(
      ZqErrorText([&] {
        three.GetGain(A3::Ones({1, 1, 2}));
      }),
      "typename IOType::value_type ZqPreProcessing::Normalize<ZqNDArray<float, 3>>::GetGain(const IOType &) const "
      "[IOType = ZqNDArray<float, 3>]: unsupported normalization method.");
}

TEST(ElementWise, LookupTablesAreCheckedAtConstruction) {
  using Tables = std::vector<std::map<float, float>>;
  const std::map<float, float> good = {{0, 0}, {1, 1}};
  struct Case {
    const char* name;
    std::function<void()> construct;
    std::string expected;
  };
  // Every case breaks one rule and keeps the others, so that the message can be pinned to its
  // check. The second case puts the short table last, which shows that checking the first table is
  // not enough. The rank 2 case has one value and one table, so the counts agree and the rank
  // alone is at fault.
  const std::vector<Case> cases = {
      {"two tables for three values",
       [&] {
         ZqPreProcessing::LUTScaler<A1>({3}, kInterval, Tables{good, good});
       },
       "invalid_argument: ZqPreProcessing::LUTScaler: size of input shape and size of LUT values must match."},
      {"a table of one pair",
       [&] {
         ZqPreProcessing::LUTScaler<A1>({2}, kInterval, Tables{good, {{0, 0}}});
       },
       "invalid_argument: ZqPreProcessing::LUTScaler: LUT values must have at least two elements."},
      {"two dimensions",
       [&] {
         ZqPreProcessing::LUTScaler<A2>({1, 1}, kInterval, Tables{good});
       },
       "invalid_argument: ZqPreProcessing::LUTScaler: only 1D arrays are supported."},
      {"a table by itself",
       [&] {
         ZqLookupTable table(std::map<float, float>{{1, 1}});
       },
       "invalid_argument: ZqLookupTable: Must provide at least two LUT value pairs"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqThrownText(c.construct), c.expected) << c.name;
  }
}

TEST(ElementWise, LookupTableDropsAnArrayOfAnotherSize) {
  ZqLogCapture log;
  ZqPreProcessing::LUTScaler<A1> step({2}, kInterval, {{{0, 0}, {1, 1}}, {{0, 0}, {1, 2}}});
  Outputs<A1, A1> outputs(step);
  step.AddData(A1::Ones({3}), ZqTimestamp(1LL));
  EXPECT_EQ(outputs.Count(), 0u);
  EXPECT_EQ(log.Count("Data shape does not match expected shape."), 1u);
  step.AddData(A1({2}, {0.5f, 0.5f}), ZqTimestamp(1LL));
  ASSERT_EQ(outputs.Count(), 1u);
  EXPECT_EQ(outputs[0].values, (std::vector<float>{0.5f, 1.0f}));
}

// Every element-wise step after a Transpose equals the same step on a contiguous copy.
TEST(ElementWise, ATransposedInputMapsLikeItsContiguousCopy) {
  using namespace ZqPreProcessing;
  using Step2 = PreProcessor<A2, A2>;
  const A2::ShapeType shape{3, 2};
  // LUTScaler is absent because it refuses arrays of rank 2.
  const std::vector<std::pair<const char*, std::function<std::unique_ptr<Step2>()>>> steps = {
      {"StandardScaler", [&] { return std::make_unique<StandardScaler<A2>>(shape, kInterval, 1.0, 2.0); }},
      {"RangeScaler", [&] { return std::make_unique<RangeScaler<A2>>(shape, kInterval, 0.0, 6.0, 0.0, 1.0); }},
      {"PowerToDb", [&] { return std::make_unique<PowerToDb<A2>>(shape, kInterval, 1e-10f); }},
      {"Gain", [&] { return std::make_unique<Gain<A2>>(shape, kInterval, 3.0); }},
      {"Normalize", [&] { return std::make_unique<Normalize<A2>>(shape, kInterval, MaxAbs, 1.0f); }},
  };
  // Transposing leaves a view whose logical order differs from its memory order: read by rows it
  // is 1, 4, 2, 5, 3, 6. A step that walked the memory directly while keeping the shape {3, 2}
  // would put values in the wrong places.
  A2 transposed({2, 3}, {1, 2, 3, 4, 5, 6});
  transposed.Transpose();
  const A2 contiguous = A2::AsContiguous(transposed);
  for (const auto& [name, make] : steps) {
    auto viaView = make();
    auto viaCopy = make();
    Outputs<A2, A2> a(*viaView);
    Outputs<A2, A2> b(*viaCopy);
    viaView->AddData(transposed, ZqTimestamp(1LL));
    viaCopy->AddData(contiguous, ZqTimestamp(1LL));
    ASSERT_EQ(a.Count(), 1u) << name;
    ASSERT_EQ(b.Count(), 1u) << name;
    EXPECT_EQ(a[0].shape, (std::vector<size_t>{3, 2})) << name;
    // Outputs stores values in logical order, so the comparison does not depend on the layout in
    // which a step emits.
    EXPECT_EQ(a[0].values, b[0].values) << name;
  }
}

}  // namespace element_wise_pre_processors_test
