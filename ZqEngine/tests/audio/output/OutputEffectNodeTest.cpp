/*
 * Drives OutputEffectNode from a generator through its chain of effects to a left and a right
 * source. The fixture prepares the platform and the model store before it creates the node, since
 * the chain is put together at creation and depends on whether the model is there. A frame is
 * pulled on the left first and then on the right, and both sides come from the same processed
 * input. The tests check the samples, the peak levels, the signals that setters fire and the order
 * of the chain, and the last one changes settings while another thread pulls.
 */
#include <core/audio/effects/AudioEffect.h>
#include <core/audio/effects/DelayEffect.h>
#include <core/audio/effects/GainAdjustEffect.h>
#include <core/audio/effects/NoiseSuppressionEffect.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/audio/effects/ParametricEqualizerEffect.h>
#include <core/audio/effects/ParametricEqualizerPresetManager.h>
#include <core/audio/effects/PhaseInvertEffect.h>
#include <core/audio/effects/TimeStretchEffect.h>
#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/audio/output/OutputEffectNode.h>
#include <core/graph/node/AudioProcessingBlock.h>
#include <core/graph/node/ZqProcessingSink.h>
#include <core/graph/node/ZqProcessingSource.h>
#include <core/settings/ProcessingSettings.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/platform/ZqPlatform.h>

#include "graph/node/GraphTestNodes.h"
#include "platform/ZqHardwareNamePlatform.h"
#include "support/ZqErrorText.h"
#include "support/ZqNoiseSuppressionModelResources.h"

#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using HardwarePlatform = ZqHardwareNamePlatform;

// Makes a mono float block at 44.1 kHz that carries the frame number as its timestamp.
std::shared_ptr<const ProcessingBlock> Block(const std::vector<float>& samples, unsigned long long frame) {
  auto data = ZqHeapDataBlock::Create(samples.size() * sizeof(float));
  // Skipped for an empty vector, whose data() may be null and must not be given to memcpy even
  // with a size of 0.
  if (!samples.empty()) std::memcpy(data->Data(), samples.data(), samples.size() * sizeof(float));
  return std::make_shared<const AudioProcessingBlock>(ZqTimestamp(static_cast<long long>(frame)), StreamEvent{}, data,
                                                      AudioProcessingBlock::kAudioDataTypeFloat, 44100.0, 1,
                                                      static_cast<long long>(samples.size()));
}

// Copies the samples out, so the result stays valid after the block is gone.
std::vector<float> Samples(const std::shared_ptr<const ProcessingBlock>& block) {
  const auto data = block->GetData();
  const float* begin = static_cast<const float*>(data->Data());
  return {begin, begin + data->SizeAs<float>()};
}

// A node fed by a generator whose blocks the test chooses, with or without the noise suppression
// model among the platform's protected resources.
class OutputEffectNodeTest : public ::testing::Test {
 protected:
  void Make(bool withModel = false) {
    // The old node goes first, then the override, and the platform it refers to is replaced last.
    // This order lets a test call Make again.
    mNode.reset();
    mOverride.reset();
    mPlatform = std::make_unique<HardwarePlatform>("x86_64");
    mOverride = std::make_unique<ZqScopedPlatformOverride>(*mPlatform);
    const std::filesystem::path store =
        ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
    // Removes an archive that an earlier Make with the model may have left, since otherwise a node
    // without the model would find it. The file name is a hash of the resource path, so it has to
    // be computed.
    std::filesystem::remove(store / ZqCryptoUtils::GetHashedFilenameForFilepath(std::string("coreml-models/") +
                                                                                NoiseSuppressionEffect::kModelArchive));
    // The archive is written when the model is asked for; otherwise the left side of the condition
    // already holds and WriteStore is not called.
    ZQ_REQUIRE_PROVIDED(!withModel || ZqNoiseSuppressionModelResources::WriteStore(),
                        ZqNoiseSuppressionModelResources::kNotWritten);
    // Comes after the store is in its final state, because the node decides here whether it gets a
    // noise suppression effect.
    mNode = OutputEffectNode::Create(&mEndpoint, 44100.0, "beam");
    mGenerator->behaviour =
        std::make_shared<std::function<std::shared_ptr<const ProcessingBlock>(const std::string&, unsigned long long)>>(
            [this](const std::string&, unsigned long long frame) {
              // An empty mInput stands for a frame without a block, unless mSendEmpty is set. The
              // block handed out is also kept, so that a test can check that the node did not
              // write to it.
              return mInput.empty() && !mSendEmpty ? nullptr : mLastInput = Block(mInput, frame);
            });
    mNode->GetProcessingSink(OutputEffectNode::kSinkId)->ConnectToSource(mGenerator->GetProcessingSource("gen"));
  }

  // Pulls left before right for the same frame. If either side has no block, both vectors come
  // back empty.
  std::pair<std::vector<float>, std::vector<float>> Pull(unsigned long long frame) {
    const auto left = mNode->PullDataLeft(frame);
    const auto right = mNode->PullDataRight(frame);
    if (!left || !right) return {};
    return {Samples(left), Samples(right)};
  }

  // Members are destroyed from last to first: the node goes before the generator and the endpoint
  // it uses, and the override before its platform.
  std::unique_ptr<HardwarePlatform> mPlatform;
  std::unique_ptr<ZqScopedPlatformOverride> mOverride;
  AudioEndpoint mEndpoint{44100.0};
  std::shared_ptr<GeneratorNode> mGenerator =
      std::make_shared<GeneratorNode>(std::vector<GeneratorNode::Output>{{"gen"}});
  // One positive and one negative sample, so that a flipped phase shows as well as a changed gain.
  std::vector<float> mInput = {1.0f, -1.0f};
  bool mSendEmpty = false;
  std::shared_ptr<const ProcessingBlock> mLastInput;
  std::shared_ptr<OutputEffectNode> mNode;
};

// Also true for classes derived from T, and false for a null pointer.
template <typename T>
bool Is(const std::shared_ptr<AudioEffect>& effect) {
  return std::dynamic_pointer_cast<T>(effect) != nullptr;
}

}  // namespace

TEST_F(OutputEffectNodeTest, StartsWithItsSettingsAndChainForTheProcessor) {
  struct Case {
    std::string machine;  // names the case
    bool suppression;
  };
  // Runs without the model first and then with it, on a node made anew for each row.
  for (const Case& c : {Case{"without the model", false}, Case{"with the model", true}}) {
    mNode.reset();
    Make(c.suppression);
    EXPECT_NEAR(mNode->GetVolumeInDb(), 12.0f, 1e-5) << c.machine;
    EXPECT_EQ(mNode->GetPanValue(), 0.0f);
    EXPECT_FALSE(mNode->PhaseInverted());
    EXPECT_FALSE(mNode->SoloEnabled());
    EXPECT_FALSE(mNode->MuteEnabled());
    EXPECT_EQ(mNode->GetSpeedupFactor(), 1.0);
    EXPECT_EQ(mNode->GetPeakValues().first, mNode->GetPeakValues().second);
    // The peaks read -140 dB until something is measured. Measured silence reads -120 dB, so the
    // two can be told apart.
    EXPECT_NEAR(mNode->GetPeakValues().first, -140.0f, 1e-3);
    EXPECT_EQ(mNode->GetNoiseSuppressionConfig(),
              c.suppression ? (OutputEffectNode::NoiseSuppressionConfig{false, 0.87f, true, 100.0f})
                            : OutputEffectNode::NoiseSuppressionConfig{})
        << c.machine;
    const auto chain = mNode->GetAudioEffects();
    // The model adds two effects, the noise suppression and the delay, between the equaliser and
    // the gain.
    ASSERT_EQ(chain.size(), c.suppression ? 6u : 4u) << c.machine;
    // The index moves on as the checks go down the chain. Where a line has two conditions, it
    // advances in the second, so the type check and the enabled check look at the same effect.
    size_t i = 0;
    EXPECT_TRUE(Is<ParametricEqualizerEffect>(chain[i++]));
    if (c.suppression) {
      EXPECT_TRUE(Is<NoiseSuppressionEffect>(chain[i++]));
      EXPECT_TRUE(Is<DelayEffect>(chain[i]) && !chain[i++]->IsEnabled());
    }
    EXPECT_TRUE(Is<GainAdjustEffect>(chain[i++]));
    EXPECT_TRUE(Is<PhaseInvertEffect>(chain[i]) && !chain[i++]->IsEnabled());
    // The time stretch starts enabled although the speed is 1.0. Going back to 1.0 from another
    // speed switches it off, as the signal test shows.
    EXPECT_TRUE(Is<TimeStretchEffect>(chain[i]) && chain[i++]->IsEnabled());
    EXPECT_TRUE(mNode->GetProcessingDelays().empty());
    // Delays are listed while the compensation is on, and then solely for a chain that has the
    // delay effect. Without the model the list stays empty.
    mNode->SetDelayCompensationEnabled(true);
    const auto delays = mNode->GetProcessingDelays();
    ASSERT_EQ(delays.size(), c.suppression ? 1u : 0u) << c.machine;
    if (c.suppression) {
      // 44800 samples are a little over one second at 44.1 kHz.
      EXPECT_EQ(delays[0].sampleCount, 44800);
      EXPECT_EQ(delays[0].description, "Delay effect");
    }
    mNode->SetDelayCompensationEnabled(false);
    EXPECT_TRUE(mNode->GetProcessingDelays().empty());
  }
}

TEST_F(OutputEffectNodeTest, NamesItsSourcesAndSink) {
  Make();
  struct Case {
    std::string name;
    std::string left;
    std::string right;
  };
  // The name is placed between two spaces, so an empty name leaves both of them in the identifier.
  for (Case c : {Case{"", "OutputEffectNode  source left", "OutputEffectNode  source right"},
                 Case{"beam", "OutputEffectNode beam source left", "OutputEffectNode beam source right"}}) {
    EXPECT_EQ(OutputEffectNode::GetSourceIdLeft(c.name), c.left);
    EXPECT_EQ(OutputEffectNode::GetSourceIdRight(c.name), c.right);
  }
  EXPECT_EQ(mNode->ListProcessingSources(),
            (std::vector<std::string>{"OutputEffectNode beam source left", "OutputEffectNode beam source right"}));
  // The sink's identifier does not contain the node's name, unlike those of the sources.
  EXPECT_EQ(mNode->ListProcessingSinks(), (std::vector<std::string>{"OutputEffectNode sink"}));
  EXPECT_EQ(mNode->GetLeftSource()->GetSourceIdentifier(), "OutputEffectNode beam source left");
  EXPECT_EQ(mNode->GetRightSource()->GetSourceIdentifier(), "OutputEffectNode beam source right");
  EXPECT_EQ(mNode->GetProcessingNodeName(), "OutputEffectNode");
}

TEST_F(OutputEffectNodeTest, PansMutesAndSolosIntoLeftAndRight) {
  struct Case {
    float pan;
    bool mute;
    bool solo;
    bool invert;
    std::vector<float> left;
    std::vector<float> right;
  };
  // The left factor is (1 - pan) / 2 and the right one (1 + pan) / 2: a pan of 0.5 gives 0.25 and
  // 0.75, and the centre gives 0.5 on both sides. Mute silences both outputs, but solo wins over
  // mute. Inverting the phase flips the sign on both sides.
  const std::vector<Case> cases = {
      {0.0f, false, false, false, {0.5f, -0.5f}, {0.5f, -0.5f}},
      {1.0f, false, false, false, {0.0f, 0.0f}, {1.0f, -1.0f}},
      {-1.0f, false, false, false, {1.0f, -1.0f}, {0.0f, 0.0f}},
      {0.5f, false, false, false, {0.25f, -0.25f}, {0.75f, -0.75f}},
      {0.0f, true, false, false, {0.0f, 0.0f}, {0.0f, 0.0f}},
      {0.0f, true, true, false, {0.5f, -0.5f}, {0.5f, -0.5f}},
      {0.0f, false, true, true, {-0.5f, 0.5f}, {-0.5f, 0.5f}},
  };
  Make();
  // Replaces the initial 12 dB with a gain of 1. Without a ramp it holds from the first sample,
  // which lets the rows compare exactly.
  mNode->SetVolumeInDb(0.0f, false);
  unsigned long long frame = 123;
  for (const Case& c : cases) {
    mNode->SetPanValue(c.pan);
    mNode->SetMuteEnabled(c.mute);
    mNode->SetSoloEnabled(c.solo);
    mNode->SetPhaseInverted(c.invert);
    const auto [left, right] = Pull(frame++);
    EXPECT_EQ(left, c.left) << c.pan << " " << c.mute << c.solo << c.invert;
    EXPECT_EQ(right, c.right) << c.pan << " " << c.mute << c.solo << c.invert;
    EXPECT_EQ(Samples(mLastInput), (std::vector<float>{1.0f, -1.0f})) << "the pulled block must stay unchanged";
  }
  // Neither number is a Channel; the cast gets them past the compiler, and the lookup has to
  // throw.
  for (const int bad : {-1, 2}) {
    EXPECT_EQ(ZqErrorText<std::runtime_error>(
                  [&] { mNode->GetPanMultiplyFactor(static_cast<OutputEffectNode::Channel>(bad)); }),
              "Unknown enum OutputEffectNode::Channel");
  }
}

TEST_F(OutputEffectNodeTest, AppliesTheVolumeAndTheSpeedUp) {
  Make();
  struct Case {
    float volumeDb;
    double speedup;
    std::vector<float> input;
    std::vector<float> left;
  };
  // The centred pan halves the amplitude on each side: 12 dB is a factor of about 3.98, so about
  // 1.99 is left.
  const float twelveDb = static_cast<float>(0.5 * OutputEffectNode::kInitialGain);
  // The output length is the input length divided by the speed: 4 samples at speed 2 become 2, and
  // 2 samples at speed 0.5 become 4.
  const std::vector<Case> cases = {
      {12.0f, 1.0, {1.0f, -1.0f}, {twelveDb, -twelveDb}},
      {0.0f, 1.0, {0.0f, 1.0f, 2.0f, 3.0f}, {0.0f, 0.5f, 1.0f, 1.5f}},
      // Other speeds than 1 give silence of the length the speed asks for.
      {0.0f, 2.0, {0.0f, 1.0f, 2.0f, 3.0f}, {0.0f, 0.0f}},
      {-6.0206f, 0.5, {0.0f, 4.0f}, {0.0f, 0.0f, 0.0f, 0.0f}},
  };
  unsigned long long frame = 1;
  for (const Case& c : cases) {
    mNode->SetVolumeInDb(c.volumeDb, false);
    mNode->SetSpeedupFactor(c.speedup);
    mInput = c.input;
    const auto [left, right] = Pull(frame++);
    ASSERT_EQ(left.size(), c.left.size()) << c.volumeDb << " " << c.speedup;
    for (size_t k = 0; k < left.size(); ++k) {
      EXPECT_NEAR(left[k], c.left[k], 1e-4) << c.volumeDb << " " << c.speedup << " " << k;
      // Compared with the left values because the pan stays at the centre.
      EXPECT_NEAR(right[k], c.left[k], 1e-4) << c.volumeDb << " " << c.speedup << " " << k;
    }
  }
}

TEST_F(OutputEffectNodeTest, RampsTheVolumeOverFiveThousandSamples) {
  Make();
  // Sets the starting point of the ramp at a gain of 1, so that it runs to the 10 that 20 dB stand
  // for.
  mNode->SetVolumeInDb(0.0f, false);
  mNode->SetVolumeInDb(20.0f, true);
  // The getter reports the target at once, before a single sample has been ramped.
  EXPECT_NEAR(mNode->GetVolumeInDb(), 20.0f, 1e-5);
  mInput = std::vector<float>(5000, 2.0f);
  const auto left = Pull(1).first;
  // Left carries half the amplitude at the centre: gain 1 + 9 * (k + 1) / 5000 times 2 times 0.5.
  for (const size_t k : {size_t{0}, size_t{2499}, size_t{4999}}) {
    // The ramp is linear in amplitude, not in decibels: the first sample is 1.0018, the middle one
    // 5.5 and the last one 10.
    EXPECT_NEAR(left[k], 1.0 + 9.0 * static_cast<double>(k + 1) / 5000.0, 1e-4) << k;
  }
}

TEST_F(OutputEffectNodeTest, PullsOfTheRightSourceForAnotherFrameLeaveItsBlockAlone) {
  Make();
  mNode->SetVolumeInDb(0.0f, false);
  // Panned fully to the right, so the right side carries the input at full amplitude.
  mNode->SetPanValue(1.0f);
  mNode->PullDataLeft(5);
  // Asks for frame 6, although the left side was last pulled for frame 5. The samples are
  // delivered, but the peak is not updated.
  const auto right = mNode->PullDataRight(6);
  ASSERT_TRUE(right);
  EXPECT_EQ(Samples(right), (std::vector<float>{1.0f, -1.0f}));
  EXPECT_NEAR(mNode->GetPeakValues().second, -140.0f, 1e-3) << "not measured";
  // Frame 5 matches the left pull, so its block is still there and is now measured: an amplitude
  // of 1 gives 0 dB.
  EXPECT_EQ(Samples(mNode->PullDataRight(5)), (std::vector<float>{1.0f, -1.0f}));
  EXPECT_NEAR(mNode->GetPeakValues().second, 0.0f, 1e-4);
}

TEST_F(OutputEffectNodeTest, MeasuresBothOutputsAndSignalsEachMeasurement) {
  Make();
  mNode->SetVolumeInDb(0.0f, false);
  std::vector<std::pair<float, float>> fired;
  auto connection = mNode->ConnectToPeakValueChangedSignal([&](float l, float r) { fired.emplace_back(l, r); });
  mInput = {0.0f, 0.0f};
  Pull(1);
  // One pull of both sides fires twice, once after the left and once after the right measurement.
  // The first signal therefore still carries the right side's initial -140 dB.
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_NEAR(fired[0].first, -120.0f, 1e-3);
  EXPECT_NEAR(fired[0].second, -140.0f, 1e-3);
  EXPECT_NEAR(fired[1].second, -120.0f, 1e-3);
  mInput = {1.0f, -1.0f};
  mNode->SetPanValue(-0.5f);  // left 0.75, right 0.25
  Pull(2);
  ASSERT_EQ(fired.size(), 4u);
  // Index 3 is the right side's signal of the second frame, when both values are new: about -2.5
  // dB on the left and -12.0 dB on the right.
  EXPECT_NEAR(fired[3].first, 20.0f * std::log10(0.75f), 1e-4);
  EXPECT_NEAR(fired[3].second, 20.0f * std::log10(0.25f), 1e-4);
  EXPECT_EQ(mNode->GetPeakValues(), fired[3]);

  // A frame without a block: both outputs empty, nothing measured.
  mInput.clear();
  EXPECT_EQ(mNode->PullDataLeft(3), nullptr);
  EXPECT_EQ(mNode->PullDataRight(3), nullptr);
  // Still the four signals of the first two frames.
  EXPECT_EQ(fired.size(), 4u);
}

TEST_F(OutputEffectNodeTest, FiresSettingSignalsByTheirRules) {
  Make();
  int volume = 0, pan = 0, phase = 0, solo = 0, mute = 0, speedup = 0, noise = 0;
  // The connections are kept in a vector so that they last for the whole test.
  std::vector<ZqScopedConnection> connections = {
      mNode->ConnectToVolumeChangedSignal([&](float) { ++volume; }),
      mNode->ConnectToPanChangedSignal([&](float) { ++pan; }),
      mNode->ConnectToPhaseInvertChangedSignal([&](bool) { ++phase; }),
      mNode->ConnectToSoloEnabledChangedSignal([&](bool) { ++solo; }),
      mNode->ConnectToMuteEnabledChangedSignal([&](bool) { ++mute; }),
      mNode->ConnectToSpeedupChangedSignal([&](double) { ++speedup; }),
      mNode->ConnectToNoiseSuppressionChangedSignal([&](OutputEffectNode::NoiseSuppressionConfig) { ++noise; })};
  // The action is run twice with the same value, and fired is the number of signals expected from
  // both runs together.
  struct Case {
    const char* name;
    std::function<void()> twice;
    int* counter;
    int fired;
  };
  // Solo, mute, speed and a ramped volume signal a change of value, so the repeated call is
  // silent. Pan, phase, noise suppression and an unramped volume signal each call. The rows build
  // on each other: the second one finds the 6 dB already set and still fires twice, and the speed
  // of 1.0 is the starting value and fires nothing.
  const std::vector<Case> cases = {
      {"volume with ramp", [&] { mNode->SetVolumeInDb(6.0f, true); }, &volume, 1},
      {"volume without ramp", [&] { mNode->SetVolumeInDb(6.0f, false); }, &volume, 2},
      {"pan", [&] { mNode->SetPanValue(0.3f); }, &pan, 2},
      {"phase", [&] { mNode->SetPhaseInverted(true); }, &phase, 2},
      {"solo", [&] { mNode->SetSoloEnabled(true); }, &solo, 1},
      {"mute", [&] { mNode->SetMuteEnabled(true); }, &mute, 1},
      {"speed-up 1.0", [&] { mNode->SetSpeedupFactor(1.0); }, &speedup, 0},
      {"speed-up 2.0", [&] { mNode->SetSpeedupFactor(2.0); }, &speedup, 1},
      {"noise suppression",
       [&] {
         mNode->SetNoiseSuppressionConfig({true, 0.5f, true, 50.0f});
       },
       &noise, 2},
  };
  for (const Case& c : cases) {
    *c.counter = 0;
    // The counter is cleared just before this, because several rows share one.
    c.twice();
    c.twice();
    EXPECT_EQ(*c.counter, c.fired) << c.name;
  }
  EXPECT_NEAR(mNode->GetVolumeInDb(), 6.0f, 1e-5);
  EXPECT_TRUE(mNode->PhaseInverted());
  // The list holds shared pointers, so the last effect can be asked again after the speed has
  // changed below.
  const auto chain = mNode->GetAudioEffects();
  EXPECT_TRUE(chain.back()->IsEnabled()) << "time stretch on at 2.0";
  speedup = 0;
  std::vector<double> speeds;
  auto speedConnection = mNode->ConnectToSpeedupChangedSignal([&](double f) { speeds.push_back(f); });
  mNode->SetSpeedupFactor(1.0);
  EXPECT_FALSE(chain.back()->IsEnabled());
  // A real change of speed signals once and passes the new factor.
  EXPECT_EQ(speeds, std::vector<double>{1.0});
  EXPECT_EQ(mNode->GetSpeedupFactor(), 1.0);
}

TEST_F(OutputEffectNodeTest, HandsNoiseSuppressionSettingsToItsEffectWhereItHasOne) {
  using Config = OutputEffectNode::NoiseSuppressionConfig;
  struct Case {
    std::string machine;
    Config set;
    Config reported;
  };
  // Differs from the configuration the node starts with, so the row with the model shows that the
  // values arrived.
  const Config setting{true, 0.42f, false, 250.0f};
  // Without the model there is no effect to hold the settings, so the getter and the signal both
  // report a default configuration instead of the one that was set.
  for (const Case& c : {Case{"with the model", setting, setting}, Case{"without the model", setting, Config{}}}) {
    mNode.reset();
    Make(c.machine == "with the model");
    std::vector<Config> fired;
    auto connection = mNode->ConnectToNoiseSuppressionChangedSignal([&](Config config) { fired.push_back(config); });
    mNode->SetNoiseSuppressionConfig(c.set);
    // One signal is expected in both rows, even where the settings find no effect.
    EXPECT_EQ(fired, std::vector<Config>{c.reported}) << c.machine;
    EXPECT_EQ(mNode->GetNoiseSuppressionConfig(), c.reported) << c.machine;
  }
}

TEST_F(OutputEffectNodeTest, KeepsOnlyTheLatestFeatureCalculatorsEffectAtTheHead) {
  Make();
  // The two calculators are different alternatives of the variant, so the swap also crosses types.
  const auto first = std::make_shared<OutputEffectNode::AudioFeatureCalculator>(
      ClassificationAudioFeatureCalculator(std::make_shared<PhaseInvertEffect>(false)));
  const auto second =
      std::make_shared<OutputEffectNode::AudioFeatureCalculator>(FFTAudioFeatureCalculator(ZqTimeInterval(10'000'000)));
  // The return type is spelt out because std::visit needs the same type from each alternative.
  const auto effectOf = [](const auto& calculator) {
    return std::visit([](const auto& c) -> std::shared_ptr<AudioEffect> { return c.GetAudioEffect(); }, *calculator);
  };
  const size_t base = mNode->GetAudioEffects().size();
  mNode->SetAudioFeatureCalculator(first);
  mNode->SetAudioFeatureCalculator(second);
  EXPECT_EQ(mNode->GetAudioFeatureCalculator(), second);
  auto chain = mNode->GetAudioEffects();
  // One more than at the start and not two, since setting the second calculator took out the
  // effect of the first.
  ASSERT_EQ(chain.size(), base + 1);
  EXPECT_EQ(chain.front(), effectOf(second));
  // Null removes the calculator together with its effect.
  mNode->SetAudioFeatureCalculator(nullptr);
  EXPECT_EQ(mNode->GetAudioEffects().size(), base);
  EXPECT_EQ(mNode->GetAudioFeatureCalculator(), nullptr);

  // Effects added later go before the equaliser or after the time stretch.
  auto head = std::make_shared<PhaseInvertEffect>(false);
  auto tail = std::make_shared<PhaseInvertEffect>(false);
  mNode->PrependAudioEffect(head);
  mNode->AppendAudioEffect(tail);
  chain = mNode->GetAudioEffects();
  EXPECT_EQ(chain.front(), head);
  EXPECT_EQ(chain.back(), tail);
  // The added effect sits directly in front of the equaliser, which has moved to index 1.
  EXPECT_TRUE(Is<ParametricEqualizerEffect>(chain[1]));
  mNode->RemoveAudioEffect(head);
  mNode->RemoveAudioEffect(tail);
  EXPECT_EQ(mNode->GetAudioEffects().size(), base);
}

TEST_F(OutputEffectNodeTest, TakesTheProductsEqualizerPresetFromTheEndpoint) {
  // The factory presets the program ships, and a user preset "Mine".
  ZqTestTempFolder user;
  auto presets = std::make_shared<ParametricEqualizerPresetManager>(
      std::string(ZQ_SOURCE_DIR) + "/app/resources/eqpresets", user.Path().string());
  presets->LoadPresets();
  presets->StoreEqualizerConfigAsUserPreset("Mine", ParametricEqualizerConfig::Create());
  struct Case {
    std::string preset;
    std::string error;
  };
  // The product's preset is looked up among the system presets. "Mine" was stored as a user
  // preset, so it is not found there and the node cannot be created.
  for (const Case& c : {Case{"No filter", ""}, Case{"Speech", ""},
                        Case{"Mine",
                             "std::shared_ptr<const ParametricEqualizerConfig> "
                             "ParametricEqualizerPresetManager::GetEqualizerConfigForPreset(const PresetIdentifier &) "
                             "no preset found (looked for Mine)"}}) {
    ProcessingSettings settings;
    settings.defaultEqualizerPreset = c.preset;
    // The settings and the platform are in place before a node is created, because the preset is
    // applied at creation.
    const ScopedProcessingSettings product(settings);
    HardwarePlatform platform("x86_64");
    ZqScopedPlatformOverride scoped(platform);
    for (const bool withManager : {true, false}) {
      mEndpoint.SetParametricEqualizerPresetManager(withManager ? presets : nullptr);
      // Creation succeeds when there is no manager to ask or when the preset is a system one.
      if (!withManager || c.error.empty()) {
        const auto node = OutputEffectNode::Create(&mEndpoint, 44100.0, "eq");
        const auto config = node->GetParametricEqualizerConfig();
        // Without a manager: "No filter", whatever the product names.
        const auto expected = presets->GetEqualizerConfigForPreset(
            {ParametricEqualizerPresetManager::SystemPreset, withManager ? c.preset : "No filter"});
        // Compared by hash, so the two may be separate objects with the same content.
        EXPECT_TRUE(config->GetHashValue()->IsEqualTo(expected->GetHashValue())) << c.preset << " " << withManager;
        auto replaced = ParametricEqualizerConfig::Create();
        node->SetParametricEqualizerConfig(replaced);
        // A configuration that was set comes back as the same object.
        EXPECT_EQ(node->GetParametricEqualizerConfig(), replaced);
      } else {
        EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { OutputEffectNode::Create(&mEndpoint, 44100.0, "eq"); }),
                  c.error);
      }
    }
  }
}

// Settings and effects change on one thread while another pulls; run under ThreadSanitizer.
TEST_F(OutputEffectNodeTest, TakesSettingsFromAnotherThreadWhilePulled) {
  Make(true);
  // Set before the setter thread starts. From then on the generator reads it solely on the pulling
  // thread, so it needs no lock.
  mInput = std::vector<float>(256, 0.5f);  // the delay compensation takes pulls of 256 samples
  std::atomic<bool> done{false};
  std::thread setter([&] {
    // The same effect is appended in even rounds and removed in odd ones, so the chain does not
    // grow, and the last round, 299, leaves it removed.
    auto extra = std::make_shared<GainAdjustEffect>(1.0);
    // The settings change with different periods (2, 3, 4, 5 and 7 rounds), so the pulls meet many
    // combinations of them.
    for (int i = 0; i < 300; ++i) {
      mNode->SetPanValue(static_cast<float>(i % 3) - 1.0f);
      mNode->SetMuteEnabled(i % 2 == 0);
      mNode->SetSoloEnabled(i % 5 == 0);
      mNode->SetVolumeInDb(static_cast<float>(i % 7), i % 2 == 1);
      mNode->SetPhaseInverted(i % 3 == 0);
      mNode->SetSpeedupFactor(i % 4 == 0 ? 2.0 : 1.0);
      mNode->SetDelayCompensationEnabled(i % 2 == 1);
      mNode->SetNoiseSuppressionConfig({i % 2 == 0, 0.5f, true, 100.0f});
      if (i % 2 == 0) {
        mNode->AppendAudioEffect(extra);
      } else {
        mNode->RemoveAudioEffect(extra);
      }
      // A new calculator in each round makes the node swap the effect at the head of the chain
      // while it is being pulled.
      mNode->SetAudioFeatureCalculator(std::make_shared<OutputEffectNode::AudioFeatureCalculator>(
          FFTAudioFeatureCalculator(ZqTimeInterval(10'000'000))));
      (void)mNode->GetPeakValues();
    }
    done = true;
  });
  unsigned long long frame = 1;
  // Pulls until the setter has finished, and at least 299 frames even if the setter is done early.
  while (!done || frame < 300) {
    const auto left = mNode->PullDataLeft(frame);
    const auto right = mNode->PullDataRight(frame);
    ASSERT_TRUE(left && right);
    // The speed may change between the two pulls. Both sides must still have the same length, so
    // the right block has to come from the processing done for the left one.
    ASSERT_EQ(left->GetData()->Size(), right->GetData()->Size());
    ++frame;
  }
  setter.join();
}
