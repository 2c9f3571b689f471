/*
 * Checks how a step name and a parameter list become a pre-processing step, and with which exact
 * message a bad configuration is refused. Fixture cases go through the same choice between a
 * single factory and a pipeline as a classifier's lists, while the other tests call the factories
 * for a given pair of array ranks directly. Several steps are also run on a few values, because a
 * wrong default would not show in the shape. Error texts contain function signatures and array
 * types, so renaming a factory or changing its signature alters the expected strings.
 */
#include <core/features/Accumulate.h>
#include <core/features/PreProcessorFactories.h>
#include <core/features/Spectrum.h>

#include "ConfigurationFixtures.h"
#include "PreProcessingTestSupport.h"

#include "support/ZqErrorText.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pre_processor_factories_test {

using namespace preprocessing_test;
using namespace configuration_fixtures;

namespace {

using A1 = ZqNDArray<float, 1>;
using A2 = ZqNDArray<float, 2>;
using A3 = ZqNDArray<float, 3>;
using A4 = ZqNDArray<float, 4>;

// Gives nested braces a type, so that the pairs can be written inline in a call.
ZqKeyValueList Parameters(std::initializer_list<ZqKeyValuePair> pairs) { return ZqKeyValueList(pairs); }

// Uses the rank 1 factory that also knows "Resample" and "Spectrum"; the same-rank factory tested
// further down refuses both names.
std::unique_ptr<ZqPreProcessing::PreProcessor<A1, A1>> Step(const std::string& name, ZqKeyValueList parameters,
                                                            size_t length = 4) {
  return CreateResampleOrSpectrumPreProcessor(name, parameters, {length}, ZqTimeInterval(1000));
}

// Returns an empty vector unless exactly one output came, so "no output" and "several outputs"
// look alike to the caller. Indexing the result is valid just when the step emits once per input.
std::vector<float> Process(ZqPreProcessing::PreProcessor<A1, A1>& step, const std::vector<float>& input) {
  Outputs<A1, A1> outputs(step);
  step.AddData(A1({input.size()}, input.data()), ZqTimestamp(1LL));
  return outputs.Count() == 1 ? outputs[0].values : std::vector<float>{};
}

}  // namespace

TEST(PreProcessorFactories, EveryConfigurationErrorOfTheFixtures) {
  const ZqKeyValueList fixture = ReadFixture("configuration_errors.json");
  const ZqValueList& cases = fixture.Get("cases").GetValueList();
  // Guards against a fixture that was read but lost its cases, with which the loop would pass
  // without checking anything.
  ASSERT_GE(cases.Size(), 25u);
  for (const ZqValue& value : cases) {
    const ZqKeyValueList& c = value.GetKeyValueList();
    const std::string name = c.Get("name").GetString();
    // A case holds its steps under one of two keys; when both are present, "preProcessing" is
    // used.
    const std::string list = c.HasKey("preProcessing") ? "preProcessing" : "postProcessing";
    const auto configs = ReadConfigs(c.Get(list).GetValueList());
    const int outputRank = c.Get("outputRank").Get<int>();
    const auto inputLength = static_cast<size_t>(c.Get("inputShape").GetValueList()[0].GetInt());
    // Forces a pipeline even for a single step, which BuildChain would otherwise hand to the
    // factory directly.
    const bool pipeline = c.GetDefault("pipeline", ZqValue(false)).Get<bool>();
    std::string expected = c.Get("type").GetString() + ": " + c.Get("error").GetString();
    // An error inside a pipeline is wrapped once for each stage it passes on its way out. The list
    // gives the input rank of these stages, outermost first: [1, 2] puts the prefix for rank 1
    // before the one for rank 2, then the step's message. The result is a runtime_error whatever
    // the step threw, so the case's "type" is not used here.
    if (c.HasKey("wrappedBy")) {
      std::string prefixes;
      for (const ZqValue& x : c.Get("wrappedBy").GetValueList()) {
        prefixes += PipelinePrefix(outputRank, x.Get<int>());
      }
      expected = "runtime_error: " + prefixes + c.Get("error").GetString();
    }
    EXPECT_EQ(ZqThrownText([&] { BuildChain(configs, inputLength, outputRank, ZqTimeInterval(1000000), pipeline); }),
              expected)
        << name;
  }
}

// The fixtures are read by the project's own parser elsewhere; a second, independent parser shows
// that they are standard JSON and do not depend on a leniency of the first. With -e, jq also fails
// if the last value it prints is null or false.
TEST(PreProcessorFactories, EveryFixtureIsJsonForJq) {
  ZQ_REQUIRE_TOOL("jq");
  size_t checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(FixturePath(""))) {
    // The directory holds other files as well, such as the Python reference script.
    if (entry.path().extension() != ".json") continue;
    const auto result = zqtest::Run("jq -e . " + zqtest::Quoted(entry.path().string()) + " >/dev/null");
    EXPECT_EQ(result.exitCode, 0) << entry.path() << ": " << result.output;
    ++checked;
  }
  // Two fixtures are read by name in these tests, the classifier chain and the configuration
  // errors; a lower count means that the directory was not the right one.
  EXPECT_GE(checked, 2u);
}

TEST(PreProcessorFactories, DefaultsOfTheParsers) {
  // Normalize without parameters: maxAbs, with the power ratio 10^0.1 kept for energy.
  EXPECT_EQ(Process(*Step("Normalize", {}, 2), {-4, 2}), (std::vector<float>{-1, 0.5f}));
  // Here the level is a power: {3, 4} with energy 25 is scaled by sqrt(1.2589254 / 25), about
  // 0.2244, so that the squares of the result add up to 1.2589254. The maxAbs result above peaks
  // at 1 instead, so the two methods have different default levels.
  const std::vector<float> energy = Process(*Step("Normalize", Parameters({{"method", ZqValue("energy")}}), 2), {3, 4});
  ASSERT_EQ(energy.size(), 2u);
  EXPECT_NEAR(energy[0] * energy[0] + energy[1] * energy[1], 1.2589254, 1e-5);

  // Spectrum with only its length: no dB, no normalisation, Hann window, threshold 1e-5, no flip.
  const auto configured = Step("Spectrum", Parameters({{"fftLength", ZqValue(512)}}), 512);
  // Spells out each default as a constructor argument. If the parser's default for one of them
  // changes, the two outputs can drift apart.
  ZqPreProcessing::Spectrum direct({512}, ZqTimeInterval(1000), 512, false, ZqPreProcessing::Spectrum::None, 1.0f,
                                   ZqWeightings::Hann, 1e-5f, false);
  std::vector<float> samples(512);
  // A sine varies over the window and spreads over bins of very different size, so the choice of
  // window has an effect on the result.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = std::sin(0.1f * static_cast<float>(i));
  EXPECT_EQ(Process(*configured, samples), Process(direct, samples));

  // Reduce "Max" with "init" 0 starts at 0.
  auto reduce = ZqPreProcessing::details::CreateUnequalInputOutputType<A2, A1>(
      "Reduce", Parameters({{"axis", ZqValue(0)}, {"method", ZqValue("Max")}, {"init", ZqValue(0)}}), {2, 2},
      ZqTimeInterval(1));
  Outputs<A2, A1> reduced(*reduce);
  // Reducing over axis 0 takes the maximum of each column. The first column holds -1 and -3, whose
  // maximum is -1, but the initial 0 takes part and wins; the second gives 5.
  reduce->AddData(A2({2, 2}, {-1, -2, -3, 5}), ZqTimestamp(1LL));
  EXPECT_EQ(reduced[0].values, (std::vector<float>{0, 5}));

  // Gain -6 dB.
  EXPECT_NEAR(Process(*Step("Gain", Parameters({{"gainInDb", ZqValue(-6)}}), 1), {1})[0], 0.5011872f, 1e-6f);

  // Accumulate without padding gets None: nothing before a full output.
  auto accumulate = Step("Accumulate", Parameters({{"outputShape", List({8})}}), 4);
  // Four of the eight samples are in, so no output has been emitted and Process returns an empty
  // vector.
  EXPECT_TRUE(Process(*accumulate, {1, 2, 3, 4}).empty());

  // Transpose reads no key and accepts any.
  EXPECT_EQ(Process(*Step("Transpose", Parameters({{"anything", ZqValue(1)}}), 2), {1, 2}), (std::vector<float>{1, 2}));

  // StandardScaler with a deviation of 0 is created.
  EXPECT_NO_THROW(Step("StandardScaler", Parameters({{"mean", ZqValue(0)}, {"std", ZqValue(0)}})));
}

TEST(PreProcessorFactories, NamesMatchWholeAndCaseSensitively) {
  // The text names CreateUnequalInputOutputType although input and output have the same rank: a
  // name that the same-rank factories do not recognise is reported by the general one.
  const std::string unknown =
      "invalid_argument: std::unique_ptr<PreProcessor<InputType, OutputType>> "
      "ZqPreProcessing::details::CreateUnequalInputOutputType(const std::string &, const ZqKeyValueList &, "
      "typename InputType::ShapeType, ZqTimeInterval) [InputType = ZqNDArray<float, 1>, OutputType = ZqNDArray<float, "
      "1>]: unknown "
      "PreProcessor name '";
  // Near misses in case, length or trailing space. The parameters would suit a real Gain, so the
  // name is the reason for the refusal.
  for (const char* name : {"gain", "Gain ", "spectrum", "", "RESAMPLE", "Accumulat"}) {
    EXPECT_EQ(ZqThrownText([&] { Step(name, Parameters({{"gainInDb", ZqValue(1)}})); }), unknown + name + "'") << name;
  }
  // The same-rank factory of rank 1 makes neither resampling nor spectra.
  for (const char* name : {"Resample", "Spectrum"}) {
    EXPECT_EQ(ZqThrownText([&] { CreateEqualRankPreProcessor1D(name, {}, {16}, ZqTimeInterval(1000)); }),
              unknown + name + "'")
        << name;
  }
  // The counterpart to the refusals: this factory does work for a name it knows.
  EXPECT_NE(CreateEqualRankPreProcessor1D("Gain", Parameters({{"gainInDb", ZqValue(1)}}), {16}, ZqTimeInterval(1000)),
            nullptr);
  // The same holds for rank 3, with the array types in the message changed accordingly.
  EXPECT_EQ(ZqThrownText([] {
              ZqPreProcessing::details::CreateEqualInputOutputType<A3>("Spectrum", {}, {1, 1, 1}, ZqTimeInterval(1));
            }),
            "invalid_argument: std::unique_ptr<PreProcessor<InputType, OutputType>> "
            "ZqPreProcessing::details::CreateUnequalInputOutputType(const std::string &, const ZqKeyValueList &, "
            "typename InputType::ShapeType, ZqTimeInterval) [InputType = ZqNDArray<float, 3>, OutputType = "
            "ZqNDArray<float, 3>]: "
            "unknown PreProcessor name 'Spectrum'");
}

TEST(PreProcessorFactories, EachRankPairBuildsWhereItsStepWorks) {
  using namespace ZqPreProcessing::details;
  const ZqTimeInterval t(1);
  const auto gain = Parameters({{"gainInDb", ZqValue(0)}});
  EXPECT_EQ(CreateEqualInputOutputType<A2>("Gain", gain, {2, 2}, t)->GetOutputShape(), (A2::ShapeType{2, 2}));
  // Transpose reverses the whole shape, not just the last two axes.
  EXPECT_EQ(CreateEqualInputOutputType<A4>("Transpose", {}, {1, 2, 3, 4}, t)->GetOutputShape(),
            (A4::ShapeType{4, 3, 2, 1}));
  EXPECT_EQ(CreateEqualInputOutputType<A3>("ResizeNearestNeighbor", Parameters({{"outputShape", List({2, 2, 2})}}),
                                           {1, 1, 1}, t)
                ->GetOutputShape(),
            (A3::ShapeType{2, 2, 2}));
  // Accumulate within one rank through the same-rank factory, one rank up through the other.
  EXPECT_EQ(CreateEqualInputOutputType<A2>("Accumulate", Parameters({{"outputShape", List({4, 3})}}), {2, 3}, t)
                ->GetOutputShape(),
            (A2::ShapeType{4, 3}));
  // Going up one rank adds a leading axis that counts inputs: five arrays of {1, 2, 3} make one
  // {5, 1, 2, 3}.
  const auto up = CreateUnequalInputOutputType<A3, A4>("Accumulate", Parameters({{"outputShape", List({5, 1, 2, 3})}}),
                                                       {1, 2, 3}, t);
  EXPECT_EQ(up->GetOutputShape(), (A4::ShapeType{5, 1, 2, 3}));
  // Accumulate can keep the rank or raise it by one. Going from 3 to 1 is refused at construction,
  // before the sizes matter.
  EXPECT_EQ(
      ZqThrownText([&] {
        CreateUnequalInputOutputType<A3, A1>("Accumulate", Parameters({{"outputShape", List({100})}}), {2, 2, 2}, t);
      }),
      "runtime_error: Accumulate: Output dimensions must be equal to or one higher than input dimensions.");
  // There is no "outputShape" here because the template arguments already fix the output rank. In
  // a pipeline's list, the number of entries in that key asks for the rank.
  const auto reduce = Parameters({{"axis", ZqValue(0)}, {"method", ZqValue("Plus")}});
  // Axis 0, of length 2, disappears and the other three keep their order.
  const auto down = CreateUnequalInputOutputType<A4, A3>("Reduce", reduce, {2, 3, 4, 5}, t);
  EXPECT_EQ(down->GetOutputShape(), (A3::ShapeType{3, 4, 5}));
  EXPECT_EQ(ZqThrownText([&] {
              CreateUnequalInputOutputType<A3, A1>("Reduce", reduce, {2, 3, 4}, t);
            }),
            "runtime_error: ZqPreProcessing::Reduce: Number of output dimensions must be exactly one less than "
            "number of input dimensions.");
  // The shape {0, 1} holds 0 values and the list holds 0 tables, so the counts agree and the rank
  // is what remains to be refused.
  EXPECT_EQ(ZqThrownText([&] {
              CreateEqualInputOutputType<A2>("LUTScaler", Parameters({{"values", ZqValue(ZqValueList())}}), {0, 1}, t);
            }),
            "invalid_argument: ZqPreProcessing::LUTScaler: only 1D arrays are supported.");
}

TEST(PreProcessorFactories, ResizeOutputShapesAreCheckedCountFirst) {
  using ZqPreProcessing::details::CreateEqualInputOutputType;
  // Two entries for a rank 2 output pass the count check, so the zero in the second place is what
  // gets reported.
  EXPECT_EQ(ZqThrownText([] {
              CreateEqualInputOutputType<A2>("ResizeNearestNeighbor", Parameters({{"outputShape", List({4, 0})}}),
                                             {2, 2}, ZqTimeInterval(1));
            }),
            "runtime_error: Size of output dimensions must be positive.");
  EXPECT_EQ(ZqThrownText([] {
              CreateEqualInputOutputType<A2>("ResizeNearestNeighbor", Parameters({{"outputShape", List({4})}}), {2, 2},
                                             ZqTimeInterval(1));
            }),
            "runtime_error: Output shape does not match number of output dimensions.");
  // This shape breaks both rules, with three entries and a zero among them. Getting the message
  // about the count shows that it is checked before the values.
  EXPECT_EQ(ZqThrownText([] {
              CreateEqualInputOutputType<A2>("ResizeNearestNeighbor", Parameters({{"outputShape", List({0, 2, 2})}}),
                                             {2, 2}, ZqTimeInterval(1));
            }),
            "runtime_error: Output shape does not match number of output dimensions.");
}

TEST(PreProcessorFactories, LookupTablesKeepTheLastValueOfARepeatedKey) {
  ZqValueList pairs;
  pairs.Add(List({0, 0}));
  pairs.Add(List({10, 100}));
  pairs.Add(List({10, 50}));
  // The parameter nests three levels: a list of tables, each a list of pairs, each pair a key and
  // its value. The step has length 1, so one table is enough.
  ZqValueList tables;
  tables.Add(ZqValue(pairs));
  const auto step = Step("LUTScaler", Parameters({{"values", ZqValue(tables)}}), 1);
  // With (10, 50) in force, 5 lies halfway between 0 and 50 and gives 25; had the earlier (10,
  // 100) been kept, the result would be 50.
  EXPECT_EQ(Process(*step, {5}), (std::vector<float>{25}));
}

}  // namespace pre_processor_factories_test
