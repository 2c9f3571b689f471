// Generator 1.0: default tuning, thinning to the element budget, band filters and ranges,
// cancellation, and the optimal weights against a numpy evaluation of their formulas.
#include "GeneratorTestArrays.h"
#include "support/ZqErrorText.h"
#include "support/ZqReferenceTool.h"

#include <core/beamforming/generator/BeamformerConfigGenerator_1_0.h>
#include <core/beamforming/generator/GeneratedConfig.h>
#include <core/dsp/design/ZqFilterDesign.h>
#include <core/dsp/filter/ZqFilter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <sstream>
#include <stdexcept>

namespace beamformer_config_generator_1_0_test {

namespace {

using GeneratorTestArrays::Element;
using GeneratorTestArrays::Spiral;
using Usage = BeamformingConfiguration::ConfigMainUsage;
using Vectors = std::vector<ArrayDescription::MicrophoneElementVector>;
using Disabled = std::vector<std::set<ArrayDescription::MicrophoneName>>;
using Parameters = BeamformerConfigGenerator::Parameters;

// Weights of subarray `index` at 44100 Hz, keyed by position.
std::vector<double> Weights(const BeamformingConfiguration& config, size_t index) {
  // std::get throws if the subarray holds another kind of parameters, so this helper also proves
  // that it is a delay-and-sum one. The weights come in the container's iteration order, which
  // need not be the order of the input elements; the tests therefore look at counts, sums and
  // equal values.
  std::vector<double> weights;
  for (const auto& [id, weight] :
       std::get<DelayAndSumConfig>(config.GetSubarrayConfiguration(44100.0, index).GetParameters())) {
    weights.push_back(weight);
  }
  return weights;
}

// The frequency is a fraction of half the sample rate: callers pass 500 Hz at 44100 Hz as 500 /
// 22050, about 0.023. The spectrum holds one bin, preset to 1, and the filter's response is read
// back from it.
float Magnitude(const ZqFilter& filter, float normalisedFrequency) {
  ZqVector<float> spectrum(1, 1.0f);
  filter.CalculateSpectrum(spectrum, ZqVector<float>{normalisedFrequency});
  return spectrum[0];
}

}  // namespace

TEST(BeamformerConfigGenerator_1_0Test, DefaultTuningPerUsage) {
  BeamformerConfigGenerator_1_0 generator;
  // In the limit column nullopt means that no elements are dropped. Only the high quality usage is
  // split into several subarrays.
  struct Case {
    Usage usage;
    int subarrays;
    std::optional<size_t> limit;
  } cases[] = {{Usage::HighQualityAudio, 7, std::nullopt},
               {Usage::BroadbandPlottingLowResolution, 1, 256},
               {Usage::BroadbandPlottingHighResolution, 1, std::nullopt},
               {Usage::NarrowbandPlotting, 1, 64},
               {Usage::SimpleLiveAudio, 1, std::nullopt}};
  for (const auto& c : cases) {
    const Parameters& parameters = generator.GetParameters(c.usage);
    EXPECT_EQ(parameters.NumberOfSubarrays(), c.subarrays) << c.usage;
    EXPECT_EQ(parameters.maxNumberOfElements, c.limit) << c.usage;
  }
  // The entries are sorted by frequency, so front and back are the lowest and highest band. Their
  // gains correspond to 3 dB and 10 dB, as 10^(3/20) = 10^0.15 and 10^(10/20) = 10^0.5.
  const auto& high = generator.GetParameters(Usage::HighQualityAudio).subarrayWeights;
  EXPECT_EQ(high.front().frequency, 500.0);
  EXPECT_NEAR(high.front().whiteNoiseGain, std::pow(10.0, 0.15), 1e-12);
  EXPECT_EQ(high.back().frequency, 6000.0);
  EXPECT_NEAR(high.back().whiteNoiseGain, std::pow(10.0, 0.5), 1e-12);

  // GetParameters does not create an entry for a usage without tuning. The expected text is the
  // one libc++ uses for std::map::at, with its two spaces, so this check is tied to that library.
  EXPECT_EQ(ZqErrorText<std::out_of_range>([&] { generator.GetParameters(Usage::Unknown); }),
            "map::at:  key not found");
  // SetParameters both adds a missing usage and replaces an existing one: the narrowband limit of
  // 64 is gone after the second call. The changes stay in this generator object.
  generator.SetParameters(Usage::Unknown, Parameters::UniformWeights(3));
  EXPECT_EQ(generator.GetParameters(Usage::Unknown).maxNumberOfElements, 3u);
  generator.SetParameters(Usage::NarrowbandPlotting, Parameters(std::nullopt));
  EXPECT_FALSE(generator.GetParameters(Usage::NarrowbandPlotting).LimitNumberOfElements());
}

TEST(BeamformerConfigGenerator_1_0Test, UniformWeightsGiveOnePassThroughSubarray) {
  BeamformerConfigGenerator_1_0 generator;
  // 100 placed elements, plus two that are skipped: one without a position, one disabled.
  Vectors vectors{Spiral(100, 0.3f)};
  // Both extra elements lie outside the spiral's 0.3 m radius and would raise the count to 102 if
  // either were kept.
  vectors[0].push_back(Element("unplaced", 0.5f, 0.5f, 0.0f, false));
  vectors[0].push_back(Element("off", -0.5f, 0.5f));
  const auto config = generator.GenerateConfig(Usage::SimpleLiveAudio, vectors, GeneratorTestArrays::Group(1), nullptr,
                                               Disabled{{ArrayDescription::MicrophoneName("off")}});
  ASSERT_NE(config, nullptr);
  // The configuration holds its subarrays and filters per sample rate, so both rates are looked up
  // separately.
  for (double rate : {44100.0, 33075.0}) {
    ASSERT_EQ(config->GetNumberOfSubarrays(rate), 1u);
    const auto& filter = config->GetSubarrayFilter(rate, 0);
    // -1 marks an open end of a frequency range. With both ends open, the single subarray covers
    // the whole band.
    EXPECT_EQ(filter.frequencyRange, (BeamformingConfig::FrequencyRange{-1.0, -1.0}));
    // Coefficients {1, 0} give y[n] = 1 * x[n] + 0 * x[n-1], so the signal passes unchanged.
    const ZqVector<float> b = filter.filter->GetFeedforwardCoefficients();
    ASSERT_EQ(b.Size(), 2);
    EXPECT_EQ(b[0], 1.0f);
    EXPECT_EQ(b[1], 0.0f);
  }
  const auto weights = Weights(*config, 0);
  ASSERT_EQ(weights.size(), 100u);
  // Uniform weights are one over the number of elements used: 1 / 100 = 0.01. Counting the two
  // skipped elements would give 1 / 102 instead.
  for (double w : weights) EXPECT_FLOAT_EQ(w, 0.01);
  // A usage without tuning is served with uniform weights too.
  EXPECT_EQ(generator.GenerateConfig(Usage::Unknown, vectors, GeneratorTestArrays::Group(1), nullptr, {})
                ->GetNumberOfSubarrays(44100.0),
            1u);
}

// The usage's element limit is divided by the number of arrays, rounding down. 256 over 2 arrays
// gives 128 each, and 256 over 3 gives 85 each, 255 in all. 64 over 2 gives 32, which arrays of 20
// elements do not reach, so they stay whole.
TEST(BeamformerConfigGenerator_1_0Test, ThinsEveryArrayToItsShareOfTheBudget) {
  struct Case {
    size_t arrays;
    int elements;
    Usage usage;
    size_t keptPerArray;
  } cases[] = {{2, 200, Usage::BroadbandPlottingLowResolution, 128},
               {3, 200, Usage::BroadbandPlottingLowResolution, 85},
               {2, 20, Usage::NarrowbandPlotting, 20},  // within the budget of 32
               {1, 100, Usage::NarrowbandPlotting, 64}};
  for (const auto& c : cases) {
    Vectors vectors;
    // The prefix gives each array its own microphone names, such as those starting with a0_ and
    // a1_.
    for (size_t a = 0; a < c.arrays; ++a) vectors.push_back(Spiral(c.elements, 0.5f, "a" + std::to_string(a) + "_"));
    std::vector<ZqAffineTransform<float>> transforms;
    for (size_t a = 0; a < c.arrays; ++a)
      transforms.push_back(GeneratorTestArrays::Offset(static_cast<float>(a) * 2.0f));
    const auto config = BeamformerConfigGenerator_1_0().GenerateConfig(
        c.usage, vectors, GeneratorTestArrays::Group(transforms), nullptr, {});
    ASSERT_NE(config, nullptr);
    // Thinning happens before the weights are set, so they are based on the elements kept: 1 / 256
    // in the first case and 1 / 255 in the second.
    const auto weights = Weights(*config, 0);
    ASSERT_EQ(weights.size(), c.arrays * c.keptPerArray) << c.arrays << " arrays";
    // Every array keeps its share: the arrays lie 2 m apart, so the ids tell them apart.
    std::vector<size_t> perArray(c.arrays, 0);
    for (const auto& [id, weight] :
         std::get<DelayAndSumConfig>(config->GetSubarrayConfiguration(44100.0, 0).GetParameters())) {
      EXPECT_FLOAT_EQ(weight, 1.0 / static_cast<double>(weights.size()));
      // Positions in the ids are scaled by 100000 per metre and relative to the common centre.
      // Arrays at 0, 2 and 4 m have their centre at 2 m, which is the number of arrays minus one,
      // so adding that restores the original x.
      const double x = id.GetPosition().x / 100000.0 + static_cast<double>(c.arrays - 1);  // undo the mass centre
      // Dividing by the 2 m spacing and rounding gives the array index. An element 0.5 m off the
      // centre of array 2 has x = 4.5, and 4.5 / 2 = 2.25 rounds to 2. The radius of 0.5 m shifts
      // the quotient by at most 0.25, well below the rounding limit of 0.5.
      ++perArray[static_cast<size_t>(std::lround(x / 2.0))];
    }
    for (size_t kept : perArray) EXPECT_EQ(kept, c.keptPerArray);
  }
}

TEST(BeamformerConfigGenerator_1_0Test, DisabledListOfWrongLengthIsIgnored) {
  const Vectors vectors{Spiral(10, 0.2f)};
  // Two sets for a single element vector do not match, so the whole list is dropped. Even m0,
  // named in the first set, stays in use and the count remains 10.
  const Disabled twoSets{{ArrayDescription::MicrophoneName("m0")}, {}};
  const auto config = BeamformerConfigGenerator_1_0().GenerateConfig(Usage::SimpleLiveAudio, vectors,
                                                                     GeneratorTestArrays::Group(1), nullptr, twoSets);
  EXPECT_EQ(Weights(*config, 0).size(), 10u);
}

TEST(BeamformerConfigGenerator_1_0Test, ElementVectorCountMustFitTheGroup) {
  // These errors come from the helper that unpacks the coordinates, and they are
  // std::invalid_argument. The static Generate reports an empty list as std::runtime_error with a
  // text of its own.
  const std::string signature =
      "std::array<ZqVector<float>, 3> (anonymous namespace)::UnpackArrayCoordinates(const "
      "std::vector<ArrayDescription::MicrophoneElementVector> &, std::shared_ptr<const ArrayGroup>, const "
      "std::vector<std::set<ArrayDescription::MicrophoneName>> &)";
  BeamformerConfigGenerator_1_0 generator;
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] {
              generator.GenerateConfig(Usage::SimpleLiveAudio, {}, GeneratorTestArrays::Group(1), nullptr, {});
            }),
            signature + ": number of element vectors must be > 0");
  const Vectors two{Spiral(4, 0.1f), Spiral(4, 0.1f, "n")};
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] {
              generator.GenerateConfig(Usage::SimpleLiveAudio, two, GeneratorTestArrays::Group(3), nullptr, {});
            }),
            signature + ": number of element vectors must be <= the number of arrays in the given array grouping.");
  // One vector serves every array of the group.
  const auto config = generator.GenerateConfig(
      Usage::SimpleLiveAudio, {Spiral(4, 0.1f)},
      GeneratorTestArrays::Group({GeneratorTestArrays::Offset(0.0f), GeneratorTestArrays::Offset(1.0f)}), nullptr, {});
  // 4 elements in each of 2 arrays give 8 weights. The arrays are offset by 1 m, so no two
  // elements share a position.
  EXPECT_EQ(Weights(*config, 0).size(), 8u);
}

TEST(BeamformerConfigGenerator_1_0Test, HighQualityAudioBandsAndFilters) {
  const Vectors vectors{Spiral(12, 0.25f)};
  std::vector<float> reports;
  const auto config =
      BeamformerConfigGenerator_1_0().GenerateConfig(Usage::HighQualityAudio, vectors, GeneratorTestArrays::Group(1),
                                                     [&](float fraction) {
                                                       reports.push_back(fraction);
                                                       // Returning false lets the generation go on, so
                                                       // every progress report is collected.
                                                       return false;
                                                     },
                                                     {});
  ASSERT_NE(config, nullptr);
  // One report of 0.05 comes first, then one for each of the seven subarrays, ending at exactly 1.
  // The floats are compared exactly, so the generator has to compute the fractions as a float
  // division by 7.
  EXPECT_EQ(reports, (std::vector<float>{0.05f, 1.0f / 7, 2.0f / 7, 3.0f / 7, 4.0f / 7, 5.0f / 7, 6.0f / 7, 1.0f}));
  const std::vector<double> design{500, 800, 1200, 1750, 2500, 4000, 6000};
  // Inner edges are the midpoints between neighbouring design frequencies: (500 + 800) / 2 = 650
  // and (1200 + 1750) / 2 = 1475. Each band starts where the one before it ends, and -1 leaves the
  // outer ends open.
  const std::vector<BeamformingConfig::FrequencyRange> ranges{{-1.0, 650.0},    {650.0, 1000.0},  {1000.0, 1475.0},
                                                              {1475.0, 2125.0}, {2125.0, 3250.0}, {3250.0, 5000.0},
                                                              {5000.0, -1.0}};
  for (double rate : {44100.0, 33075.0}) {
    ASSERT_EQ(config->GetNumberOfSubarrays(rate), 7u);
    for (size_t i = 0; i < 7; ++i) {
      const auto& filter = config->GetSubarrayFilter(rate, i);
      EXPECT_NEAR(filter.frequencyRange.first, ranges[i].first, 1e-3) << i;
      EXPECT_NEAR(filter.frequencyRange.second, ranges[i].second, 1e-3) << i;
      // The range is stored with the filter and again with the subarray configuration; the two
      // must agree exactly.
      EXPECT_EQ(config->GetSubarrayConfiguration(rate, i).GetUsableFrequencyRange(), filter.frequencyRange);
      EXPECT_EQ(filter.filter->GetOrder(), 255);
      // Half the sample rate, which turns the design frequencies in Hz into the fractions that
      // Magnitude expects.
      const float nyquist = static_cast<float>(rate / 2.0);
      // Passes its own design frequency; stops those two bands away.
      EXPECT_NEAR(Magnitude(*filter.filter, static_cast<float>(design[i]) / nyquist), 1.0f, 0.25f) << rate << " " << i;
      // The design frequency next door is left out because it lies close to the band edge. Band 0
      // ends at 650 Hz and is tested at 1200 Hz, which leaves 550 Hz for the filter to fall off.
      if (i + 2 < 7) {
        EXPECT_LT(Magnitude(*filter.filter, static_cast<float>(design[i + 2]) / nyquist), 0.15f) << i;
      }
      // The condition also keeps i - 2 from wrapping around, as i is unsigned. Band 2 starts at
      // 1000 Hz and is tested at 500 Hz.
      if (i >= 2) {
        EXPECT_LT(Magnitude(*filter.filter, static_cast<float>(design[i - 2]) / nyquist), 0.15f) << i;
      }
    }
    // The first band's lower edge is a tenth of its design frequency, the last band's upper one 0.9.
    const auto fn = [&](double f) { return static_cast<float>(2.0 * f / rate); };
    // The open ends still need real filter edges. At 44100 Hz, 500 Hz is about 0.0227, so the
    // first band starts at about 0.00227. The last band runs from 5000 Hz, about 0.227, up to 0.9
    // of half the sample rate.
    const struct {
      size_t index;
      float lower;
      float upper;
    } edges[] = {{0, 0.1f * fn(500), (fn(500) + fn(800)) / 2.0f}, {6, (fn(4000) + fn(6000)) / 2.0f, 0.9f}};
    for (const auto& edge : edges) {
      const ZqVector<float> expected = ZqDsp::GenerateFirFilter(255, ZqDsp::FilterType::bandpass,
                                                                {edge.lower, edge.upper}, ZqDsp::FirSinc1dParameters{});
      const ZqVector<float> actual = config->GetSubarrayFilter(rate, edge.index).filter->GetFeedforwardCoefficients();
      ASSERT_EQ(actual.Size(), expected.Size());
      // Taps are compared for exact equality, so the generator must form the edges with the same
      // float operations as above. Averaging in Hz before normalising could round differently.
      for (int k = 0; k < actual.Size(); ++k) EXPECT_EQ(actual[k], expected[k]) << edge.index << " tap " << k;
    }
  }
  // Optimal weights may differ between elements, but in each band they keep all 12 elements and
  // add up to 1.
  for (size_t i = 0; i < 7; ++i) {
    const auto weights = Weights(*config, i);
    ASSERT_EQ(weights.size(), 12u);
    EXPECT_NEAR(std::accumulate(weights.begin(), weights.end(), 0.0), 1.0, 1e-5);
  }
}

TEST(BeamformerConfigGenerator_1_0Test, StopsWhenAsked) {
  const Vectors vectors{Spiral(8, 0.2f)};
  int calls = 0;
  // Stopping at call 1 ends the run at the initial report, stopping at call 2 ends it at the
  // report of the first subarray.
  for (int stopAt : {1, 2}) {
    calls = 0;
    const auto config = BeamformerConfigGenerator_1_0().GenerateConfig(
        Usage::HighQualityAudio, vectors, GeneratorTestArrays::Group(1), [&](float) { return ++calls == stopAt; }, {});
    EXPECT_EQ(config, nullptr);
    // The count shows that the callback is not called again once it has returned true.
    EXPECT_EQ(calls, stopAt);
  }
}

TEST(BeamformerConfigGenerator_1_0Test, OptimalWeightsMatchTheirFormulas) {
  ZQ_REQUIRE_PYTHON_MODULE("numpy");
  struct Case {
    int elements;
    float radius;
    float frequency;
    float targetDb;  // 40 dB cannot be reached by 9 elements: the loading is raised 40 times
  } cases[] = {{6, 0.2f, 1000.0f, 3.0f}, {9, 0.3f, 500.0f, 6.0f}, {9, 0.3f, 2500.0f, 9.0f}, {9, 0.25f, 800.0f, 40.0f}};
  std::ostringstream input;
  // Nine significant digits are enough to restore any float exactly, so the tool works on the same
  // coordinates as the code under test.
  input.precision(9);
  std::vector<ZqVector<float>> results;
  std::vector<float> gains;
  for (const auto& c : cases) {
    const auto elements = Spiral(c.elements, c.radius);
    ZqVector<float> x;
    ZqVector<float> y;
    for (const auto& e : elements) {
      x.Push(e.position.x);
      y.Push(e.position.y);
    }
    // One input line per case: element count, all x values, all y values, frequency in Hz and
    // target gain in dB. The reference script reads this order, so both have to change together.
    input << c.elements;
    for (float v : x) input << " " << v;
    for (float v : y) input << " " << v;
    input << " " << c.frequency << " " << c.targetDb << "\n";
    // The target is passed in dB here, whereas Parameters stores the gain already converted.
    // Results are kept in case order to match the output lines of the tool.
    results.push_back(BeamformerConfigGenerator_1_0::CalculateOptimalWeights(x, y, c.frequency, c.targetDb));
  }
  // The tool runs once for all cases and gets the collected lines as its input.
  const auto output = ZqRunReferenceTool(
      std::string("/usr/bin/python3 ") + ZQ_TEST_DATA_DIR + "/beamforming/optimal_weights_reference.py", input.str());
  ASSERT_TRUE(output.has_value());
  std::istringstream lines(*output);
  for (size_t k = 0; k < std::size(cases); ++k) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    std::istringstream words(line);
    std::vector<double> reference;
    for (double v; words >> v;) reference.push_back(v);
    // An answer line holds one weight per element and then the reached gain, so 6 elements give 7
    // numbers. The assertion guards the indexing below.
    ASSERT_EQ(reference.size(), static_cast<size_t>(cases[k].elements) + 1);
    double sum = 0.0;
    for (int i = 0; i < cases[k].elements; ++i) {
      EXPECT_NEAR(results[k][i], reference[static_cast<size_t>(i)], 2e-4) << "case " << k << " element " << i;
      sum += results[k][i];
    }
    EXPECT_NEAR(sum, 1.0, 1e-5);
    // The reached gain: at the target unless it is out of reach (10 log10 N is the most).
    const double reached = reference.back();
    // The most that 6 elements can reach is 10 log10 6, about 7.8 dB, and 9 elements reach about
    // 9.5 dB. Targets of 3, 6 and 9 dB are therefore within reach and take this branch, while 40
    // dB takes the other.
    if (cases[k].targetDb < 10.0 * std::log10(cases[k].elements)) {
      // The gain may exceed the target, so this is a lower bound, with 0.001 dB of slack for
      // rounding.
      EXPECT_GE(reached, cases[k].targetDb - 1e-3) << k;
    } else {
      EXPECT_LT(reached, cases[k].targetDb) << k;
    }
  }
}

}  // namespace beamformer_config_generator_1_0_test
