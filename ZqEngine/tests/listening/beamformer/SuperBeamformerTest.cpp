/*
 * Steers a SuperBeamformer at points and checks the sound that comes out, the signals it raises
 * and how it behaves when parts of its input are absent. A BeamRig supplies the graph endpoint,
 * the synchroniser, the array configuration and the microphone signal. Where sound is checked, a
 * period is fed into the rig first and then pulled from the beam under the graph's read lock, with
 * a pull number that rises by one each period.
 */
#include <core/listening/beamformer/SuperBeamformer.h>

#include "listening/beamformer/BeamRig.h"

#include <core/graph/node/ProcessingBlock.h>
#include <core/graph/node/ZqProcessingSource.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>

#include <zqf/memory/ZqDataBlock.h>

#include <zqf/thread/ZqReadWriteLock.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace super_beamformer_test {

namespace {

// The output of the beam steered at the focus over the periods after the window has filled.
double BeamLevel(const std::vector<ZqPoint3<float>>& microphones, const PointSourceSignal& source,
                 ZqPoint3<float> focus) {
  BeamRig rig(microphones, 256);
  SuperBeamformer beam(&rig.endpoint, rig.Synced(), BeamformingComplexity::Full, true, SuperBeamformer::Synchronized, 1,
                       rig.Configuration(), BeamformerType::Focused);
  beam.SetFocalPoint(focus);
  std::vector<std::shared_ptr<const ProcessingBlock>> blocks;
  for (int period = 0; period < 8; ++period) {
    rig.Feed(source);
    ZqReadWriteLock::AutoReadLock lock(rig.endpoint.GetGraphLock());
    auto block = beam.GetProcessingSource("")->PullData(static_cast<unsigned long long>(period + 1));
    // Periods 0 to 3 only fill the window and are dropped; the level comes from the four blocks of
    // periods 4 to 7.
    if (period >= 4) {
      EXPECT_NE(block, nullptr);
      blocks.push_back(block);
    }
  }
  return BlocksRms(blocks);
}

}  // namespace

TEST(SuperBeamformerTest, ABeamSteeredAtAPointSourceIsAtLeast20DbLouderThanOneSteeredAway) {
  const auto microphones = SunflowerPositions(128, 0.7f);
  // The signal is built for a sound speed of 343.5, the value the beam itself reports until
  // another is set; a mismatch would shift the arrival times and blur the focus.
  const PointSourceSignal source{{0.1f, 0.0f, 1.0f}, microphones, 343.5, 60, 300.0};
  const double onTarget = BeamLevel(microphones, source, source.position);
  ASSERT_GT(onTarget, 0.0);
  const ZqPoint3<float> away[] = {{1.0f, 0.0f, 1.0f}, {-0.9f, 0.3f, 1.0f}, {-0.6f, -0.6f, 1.0f}};
  for (const auto& focus : away) {
    // 20 dB of amplitude is a factor of ten: 0.5 on target against 0.05 beside it gives 20 *
    // log10(10) = 20, which just passes. Each level comes from a new rig, so one focus leaves no
    // trace in the next.
    const double level = 20.0 * std::log10(onTarget / BeamLevel(microphones, source, focus));
    EXPECT_GE(level, 20.0) << focus.x << " " << focus.y << " " << focus.z;
  }
}

TEST(SuperBeamformerTest, OneBeamformerPerArrayFedFromTheSynchronisersBuffer) {
  BeamRig rig({{0.0f, 0.0f, 0.0f}, {0.1f, 0.0f, 0.0f}}, 64);
  int changes = 0;
  SuperBeamformer beam(&rig.endpoint, rig.Synced(), BeamformingComplexity::Full, false, SuperBeamformer::Synchronized,
                       1, rig.Configuration(), BeamformerType::Focused);
  // Connected after construction, so the configuration passed to the constructor is not counted.
  auto connection = beam.ConnectToBeamformerConfigurationChanged([&] { ++changes; });
  ASSERT_EQ(beam.GetBeamformers().size(), 1u);
  EXPECT_EQ(beam.GetBeamformers()[0]->GetBeamformerBuffer(),
            rig.synchronizer->GetBeamformerBuffer("rig", rig.stream->GetStreamIdentifier()));
  // A period of silence comes first because the buffer cannot give its delays until a block has
  // told it the rate.
  rig.Feed([](int, int) { return 0.0; });
  EXPECT_EQ(beam.GetProcessingDelays().size(), 1u);  // the buffer's
  EXPECT_DOUBLE_EQ(beam.GetSoundSpeed(), 343.5);
  // Set on the source, not on the beam: the beamformer has to follow without a new configuration
  // or another feed.
  rig.source->SetSoundSpeed(340.0);
  EXPECT_DOUBLE_EQ(beam.GetBeamformers()[0]->GetSoundSpeed(), 340.0);

  // Setting a configuration again raises the signal but leaves one beamformer in the list, not
  // two.
  beam.SetBeamformingConfiguration(rig.Configuration());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(beam.GetBeamformers().size(), 1u);

  SuperBeamformer own(&rig.endpoint, rig.Synced(), BeamformingComplexity::Full, false, SuperBeamformer::PerBeamformer,
                      1, rig.Configuration(), BeamformerType::Focused);
  ASSERT_EQ(own.GetBeamformers().size(), 1u);
  EXPECT_NE(own.GetBeamformers()[0]->GetBeamformerBuffer(), beam.GetBeamformers()[0]->GetBeamformerBuffer());
}

TEST(SuperBeamformerTest, TheFocalPointSignalFiresOnlyOnAChange) {
  BeamRig rig({{0.0f, 0.0f, 0.0f}, {0.1f, 0.0f, 0.0f}}, 64);
  SuperBeamformer beam(&rig.endpoint, rig.Synced(), BeamformingComplexity::Full, false, SuperBeamformer::Synchronized,
                       1, rig.Configuration(), BeamformerType::Focused);
  int signals = 0;
  beam.mFocalPointChanged.connect([&](SpatialControllable& controllable) {
    EXPECT_EQ(&controllable, static_cast<SpatialControllable*>(&beam));
    ++signals;
  });
  // The first step raises no signal because the beam already starts at (0, 0, 10). The third
  // repeats the second and leaves the count at 1.
  const struct {
    ZqPoint3<float> point;
    int signalsAfter;
  } steps[] = {{{0.0f, 0.0f, 10.0f}, 0}, {{1.0f, 0.0f, 2.0f}, 1}, {{1.0f, 0.0f, 2.0f}, 1}, {{0.0f, 1.0f, 2.0f}, 2}};
  for (const auto& step : steps) {
    beam.SetFocalPoint(step.point);
    EXPECT_EQ(signals, step.signalsAfter);
    EXPECT_EQ(beam.GetBeamformers()[0]->GetMultiArrayFocalPoint(), step.point);
  }
}

TEST(SuperBeamformerTest, AMissingSynchroniserOrArrayLeavesTheNodeEmpty) {
  {
    BeamRig rig({{0.0f, 0.0f, 0.0f}}, 64);
    const auto synced = rig.Synced();
    const auto configuration = rig.Configuration();
    // Both arguments are made before this, while the synchroniser exists. The expected throw
    // relies on synced not keeping it alive by itself.
    rig.synchronizer.reset();
    EXPECT_EQ(ZqThrownText([&] {
                SuperBeamformer(&rig.endpoint, synced, BeamformingComplexity::Full, false,
                                SuperBeamformer::Synchronized, 1, configuration, BeamformerType::Focused);
              }),
              "runtime_error: Synchronizer object is not good.");
  }
  {
    BeamRig rig({{0.0f, 0.0f, 0.0f}}, 64, 2);  // two arrays in the group, one stream group
    // The expected text holds the whole function signature, so renaming the method or changing its
    // parameter types alters it.
    EXPECT_EQ(ZqThrownText([&] {
                SuperBeamformer(&rig.endpoint, rig.Synced(), BeamformingComplexity::Full, false,
                                SuperBeamformer::Synchronized, 1, rig.Configuration(), BeamformerType::Focused);
              }),
              "runtime_error: void SuperBeamformer::SetBeamformingConfiguration(std::shared_ptr<const "
              "BeamformingConfiguration>) sortedInputStreamGroups.size() != "
              "mArrayGroup->GetNumberOfArrayGroupElements()");
  }
  {
    BeamRig rig({{0.0f, 0.0f, 0.0f}}, 64);
    rig.source->SetArrayGroup(nullptr);
    // Without an array group a null configuration is accepted: construction succeeds, there are no
    // beamformers and a pull yields null instead of throwing.
    SuperBeamformer beam(&rig.endpoint, rig.Synced(), BeamformingComplexity::Full, false, SuperBeamformer::Synchronized,
                         1, nullptr, BeamformerType::Focused);
    EXPECT_TRUE(beam.GetBeamformers().empty());
    EXPECT_EQ(beam.GetProcessingSource("")->PullData(1), nullptr);
  }
}

// Steering moves on another thread while the beam is pulled period after period.
TEST(SuperBeamformerTest, SteeringChangesWhilePulling) {
  const auto microphones = SunflowerPositions(16, 0.3f);
  BeamRig rig(microphones, 64);
  SuperBeamformer beam(&rig.endpoint, rig.Synced(), BeamformingComplexity::Full, true, SuperBeamformer::Synchronized, 2,
                       rig.Configuration(), BeamformerType::Focused);
  const PointSourceSignal source{{0.0f, 0.0f, 1.0f}, microphones, 343.5, 60, 300.0};
  std::atomic<bool> stop{false};
  std::thread steering([&] {
    for (int i = 0; !stop; ++i) {
      // x steps through seven points from -0.3 to 0.3 while the sound speed flips on every step.
      // Seven is odd, so each point meets both speeds within 14 steps.
      beam.SetFocalPoint({0.1f * static_cast<float>(i % 7) - 0.3f, 0.0f, 1.0f});
      rig.source->SetSoundSpeed(i % 2 ? 343.0 : 344.0);
    }
  });
  for (int period = 0; period < 60; ++period) {
    rig.Feed(source);
    ZqReadWriteLock::AutoReadLock lock(rig.endpoint.GetGraphLock());
    auto block = beam.GetProcessingSource("")->PullData(static_cast<unsigned long long>(period + 1));
    if (period >= 2) {
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(block->GetData()->Size(), 64u * sizeof(float));
    }
  }
  stop = true;
  steering.join();
}

}  // namespace super_beamformer_test
