// A classifier made by the factory of factories from a custom configuration, its whole chain
// (resample, spectrum, dB, scaler, model) against numpy's features of the same samples run
// through the model by Arm NN's reference backend (tests/data/classifierconfig/chain_reference.py).

#include "ClassifierConfigResources.h"

#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <core/classifier/ZqClassifier.h>
#include <core/classifier/ZqClassifierFactory.h>
#include <core/classifierconfig/ZqClassifierFactoryFactory.h>

#include <zqf/platform/ZqPlatform.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace classifier_chain_reference_test {

namespace {

namespace fs = std::filesystem;

constexpr size_t kBlock = 256;
constexpr double kRateHz = 44100.0;

// Noise with a 3 kHz tone: every spectrum bin well above the floor, so that single precision
// and double precision agree on each level.
std::vector<float> FixedInput(size_t blocks) {
  std::mt19937 random(5);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> samples(blocks * kBlock);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = noise(random) +
                 static_cast<float>(0.2 * std::sin(2.0 * std::numbers::pi * 3000.0 * static_cast<double>(i) / kRateHz));
  }
  return samples;
}

std::vector<std::vector<double>> Lines(const std::string& text) {
  std::vector<std::vector<double>> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<double> values;
    for (double v; words >> v;) values.push_back(v);
    if (!values.empty()) lines.push_back(values);
  }
  return lines;
}

TEST(ClassifierChainReferenceTest, TheClassifiersScoresAreArmNNsOnNumpysFeaturesOfTheSameSamples) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  ZQ_REQUIRE_PYTHON_MODULE("numpy");
  ZQ_REQUIRE_PYTHON_MODULE("pyarmnn");
  const ZqScopedXdgFolders xdg;
  const ZqTestTempFolder written;
  ZQ_REQUIRE_PROVIDED(ClassifierConfigResources::WriteTestConfigs(written.Path()),
                      ClassifierConfigResources::kNotWritten);
  // Installed in the custom store, where an upload puts it.
  const fs::path custom = ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings) /
                          "classifiers" / "ResampledLevels.zqclassifier";
  fs::create_directories(custom.parent_path());
  fs::copy(written / "ResampledLevels.zqclassifier", custom, fs::copy_options::recursive);

  const auto factory = ZqClassifierFactoryFactory().Create(ZqClassifierCustomConfig{"ResampledLevels.zqclassifier"},
                                                           kBlock, kRateHz, true);
  ASSERT_TRUE(factory);
  EXPECT_EQ(factory->GetOutputLabels(), (std::vector<std::string>{"hum", "hiss", "tone"}));
  const auto classifier = factory->CreateClassifier({}, {});
  std::vector<std::vector<double>> ours;
  classifier->GetResultSignal().connect(
      [&](const ZqClassifier::Classification& record) { ours.push_back(record.scores); });
  // Eight blocks: the converter's first output holds the stream's first value, and two of the
  // blocks give a sample less than the output holds (its last one stays zero).
  const std::vector<float> samples = FixedInput(8);
  for (size_t start = 0; start < samples.size(); start += kBlock) {
    classifier->Classify(ZqTimestamp(static_cast<long long>(static_cast<double>(start) * 1e9 / kRateHz)),
                         std::span<const float>(samples.data() + start, kBlock));
  }

  const ZqTestTempFolder scratch;
  const fs::path input = scratch / "samples.f32";
  std::ofstream(input, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
  const zqtest::CommandResult reference = zqtest::RunForOutput(
      "/usr/bin/python3 " + zqtest::Quoted(std::string(ZQ_TEST_DATA_DIR) + "/classifierconfig/chain_reference.py") +
      " " + zqtest::Quoted(custom.string()) + " " + zqtest::Quoted(input.string()) + " " + std::to_string(kBlock));
  ASSERT_EQ(reference.exitCode, 0) << reference.output;
  const std::vector<std::vector<double>> theirs = Lines(reference.output);

  ASSERT_EQ(ours.size(), 8u) << "one record per block";
  ASSERT_EQ(theirs.size(), ours.size()) << reference.output;
  for (size_t r = 0; r < ours.size(); ++r) {
    ASSERT_EQ(ours[r].size(), 3u);
    ASSERT_EQ(theirs[r].size(), 3u) << reference.output;
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(ours[r][i], theirs[r][i], 1e-4) << "record " << r << ", score " << i;
  }
}

}  // namespace

}  // namespace classifier_chain_reference_test
