/*
 * Runs the built-in classifier models and the tests' own ones through the TensorFlow Lite
 * interpreter, and checks shapes, scores, operators and refusals. Each fixture has the script
 * write its configurations once per suite, then reads them back through a configuration store.
 * Load turns one configuration into a LoadedConfig: the shapes and labels it declares, and a plain
 * copy of its model. The interpreter, the Arm NN script and flatc all open that copy by path, so
 * their answers concern the same bytes. A per-test scratch folder holds the copies and the files
 * passed to the tools.
 */
#include "ClassifierConfigResources.h"

#include "support/ZqErrorText.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <core/classifier/TensorflowLiteModel.h>
#include <core/classifierconfig/BuiltInClassifierConfig.h>
#include <core/classifierconfig/FullPathCustomClassifierConfig.h>

#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace classifier_config_models_test {

namespace {

namespace fs = std::filesystem;
using ClassifierConfigResources::ReadAll;

// The operators of the runtime (README, "Sound classifiers").
const std::set<std::string> kRuntimeOperators = {"FULLY_CONNECTED",
                                                 "CONV_2D",
                                                 "DEPTHWISE_CONV_2D",
                                                 "MAX_POOL_2D",
                                                 "AVERAGE_POOL_2D",
                                                 "MEAN",
                                                 "RESHAPE",
                                                 "SQUEEZE",
                                                 "SOFTMAX",
                                                 "LOGISTIC",
                                                 "RELU",
                                                 "RELU6",
                                                 "TANH",
                                                 "ADD",
                                                 "SUB",
                                                 "MUL",
                                                 "CONCATENATION",
                                                 "PAD",
                                                 "DEQUANTIZE"};

// The shapes are what the configuration declares, not what the model file holds. Tests hand them
// to TensorflowLiteModel together with the path, which sets one against the other.
struct LoadedConfig {
  std::vector<size_t> inputShape;
  size_t outputSize = 0;
  std::vector<std::string> labels;
  fs::path modelPath;  // a plain copy of the model
};

// The configured shapes, and the model copied out of the store into the folder.
LoadedConfig Load(const std::shared_ptr<ZqInputStream>& configStream,
                  const std::function<std::shared_ptr<ZqInputStream>(const std::string&)>& openFile,
                  const fs::path& copyFolder, const std::string& copyName) {
  // The two callers differ only in how they open files: the stream gives the configuration, and
  // openFile gives any further file that it names.
  const ZqKeyValueList config = ClassifierConfigResources::ParseConfig(configStream);
  LoadedConfig loaded;
  for (const ZqValue& length : config.Get("modelInput").GetKeyValueList().Get("shape").GetValueList()) {
    loaded.inputShape.push_back(static_cast<size_t>(length.GetInt()));
  }
  // The output must have a single dimension, whose length is the number of scores. EXPECT is used
  // because a fatal ASSERT cannot stand in a function that returns a value.
  const ZqValueList& output = config.Get("modelOutput").GetKeyValueList().Get("shape").GetValueList();
  EXPECT_EQ(output.Size(), 1u);
  loaded.outputSize = static_cast<size_t>(output[0].GetInt());
  for (const ZqValue& label : config.Get("outputLabels").GetValueList()) loaded.labels.push_back(label.GetString());
  EXPECT_GT(config.Get("preProcessing").GetValueList().Size(), 0u);
  loaded.modelPath = copyFolder / copyName;
  // The store hands out streams, and its files may be enciphered, whereas the interpreter, Python
  // and flatc each need a path to a readable model. Hence the copy under a name the caller picks.
  ZqTestTempFolder::WriteFile(loaded.modelPath, ReadAll(openFile(config.Get("modelFileName").GetString())));
  return loaded;
}

// The same seed gives the same values on each run, so a disagreement between the two backends can
// be reproduced.
std::vector<float> RandomInput(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> values(count);
  for (float& v : values) v = normal(random);
  return values;
}

// The first output of the model on Arm NN's reference backend (python3-pyarmnn), or nothing.
std::vector<float> ArmnnOutput(const fs::path& model, const std::vector<float>& input, const fs::path& scratch) {
  std::ostringstream json;
  // Nine significant digits bring a float back exactly: 0.1f is written as 0.100000001. With the
  // default six, the two backends would be fed slightly different inputs.
  json.precision(9);
  json << "[";
  for (size_t i = 0; i < input.size(); ++i) json << (i ? "," : "") << input[i];
  json << "]";
  ZqTestTempFolder::WriteFile(scratch / "input.json", json.str());
  const zqtest::CommandResult result =
      zqtest::RunForOutput("/usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) + "/classifierconfig/armnn_outputs.py " +
                           zqtest::Quoted(model.string()) + " < " + zqtest::Quoted((scratch / "input.json").string()));
  std::vector<float> output;
  // A failed script gives an empty vector, which the size assertion in ExpectArmnnAgrees then
  // reports.
  if (result.exitCode != 0) return output;
  std::string text = result.output;
  // Blanks in place of the brackets and commas let a stream read the numbers, whatever the
  // nesting: "[[0.25,0.75]]" gives 0.25 and 0.75.
  for (char& c : text) {
    if (c == '[' || c == ']' || c == ',') c = ' ';
  }
  std::istringstream values(text);
  for (double v; values >> v;) output.push_back(static_cast<float>(v));
  return output;
}

// Whether Arm NN's Python package can cross-check here; outside the test launcher a missing one
// leaves the cross-check out, under it the test fails naming the package.
bool HavePyarmnn() {
  const std::string missing = zqtest::MissingPythonModuleReason("pyarmnn");
  if (missing.empty()) return true;
  // ADD_FAILURE marks the test as failed without leaving it, so the caller still gets its false
  // and goes on with the checks that need no Arm NN.
  if (zqtest::UnderTestLauncher()) ADD_FAILURE() << missing;
  return false;
}

// Our interpreter and Arm NN agree on random input (within 1e-5 of the larger magnitude).
void ExpectArmnnAgrees(const LoadedConfig& loaded, const fs::path& scratch) {
  const TensorflowLiteInterpreter interpreter(
      TensorflowLiteModel(loaded.modelPath, loaded.inputShape, loaded.outputSize), 1);
  const std::vector<float> input = RandomInput(interpreter.GetInputSize(), 11);
  const ZqNDArray<float, 1> ours = interpreter.Invoke(input);
  const std::vector<float> theirs = ArmnnOutput(loaded.modelPath, input, scratch);
  // The script may print more numbers than the configured output size; the first outputSize are
  // compared. Fewer must stop the function here, as the loop indexes theirs.
  ASSERT_GE(theirs.size(), loaded.outputSize);
  for (size_t i = 0; i < loaded.outputSize; ++i) {
    // The floor of 1.0 makes the tolerance absolute for small values: two scores near 0.3 may
    // differ by 1e-5, two outputs near 200 by 2e-3.
    const double scale = std::max({1.0, std::fabs(double(ours.Flat()[i])), std::fabs(double(theirs[i]))});
    EXPECT_NEAR(ours.Flat()[i], theirs[i], 1e-5 * scale) << "output " << i;
  }
}

// The enciphered store is costly to make, so the suite shares one; the store object and the
// scratch folder are new for each test.
class BuiltInModelsTest : public testing::Test {
 protected:
  // This must run before any fixture object exists, because the initializer of store dereferences
  // sStore. GoogleTest calls it ahead of the suite's first test.
  static void SetUpTestSuite() {
    sStore = new ZqTestTempFolder();
    sWritten = ClassifierConfigResources::WriteBuiltInStore(sStore->Path());
  }
  static void TearDownTestSuite() { delete sStore; }
  // The script runs once, but its result is checked for each test, so none goes on with a store
  // that was not written.
  void SetUp() override { ZQ_REQUIRE_PROVIDED(sWritten, ClassifierConfigResources::kNotWritten); }
  // The copy is named after the kind's path, which keeps the kinds apart in the one scratch
  // folder: "BlisterType1-v6.zqclassifier" becomes "BlisterType1-v6.zqclassifier.tflite".
  LoadedConfig LoadKind(const TensorflowLiteConfig& kind) {
    return Load(
        store.ReadConfig(kind), [&](const std::string& file) { return store.ReadFile(kind, file); }, scratch.Path(),
        std::string(kind.Path()) + ".tflite");
  }

  static ZqTestTempFolder* sStore;
  static bool sWritten;
  BuiltInClassifierConfig store{sStore->Path(), "classifiers"};
  ZqTestTempFolder scratch;
};

ZqTestTempFolder* BuiltInModelsTest::sStore = nullptr;
bool BuiltInModelsTest::sWritten = false;

TEST_F(BuiltInModelsTest, EachModelLoadsOnTheRuntimeAndHonoursItsConfiguredShapes) {
  for (const TensorflowLiteConfig& kind : store.ListConfigs()) {
    SCOPED_TRACE(kind.Name());
    const LoadedConfig loaded = LoadKind(kind);
    // A score is told apart by its position alone, so there must be one label for each output.
    EXPECT_EQ(loaded.labels.size(), loaded.outputSize);
    const TensorflowLiteModel model(loaded.modelPath, loaded.inputShape, loaded.outputSize);
    const TensorflowLiteInterpreter interpreter(model, 1);
    // The interpreter takes one flat vector whose length is the product of the configured
    // dimensions, for instance 32 * 513 = 16416. Starting from size_t{1} keeps the product in
    // size_t.
    EXPECT_EQ(interpreter.GetInputSize(),
              std::accumulate(loaded.inputShape.begin(), loaded.inputShape.end(), size_t{1}, std::multiplies<>()));
    // With all-zero input, a logarithm or a division by the level inside a model would show up as
    // infinity or NaN.
    const ZqNDArray<float, 1> output = interpreter.Invoke(std::vector<float>(interpreter.GetInputSize(), 0.0f));
    EXPECT_EQ(output.Shape()[0], loaded.outputSize);
    for (size_t i = 0; i < loaded.outputSize; ++i) EXPECT_TRUE(std::isfinite(output.Flat()[i])) << i;
  }
}

TEST_F(BuiltInModelsTest, VoiceActivityModelHearsAVoiceBandThatSwingsAsSyllablesAndNoSteadySound) {
  const LoadedConfig loaded = LoadKind(TensorflowLiteConfig::VoiceActivityDetection{});
  const TensorflowLiteInterpreter interpreter(TensorflowLiteModel(loaded.modelPath, loaded.inputShape, 1), 1);
  // Fatal, since the spectra built below have exactly this size.
  ASSERT_EQ(interpreter.GetInputSize(), 32u * 513u);
  // 32 power spectra of 1024 Hann-windowed samples each, with the bin's value in every spectrum
  // (a steady sound) or swinging between loud and soft every four spectra (syllables).
  const auto spectra = [](size_t bin, float loud, float soft) {
    // The spectra lie one after another, 513 bins each. For bin 23, frames 0 to 3 are loud and
    // frames 4 to 7 soft; the first soft value is at 4 * 513 + 23 = 2075. Equal loud and soft
    // values give a steady sound.
    std::vector<float> input(32 * 513, 0.0f);
    for (size_t frame = 0; frame < 32; ++frame) input[frame * 513 + bin] = (frame / 4) % 2 == 0 ? loud : soft;
    return input;
  };
  const float speech = interpreter.Invoke(spectra(23, 1e4f, 1e2f)).Flat()[0];  // 990 Hz, mean square about 0.05
  EXPECT_GT(speech, 0.99f);
  // Both levels are a hundredth of those above, but their ratio is still 100, or 20 dB of power.
  // The score must therefore follow the swing and not the loudness.
  EXPECT_GT(interpreter.Invoke(spectra(23, 1e2f, 1.0f)).Flat()[0], 0.99f) << "softer syllables";
  // Each case lacks something that the speech above has: any level at all, a swing, a large enough
  // swing (a ratio of 0.8 is about 1 dB), the voice band, or a level above the silence limit.
  const std::vector<std::pair<const char*, std::vector<float>>> steady = {
      {"silence", spectra(0, 0.0f, 0.0f)},
      {"a steady 1 kHz tone", spectra(23, 1e4f, 1e4f)},
      {"a tone swinging by 1 dB", spectra(23, 1e4f, 0.8e4f)},
      {"a 100 Hz hum that swings", spectra(2, 1e4f, 1e2f)},
      {"syllables below the silence limit", spectra(23, 1e-4f, 0.0f)}};
  for (const auto& [what, input] : steady) EXPECT_LT(interpreter.Invoke(input).Flat()[0], 0.01f) << what;
}

TEST_F(BuiltInModelsTest, ArmNNsReferenceBackendAgreesOnEachModel) {
  // The whole test depends on the package, so it is required up front. The test configurations use
  // HavePyarmnn instead, as their other checks hold without it.
  ZQ_REQUIRE_PYTHON_MODULE("pyarmnn");
  for (const TensorflowLiteConfig& kind : store.ListConfigs()) {
    SCOPED_TRACE(kind.Name());
    // All kinds share the scratch folder: input.json is overwritten for each one, after the script
    // has finished with the previous input.
    ExpectArmnnAgrees(LoadKind(kind), scratch.Path());
  }
}

TEST_F(BuiltInModelsTest, FlatcDumpsEachModelWithOnlyTheRuntimesOperators) {
  ZQ_REQUIRE_TOOL("flatc");
  ZQ_REQUIRE_TOOL("jq");
  const std::string schema = std::string(ZQ_SOURCE_DIR) + "/ZqEngine/src/common/core/tflite/tflite_schema.fbs";
  for (const TensorflowLiteConfig& kind : store.ListConfigs()) {
    SCOPED_TRACE(kind.Name());
    const LoadedConfig loaded = LoadKind(kind);
    // Strict JSON quotes the field names, which jq needs. With --raw-binary flatc reads the file
    // without asking for a file identifier, and "--" separates the schema from the binary data.
    ASSERT_EQ(zqtest::Run("flatc --json --strict-json --raw-binary -o " + zqtest::Quoted(scratch.Path().string()) +
                          " " + zqtest::Quoted(schema) + " -- " + zqtest::Quoted(loaded.modelPath.string()))
                  .exitCode,
              0);
    // flatc names its output after the input without the last extension, and stem() cuts the same
    // one, so "a.zqclassifier.tflite" is dumped to "a.zqclassifier.json".
    const fs::path json = scratch / (loaded.modelPath.stem().string() + ".json");
    // The -r option prints the names without quotes, one to a line, so that each line can be
    // looked up in the set as it is.
    const zqtest::CommandResult codes =
        zqtest::RunForOutput("jq -r '.operator_codes[].builtin_code' " + zqtest::Quoted(json.string()));
    ASSERT_EQ(codes.exitCode, 0);
    std::istringstream lines(codes.output);
    size_t count = 0;
    for (std::string code; std::getline(lines, code); ++count) {
      EXPECT_TRUE(kRuntimeOperators.count(code)) << code;
    }
    // Without this, a dump with an empty operator list would pass, because the loop would check
    // nothing.
    EXPECT_GT(count, 0u);
  }
}

// Works like the built-in fixture, but on plain folders opened by their full path, so the store
// object needs no folder of its own.
class TestConfigurationsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    sFolder = new ZqTestTempFolder();
    sWritten = ClassifierConfigResources::WriteTestConfigs(sFolder->Path());
  }
  static void TearDownTestSuite() { delete sFolder; }
  void SetUp() override { ZQ_REQUIRE_PROVIDED(sWritten, ClassifierConfigResources::kNotWritten); }
  // Takes the bare name, such as "MelCnn"; the folder's ending and that of the model's copy are
  // added here.
  LoadedConfig LoadFolder(const std::string& name) {
    const ZqClassifierFullPathCustomConfig config{(sFolder->Path() / (name + ".zqclassifier")).string()};
    return Load(
        store.ReadConfig(config), [&](const std::string& file) { return store.ReadFile(config, file); }, scratch.Path(),
        name + ".tflite");
  }

  static ZqTestTempFolder* sFolder;
  static bool sWritten;
  FullPathCustomClassifierConfig store;
  ZqTestTempFolder scratch;
};

ZqTestTempFolder* TestConfigurationsTest::sFolder = nullptr;
bool TestConfigurationsTest::sWritten = false;

TEST_F(TestConfigurationsTest, ModelsOfTheRuntimesOperatorsRunAndArmNNAgrees) {
  // The shape that the loaded model must report, which is checked apart from the configured one:
  // for MelCnn two dimensions, 24 by 64.
  struct Case {
    std::string name;
    std::vector<size_t> trimmedShape;
  };
  for (const Case& c : {Case{"DenseNet", {257}}, Case{"MelCnn", {24, 64}}, Case{"Int8Weights", {257}}}) {
    SCOPED_TRACE(c.name);
    const LoadedConfig loaded = LoadFolder(c.name);
    const TensorflowLiteModel model(loaded.modelPath, loaded.inputShape, loaded.outputSize);
    EXPECT_EQ(model.GetInputShape(), c.trimmedShape);
    const TensorflowLiteInterpreter interpreter(model, 1);
    EXPECT_EQ(interpreter.Invoke(RandomInput(interpreter.GetInputSize(), 3)).Shape()[0], loaded.outputSize);
    // This comes last in the loop, so that loading and running are still tested for each model
    // where Arm NN is absent.
    if (HavePyarmnn()) ExpectArmnnAgrees(loaded, scratch.Path());
  }
}

// The two refusals come at different steps. A model with an unsupported operator is refused when
// the interpreter is made, a truncated file already when the model is loaded. LoadFolder succeeds
// for both, since it copies the model's bytes without parsing them.
TEST_F(TestConfigurationsTest, AnUnsupportedOperatorAndATruncatedModelAreRefused) {
  const LoadedConfig unsupported = LoadFolder("UnsupportedOperator");
  EXPECT_EQ(ZqErrorText([&] {
              TensorflowLiteInterpreter(
                  TensorflowLiteModel(unsupported.modelPath, unsupported.inputShape, unsupported.outputSize), 1);
            }),
            std::string(TensorflowLiteInterpreter::kCreateSignature) + ": Failed to construct interprerter.");
  const LoadedConfig truncated = LoadFolder("Truncated");
  EXPECT_EQ(ZqErrorText([&] { TensorflowLiteModel(truncated.modelPath, truncated.inputShape, truncated.outputSize); }),
            "TensorflowLiteModel: Failed to load model.");
}

}  // namespace

}  // namespace classifier_config_models_test
