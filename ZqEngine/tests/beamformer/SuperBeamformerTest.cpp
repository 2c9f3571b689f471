/*
 * Runs SuperBeamformer on computed microphone signals and checks its output level, its wiring to
 * the synchroniser's buffers, its signals and its errors. SourceRig holds a source with one array;
 * its Feed publishes one period and triggers the synchroniser, after which PullData on the beam's
 * processing source gives the output for that period. Feed therefore has to come before each pull,
 * and pulls of fed audio run under the endpoint's graph lock with a number that rises by one per
 * period. PointSource supplies the sound for the tests that need a real wave field.
 */
#include <core/beamformer/SuperBeamformer.h>

#include "beamformer/BeamformerTestFakes.h"
#include "stream/StreamGroupTestFakes.h"

#include <core/beam/StreamDataSynchronizer.h>
#include <core/graph/ProcessingBlock.h>
#include <core/graph/ZqProcessingSource.h>

#include <zqf/memory/ZqDataBlock.h>

#include <zqf/thread/ZqReadWriteLock.h>

#include <gtest/gtest.h>

#include "support/ZqThrownText.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The array, the weights, the block timestamps and the simulated wave all use this rate. They have
// to agree, or the delays in the signal would not match those of the beam.
constexpr double kRate = 44100.0;

// A source with one array of the given microphones, its synchroniser and an endpoint.
struct SourceRig {
  std::shared_ptr<ArrayConfiguration> array;
  std::shared_ptr<FakeStreamGroupSource> source = std::make_shared<FakeStreamGroupSource>("rig");
  std::shared_ptr<FakeArrayStreamGroup> group;
  std::shared_ptr<FakeBlockSource> stream;
  std::shared_ptr<StreamDataSynchronizer> synchronizer;
  std::shared_ptr<FakeArrayDecoder> decoder = std::make_shared<FakeArrayDecoder>();
  AudioEndpoint endpoint;
  // The number of the first frame in the next period. Carrying it on from block to block keeps the
  // tones continuous, without a phase jump at each block edge.
  int frame = 0;
  long long block = 0;

  // The array is declared before the group and so is initialised first, which the group's
  // initialiser needs. With arrayGroupElements above 1 the array group lists more arrays than the
  // source has stream groups.
  SourceRig(const std::vector<ZqPoint3<float>>& positions, int blockSize, int arrayGroupElements = 1)
      : array(MakeArray(positions, kRate, blockSize)), group(std::make_shared<FakeArrayStreamGroup>("array", array)) {
    group->SetGroupIndex(0);
    stream = group->AddStream("ArrayAudio");
    source->AddInputStreamGroup(group);
    std::vector<FakeElement> elements;
    for (int i = 0; i < arrayGroupElements; ++i) {
      // The first element carries the name of the rig's stream group; further ones become
      // "array1", "array2" and so on, without a stream group behind them.
      elements.push_back(FakeElement{i == 0 ? "array" : "array" + std::to_string(i)});
    }
    source->SetArrayGroup(MakeArrayGroup(elements));
    synchronizer = StreamDataSynchronizer::Create({source});
    endpoint.SetProcessingRate(StreamGroupSource::ArrayRate);
  }

  // The rig has a single source, so its entry is the first. This needs the synchroniser, so call
  // it before resetting that pointer.
  SyncedSource Synced() const { return synchronizer->GetSyncedSources().at(0); }

  // Reads the array group from the source and dereferences it, so the group must still be set when
  // this is called.
  std::shared_ptr<const BeamformingConfiguration> Configuration() const {
    const auto arrayGroup = source->GetArrayGroup();
    const std::vector<ArrayDescription::MicrophoneElementVector> vectors{array->GetMicrophoneElements()};
    // Equal weights that add up to 1: with 128 microphones each gets 1/128, so signals that arrive
    // in phase sum to the amplitude of a single microphone.
    const float weight = 1.0f / static_cast<float>(vectors[0].size());
    return MakeDelayAndSum(kRate, {WeightsFor(*arrayGroup, vectors, [&](size_t, size_t) { return weight; })}, {1.0f});
  }

  // Publishes the next period on the array's stream and triggers it.
  void Feed(const std::function<double(int, int)>& sample) {
    const int channels = array->GetNumberOfChannels();
    const int frames = array->GetSamplesPerChannel();
    // Start of the period in nanoseconds, worked out from the block number so that rounding does
    // not add up. With 256 frames, block 1 starts at 256 / 44100 s, which is cut to 5804988 ns.
    const long long timestamp = static_cast<long long>(block * frames * 1e9 / kRate);
    stream->PublishBlock(MakeArrayBlock(decoder, array, Interleaved(channels, frames, frame, sample),
                                        stream->GetStreamIdentifier(), timestamp));
    // Publishing comes first because a trigger can only hand on a block that has already arrived.
    synchronizer->TriggerTimerange(AnyRange(), BeamformerBuffer::Sequential);
    frame += frames;
    ++block;
  }
};

// A point source of 60 tones between 1 and 6 kHz, heard at each microphone with its exact
// propagation delay.
struct PointSource {
  ZqPoint3<float> position;
  std::vector<ZqPoint3<float>> microphones;
  // The tests pass 343.5, the value the beam itself reports until the source's speed is changed.
  // Another speed here would shift the simulated delays away from the ones the beam corrects.
  double soundSpeed;

  // Has the signature Feed expects, so a PointSource can be passed to it directly. The channel
  // indexes the microphones, so they must be the positions the rig was built with, in the same
  // order.
  double operator()(int channel, int frame) const {
    const auto d = position - microphones[static_cast<size_t>(channel)];
    // Distance divided by speed: a microphone 1 m away hears the source 1 / 343.5 s late, about
    // 2.9 ms or 128 frames.
    const double delay = std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z) / soundSpeed;
    const double t = frame / kRate - delay;
    double value = 0.0;
    for (int k = 0; k < 60; ++k) {
      // Runs from 1037 Hz at k = 0 to 6037 Hz at k = 59, in steps of about 84.7 Hz.
      const double frequency = 1000.0 + 5000.0 * k / 59.0 + 37.0;
      // Each tone starts at a different phase, so that they do not all begin together at t = 0 and
      // behave like one pulse.
      value += std::sin(2.0 * M_PI * frequency * t + std::fmod(k * 2.399963, 2.0 * M_PI));
    }
    // Even if all 60 tones peaked at once the value would be 60 * 300 = 18000, below the int16
    // limit of 32767.
    return 300.0 * value;  // peaks stay well inside int16
  }
};

// Pools the squares of all samples before taking the root, so the blocks count by their length.
// Needs at least one sample, since the sum is divided by the count.
double Rms(const std::vector<std::shared_ptr<const ProcessingBlock>>& blocks) {
  double sum = 0.0;
  size_t count = 0;
  for (const auto& block : blocks) {
    const auto* data = static_cast<const float*>(block->GetData()->Data());
    const size_t n = block->GetData()->Size() / sizeof(float);
    for (size_t i = 0; i < n; ++i) {
      sum += double(data[i]) * data[i];
    }
    count += n;
  }
  return std::sqrt(sum / static_cast<double>(count));
}

// The output of the beam steered at the focus over the periods after the window has filled.
double BeamLevel(const std::vector<ZqPoint3<float>>& microphones, const PointSource& source, ZqPoint3<float> focus) {
  // A new rig for each call starts the signal at frame 0 again, so the levels for different focal
  // points come from the same sound.
  SourceRig rig(microphones, 256);
  SuperBeamformer beam(&rig.endpoint, rig.Synced(), BeamformingComplexity::Full, true, SuperBeamformer::Synchronized,
                       1, rig.Configuration(), BeamformerType::Focused);
  beam.SetFocalPoint(focus);
  std::vector<std::shared_ptr<const ProcessingBlock>> blocks;
  for (int period = 0; period < 8; ++period) {
    rig.Feed(source);
    // Held for the pull only and released at the end of each pass, before the next Feed.
    ZqReadWriteLock::AutoReadLock lock(rig.endpoint.GetGraphLock());
    auto block = beam.GetProcessingSource("")->PullData(static_cast<unsigned long long>(period + 1));
    // The first four periods are pulled but not measured; the level comes from the last four, 1024
    // samples in all.
    if (period >= 4) {
      EXPECT_NE(block, nullptr);
      blocks.push_back(block);
    }
  }
  return Rms(blocks);
}

}  // namespace

TEST(SuperBeamformerTest, ABeamSteeredAtAPointSourceIsAtLeast20DbLouderThanOneSteeredAway) {
  const auto microphones = SunflowerPositions(128, 0.7f);
  const PointSource source{{0.1f, 0.0f, 1.0f}, microphones, 343.5};
  const double onTarget = BeamLevel(microphones, source, source.position);
  // Stops the test if the beam is silent on target, as the logarithm below would then have no
  // meaning.
  ASSERT_GT(onTarget, 0.0);
  // Same depth as the source but roughly 0.9 to 1.04 m to the side of it, in three directions.
  const ZqPoint3<float> away[] = {{1.0f, 0.0f, 1.0f}, {-0.9f, 0.3f, 1.0f}, {-0.6f, -0.6f, 1.0f}};
  for (const auto& focus : away) {
    // 20 dB in amplitude is a factor of 10, so the beam on target must be at least ten times as
    // strong.
    const double level = 20.0 * std::log10(onTarget / BeamLevel(microphones, source, focus));
    EXPECT_GE(level, 20.0) << focus.x << " " << focus.y << " " << focus.z;
  }
}

TEST(SuperBeamformerTest, OneBeamformerPerArrayFedFromTheSynchronisersBuffer) {
  SourceRig rig({{0.0f, 0.0f, 0.0f}, {0.1f, 0.0f, 0.0f}}, 64);
  int changes = 0;
  SuperBeamformer beam(&rig.endpoint, rig.Synced(), BeamformingComplexity::Full, false, SuperBeamformer::Synchronized,
                       1, rig.Configuration(), BeamformerType::Focused);
  // Connected after construction, so configuring the beam in its constructor cannot be counted.
  auto connection = beam.ConnectToBeamformerConfigurationChanged([&] { ++changes; });
  ASSERT_EQ(beam.GetBeamformers().size(), 1u);
  // In Synchronized mode the beamformer uses the very buffer the synchroniser keeps for this
  // source and stream, so the two pointers are equal.
  EXPECT_EQ(beam.GetBeamformers()[0]->GetBeamformerBuffer(),
            rig.synchronizer->GetBeamformerBuffer("rig", rig.stream->GetStreamIdentifier()));
  rig.Feed([](int, int) { return 0.0; });
  EXPECT_EQ(beam.GetProcessingDelays().size(), 1u);  // the buffer's
  EXPECT_DOUBLE_EQ(beam.GetSoundSpeed(), 343.5);
  // Set on the source alone; the beamformer picks up the new speed without a call on the beam.
  rig.source->SetSoundSpeed(340.0);
  EXPECT_DOUBLE_EQ(beam.GetBeamformers()[0]->GetSoundSpeed(), 340.0);

  // A new configuration object with the same weights still signals one change, and the beam ends
  // up with one beamformer, not two.
  beam.SetBeamformingConfiguration(rig.Configuration());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(beam.GetBeamformers().size(), 1u);

  // PerBeamformer gives the beamformer a buffer of its own, even though both beams listen to the
  // same source.
  SuperBeamformer own(&rig.endpoint, rig.Synced(), BeamformingComplexity::Full, false, SuperBeamformer::PerBeamformer,
                      1, rig.Configuration(), BeamformerType::Focused);
  ASSERT_EQ(own.GetBeamformers().size(), 1u);
  EXPECT_NE(own.GetBeamformers()[0]->GetBeamformerBuffer(), beam.GetBeamformers()[0]->GetBeamformerBuffer());
}

TEST(SuperBeamformerTest, TheFocalPointSignalFiresOnlyOnAChange) {
  SourceRig rig({{0.0f, 0.0f, 0.0f}, {0.1f, 0.0f, 0.0f}}, 64);
  SuperBeamformer beam(&rig.endpoint, rig.Synced(), BeamformingComplexity::Full, false, SuperBeamformer::Synchronized,
                       1, rig.Configuration(), BeamformerType::Focused);
  int signals = 0;
  beam.mFocalPointChanged.connect([&](SpatialControllable& controllable) {
    // The cast gives the address of the base part of the beam, which is what the signal passes on.
    EXPECT_EQ(&controllable, static_cast<SpatialControllable*>(&beam));
    ++signals;
  });
  // The first step expects no signal because a point 10 m straight ahead is where a new beam is
  // already focused. The third repeats the second, so the total stays at 1.
  const struct {
    ZqPoint3<float> point;
    int signalsAfter;
  } steps[] = {{{0.0f, 0.0f, 10.0f}, 0}, {{1.0f, 0.0f, 2.0f}, 1}, {{1.0f, 0.0f, 2.0f}, 1}, {{0.0f, 1.0f, 2.0f}, 2}};
  for (const auto& step : steps) {
    beam.SetFocalPoint(step.point);
    EXPECT_EQ(signals, step.signalsAfter);
    // Checked on each step: the beamformer holds the requested point even where no signal was
    // sent.
    EXPECT_EQ(beam.GetBeamformers()[0]->GetMultiArrayFocalPoint(), step.point);
  }
}

TEST(SuperBeamformerTest, AMissingSynchroniserOrArrayLeavesTheNodeEmpty) {
  {
    SourceRig rig({{0.0f, 0.0f, 0.0f}}, 64);
    // Fetched while the synchroniser still exists; the reset below then leaves this entry without
    // one, which the constructor reports.
    const auto synced = rig.Synced();
    const auto configuration = rig.Configuration();
    rig.synchronizer.reset();
    EXPECT_EQ(ZqThrownText([&] {
                SuperBeamformer(&rig.endpoint, synced, BeamformingComplexity::Full, false,
                                SuperBeamformer::Synchronized, 1, configuration, BeamformerType::Focused);
              }),
              "runtime_error: Synchronizer object is not good.");
  }
  {
    SourceRig rig({{0.0f, 0.0f, 0.0f}}, 64, 2);  // two arrays in the group, one stream group
    EXPECT_EQ(ZqThrownText([&] {
                SuperBeamformer(&rig.endpoint, rig.Synced(), BeamformingComplexity::Full, false,
                                SuperBeamformer::Synchronized, 1, rig.Configuration(), BeamformerType::Focused);
              }),
              "runtime_error: void SuperBeamformer::SetBeamformingConfiguration(std::shared_ptr<const "
              "BeamformingConfiguration>) sortedInputStreamGroups.size() != "
              "mArrayGroup->GetNumberOfArrayGroupElements()");
  }
  {
    SourceRig rig({{0.0f, 0.0f, 0.0f}}, 64);
    rig.source->SetArrayGroup(nullptr);
    // The configuration is null because building one needs the array group. Construction still
    // succeeds: the beam has no beamformers and a pull gives no block.
    SuperBeamformer beam(&rig.endpoint, rig.Synced(), BeamformingComplexity::Full, false,
                         SuperBeamformer::Synchronized, 1, nullptr, BeamformerType::Focused);
    EXPECT_TRUE(beam.GetBeamformers().empty());
    EXPECT_EQ(beam.GetProcessingSource("")->PullData(1), nullptr);
  }
}

// Steering moves on another thread while the beam is pulled period after period.
TEST(SuperBeamformerTest, SteeringChangesWhilePulling) {
  const auto microphones = SunflowerPositions(16, 0.3f);
  SourceRig rig(microphones, 64);
  SuperBeamformer beam(&rig.endpoint, rig.Synced(), BeamformingComplexity::Full, true, SuperBeamformer::Synchronized,
                       2, rig.Configuration(), BeamformerType::Focused);
  const PointSource source{{0.0f, 0.0f, 1.0f}, microphones, 343.5};
  std::atomic<bool> stop{false};
  std::thread steering([&] {
    for (int i = 0; !stop; ++i) {
      // Steps x through seven points from -0.3 to 0.3 and starts over, so the focus changes on
      // each pass.
      beam.SetFocalPoint({0.1f * static_cast<float>(i % 7) - 0.3f, 0.0f, 1.0f});
      // Alternates between 344 on even passes and 343 on odd ones, so the delays also change
      // through the source.
      rig.source->SetSoundSpeed(i % 2 ? 343.0 : 344.0);
    }
  });
  for (int period = 0; period < 60; ++period) {
    rig.Feed(source);
    ZqReadWriteLock::AutoReadLock lock(rig.endpoint.GetGraphLock());
    auto block = beam.GetProcessingSource("")->PullData(static_cast<unsigned long long>(period + 1));
    // A missing block is accepted for the first two periods only. The level is not checked, since
    // the focus keeps moving.
    if (period >= 2) {
      ASSERT_NE(block, nullptr);
      // One float for each of the 64 frames in a period.
      EXPECT_EQ(block->GetData()->Size(), 64u * sizeof(float));
    }
  }
  // The steering loop runs until this is set, so joining first would wait forever.
  stop = true;
  steering.join();
}
