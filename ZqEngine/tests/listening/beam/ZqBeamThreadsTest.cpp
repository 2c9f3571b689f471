#include <core/listening/anc/AdaptiveNoiseCancellingNode.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/listening/beamformer/SuperBeamformer.h>

#include "listening/beam/ListeningBeamFixture.h"

#include <core/graph/node/ZqProcessingSource.h>
#include <core/graph/spatial/SpatialController.h>

#include <zqf/thread/ZqReadWriteLock.h>

#include <gtest/gtest.h>

#include "support/ZqFinishesWithin.h"
#include "support/ZqWaitUntil.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Change {
  std::string name;
  std::function<void(ZqBeam&)> apply;
};

const std::vector<Change>& TearDowns() {
  static const std::vector<Change> changes = {
      {"terminate", [](ZqBeam& beam) { beam.TerminateGraph(); }},
      {"switch to delay-and-sum", [](ZqBeam& beam) { beam.SetBeamformerType(ZqBeam::DAS); }},
      {"switch to omni", [](ZqBeam& beam) { beam.SetBeamformerType(ZqBeam::OB); }},
      {"switch to eraser", [](ZqBeam& beam) { beam.SetBeamformerType(ZqBeam::AEB); }},
  };
  return changes;
}

}  // namespace

// The graph erases or switches a beam while it holds the endpoint's graph lock for writing, and
// the tear-down joins the noise-cancelling worker. Here the worker has just been asked to place
// the reference beam, which moves a beam under the graph lock.
TEST(ZqBeamThreadsTest, NoiseCancellingBeamGoesWhileItsWorkerWantsToPlaceTheReference) {
  for (const auto& change : TearDowns()) {
    // Shared with the body, which keeps them alive should it hang.
    auto f = std::make_shared<ListeningBeamFixture>();
    auto beam = f->UpBeam(ZqBeam::ANC);
    const auto node = std::dynamic_pointer_cast<AdaptiveNoiseCancellingNode>(beam->GetProcessingBeam());
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(node->autoPositionReferenceBeam);
    const auto signal = node->GetSignalBeamformer();
    const bool finished = ZqFinishesWithin(
        [f, beam, node, signal, apply = change.apply] {
          ZqReadWriteLock::AutoReadWriteLock graphLock(f->rig.endpoint.GetGraphLock());
          signal->SetFocalPoint({0.4f, 0.1f, 1.5f});
          ASSERT_TRUE(ZqWaitUntil([&] { return node->IsPlacingReferenceBeam(); }));
          apply(*beam);
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(finished) << change.name << ": the tear-down waits for the worker, which waits for the graph lock";
    EXPECT_FALSE(node->IsPlacingReferenceBeam()) << change.name;
    if (beam->IsGraphUp()) {
      beam->TerminateGraph();
    }
  }
}

// Without a writer the worker places the reference beam next to the signal beam.
TEST(ZqBeamThreadsTest, NoiseCancellingWorkerPlacesTheReferenceOnceTheGraphLockIsFree) {
  ListeningBeamFixture f;
  auto beam = f.UpBeam(ZqBeam::ANC);
  const auto node = std::dynamic_pointer_cast<AdaptiveNoiseCancellingNode>(beam->GetProcessingBeam());
  ASSERT_NE(node, nullptr);
  const auto reference = node->GetReferenceBeamformer();
  const ZqPoint3<float> before = reference->GetFocalPointCopy();
  {
    // A writer holds the lock meanwhile: the worker waits and then places.
    ZqReadWriteLock::AutoReadWriteLock graphLock(f.rig.endpoint.GetGraphLock());
    node->GetSignalBeamformer()->SetFocalPoint({0.4f, 0.1f, 1.5f});
    ASSERT_TRUE(ZqWaitUntil([&] { return node->IsPlacingReferenceBeam(); }));
    EXPECT_EQ(reference->GetFocalPointCopy(), before);
  }
  ASSERT_TRUE(ZqWaitUntil([&] { return !node->IsPlacingReferenceBeam(); }));
  const ZqPoint3<float> expected = node->CalculateRefBeamPosition();
  EXPECT_EQ(reference->GetFocalPointCopy(), expected);
  EXPECT_FALSE(reference->GetFocalPointCopy() == before);
  beam->TerminateGraph();
}

// The audio thread pulls under the graph read lock while another thread switches the beam
// through every listening method and steers it.
TEST(ZqBeamThreadsTest, SwitchesEveryTypeWhileAnotherThreadPulls) {
  ListeningBeamFixture f;
  auto beam = f.UpBeam(ZqBeam::DAS);
  const PointSourceSignal signal{{0.0f, 0.0f, 1.0f}, f.rig.microphones, 343.0};
  std::atomic<bool> stop{false};
  std::atomic<int> pulled{0};
  std::thread audio([&] {
    for (unsigned long long frame = 1; !stop; ++frame) {
      f.rig.Feed(signal);
      ZqReadWriteLock::AutoReadLock lock(f.rig.endpoint.GetGraphLock());
      if (beam->GetProcessingSource("")->PullData(frame)) ++pulled;
    }
  });
  // Stops the audio thread however the test ends.
  const std::unique_ptr<std::thread, std::function<void(std::thread*)>> joiner(&audio, [&stop](std::thread* thread) {
    stop = true;
    thread->join();
  });
  const ZqBeam::BeamformerType types[] = {ZqBeam::OB,     ZqBeam::SM,  ZqBeam::ANC, ZqBeam::AEB,
                                          ZqBeam::STEREO, ZqBeam::ANC, ZqBeam::DAS};
  ASSERT_TRUE(ZqWaitUntil([&] { return pulled > 0; }));
  float x = -0.3f;
  for (const auto type : types) {
    beam->SetBeamformerType(type);
    EXPECT_EQ(beam->GetBeamformerType(), type);
    (void)beam->GetState("ZqProcessingBeamConfigState");
    // Steering moves the points of the new method; the noise-cancelling worker places its
    // reference meanwhile.
    for (const auto& controllable : beam->GetSpatialController()->GetSpatialControllables()) {
      controllable->SetFocalPoint({x, 0.1f, 1.0f});
      x += 0.1f;
    }
    const int before = pulled;
    EXPECT_TRUE(ZqWaitUntil([&] { return pulled > before + 2; })) << type;
  }
  stop = true;
  EXPECT_EQ(beam->GetBeamformerType(), ZqBeam::DAS);
  beam->TerminateGraph();
}
