#include <core/audio/effects/AudioEffect.h>
#include <core/audio/effects/AudioEffectsList.h>
#include <core/graph/node/AudioProcessingBlock.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Notes its name in a shared journal, scales the sample count and replaces the block by its own.
class JournalEffect : public AudioEffect {
 public:
  JournalEffect(std::string name, std::vector<std::string>& journal, int factor = 1, long long delay = -1)
      : AudioEffect(true), mName(std::move(name)), mJournal(journal), mFactor(factor), mDelay(delay) {
    mOutput = std::make_shared<AudioProcessingBlock>(ZqTimestamp(0LL), StreamEvent{}, ZqHeapDataBlock::Create(4),
                                                     AudioProcessingBlock::kAudioDataTypeFloat, 44100.0, 1, 1);
  }

  int CalculateOutputSampleCount(int n) override { return n * mFactor; }
  std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) override {
    mJournal.push_back(mName);
    mInput = block;
    return mOutput;
  }
  std::vector<ZqProcessingNode::ProcessingDelay> GetProcessingDelays() override {
    if (mDelay < 0) {
      return {};
    }
    ZqProcessingNode::ProcessingDelay delay;
    delay.sampleCount = mDelay;
    delay.description = mName;
    delay.valid = true;
    return {delay};
  }
  std::shared_ptr<AudioEffect> Clone() const override { return nullptr; }

  std::string mName;
  std::vector<std::string>& mJournal;
  int mFactor;
  long long mDelay;
  std::shared_ptr<ProcessingBlock> mInput;
  std::shared_ptr<ProcessingBlock> mOutput;
};

std::shared_ptr<ProcessingBlock> Block() {
  return std::make_shared<AudioProcessingBlock>(ZqTimestamp(0LL), StreamEvent{}, ZqHeapDataBlock::Create(8),
                                                AudioProcessingBlock::kAudioDataTypeFloat, 44100.0, 1, 2);
}

TEST(AudioEffectsListTest, RunsEffectsInOrderPassingBlocksAndCounts) {
  std::vector<std::string> journal;
  auto a = std::make_shared<JournalEffect>("a", journal, 2, 10);
  auto b = std::make_shared<JournalEffect>("b", journal, 3);
  auto c = std::make_shared<JournalEffect>("c", journal, 5, 7);
  AudioEffectsList list;
  list.AppendAudioEffect(b);
  list.AppendAudioEffect(c);
  list.PrependAudioEffect(a);

  const auto input = Block();
  int count = 1;
  const auto output = list.ProcessEffects(input, count);
  EXPECT_EQ(journal, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(count, 30);
  EXPECT_EQ(a->mInput, input);
  EXPECT_EQ(b->mInput, a->mOutput);
  EXPECT_EQ(c->mInput, b->mOutput);
  EXPECT_EQ(output, c->mOutput);

  const auto delays = list.GetProcessingDelays();
  ASSERT_EQ(delays.size(), 2u);
  EXPECT_EQ(delays[0].description, "a");
  EXPECT_EQ(delays[1].description, "c");

  list.RemoveAudioEffect(b);
  list.RemoveAudioEffect(std::make_shared<JournalEffect>("absent", journal));
  EXPECT_EQ(list.GetAudioEffects(), (std::vector<std::shared_ptr<AudioEffect>>{a, c}));
}

TEST(AudioEffectsListTest, EmptyListReturnsTheGivenBlock) {
  AudioEffectsList list;
  const auto input = Block();
  int count = 17;
  EXPECT_EQ(list.ProcessEffects(input, count), input);
  EXPECT_EQ(count, 17);
  EXPECT_TRUE(list.GetProcessingDelays().empty());
}

TEST(AudioEffectsListTest, EnabledFlagIsASetting) {
  std::vector<std::string> journal;
  JournalEffect effect("e", journal);
  EXPECT_TRUE(effect.GetValueForKey("enabled").Get<bool>());
  effect.SetValueForKey("enabled", ZqValue(false));
  EXPECT_FALSE(effect.IsEnabled());
  EXPECT_FALSE(effect.AsList().Get("enabled").Get<bool>());
  ZqKeyValueList list;
  list.Add(ZqKeyValuePair("enabled", ZqValue(true)));
  effect.UpdateWithList(list);
  EXPECT_TRUE(effect.IsEnabled());
  EXPECT_THROW(effect.SetValueForKey("gain", ZqValue(1.0)), std::invalid_argument);
  EXPECT_THROW(effect.GetValueForKey("gain"), std::invalid_argument);
}

}  // namespace
