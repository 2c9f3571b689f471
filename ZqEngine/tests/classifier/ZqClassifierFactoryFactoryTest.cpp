/*
 * Goes from a configuration name to a factory and from there to a classifier, checking both steps.
 * The first Create picks the model and throws when it has none or when the block size or rate is
 * 0; Create on the returned factory makes the classifier, which may be null. Scoped overrides,
 * keyed by a model's name or path, replace that choice while they live.
 */
#include <core/classifier/ZqClassifierFactoryFactory.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Ignores its samples and never emits; the override test needs it only as a non-null result.
class SilentClassifier : public ZqClassifier {
 public:
  void Classify(ZqTimestamp, std::span<const float>) override {}
  ZqSignal<ResultSignature>& GetResultSignal() override { return mResultSignal; }

 private:
  ZqSignal<ResultSignature> mResultSignal;
};

TEST(ZqClassifierFactoryFactoryTest, BuiltInVoiceActivityModelGivesOneProbabilityPerBlock) {
  const ZqClassifierConfigName name{TensorflowLiteConfig(TensorflowLiteConfig::VoiceActivityDetection{})};
  auto factory = ZqClassifierFactoryFactory().Create(name, 4, 44100.0, true);
  ASSERT_TRUE(factory);
  std::vector<ZqClassifier::Classification> results;
  auto classifier = factory->Create([&](const ZqClassifier::Classification& c) { results.push_back(c); });
  ASSERT_TRUE(classifier);
  const std::vector<float> samples(8, 0.0f);
  // Eight samples at 4 per block make two blocks. The factory was created as synchronous, so both
  // results are there when Classify returns.
  classifier->Classify(ZqTimestamp(0LL), samples);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].scores.size(), 1u);
}

TEST(ZqClassifierFactoryFactoryTest, RefusesWhatItCannotLoad) {
  const std::string signature = ZqClassifierFactoryFactory::kCreateSignature;
  const ZqClassifierConfigName builtIn{TensorflowLiteConfig(TensorflowLiteConfig::VoiceActivityDetection{})};
  struct Case {
    ZqClassifierConfigName name;
    unsigned long samplesPerBlock;
    double sampleRate;
    std::string error;
  };
  // Each case has just one bad value, so the expected message does not depend on the order in
  // which the arguments are checked.
  const std::vector<Case> cases = {
      {ZqClassifierCustomConfig{"birds"}, 256, 44100.0, signature + ": No classifier model available for birds"},
      {ZqClassifierFullPathCustomConfig{"/tmp/x.zqclassifier"}, 256, 44100.0,
       signature + ": No classifier model available for /tmp/x.zqclassifier"},
      {builtIn, 0, 44100.0, signature + ": samplesPerBlock must be > 0"},
      {builtIn, 256, 0.0, signature + ": sampleRate must be > 0"},
  };
  for (const Case& c : cases) {
    try {
      ZqClassifierFactoryFactory().Create(c.name, c.samplesPerBlock, c.sampleRate, false);
      // Reached only when Create did not throw; the expected text tells which case it was.
      ADD_FAILURE() << c.error;
    } catch (const std::exception& error) {
      EXPECT_EQ(error.what(), c.error);
    }
  }
}

TEST(ZqClassifierFactoryFactoryTest, ScopedOverrideReplacesAModelUntilItEnds) {
  const ZqClassifierConfigName custom{ZqClassifierCustomConfig{"birds"}};
  const ZqClassifierConfigName builtIn{TensorflowLiteConfig(TensorflowLiteConfig::VoiceActivityDetection{})};
  // Declared outside the scope because the first override writes to it by reference and must not
  // outlive it.
  ZqClassifierSettings seen;
  {
    ZqScopedClassifierModelOverride birds("birds", [&](const ZqClassifierSettings& settings) {
      seen = settings;
      return ZqClassifierFactory::Maker(
          [](ZqClassifierFactory::ErrorCallback) { return std::make_unique<SilentClassifier>(); });
    });
    // A built-in model is overridden through its path. This maker returns null, so the factory
    // itself exists but its Create gives null.
    ZqScopedClassifierModelOverride none(
        std::string(TensorflowLiteConfig::VoiceActivityDetection::kPath), [](const ZqClassifierSettings&) {
          return ZqClassifierFactory::Maker([](ZqClassifierFactory::ErrorCallback) { return nullptr; });
        });
    auto factory = ZqClassifierFactoryFactory().Create(custom, 128, 16000.0, true);
    EXPECT_TRUE(factory->Create());
    EXPECT_EQ(seen.samplesPerBlock, 128u);
    EXPECT_EQ(seen.sampleRateHz, 16000.0);
    EXPECT_TRUE(seen.synchronous);
    EXPECT_FALSE(ZqClassifierFactoryFactory().Create(builtIn, 128, 16000.0, true)->Create());
  }
  // Both overrides have ended here: birds has no model again, and the built-in name gives a
  // classifier again.
  EXPECT_THROW(ZqClassifierFactoryFactory().Create(custom, 128, 16000.0, true), std::runtime_error);
  EXPECT_TRUE(ZqClassifierFactoryFactory().Create(builtIn, 128, 16000.0, true)->Create());
}

}  // namespace
