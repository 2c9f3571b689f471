/*
 * Runs lists of audio effects through processing, editing, cloning, observer calls and the
 * response curve. Effects that write to a shared journal show the order of calls, and the pointers
 * they keep show which block went from one effect to the next. Gain effects stand in where
 * settings must survive a clone or an update, since their level can be read back in decibels. A
 * counting observer tells which changes of a list are announced, and a gain that throws on cloning
 * shows what a broken copy leaves behind.
 */
#include <core/audio/effects/AudioEffect.h>
#include <core/audio/effects/AudioEffectsList.h>
#include <core/audio/effects/GainAdjustEffect.h>
#include <core/graph/node/AudioProcessingBlock.h>

#include "support/ZqErrorText.h"

#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace audio_effects_list_test {

namespace {

// Notes its name in a shared journal, scales the sample count and replaces the block by its own.
class JournalEffect : public AudioEffect {
 public:
  // The journal is held by reference, so it must outlive the effect. A negative delay, the
  // default, means that the effect reports none.
  JournalEffect(std::string name, std::vector<std::string>& journal, int factor = 1, long long delay = -1)
      : AudioEffect(true), mName(std::move(name)), mJournal(journal), mFactor(factor), mDelay(delay) {
    // The output block is made once and handed out on each call, so a test can recognise it by its
    // pointer in the next effect's input.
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
    // An empty result keeps this effect out of the delays that the list collects.
    if (mDelay < 0) {
      return {};
    }
    ZqProcessingNode::ProcessingDelay delay;
    delay.sampleCount = mDelay;
    delay.description = mName;
    delay.valid = true;
    return {delay};
  }
  // A null clone is enough here because no test clones a list that holds this effect.
  std::shared_ptr<AudioEffect> Clone() const override { return nullptr; }

  std::string mName;
  std::vector<std::string>& mJournal;
  int mFactor;
  long long mDelay;
  std::shared_ptr<ProcessingBlock> mInput;
  std::shared_ptr<ProcessingBlock> mOutput;
};

// The tests follow this block by its pointer, so its samples are never read or filled.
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
  // b and c are appended first and a is put in front last, so the journal proves the list's order
  // rather than the order of the calls.
  list.AppendAudioEffect(b);
  list.AppendAudioEffect(c);
  list.PrependAudioEffect(a);

  const auto input = Block();
  // The count goes in and out through the same variable: 1 becomes 2 after a, 6 after b and 30
  // after c.
  int count = 1;
  const auto output = list.ProcessEffects(input, count);
  EXPECT_EQ(journal, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(count, 30);
  EXPECT_EQ(a->mInput, input);
  EXPECT_EQ(b->mInput, a->mOutput);
  EXPECT_EQ(c->mInput, b->mOutput);
  EXPECT_EQ(output, c->mOutput);

  const auto delays = list.GetProcessingDelays();
  // b was built without a delay, so three effects give two entries, still in list order. The
  // assertion stops the test before the indexing below.
  ASSERT_EQ(delays.size(), 2u);
  EXPECT_EQ(delays[0].description, "a");
  EXPECT_EQ(delays[1].description, "c");

  list.RemoveAudioEffect(b);
  // Removing an effect that the list doesn't hold changes nothing and doesn't throw.
  list.RemoveAudioEffect(std::make_shared<JournalEffect>("absent", journal));
  EXPECT_EQ(list.GetAudioEffects(), (std::vector<std::shared_ptr<AudioEffect>>{a, c}));
}

TEST(AudioEffectsListTest, EmptyListReturnsTheGivenBlock) {
  AudioEffectsList list;
  const auto input = Block();
  // With no effect to scale it, the count must come back as it went in.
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
  // The flag was just switched off, so only the list's entry can turn it on again.
  ZqKeyValueList list;
  list.Add(ZqKeyValuePair("enabled", ZqValue(true)));
  effect.UpdateWithList(list);
  EXPECT_TRUE(effect.IsEnabled());
  // A key that the effect doesn't know is refused both on writing and on reading, rather than
  // ignored.
  EXPECT_THROW(effect.SetValueForKey("gain", ZqValue(1.0)), std::invalid_argument);
  EXPECT_THROW(effect.GetValueForKey("gain"), std::invalid_argument);
}

// Counts the changes it is told of.
class CountingObserver : public AudioEffectsList::ListObserver {
 public:
  void ListChanged() override { ++changes; }
  int changes = 0;
};

// A gain whose clone fails, as a mute's does.
class UnclonableGain : public GainAdjustEffect {
 public:
  using GainAdjustEffect::GainAdjustEffect;
  std::shared_ptr<AudioEffect> Clone() const override { throw std::runtime_error("Not implemented clone"); }
};

// Each effect in the list must know the key "gain"; one without it, such as JournalEffect, would
// throw here.
std::vector<double> GainsDb(const AudioEffectsList& list) {
  std::vector<double> gains;
  for (const auto& effect : list.GetAudioEffects()) gains.push_back(effect->GetValueForKey("gain").GetDouble());
  return gains;
}

TEST(AudioEffectsListTest, ObserversHearClearsAndClonesButNotSingleEffects) {
  auto gain = std::make_shared<GainAdjustEffect>(2.0);
  AudioEffectsList source;
  source.AppendAudioEffect(gain);
  source.AppendAudioEffect(std::make_shared<GainAdjustEffect>(0.5));
  // Both observers are declared before the list, so they still exist when its destruction tells
  // them.
  CountingObserver first;
  CountingObserver second;
  auto list = std::make_unique<AudioEffectsList>();
  list->AddObserver(first);
  list->AddObserver(second);
  struct Step {
    const char* name;
    std::function<void()> change;
    // How many calls an observer gets from this one step.
    int told;
  };
  // The steps build on each other and must stay in this order. Append and prepend add the same
  // gain twice, and one remove takes both out. Cloning tells twice, once for clearing the old
  // effects and once when the copies are in. The update of equal length finds two effects on both
  // sides and stays silent; the update from an empty list differs in length, so it takes the
  // cloning path and tells twice again.
  const Step steps[] = {
      {"append", [&] { list->AppendAudioEffect(gain); }, 0},
      {"prepend", [&] { list->PrependAudioEffect(gain); }, 0},
      {"remove", [&] { list->RemoveAudioEffect(gain); }, 0},
      {"clear", [&] { list->Clear(); }, 1},
      {"clone", [&] { list->CloneEffectsFrom(source); }, 2},
      {"update of equal length", [&] { list->UpdateEffectsFrom(source); }, 0},
      {"update of another length", [&] { list->UpdateEffectsFrom(AudioEffectsList()); }, 2},
      {"told", [&] { list->TellObserversAboutChange(); }, 1},
  };
  for (const Step& step : steps) {
    const int before = first.changes;
    step.change();
    EXPECT_EQ(first.changes - before, step.told) << step.name;
    EXPECT_EQ(second.changes, first.changes) << step.name;
  }
  list->RemoveObserver(second);
  list->TellObserversAboutChange();
  // Both counts were equal until the removal, so the one extra call leaves the second observer
  // exactly one behind.
  EXPECT_EQ(second.changes, first.changes - 1) << "removed observers hear nothing";
  const int before = first.changes;
  list.reset();
  EXPECT_EQ(first.changes, before + 1) << "the list is cleared when it goes";
}

TEST(AudioEffectsListTest, AnEffectStandsAsOftenAsItWasAddedAndGoesWithOneRemoval) {
  std::vector<std::string> journal;
  auto twice = std::make_shared<JournalEffect>("twice", journal);
  AudioEffectsList list;
  list.AppendAudioEffect(twice);
  list.AppendAudioEffect(twice);
  EXPECT_EQ(list.Length(), 2u);
  int count = 1;
  list.ProcessEffects(Block(), count);
  EXPECT_EQ(journal, (std::vector<std::string>{"twice", "twice"}));
  list.RemoveAudioEffect(twice);
  // Removal drops each entry that holds the pointer, so the length goes from 2 to 0, not to 1.
  EXPECT_EQ(list.Length(), 0u);
}

TEST(AudioEffectsListTest, ClonesCarryTheSettingsAndUpdatesCopyThem) {
  AudioEffectsList source;
  auto loud = std::make_shared<GainAdjustEffect>(4.0);
  // The second argument builds the effect disabled, so the clone has to carry that flag as well as
  // the gain.
  auto soft = std::make_shared<GainAdjustEffect>(0.25, false);
  source.AppendAudioEffect(loud);
  source.AppendAudioEffect(soft);

  AudioEffectsList clone;
  clone.CloneEffectsFrom(source);
  ASSERT_EQ(clone.Length(), 2u);
  const auto clones = clone.GetAudioEffects();
  EXPECT_NE(clones[0], loud) << "new effects";
  EXPECT_EQ(clones[0]->AsList(), loud->AsList());
  EXPECT_EQ(clones[1]->AsList(), soft->AsList());
  EXPECT_FALSE(clones[1]->IsEnabled());

  // Equal lengths: the same effects take the source's settings.
  loud->SetGain(2.0, false);
  soft->SetEnabled(true);
  clone.UpdateEffectsFrom(source);
  // The vectors compare pointers, so equality means that no effect was replaced.
  EXPECT_EQ(clone.GetAudioEffects(), clones) << "updated in place";
  EXPECT_NEAR(GainsDb(clone)[0], 20.0 * std::log10(2.0), 1e-9);
  EXPECT_TRUE(clones[1]->IsEnabled());

  // Another length: cloned anew.
  source.AppendAudioEffect(std::make_shared<GainAdjustEffect>(1.0));
  // The source now holds three effects against two in the clone, so settings can't be matched one
  // to one and the old copies are given up.
  clone.UpdateEffectsFrom(source);
  EXPECT_EQ(clone.Length(), 3u);
  EXPECT_NE(clone.GetAudioEffects()[0], clones[0]);
  EXPECT_EQ(GainsDb(clone).size(), 3u);
}

TEST(AudioEffectsListTest, AFailedCloneKeepsTheClonesMadeBeforeIt) {
  AudioEffectsList source;
  source.AppendAudioEffect(std::make_shared<GainAdjustEffect>(2.0));
  source.AppendAudioEffect(std::make_shared<UnclonableGain>(3.0));
  source.AppendAudioEffect(std::make_shared<GainAdjustEffect>(4.0));
  // The observer outlives the list, whose end still tells it.
  CountingObserver observer;
  AudioEffectsList list;
  list.AddObserver(observer);
  list.AppendAudioEffect(std::make_shared<GainAdjustEffect>(9.0));
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { list.CloneEffectsFrom(source); }), "Not implemented clone");
  // The old gain of 9 went with the clear, the copy of 2 was in before the second effect threw,
  // and the gain of 4 was never reached.
  ASSERT_EQ(list.Length(), 1u);
  EXPECT_NEAR(GainsDb(list)[0], 20.0 * std::log10(2.0), 1e-9);
  EXPECT_EQ(observer.changes, 1) << "told by the clear only";
}

TEST(AudioEffectsListTest, TheResponseCurveRunsOnALogarithmicGridInDecibels) {
  AudioEffectsList list;
  for (const int points : {2, 3, 512}) {
    // Point k of n lies at 0.001 * 500^(k / n). The exponent never reaches 1, so 0.5 itself is
    // left out: two points give 0.001 and about 0.0224, and 512 points end near 0.494.
    const auto [frequencies, levels] = list.CalculateFrequencyResponseCurve(points);
    ASSERT_EQ(frequencies.size(), static_cast<size_t>(points));
    EXPECT_EQ(frequencies.front(), 0.001f);
    EXPECT_LT(frequencies.back(), 0.5f);
    for (const float level : levels) EXPECT_EQ(level, 0.0f) << "an empty chain is flat";
  }
  EXPECT_NEAR(list.CalculateFrequencyResponseCurve(2).first[1], 0.001 * std::sqrt(500.0), 1e-6);
  // Accumulated in single precision.
  EXPECT_NEAR(list.CalculateFrequencyResponseCurve(512).first.back(), 0.001 * std::pow(500.0, 511.0 / 512.0), 5e-5);
  // Gains multiply: +6.02 dB and -12.04 dB give -6.02 dB everywhere.
  list.AppendAudioEffect(std::make_shared<GainAdjustEffect>(2.0));
  list.AppendAudioEffect(std::make_shared<GainAdjustEffect>(0.25));
  for (const float level : list.CalculateFrequencyResponseCurve(16).second) {
    EXPECT_NEAR(level, 20.0 * std::log10(0.5), 1e-4);
  }
  // One point is the nearest refused count; zero and negative counts get the same message.
  for (const int points : {1, 0, -4}) {
    EXPECT_EQ(
        ZqErrorText<std::invalid_argument>([&] { list.CalculateFrequencyResponseCurve(points); }),
        "std::pair<std::vector<float>, std::vector<float>> AudioEffectsList::CalculateFrequencyResponseCurve(int) "
        "numberOfPoints < 2. This does not make sense.");
  }
}

}  // namespace

}  // namespace audio_effects_list_test
