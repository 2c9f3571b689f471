/*
 * Checks how microphone positions become beamformer weights and band filters. The generator
 * selects usable elements, thins them to a budget if there is one, computes weights per subarray
 * and builds a map from sample rate to pairs of subarray and filter. Tests call the selection,
 * thinning and optimisation steps directly as well as through GenerateElementWeights, so a failure
 * can be placed in one step. Weights are keyed by position relative to the group's mass centre,
 * which means that a test has to build the same transform to look one up. Optimised weights are
 * also compared with an external numpy reference.
 */
#include "GeneratorTestArrays.h"
#include "support/ZqErrorText.h"
#include "support/ZqReferenceTool.h"

#include <core/beamforming/config/MicrophonePositionId.h>
#include <core/beamforming/generator/BeamformerConfigGenerator_3_0.h>
#include <core/beamforming/generator/ElementWeightGenerator.h>
#include <core/dsp/design/ZqFilterDesign.h>
#include <core/dsp/filter/ZqFilter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace element_weight_generator_test {

namespace {

using Parameters = BeamformerConfigGenerator::Parameters;
using Vectors = std::vector<ArrayDescription::MicrophoneElementVector>;
using Disabled = std::vector<std::set<ArrayDescription::MicrophoneName>>;
using GeneratorTestArrays::Element;

// Returns a copy, made before the temporary generator is destroyed, so tests may change it without
// touching the defaults.
Parameters HighQuality() {
  return BeamformerConfigGenerator_3_0().GetParameters(BeamformingConfiguration::HighQualityAudio);
}

// Builds optimised parameters from a chosen subarray list, with a rectangular window and no
// element limit, so thinning plays no part in the tests that use it.
Parameters Optimal(std::vector<Parameters::SubarrayWeightParameters> subarrays) {
  return Parameters::OptimalWeightsVariableWhiteNoiseGain(
      std::move(subarrays), ZqDsp::FirSinc1dWindowedParameters{ZqWeightings::Rectangular}, std::nullopt);
}

// Both at() calls throw for a missing rate or index, so a gap in the map fails the test. The
// returned reference must not be used after the map is gone.
const DelayAndSumConfig& Weights(const BeamformingConfiguration::SubarrayMap& map, double rate, size_t index) {
  return std::get<DelayAndSumConfig>(map.at(rate).at(index).first.GetParameters());
}

// Keeps the element order, so that weight j from CalculateOptimalWeights belongs to elements[j].
// Ys does the same, and the two lists have to come from the same vector.
std::vector<float> Xs(const ArrayDescription::MicrophoneElementVector& elements) {
  std::vector<float> x;
  for (const auto& e : elements) x.push_back(e.position.x);
  return x;
}
std::vector<float> Ys(const ArrayDescription::MicrophoneElementVector& elements) {
  std::vector<float> y;
  for (const auto& e : elements) y.push_back(e.position.y);
  return y;
}

}  // namespace

TEST(ElementWeightGeneratorTest, OneSubarrayHasUniformWeightsAndAnAllPassPerRate) {
  const Vectors vectors{GeneratorTestArrays::Spiral(10, 0.2f)};
  const Disabled disabled;
  const ElementWeightGenerator generator{Parameters::UniformWeights(std::nullopt), vectors,
                                         GeneratorTestArrays::Group(1), disabled};
  const auto map = generator.GenerateElementWeights(nullptr);
  struct Case {
    // The upper edge is 0.9 of the Nyquist frequency: 0.9 * 44100 / 2 = 19845 and 0.9 * 33075 / 2
    // = 14883.75.
    double rate;
    double upperHz;
  } cases[] = {{44100.0, 19845.0}, {33075.0, 14883.75}};
  ASSERT_EQ(map.size(), std::size(cases));
  for (const auto& c : cases) {
    ASSERT_EQ(map.at(c.rate).size(), 1u) << c.rate;
    const auto& [subarray, filter] = map.at(c.rate)[0];
    EXPECT_EQ(filter.frequencyRange, (BeamformingConfig::FrequencyRange{0.0, c.upperHz})) << c.rate;
    EXPECT_EQ(subarray.GetUsableFrequencyRange(), filter.frequencyRange);
    EXPECT_EQ(subarray.GetOptimalFrequencyRange(), filter.frequencyRange);
    const ZqVector<float> b = filter.filter->GetFeedforwardCoefficients();
    // The coefficients 1 and 0 return the input unchanged and without delay: a single subarray
    // covers the whole range and needs no band split.
    ASSERT_EQ(b.Size(), 2);
    EXPECT_EQ(b[0], 1.0f);
    EXPECT_EQ(b[1], 0.0f);
    const auto& weights = Weights(map, c.rate, 0);
    ASSERT_EQ(weights.size(), 10u);
    // The quotient is formed in float and then widened. 1.0f / 10.0f becomes about 0.1000000015,
    // which is not equal to the double 0.1, so the order of division and conversion matters.
    for (const auto& [id, w] : weights) EXPECT_EQ(w, static_cast<double>(1.0f / 10.0f)) << id.ToString();
  }
}

TEST(ElementWeightGeneratorTest, HighQualityBandsSplitAtTheCrossovers) {
  const Vectors vectors{GeneratorTestArrays::Spiral(8, 0.15f)};
  const Disabled disabled;
  const Parameters parameters = HighQuality();
  const ElementWeightGenerator generator{parameters, vectors, GeneratorTestArrays::Group(1), disabled};
  const auto map = generator.GenerateElementWeights(nullptr);
  // Lower edges of the seven bands: zero, then the midpoints of neighbouring design frequencies.
  // For 500 and 800 Hz that is 650, and for 4000 and 6000 Hz it is 5000.
  const double crossovers[] = {0.0, 650.0, 1000.0, 1475.0, 2125.0, 3250.0, 5000.0};
  for (double rate : {44100.0, 33075.0}) {
    // Filter cutoffs are given as fractions of this value, so 650 Hz at a rate of 44100 becomes
    // 650 / 22050, about 0.0295.
    const float nyquist = static_cast<float>(rate * 0.5);
    ASSERT_EQ(map.at(rate).size(), 7u);
    for (size_t i = 0; i < 7; ++i) {
      const auto& range = map.at(rate)[i].second.frequencyRange;
      // The last band has no neighbour above it and ends at 0.9 of the Nyquist frequency, which
      // makes its upper edge depend on the rate.
      const double upper = i == 6 ? 0.9 * rate / 2.0 : crossovers[i + 1];
      EXPECT_NEAR(range.first, crossovers[i], 1e-3) << rate << " " << i;
      EXPECT_NEAR(range.second, upper, 2e-3) << rate << " " << i;
      EXPECT_EQ(map.at(rate)[i].first.GetUsableFrequencyRange(), range);
    }
    // Covers the three kinds of band. The first starts at zero and needs just a lowpass, the
    // fourth lies between two crossovers, and the last is a bandpass too because it ends below the
    // Nyquist frequency.
    struct Edge {
      size_t index;
      ZqDsp::FilterType type;
      std::vector<float> cutoffs;
    } edges[] = {{0, ZqDsp::FilterType::lowpass, {650.0f / nyquist}},
                 {3, ZqDsp::FilterType::bandpass, {1475.0f / nyquist, 2125.0f / nyquist}},
                 {6, ZqDsp::FilterType::bandpass, {5000.0f / nyquist, 0.9f}}};
    for (const auto& edge : edges) {
      // The expected filter is designed with the same function and compared exactly. The cutoffs
      // are therefore divided in float; a double quotient rounded afterwards could differ in the
      // last bit.
      const ZqVector<float> expected =
          ZqDsp::GenerateFirFilter(255, edge.type, edge.cutoffs, parameters.filterParameters);
      const ZqVector<float> actual = map.at(rate)[edge.index].second.filter->GetFeedforwardCoefficients();
      ASSERT_EQ(actual.Size(), expected.Size());
      for (int k = 0; k < actual.Size(); ++k)
        ASSERT_EQ(actual[k], expected[k]) << rate << " " << edge.index << " " << k;
    }
  }
}

TEST(ElementWeightGeneratorTest, ParallelSubarraysEqualOneAfterTheOther) {
  const auto elements = GeneratorTestArrays::Spiral(8, 0.15f);
  const Vectors vectors{elements};
  const Disabled disabled;
  Parameters parameters = HighQuality();
  // The defaults use mode 0 throughout. Changing two subarrays in the copy brings all three
  // constraint modes into the parallel run.
  parameters.subarrayWeights[2].constraintMode = 1;
  parameters.subarrayWeights[4].constraintMode = 2;
  const ElementWeightGenerator generator{parameters, vectors, GeneratorTestArrays::Group(1), disabled};
  std::vector<float> reports;
  const auto caller = std::this_thread::get_id();
  bool otherThread = false;
  // The callable appends to a plain vector without a lock. That is sound because reports come from
  // the calling thread, which the flag checks. Returning false lets the run continue.
  const auto map = generator.GenerateElementWeights([&](float fraction) {
    otherThread |= std::this_thread::get_id() != caller;
    reports.push_back(fraction);
    return false;
  });
  EXPECT_FALSE(otherThread);
  // Seven subarrays give eight reports: 0.05 at the start and then 1/7, 2/7 and so on up to 1. The
  // fractions rise steadily, in whatever order the jobs finish.
  ASSERT_EQ(reports.size(), 8u);
  EXPECT_EQ(reports[0], 0.05f);
  for (size_t i = 1; i < reports.size(); ++i) EXPECT_EQ(reports[i], static_cast<float>(i) / 7.0f) << i;

  const auto group = GeneratorTestArrays::Group(1);
  // Rebuilds the transform behind the map's keys. Index 0 is the group's one array, and a
  // different centre would give other position keys, so the lookups below would throw.
  const auto transform = BeamformingConfig::MassCentredTransform(*group, 0, group->GetArrayGroupMassCenter(vectors));
  for (size_t i = 0; i < 7; ++i) {
    // The same subarray computed alone on this thread. The results have to be equal to the last
    // bit, so the weights must not depend on how jobs are shared out.
    const auto serial =
        ElementWeightGenerator::CalculateOptimalWeights(Xs(elements), Ys(elements), parameters.subarrayWeights[i]);
    // The weight calculation takes no sample rate, so one serial result serves both rates; what
    // differs between them is the band filter.
    for (double rate : {44100.0, 33075.0}) {
      const auto& weights = Weights(map, rate, i);
      ASSERT_EQ(weights.size(), elements.size());
      for (size_t j = 0; j < elements.size(); ++j) {
        // The map keeps the real part of the weight, widened to double.
        EXPECT_EQ(weights.at(BeamformingConfig::MicrophonePositionId(elements[j], transform)),
                  static_cast<double>(serial.weights[j].real()))
            << i << " " << j;
      }
    }
  }
}

// Compares the optimiser with an independent calculation and then tests the constraints on the
// weights themselves, so an error shared with the reference could still show up.
TEST(ElementWeightGeneratorTest, ConstrainedWeightsMatchTheirFormulas) {
  ZQ_REQUIRE_PYTHON_MODULE("numpy");
  struct Case {
    int elements;
    float radius;
    Parameters::SubarrayWeightParameters subarray;
  } cases[] = {{8, 0.15f, {1750.0, 1.9952623149688797, 0}},
               {8, 0.15f, {2500.0, 3.1622776601683795, 0}},
               {8, 0.2f, {1200.0, 1.4125375446227544, 1}},
               {8, 0.2f, {2000.0, 1.9952623149688797, 2}},
               // 8 elements reach a power ratio of 8 at most: all 120 loadings are tried
               {8, 0.15f, {1000.0, 4.0, 0}}};
  std::ostringstream input;
  // Nine significant digits carry a float through text without loss, and a double needs 17. The
  // precision is therefore raised for frequency and gain and set back before the next case's
  // coordinates.
  input.precision(9);
  std::vector<ElementWeightGenerator::OptimalWeights> results;
  std::vector<std::vector<float>> xs;
  std::vector<std::vector<float>> ys;
  for (const auto& c : cases) {
    const auto elements = GeneratorTestArrays::Spiral(c.elements, c.radius);
    xs.push_back(Xs(elements));
    ys.push_back(Ys(elements));
    // One line per case: the element count, the x values, the y values, then frequency, gain and
    // mode. The reference script depends on this order.
    input << c.elements;
    for (float v : xs.back()) input << " " << v;
    for (float v : ys.back()) input << " " << v;
    input.precision(17);
    input << " " << c.subarray.frequency << " " << c.subarray.whiteNoiseGain << " " << c.subarray.constraintMode
          << "\n";
    input.precision(9);
    results.push_back(ElementWeightGenerator::CalculateOptimalWeights(xs.back(), ys.back(), c.subarray));
  }
  const auto output = ZqRunReferenceTool(
      std::string("/usr/bin/python3 ") + ZQ_TEST_DATA_DIR + "/beamforming/constrained_weights_reference.py",
      input.str());
  ASSERT_TRUE(output.has_value());
  std::istringstream lines(*output);
  for (size_t k = 0; k < std::size(cases); ++k) {
    const auto& c = cases[k];
    const auto& result = results[k];
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    std::istringstream words(line);
    std::vector<double> reference;
    for (double v; words >> v;) reference.push_back(v);
    // A reply line holds one weight per element, then the white-noise gain and the number of
    // tries. With 8 elements that makes 10 numbers, the gain at index 8.
    ASSERT_EQ(reference.size(), static_cast<size_t>(c.elements) + 2);
    EXPECT_EQ(result.tries, static_cast<int>(reference.back())) << "case " << k;
    EXPECT_NEAR(result.whiteNoiseGain, reference[static_cast<size_t>(c.elements)], 1e-3) << "case " << k;
    ASSERT_EQ(result.weights.size(), static_cast<size_t>(c.elements));
    for (int i = 0; i < c.elements; ++i) {
      EXPECT_NEAR(result.weights[i].real(), reference[static_cast<size_t>(i)], 2e-4)
          << "case " << k << " element " << i;
    }
    // Unit response straight ahead; none on the second constraint.
    std::complex<double> ahead = 0.0;
    std::complex<double> second = 0.0;
    // Multiplied by a coordinate, this gives a phase in radians, which is how std::polar uses it
    // below.
    const double k0 = c.subarray.frequency * 0.018479958;
    for (int i = 0; i < c.elements; ++i) {
      const std::complex<double> w(result.weights[i].real(), result.weights[i].imag());
      ahead += w;
      const double x = xs[k][i];
      const double y = ys[k][i];
      // Mode 1 constrains the response for a phase that grows with the distance from the origin.
      // Other modes use the difference between the x and y phases; for mode 0 the sum is formed as
      // well but not checked.
      const std::complex<double> e1 = c.subarray.constraintMode == 1
                                          ? std::polar(1.0, k0 * std::sqrt(x * x + y * y))
                                          : std::polar(1.0, k0 * x) - std::polar(1.0, k0 * y);
      second += std::conj(e1) * w;
    }
    // The weights have to add up to 1, which leaves a signal that reaches the elements in phase
    // unchanged.
    EXPECT_NEAR(std::abs(ahead - 1.0), 0.0, 1e-5) << "case " << k;
    if (c.subarray.constraintMode != 0) {
      EXPECT_NEAR(std::abs(second), 0.0, 1e-3) << "case " << k;
    }
    // The gain target is reached where it can be (a power ratio of at most the element count).
    const double target = c.subarray.whiteNoiseGain * c.subarray.whiteNoiseGain;
    // The gain parameter is an amplitude, so its square is the target. With 8 elements, 1.995
    // gives 3.98, which can be reached, while 3.162 gives 10 and 4.0 gives 16, which cannot. In
    // those two cases the search ends after its 120 tries and still returns weights.
    if (target < c.elements) {
      EXPECT_GE(result.whiteNoiseGain, target * (1.0 - 1e-5)) << "case " << k;
      EXPECT_LT(result.tries, 120) << "case " << k;
    } else {
      EXPECT_EQ(result.tries, 120) << "case " << k;
    }
  }
}

// Thinning repeats one step until the budget is met: find the closest pair and drop the member
// farther from its own array's origin. The cases fix the tie rules, because a different choice
// would change which microphones a configuration uses.
TEST(ElementWeightGeneratorTest, ThinningDropsOneOfTheClosestPairDeterministically) {
  struct Case {
    const char* name;
    Vectors vectors;
    std::vector<ZqAffineTransform<float>> transforms;
    size_t budget;
    // Pairs of array index and element index, in selection order. In the case with two arrays, a
    // sits at 0.3 and b at 0.5 in the group frame, but their own norms are 0.3 and 0, so a is
    // dropped.
    std::vector<std::pair<size_t, size_t>> kept;
  };
  const std::vector<Case> cases = {
      {"farther from its origin goes",
       {{Element("a", 0.5f, 0.0f), Element("b", 0.6f, 0.0f), Element("c", -2.0f, 0.0f)}},
       {GeneratorTestArrays::Offset(0.0f)},
       2,
       {{0, 0}, {0, 2}}},
      {"equal norms: the earlier row goes",
       {{Element("a", 0.1f, 0.0f), Element("b", -0.1f, 0.0f), Element("c", 1.0f, 0.0f)}},
       {GeneratorTestArrays::Offset(0.0f)},
       2,
       {{0, 1}, {0, 2}}},
      {"equal distances: the first pair in row order",
       {{Element("a", 0.0f, 0.0f), Element("b", 1.0f, 0.0f), Element("c", 2.0f, 0.0f)}},
       {GeneratorTestArrays::Offset(0.0f)},
       2,
       {{0, 0}, {0, 2}}},
      {"norms in the array's own frame",
       {{Element("a", 0.3f, 0.0f)}, {Element("b", 0.0f, 0.0f)}},
       {GeneratorTestArrays::Offset(0.0f), GeneratorTestArrays::Offset(0.5f)},
       1,
       {{1, 0}}},
      {"budget equal to the count",
       {{Element("a", 0.0f, 0.0f), Element("b", 0.01f, 0.0f)}},
       {GeneratorTestArrays::Offset(0.0f)},
       2,
       {{0, 0}, {0, 1}}},
      {"budget 0 keeps one element",
       {{Element("a", 0.0f, 0.0f), Element("b", 0.01f, 0.0f), Element("c", 0.5f, 0.0f)}},
       {GeneratorTestArrays::Offset(0.0f)},
       0,
       {{0, 0}}},
  };
  const Disabled disabled;
  for (const auto& c : cases) {
    const ElementWeightGenerator generator{Parameters::UniformWeights(c.budget), c.vectors,
                                           GeneratorTestArrays::Group(c.transforms), disabled};
    // For budget 0, b goes first as part of the closest pair, then c as the farther one of the
    // rest. With one element left there is no pair to choose from, so a remains.
    EXPECT_EQ(generator.ThinToBudget(generator.SelectElements(), c.budget).indices, c.kept) << c.name;
  }

  // 100 elements to 64: the same 64 on every call, and spread wider than before.
  const Vectors spiral{GeneratorTestArrays::Spiral(100, 0.3f)};
  const ElementWeightGenerator generator{Parameters::UniformWeights(64), spiral, GeneratorTestArrays::Group(1),
                                         disabled};
  const auto first = generator.ThinToBudget(generator.SelectElements(), 64);
  ASSERT_EQ(first.indices.size(), 64u);
  EXPECT_EQ(generator.ThinToBudget(generator.SelectElements(), 64).indices, first.indices);
  // Smallest distance over all pairs. The start value is larger than real spacings, so it comes
  // back unchanged for fewer than two points.
  const auto closest = [](const std::vector<ZqPoint3<float>>& p) {
    float smallest = 1e30f;
    for (size_t i = 0; i < p.size(); ++i)
      for (size_t j = i + 1; j < p.size(); ++j) smallest = std::min(smallest, (p[i] - p[j]).Abs());
    return smallest;
  };
  // Strictly greater: removing members of close pairs has to widen the tightest spacing, not just
  // lower the count.
  EXPECT_GT(closest(first.positions), closest(generator.SelectElements().positions));
  // The full run has to apply the same budget: the uniform weight is 1/64, not 1/100, so weights
  // are set after thinning and still add up to 1.
  const auto map = generator.GenerateElementWeights(nullptr);
  EXPECT_EQ(Weights(map, 44100.0, 0).size(), 64u);
  EXPECT_EQ(Weights(map, 44100.0, 0).begin()->second, static_cast<double>(1.0f / 64.0f));
}

TEST(ElementWeightGeneratorTest, SelectsFlaggedElementsNotDisabledAndKeysThemByPosition) {
  // Element b carries a false flag and is left out in each case below, even when no name is
  // disabled.
  const Vectors vectors{{Element("a", 0.0f, 0.0f), Element("b", 0.1f, 0.0f, 0.0f, false), Element("c", 0.2f, 0.0f)},
                        {Element("a", 0.0f, 0.1f), Element("d", 0.0f, 0.2f)}};
  const auto group = GeneratorTestArrays::Group({GeneratorTestArrays::Offset(0.0f), GeneratorTestArrays::Offset(1.0f)});
  // Disabled names are listed per array, and the list may be shorter than the number of arrays. In
  // the last case, a is disabled in the second array alone, and the first array's a stays
  // selected.
  struct Case {
    Disabled disabled;
    std::vector<std::pair<size_t, size_t>> selected;
  } cases[] = {{{}, {{0, 0}, {0, 2}, {1, 0}, {1, 1}}},
               {{{ArrayDescription::MicrophoneName("c")}}, {{0, 0}, {1, 0}, {1, 1}}},
               {{{}, {ArrayDescription::MicrophoneName("a")}}, {{0, 0}, {0, 2}, {1, 1}}}};
  for (const auto& c : cases) {
    const ElementWeightGenerator generator{Parameters::UniformWeights(std::nullopt), vectors, group, c.disabled};
    const auto selection = generator.SelectElements();
    EXPECT_EQ(selection.indices, c.selected);
    const auto map = generator.GenerateElementWeights(nullptr);
    const auto& weights = Weights(map, 33075.0, 0);
    // The centre is computed without the disabled names, so switching a microphone off does not
    // shift the keys of the others.
    const auto centre = group->GetArrayGroupMassCenter(vectors);
    ASSERT_EQ(weights.size(), c.selected.size());
    // The key uses the transform of the element's own array. Both arrays have an element a, and it
    // is the position that keeps their weights apart.
    for (const auto& [a, e] : c.selected) {
      EXPECT_EQ(weights.count(BeamformingConfig::MicrophonePositionId(
                    vectors[a][e], BeamformingConfig::MassCentredTransform(*group, a, centre))),
                1u);
    }
  }
  // The corrected (group-frame) position: the second array is moved by 1 m.
  const Disabled none;
  const ElementWeightGenerator generator{Parameters::UniformWeights(std::nullopt), vectors, group, none};
  // Index 2 is the first element of the second array, after the two selected from the first. Its
  // own x is 0, and the array's offset adds 1.
  EXPECT_FLOAT_EQ(generator.SelectElements().positions[2].x, 1.0f);
}

TEST(ElementWeightGeneratorTest, StopsWhenTheCallableAsks) {
  const Vectors vectors{GeneratorTestArrays::Spiral(8, 0.15f)};
  const Vectors tooMany{vectors[0], vectors[0]};  // does not fit a one-array group
  const Disabled disabled;
  struct Case {
    int stopAt;
    const Vectors* vectors;
  } cases[] = {{1, &tooMany}, {2, &vectors}, {5, &vectors}, {8, &vectors}};
  // The first case would throw if the work began, because two arrays do not fit the group. An
  // empty map without an exception shows that the first report comes before that check. Stopping
  // at 8, the last report for seven subarrays, still discards the finished result.
  for (const auto& c : cases) {
    const ElementWeightGenerator generator{HighQuality(), *c.vectors, GeneratorTestArrays::Group(1), disabled};
    int calls = 0;
    const auto map = generator.GenerateElementWeights([&](float) { return ++calls == c.stopAt; });
    EXPECT_TRUE(map.empty()) << c.stopAt;
    EXPECT_EQ(calls, c.stopAt);
  }
}

TEST(ElementWeightGeneratorTest, FailuresReachTheCaller) {
  const Vectors vectors{GeneratorTestArrays::Spiral(4, 0.1f)};
  const Disabled disabled;
  // The values just outside the accepted range of 0 to 2. The bad mode sits in the second
  // subarray, so the message has to give its zero-based index, 1.
  for (int32_t mode : {-1, 3}) {
    const ElementWeightGenerator generator{Optimal({{1000.0, 1.0, 0}, {2000.0, 1.0, mode}}), vectors,
                                           GeneratorTestArrays::Group(1), disabled};
    EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { generator.GenerateElementWeights(nullptr); }),
              "BeamformingConfiguration::SubarrayMap ElementWeightGenerator::GenerateElementWeights("
              "BeamformingConfiguration::ReportProgress) const: constraintMode of subarray 1 is " +
                  std::to_string(mode) + ", not 0, 1 or 2");
  }
  // A crossover above the Nyquist frequency fails in the filter design of a pool job.
  const ElementWeightGenerator generator{Optimal({{1000.0, 1.0, 0}, {60000.0, 1.0, 0}, {70000.0, 1.0, 0}}), vectors,
                                         GeneratorTestArrays::Group(1), disabled};
  // The first crossover is (1000 + 60000) / 2 = 30500 Hz, above both 22050 and 16537.5. The
  // exception arises on another thread and has to be passed on to the caller, not lost there.
  EXPECT_THROW(generator.GenerateElementWeights(nullptr), std::invalid_argument);
  const Vectors tooMany{vectors[0], vectors[0]};
  const ElementWeightGenerator mismatched{Parameters::UniformWeights(std::nullopt), tooMany,
                                          GeneratorTestArrays::Group(1), disabled};
  // Two arrays against a group of one are refused with a different exception type. The constructor
  // accepts the mismatch, and the error appears when the weights are generated.
  EXPECT_THROW(mismatched.GenerateElementWeights(nullptr), std::runtime_error);
}

}  // namespace element_weight_generator_test
