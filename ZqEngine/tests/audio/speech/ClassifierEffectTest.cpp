/*
 * Feeds hand-made audio blocks through the effect of a feature calculator and checks what its
 * subscribers receive. A stub classifier turns a block into a record inside the Classify call, so
 * a record can be checked as soon as ProcessAudioData returns. The order is fixed: make the
 * calculator, connect to its signal, then process a block through the effect. The tests also pin
 * down ownership, since the effect alone must keep the classifier and its signal alive.
 */
#include <core/audio/speech/ClassifierEffect.h>
#include <core/classifier/ZqClassifier.h>
#include <core/graph/node/AudioProcessingBlock.h>

#include "support/ZqErrorText.h"

#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Answers every block with one record: its timestamp and its first sample as the score.
class EchoClassifier : public ZqClassifier {
 public:
  void Classify(ZqTimestamp timestamp, std::span<const float> samples) override {
    // An empty block scores 0.0 instead of reading samples[0]. The second score is a constant, so
    // a block {0.5, 1.0} yields {0.5, 0.25}.
    mSignal(Classification{timestamp, {samples.empty() ? 0.0 : samples[0], 0.25}});
  }
  ZqSignal<ResultSignature>& GetResultSignal() override { return mSignal; }

 private:
  ZqSignal<ResultSignature> mSignal;
};

std::shared_ptr<ProcessingBlock> Block(ZqTimestamp timestamp, std::vector<float> samples) {
  // The size is in bytes, so two floats need 8. The samples are copied in, and the block does not
  // depend on the vector after the return.
  auto data = ZqHeapDataBlock::Create(samples.size() * sizeof(float));
  std::memcpy(data->Data(), samples.data(), samples.size() * sizeof(float));
  return std::make_shared<AudioProcessingBlock>(timestamp, StreamEvent{}, data,
                                                AudioProcessingBlock::kAudioDataTypeFloat, 48000.0, 1,
                                                static_cast<int>(samples.size()));
}

}  // namespace

TEST(ClassificationAudioFeatureCalculator, PassesTheClassifiersRecordsOnUnchanged) {
  const ClassificationAudioFeatureCalculator calculator =
      ClassifierEffect::MakeFeatureCalculator("speech", std::make_unique<EchoClassifier>(), {"speech", "other"});
  EXPECT_EQ(calculator.GetFeatureName(), "speech");
  std::vector<ZqClassifier::Classification> records;
  ZqConnection connection = calculator.ConnectToClassificationAvailableSignal(
      [&](const ZqClassifier::Classification& record) { records.push_back(record); });
  EXPECT_TRUE(connection.Connected());
  const std::shared_ptr<AudioEffect> effect = calculator.GetAudioEffect();
  ASSERT_TRUE(effect);
  EXPECT_TRUE(effect->IsEnabled());
  const auto block = Block(ZqTimestamp(42LL), {0.5f, 1.0f});
  // This compares pointers: the effect must hand back the very same block, not an equal copy.
  EXPECT_EQ(effect->ProcessAudioData(block), block) << "the block passes unchanged";
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].timestamp, ZqTimestamp(42LL));
  EXPECT_EQ(records[0].scores, (std::vector<double>{0.5, 0.25}));
  // The labels match the scores by index and come as a copy.
  std::vector<std::string> labels = calculator.GetClassLabels();
  EXPECT_EQ(labels, (std::vector<std::string>{"speech", "other"}));
  labels[0] = "changed";
  EXPECT_EQ(calculator.GetClassLabels()[0], "speech");
}

TEST(ClassificationAudioFeatureCalculator, ItsEffectCannotBeCloned) {
  const auto calculator =
      ClassifierEffect::MakeFeatureCalculator("speech", std::make_unique<EchoClassifier>(), {"speech"});
  EXPECT_EQ(ZqThrownText([&] { calculator.GetAudioEffect()->Clone(); }),
            "runtime_error: Not implemented clone for classifier");
  // A null classifier is refused on construction, before any block can reach it. The expected text
  // contains the constructor's signature, so changing that signature changes the message.
  EXPECT_EQ(ZqThrownText([] { ClassifierEffect::MakeFeatureCalculator("speech", nullptr, {}); }),
            "invalid_argument: ClassifierEffect::ClassifierEffect(std::unique_ptr<ZqClassifier>): classifier must "
            "not be null");
}

TEST(ClassificationAudioFeatureCalculator, TheClassifierLivesAsLongAsItsEffect) {
  // Declared outside the inner scope so that the effect outlives the calculator it came from.
  std::shared_ptr<AudioEffect> effect;
  std::vector<ZqClassifier::Classification> records;
  ZqConnection connection;
  {
    const auto calculator =
        ClassifierEffect::MakeFeatureCalculator("speech", std::make_unique<EchoClassifier>(), {"speech"});
    connection = calculator.ConnectToClassificationAvailableSignal(
        [&](const ZqClassifier::Classification& record) { records.push_back(record); });
    effect = calculator.GetAudioEffect();
  }
  effect->ProcessAudioData(Block(ZqTimestamp(7LL), {1.0f}));
  EXPECT_EQ(records.size(), 1u) << "the chain's share keeps the classifier";
  // This drops the last share of the effect, and with it the classifier that owns the signal, so
  // the connection must report itself as gone.
  effect.reset();
  EXPECT_FALSE(connection.Connected());
}
