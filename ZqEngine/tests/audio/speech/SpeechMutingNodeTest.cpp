/*
 * Drives a SpeechMutingNode from both ends: a scripted mixer supplies its left and right sinks,
 * while tapped beams feed its classifier. The classifier is normally a fake that records its input
 * and emits results when a test calls Report, so a probability can be placed exactly between two
 * pulled frames. The fixture installs the fake through a factory override that must be in force
 * before the node is constructed. Results change the mute state and fire a status signal, and the
 * fades show up in the blocks pulled afterwards. Mutexes guard the recorded calls and statuses,
 * because some tests report, deliver and pull on separate threads.
 */
#include "../mixing/MixingTestNodes.h"

#include <core/audio/mixing/CombiningBeamBlocksTapNode.h>
#include <core/audio/mixing/ZqTappableBeam.h>
#include <core/audio/speech/ClassifierEffect.h>
#include <core/audio/speech/SpeechMutingNode.h>
#include <core/classifier/ZqClassifierFactory.h>

#include "support/ZqLogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records what it is handed; the test reports results by hand on its own thread.
class FakeClassifier : public ZqClassifier {
 public:
  struct Call {
    ZqTimestamp timestamp;
    std::vector<float> samples;
  };

  void Classify(ZqTimestamp timestamp, std::span<const float> samples) override {
    std::lock_guard lock(mMutex);
    // The span is copied because the record is read later, when the samples it views may be gone.
    mCalls.push_back({timestamp, std::vector<float>(samples.begin(), samples.end())});
  }
  ZqSignal<ResultSignature>& GetResultSignal() override { return mResultSignal; }
  // The signal is fired on the caller's thread, so slots have run, and anything they throw has
  // reached the caller, by the time this returns. The timestamp is fixed at 0; the tests that use
  // Report vary the probabilities alone.
  void Report(std::vector<double> probabilities) {
    GetResultSignal()(Classification{ZqTimestamp(0LL), std::move(probabilities)});
  }
  // Returns a copy made under the lock, so a test can inspect it while another thread is still
  // delivering blocks.
  std::vector<Call> Calls() const {
    std::lock_guard lock(mMutex);
    return mCalls;
  }

 private:
  ZqSignal<ResultSignature> mResultSignal;
  mutable std::mutex mMutex;
  std::vector<Call> mCalls;
};

// One tapped beam whose processing node hands out the block the test delivers.
class OneSourceBeam : public ZqTappableBeam {
 public:
  std::string Key() const override { return "beam"; }
  std::shared_ptr<ZqProcessingNode> GetProcessingBeam() const override { return mNode; }
  ZqConnection ConnectToBeamformerTypeChanged(std::function<void()> slot) override {
    return mTypeChanged.connect(std::move(slot));
  }
  // Setting the block sends nothing by itself. The pull that follows moves it through the source,
  // where a tap added to this beam can pick it up, so the block must be set first.
  void Deliver(unsigned long long frame, std::shared_ptr<const ProcessingBlock> block) {
    mNode->SetBlock("out", std::move(block));
    mNode->GetProcessingSource("out")->PullData(frame);
  }

 private:
  std::shared_ptr<ScriptedNode> mNode = std::make_shared<ScriptedNode>(std::vector<std::string>{"out"});
  ZqSignal<void()> mTypeChanged;
};

// A factory whose classifiers the test makes.
class FakeFactory : public ZqClassifierFactory {
 public:
  explicit FakeFactory(std::function<std::unique_ptr<ZqClassifier>()> make) : mMake(std::move(make)) {}
  ZqClassifierConfigName GetConfigName() const override {
    return TensorflowLiteConfig(TensorflowLiteConfig::VoiceActivityDetection{});
  }
  // Both drop callbacks are ignored, as the fakes do not drop blocks. The result is whatever the
  // test's function makes, including null or an exception.
  std::unique_ptr<ZqClassifier> CreateClassifier(DropCallback, DropCallback) const override { return mMake(); }
  std::vector<std::string> GetOutputLabels() const override { return {"Speech"}; }

 private:
  std::function<std::unique_ptr<ZqClassifier>()> mMake;
};

// The defaults differ from the values the test expects, so an override that was not called cannot
// pass for a correct request. For example, synchronous starts as true and must become false.
struct Asked {
  std::string name;
  size_t samplesPerBlock = 0;
  double sampleRateHz = 0.0;
  bool synchronous = true;
};

// With input at 1.0, an output sample equals the gain applied to it, so fades can be read straight
// from the result.
std::vector<float> Ones(size_t count) { return std::vector<float>(count, 1.0f); }

class SpeechMutingNodeTest : public testing::Test {
 protected:
  void SetUp() override {
    node->GetProcessingSink(SpeechMutingNode::kSinkLeft)->ConnectToSource(mixer->GetProcessingSource("L"));
    node->GetProcessingSink(SpeechMutingNode::kSinkRight)->ConnectToSource(mixer->GetProcessingSource("R"));
    // The slot runs on whichever thread causes the switch, which in the threaded test is not the
    // one reading the list; hence the lock.
    node->ConnectToSpeechMuteStatusChanged([this](bool muted) {
      std::lock_guard lock(statusMutex);
      statuses.push_back(muted);
    });
  }

  // A missing block becomes an empty vector, so callers can compare samples without a null check.
  std::vector<float> Pull(const char* source, unsigned long long frame) {
    auto block = node->GetProcessingSource(source)->PullData(frame);
    return block ? SamplesOf(block) : std::vector<float>{};
  }
  std::vector<bool> Statuses() {
    std::lock_guard lock(statusMutex);
    return statuses;
  }

  // Points into a classifier owned by the node that had it made. It is usable only while that node
  // lives, and constructing another node under the same override redirects it.
  FakeClassifier* classifier = nullptr;
  Asked asked;
  // Must stay declared before the node, because members are initialized in declaration order and
  // the node asks for its classifier while being constructed. The two members above it come first
  // because these lambdas write to them.
  SpeechMutingNode::ScopedFactoryOverride model{
      [this](const ZqClassifierConfigName& name, size_t samples, double rate, bool synchronous) {
        asked = {name.Name(), samples, rate, synchronous};
        return std::make_unique<FakeFactory>([this] {
          auto made = std::make_unique<FakeClassifier>();
          classifier = made.get();
          return made;
        });
      }};
  std::shared_ptr<CombiningBeamBlocksTapNode> tap = std::make_shared<CombiningBeamBlocksTapNode>();
  std::shared_ptr<SpeechMutingNode> node = std::make_shared<SpeechMutingNode>(tap);
  std::shared_ptr<ScriptedNode> mixer = std::make_shared<ScriptedNode>(std::vector<std::string>{"L", "R"});
  std::mutex statusMutex;
  std::vector<bool> statuses;
};

TEST_F(SpeechMutingNodeTest, AsksForAnAsynchronousClassifierOf256SamplesAt44100Hz) {
  ASSERT_NE(classifier, nullptr);
  EXPECT_EQ(asked.name, "Voice Activity Detection");
  EXPECT_EQ(asked.samplesPerBlock, 256u);
  EXPECT_EQ(asked.sampleRateHz, 44100.0);
  EXPECT_FALSE(asked.synchronous);
  EXPECT_EQ(node->GetProcessingNodeName(), "SpeechMutingNode");
  EXPECT_EQ(node->ListProcessingSources(),
            (std::vector<std::string>{"Muting node source left", "Muting node source right"}));
  EXPECT_EQ(node->ListProcessingSinks(), (std::vector<std::string>{"Muting node sink left", "Muting node sink right"}));
  EXPECT_FALSE(node->IsMuted());
}

TEST_F(SpeechMutingNodeTest, PassesBothChannelsUnchangedAsPrivateCopiesWithoutSpeech) {
  const auto left = MakeSamples({0.5f, -0.25f, 1.0f});
  const auto right = MakeSamples({-1.0f, 0.0f, 0.75f}, StreamEvent::PlaybackStarted, 77);
  mixer->SetBlock("L", left);
  mixer->SetBlock("R", right);
  // 0.4 lies exactly on the limit and does not count as speech, so no status may be fired and the
  // samples must stay as they are.
  classifier->Report({0.4});
  for (unsigned long long frame = 1; frame <= 3; ++frame) {
    auto outLeft = node->GetProcessingSource(SpeechMutingNode::kSourceLeft)->PullData(frame);
    auto outRight = node->GetProcessingSource(SpeechMutingNode::kSourceRight)->PullData(frame);
    ASSERT_TRUE(outLeft && outRight);
    EXPECT_NE(outLeft, left);
    // A new block object is not enough: the sample memory must differ too, or a fade written into
    // the output would alter the block upstream.
    EXPECT_NE(outLeft->GetData(), left->GetData());
    EXPECT_NE(outRight->GetData(), right->GetData());
    EXPECT_EQ(SamplesOf(outLeft), SamplesOf(left));
    EXPECT_EQ(SamplesOf(outRight), SamplesOf(right));
    const auto audio = ProcessingBlock::As<AudioProcessingBlock>(outRight);
    EXPECT_EQ(audio->GetTimestamp(), right->GetTimestamp());
    EXPECT_EQ(audio->GetStreamEvent().code, StreamEvent::PlaybackStarted);
    EXPECT_EQ(audio->GetSampleRate(), right->GetSampleRate());
    EXPECT_EQ(audio->GetNumberOfChannels(), right->GetNumberOfChannels());
    EXPECT_EQ(audio->GetSamplesPerStreamBlock(), right->GetSamplesPerStreamBlock());
    EXPECT_EQ(audio->GetDataType(), AudioProcessingBlock::kAudioDataTypeFloat);
  }
  EXPECT_TRUE(Statuses().empty());
}

TEST_F(SpeechMutingNodeTest, MutesBothChannelsWithFadesWhileSpeechIsReportedAndUnmutesAfter) {
  const auto upstream = MakeSamples(Ones(4));
  mixer->SetBlock("L", upstream);
  mixer->SetBlock("R", upstream);
  struct Step {
    std::vector<double> report;  // empty: no result before this frame
    std::vector<float> expected;
  };
  // One row is one frame. A report of 0.9 before frame 2 fades out as {1, 0.5, 0, 0}; 0.8 before
  // frame 3 changes nothing, as the node is already muted. Frame 4 has no report and stays silent,
  // so the state holds until a result reverses it. 0.1 before frame 5 fades back in. The last two
  // rows test the limit: 0.41 mutes and 0.4 unmutes.
  const std::vector<Step> steps = {
      {{}, {1, 1, 1, 1}},       {{0.9}, {1, 0.5f, 0, 0}}, {{0.8}, {0, 0, 0, 0}},     {{}, {0, 0, 0, 0}},
      {{0.1}, {0, 0.5f, 1, 1}}, {{0.0}, {1, 1, 1, 1}},    {{0.41}, {1, 0.5f, 0, 0}}, {{0.4}, {0, 0.5f, 1, 1}},
  };
  unsigned long long frame = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    if (!step.report.empty()) {
      classifier->Report(step.report);
    }
    EXPECT_EQ(Pull(SpeechMutingNode::kSourceLeft, frame), step.expected);
    EXPECT_EQ(Pull(SpeechMutingNode::kSourceRight, frame), step.expected);
    ++frame;
  }
  // Both channels read this one block, so a fade applied in place would have spoiled it for the
  // other channel and for later frames.
  EXPECT_EQ(SamplesOf(upstream), Ones(4));
  EXPECT_EQ(Statuses(), (std::vector<bool>{true, false, true, false}));
}

TEST_F(SpeechMutingNodeTest, FiresTheStatusOncePerSwitch) {
  struct Case {
    std::vector<double> probabilities;
    std::vector<bool> statuses;
    bool muted;
  };
  // A status is expected only when a result crosses the limit. In the last case 0.0 keeps the node
  // unmuted, 1.0 fires true, 0.1 fires false, the first 0.7 fires true and the second fires
  // nothing, giving {true, false, true}.
  const std::vector<Case> cases = {
      {{0.41}, {true}, true},
      {{0.41, 0.9, 0.5, 1.0}, {true}, true},
      {{0.41, 0.4}, {true, false}, false},
      {{0.4, 0.0, 0.39}, {}, false},
      {{0.0, 1.0, 0.1, 0.7, 0.7}, {true, false, true}, true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    // Brings the node back to unmuted between cases. This call fires a status of its own, so the
    // list is cleared after it, not before.
    node->DisableMuting();
    {
      std::lock_guard lock(statusMutex);
      statuses.clear();
    }
    for (double probability : cases[i].probabilities) {
      classifier->Report({probability});
    }
    EXPECT_EQ(Statuses(), cases[i].statuses);
    EXPECT_EQ(node->IsMuted(), cases[i].muted);
    EXPECT_EQ(node->GetLeftMuteEffect().IsMuteRequested(), cases[i].muted);
    EXPECT_EQ(node->GetRightMuteEffect().IsMuteRequested(), cases[i].muted);
  }
}

TEST_F(SpeechMutingNodeTest, RefusesResultsWithOtherThanOneProbabilityAndKeepsTheState) {
  // The text starts with the signature of the checking function, so renaming that function or its
  // parameter type changes this message.
  const std::string expected =
      "bool (anonymous namespace)::IsSpeech(const ZqClassifier::Classification &): Unsupported number of "
      "probabilities returned from speech classificator model";
  for (bool muted : {false, true}) {
    // The two pairs hold the same values in opposite order. Neither may be judged by its first or
    // its highest entry; the count alone makes the node refuse them.
    for (const std::vector<double>& probabilities :
         {std::vector<double>{}, std::vector<double>{0.9, 0.1}, std::vector<double>{0.1, 0.9}}) {
      SCOPED_TRACE(std::to_string(muted) + " " + std::to_string(probabilities.size()));
      muted ? node->EnableMuting() : node->DisableMuting();
      // Counted after the switch by hand, since that switch adds a status itself.
      const size_t before = Statuses().size();
      try {
        classifier->Report(probabilities);
        ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), expected);
      }
      EXPECT_EQ(node->IsMuted(), muted);
      EXPECT_EQ(node->GetLeftMuteEffect().IsMuteRequested(), muted);
      EXPECT_EQ(Statuses().size(), before);
    }
  }
}

// Unlike classifier results, which fire on a change, a call by hand is announced even if it
// repeats the current state. Four calls therefore give four statuses.
TEST_F(SpeechMutingNodeTest, SwitchingByHandFiresEvenWithoutChange) {
  node->EnableMuting();
  node->EnableMuting();
  EXPECT_TRUE(node->IsMuted());
  node->DisableMuting();
  node->DisableMuting();
  EXPECT_FALSE(node->IsMuted());
  EXPECT_EQ(Statuses(), (std::vector<bool>{true, true, false, false}));
}

TEST_F(SpeechMutingNodeTest, EachChannelAdvancesOnlyItsOwnMuteEffect) {
  mixer->SetBlock("L", MakeSamples(Ones(3)));
  mixer->SetBlock("R", MakeSamples(Ones(3)));
  node->EnableMuting();
  // Requesting the mute does not move an effect along; pulling a block does. The first pull on the
  // left leaves that effect fading out and the second leaves it muted, while the right one still
  // passes audio because nothing was pulled there.
  Pull(SpeechMutingNode::kSourceLeft, 1);
  EXPECT_EQ(node->GetLeftMuteEffect().GetAudioState(), MuteEffect::FadingOut);
  EXPECT_EQ(node->GetRightMuteEffect().GetAudioState(), MuteEffect::Passing);
  Pull(SpeechMutingNode::kSourceLeft, 2);
  EXPECT_EQ(node->GetLeftMuteEffect().GetAudioState(), MuteEffect::Muted);
  EXPECT_EQ(node->GetRightMuteEffect().GetAudioState(), MuteEffect::Passing);
  // Any identifier but the left sink's goes through the right effect.
  node->PullData(3, SpeechMutingNode::kSinkRight);
  EXPECT_EQ(node->GetLeftMuteEffect().GetAudioState(), MuteEffect::Muted);
  EXPECT_EQ(node->GetRightMuteEffect().GetAudioState(), MuteEffect::FadingOut);
}

TEST_F(SpeechMutingNodeTest, ASinkThatDeliversNothingGivesNothingAndLeavesTheEffectsAlone) {
  node->EnableMuting();
  // The mixer is connected but has no block set for this channel, which must give null just like
  // the unconnected sink below.
  EXPECT_EQ(node->GetProcessingSource(SpeechMutingNode::kSourceLeft)->PullData(1), nullptr);
  auto unconnected = std::make_shared<SpeechMutingNode>(tap);
  EXPECT_EQ(unconnected->GetProcessingSource(SpeechMutingNode::kSourceRight)->PullData(1), nullptr);
  EXPECT_EQ(node->GetLeftMuteEffect().GetAudioState(), MuteEffect::Passing);
  mixer->SetBlock("L", MakeSamples(Ones(3)));
  // The fade begins at full level here, which shows that the earlier empty pull did not use up any
  // of it.
  EXPECT_EQ(Pull(SpeechMutingNode::kSourceLeft, 2), (std::vector<float>{1, 0.25f, 0}));
}

TEST_F(SpeechMutingNodeTest, HandsTheCombinedBlocksOfTheTappedBeamsToTheClassifier) {
  auto beam = std::make_shared<OneSourceBeam>();
  tap->AddTapBeam(beam);
  const auto block = MakeSamples({0.25f, -0.5f, 0.125f}, StreamEvent::Continuing, 1234);
  beam->Deliver(1, block);
  // A null block must be ignored without a crash, and the count below stays at the one block the
  // beam delivered.
  node->OnCombinedBlockReceived(nullptr);
  const auto calls = classifier->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].timestamp, ZqTimestamp(1234LL));
  EXPECT_EQ(calls[0].samples, (std::vector<float>{0.25f, -0.5f, 0.125f}));
  EXPECT_EQ(SamplesOf(block), (std::vector<float>{0.25f, -0.5f, 0.125f}));
}

// A block with lost data is partly the silence put in for what never arrived: it is not judged.
TEST_F(SpeechMutingNodeTest, HandsOnNoBlockMarkedAsLostData) {
  node->OnCombinedBlockReceived(MakeSamples({0.25f}, StreamEvent::Continuing, 1));
  // Only this event is skipped. The neighbouring blocks, marked Continuing and Jumped, must both
  // arrive, so timestamps 1 and 3 remain and 2 is absent.
  node->OnCombinedBlockReceived(MakeSamples({0.0f}, SpeechMutingNode::kLostDataEvent, 2));
  node->OnCombinedBlockReceived(MakeSamples({0.5f}, StreamEvent::Jumped, 3));
  const auto calls = classifier->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].timestamp, ZqTimestamp(1LL));
  EXPECT_EQ(calls[1].timestamp, ZqTimestamp(3LL));
  EXPECT_EQ(calls[1].samples, (std::vector<float>{0.5f}));
}

TEST_F(SpeechMutingNodeTest, StopsHandingOnCombinedBlocksWhenDestroyed) {
  auto beam = std::make_shared<OneSourceBeam>();
  tap->AddTapBeam(beam);
  // Drops the fixture's share of the node while the tap and the beam live on, so the delivery
  // below still runs through the tap.
  node.reset();
  beam->Deliver(1, MakeSamples({1.0f}));  // would reach a destroyed node if still connected
  SUCCEED();
}

TEST(SpeechMutingNodeCreation, RefusesWhenNoClassifierIsMadeAndPassesClassifierErrorsOn) {
  {
    // The factory exists but makes no classifier. The node cannot work without one, so its
    // constructor must throw instead of leaving a null behind.
    SpeechMutingNode::ScopedFactoryOverride none([](const ZqClassifierConfigName&, size_t, double, bool) {
      return std::make_unique<FakeFactory>([] { return nullptr; });
    });
    try {
      SpeechMutingNode node(std::make_shared<CombiningBeamBlocksTapNode>());
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Failed to create voice activity detection classifier");
    }
  }
  {
    SpeechMutingNode::ScopedFactoryOverride broken([](const ZqClassifierConfigName&, size_t, double, bool) {
      // The error comes from making the classifier, not from finding its configuration. It must
      // arrive with its type and text intact: std::out_of_range does not derive from
      // std::runtime_error, so wrapping it would miss the handler below.
      return std::make_unique<FakeFactory>(
          []() -> std::unique_ptr<ZqClassifier> { throw std::out_of_range("interpreter refused"); });
    });
    try {
      SpeechMutingNode node(std::make_shared<CombiningBeamBlocksTapNode>());
      ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& error) {
      EXPECT_STREQ(error.what(), "interpreter refused");
    }
  }
}

TEST(SpeechMutingNodeCreation, MutesOnTheEnergyClassifierWhenTheConfigurationDoesNotLoad) {
  SpeechMutingNode::ScopedFactoryOverride missing(
      [](const ZqClassifierConfigName&, size_t, double, bool) -> std::unique_ptr<ZqClassifierFactory> {
        // Here the override itself throws, before there is a factory. That counts as a
        // configuration that did not load, and the node falls back to another classifier with one
        // log line instead of failing.
        throw std::runtime_error("classifier config folder 'Voice Activity Detection' was empty");
      });
  // Has to exist before the node, as the message is logged during construction.
  ZqLogCapture log;
  SpeechMutingNode node(std::make_shared<CombiningBeamBlocksTapNode>());
  EXPECT_EQ(log.Count("the voice activity configuration did not load (classifier config folder 'Voice Activity "
                      "Detection' was empty); muting on the energy voice activity classifier"),
            1u);
  EXPECT_FALSE(node.IsMuted());
}

TEST(ClassifierEffectTest, PassesTheBlockOnAndRefusesToClone) {
  auto fake = std::make_unique<FakeClassifier>();
  // Kept because the effect takes over ownership on the next line; the pointer stays valid as long
  // as the effect does.
  FakeClassifier* seen = fake.get();
  ClassifierEffect effect(std::move(fake));
  EXPECT_TRUE(effect.IsEnabled());
  EXPECT_EQ(effect.CalculateOutputSampleCount(17), 17);
  EXPECT_EQ(effect.CalculateInputSampleCount(17), 17);
  EXPECT_TRUE(effect.GetProcessingDelays().empty());
  const auto block = MakeSamples({1.0f, 2.0f});
  EXPECT_EQ(effect.ProcessAudioData(block), block);
  EXPECT_EQ(seen->Calls().size(), 1u);
  EXPECT_EQ(SamplesOf(block), (std::vector<float>{1.0f, 2.0f}));
  try {
    effect.Clone();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Not implemented clone for classifier");
  }
}

// Results arrive on one thread while the audio thread pulls both channels and a beam's thread
// delivers blocks: every switch is announced in order and a pulled block is never torn.
TEST_F(SpeechMutingNodeTest, SwitchesFromTheClassifierThreadWhileTheAudioThreadPulls) {
  auto beam = std::make_shared<OneSourceBeam>();
  tap->AddTapBeam(beam);
  mixer->SetBlock("L", MakeSamples(Ones(8)));
  mixer->SetBlock("R", MakeSamples(Ones(8)));
  constexpr int kResults = 400;
  std::atomic<bool> done{false};
  std::thread reporter([&] {
    for (int i = 0; i < kResults; ++i) {
      // Even rounds report speech and odd rounds do not, so each result reverses the state and
      // must fire one status. The last round, 399, is odd and leaves the node unmuted.
      classifier->Report({i % 2 == 0 ? 0.9 : 0.1});
    }
    done = true;
  });
  std::thread delivering([&] {
    for (unsigned long long frame = 1; frame <= 200; ++frame) {
      beam->Deliver(frame, MakeSamples({0.5f}));
    }
  });
  // Runs until the reporter has finished, and through at least frames 1 to 49 even if it finishes
  // early, so that pulls overlap with switches as far as possible.
  for (unsigned long long frame = 1; !done || frame < 50; ++frame) {
    for (const char* source : {SpeechMutingNode::kSourceLeft, SpeechMutingNode::kSourceRight}) {
      const std::vector<float> samples = Pull(source, frame);
      ASSERT_EQ(samples.size(), 8u);
      for (float sample : samples) {
        // The exact gain depends on when a switch lands, so the check is limited to what holds at
        // any moment: a full block of 8 samples between silence and the input level of 1.0.
        ASSERT_GE(sample, 0.0f);
        ASSERT_LE(sample, 1.0f);
      }
    }
  }
  reporter.join();
  delivering.join();
  // Read after both joins, when no thread can still add a status or a call. The order must follow
  // the reports exactly: true at even positions, false at odd ones.
  const std::vector<bool> seen = Statuses();
  ASSERT_EQ(seen.size(), static_cast<size_t>(kResults));
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], i % 2 == 0) << i;
  }
  EXPECT_FALSE(node->IsMuted());
  EXPECT_EQ(classifier->Calls().size(), 200u);
}

// With the built-in voice activity classifier, which runs on threads of its own.
TEST(SpeechMutingNodeWithDetector, ClassifiesOnItsOwnThreadsAndStopsThemWhenDestroyed) {
  auto tap = std::make_shared<CombiningBeamBlocksTapNode>();
  auto beam = std::make_shared<OneSourceBeam>();
  tap->AddTapBeam(beam);
  // No factory override is in force here, so the node builds its real classifier.
  auto node = std::make_shared<SpeechMutingNode>(tap);
  std::thread delivering([&] {
    for (unsigned long long frame = 1; frame <= 40; ++frame) {
      beam->Deliver(frame, MakeSamples(std::vector<float>(256, 0.0f)));
    }
  });
  delivering.join();
  // Follows the last delivery with no wait for results, so destruction has to cope with classifier
  // threads that may still be busy. The test passes if this returns.
  node.reset();
  SUCCEED();
}

}  // namespace
