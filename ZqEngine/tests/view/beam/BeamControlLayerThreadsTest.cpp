// The beam control layer while the listening graph plays on the audio thread, and with changes
// that other threads make: synchronisation is explicit (joined threads), so the thread
// sanitizer sees every hand-over.
#include <core/view/beam/BeamControlLayer.h>

#include "BeamLayerFixture.h"

#include <core/view/beam/BeamControlLayerController.h>

#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace beam_control_layer_threads_test {

using beam_test::CameraRig;
using beam_test::ListeningGraphRig;

namespace {

// Feeds the rig and pulls the graph's terminating node on a thread of its own, as the array and
// the audio endpoint do, until stopped.
class PlayingGraph {
 public:
  explicit PlayingGraph(ListeningGraphRig& rig)
      : mThread([this, &rig] {
          const PointSourceSignal signal{{0.5f, 0.2f, 3.0f}, rig.rig.microphones, 343.0};
          while (!mStop) {
            rig.Play(signal, 1);
            ++mPeriods;
          }
        }) {}
  ~PlayingGraph() {
    mStop = true;
    mThread.join();
  }
  int Periods() const { return mPeriods; }

 private:
  std::atomic<bool> mStop{false};
  std::atomic<int> mPeriods{0};
  std::thread mThread;
};

class BeamControlLayerThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_VIEW_IMAGES(images);
    camera.Frame();  // the layer's drawing thread is this one
    layer.InitializeBeamControlLayerController(graph.graph);
  }
  size_t Visible() {
    size_t count = 0;
    for (const auto& position : layer.GetBeamPositions()) count += position.hidden ? 0 : 1;
    return count;
  }

  view_test::ViewImages images;
  ListeningGraphRig graph;
  CameraRig camera{320, 240};
  BeamControlLayer& layer = camera.Push<BeamControlLayer>();
};

TEST_F(BeamControlLayerThreadsTest, FollowsBeamsAddedMutedAndRemovedAtOnceWhileTheGraphPlays) {
  PlayingGraph playing(graph);
  ASSERT_TRUE(ZqWaitUntil([&] { return playing.Periods() > 2; }));
  struct Step {
    const char* name;
    std::function<void()> change;
    size_t visible;
  };
  const std::vector<Step> steps = {
      {"add a",
       [&] {
         graph.AddBeam("a", {-0.5f, 0.0f, 3.0f});
       },
       1},
      {"add b",
       [&] {
         graph.AddBeam("b", {0.5f, 0.2f, 3.0f});
       },
       2},
      {"add c",
       [&] {
         graph.AddBeam("c", {0.0f, -0.4f, 3.0f});
       },
       3},
      {"mute b", [&] { graph.graph->GetBeam("b")->GetOutputEffectNode()->SetMuteEnabled(true); }, 2},
      {"remove a", [&] { graph.graph->EraseBeam("a"); }, 1},
      {"unmute b", [&] { graph.graph->GetBeam("b")->GetOutputEffectNode()->SetMuteEnabled(false); }, 2},
      {"remove c", [&] { graph.graph->EraseBeam("c"); }, 1},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(Visible(), step.visible) << step.name;
    camera.Frame();
    size_t drawn = 0;
    for (const auto& position : layer.GetBeamPositions()) drawn += position.hidden ? 0 : 1;
    EXPECT_EQ(drawn, step.visible) << step.name;
  }
  EXPECT_EQ(layer.GetController()->GetSelectedBeamKey(), "b");
}

TEST_F(BeamControlLayerThreadsTest, PointsMovedAndMutesSwitchedOnOtherThreadsFollowAtTheNextFrame) {
  auto a = graph.AddBeam("a", {0.0f, 0.0f, 3.0f});
  const ZqPoint3<float> moved(1.0f, 0.5f, 3.0f);
  const int redraws = camera.context->redraws;
  std::thread([&] {
    a->GetSpatialController()->GetMainControllable()->SetFocalPoint(moved);
    a->GetOutputEffectNode()->SetMuteEnabled(true);
  }).join();
  EXPECT_GT(camera.context->redraws, redraws) << "a frame was asked for";
  EXPECT_NE(layer.GetBeamPositions().at(0).position, moved) << "not yet: the other thread only marked the work";
  camera.Frame();
  EXPECT_EQ(layer.GetBeamPositions().at(0).position, moved);
  EXPECT_TRUE(layer.GetBeamPositions().at(0).hidden);
}

TEST_F(BeamControlLayerThreadsTest, ALensChangeOnTheCamerasThreadPutsEveryPointAheadAtTheNextFrame) {
  auto a = graph.AddBeam("a", {1.2f, 0.9f, 2.0f});
  auto b = graph.AddBeam("b", {-2.0f, 0.0f, 0.0f});
  std::thread([&] { camera.plane->SetCameraLens(camera_test::Lens(90)); }).join();
  EXPECT_NE(ListeningGraphRig::MainPoint(*a), (ZqPoint3<float>(0.0f, 0.0f, 2.5f)));
  camera.Frame();
  EXPECT_EQ(ListeningGraphRig::MainPoint(*a), (ZqPoint3<float>(0.0f, 0.0f, 2.5f))) << "ahead at its distance";
  EXPECT_EQ(ListeningGraphRig::MainPoint(*b), (ZqPoint3<float>(0.0f, 0.0f, 2.0f)));
  // On the drawing thread the reset follows at once.
  camera.plane->SetCameraLens(camera_test::Lens(60));
  a->GetSpatialController()->GetMainControllable()->SetFocalPoint({0.0f, 4.0f, 3.0f});
  camera.plane->SetCameraLens(camera_test::Lens(70));
  EXPECT_EQ(ListeningGraphRig::MainPoint(*a), (ZqPoint3<float>(0.0f, 0.0f, 5.0f)));
}

// The selection changes on the drawing thread while another thread steers one beam and switches
// the other between a one-point and a two-point method: the layer reads each beam's points as
// the other thread leaves them, and takes the last of them at the next frame.
TEST_F(BeamControlLayerThreadsTest, SelectingBeamsWhileAnotherThreadMovesAndSwitchesThem) {
  auto a = graph.AddBeam("a", {0.0f, 0.0f, 3.0f});
  auto b = graph.AddBeam("b", {0.5f, 0.0f, 3.0f});
  const ZqPoint3<float> last(0.4f, 0.2f, 3.0f);
  std::atomic<int> moves{0};
  std::atomic<bool> done{false};
  std::thread mover([&] {
    for (int i = 0; i < 200; ++i) {
      a->GetSpatialController()->GetMainControllable()->SetFocalPoint({0.01f * static_cast<float>(i % 20), 0.1f, 3.0f});
      if (i % 40 == 0) {
        b->SetBeamformerType(b->GetBeamformerType() == ZqBeam::DAS ? ZqBeam::AEB : ZqBeam::DAS);
      }
      ++moves;
    }
    a->GetSpatialController()->GetMainControllable()->SetFocalPoint(last);
    b->SetBeamformerType(ZqBeam::AEB);
    done = true;
  });
  // Selects until the other thread is through, and at least while it has begun.
  ASSERT_TRUE(ZqWaitUntil([&] { return moves > 0; }));
  int selections = 0;
  while (!done || selections < 20) {
    layer.SetSelectedBeam(selections % 2 == 0 ? a : b);
    ++selections;
  }
  mover.join();
  layer.SetSelectedBeam(a);
  camera.Frame();
  const auto& positions = layer.GetBeamPositions();
  ASSERT_EQ(positions.size(), 3u) << "a's point, b's main and noise points";
  EXPECT_EQ(positions[0].beamKey, "a");
  EXPECT_EQ(positions[0].position, last);
  EXPECT_TRUE(positions[0].selected);
  EXPECT_EQ(positions[1].beamKey, "b");
  EXPECT_EQ(positions[1].controllableKey, "main");
  EXPECT_EQ(positions[2].controllableKey, "reference");
  EXPECT_FALSE(positions[2].selected);
}

// A played scene adds and erases beams on the audio thread while the drawing thread draws and
// selects: each change reaches the layer at a frame, and the last frame shows the graph's beams
// with the colours of the beams left.
TEST_F(BeamControlLayerThreadsTest, BeamsAddedAndErasedOnAnotherThreadWhileTheLayerDrawsAndSelects) {
  auto a = graph.AddBeam("a", {0.0f, 0.0f, 3.0f});
  std::atomic<int> rounds{0};
  std::atomic<bool> done{false};
  std::thread editor([&] {
    for (int i = 0; i < 40; ++i) {
      graph.AddBeam("b", {0.5f, 0.0f, 3.0f});
      graph.AddBeam("c", {-0.5f, 0.2f, 3.0f});
      graph.graph->EraseBeam("b");
      graph.graph->EraseBeam(i % 2 == 0 ? "c" : "a");
      if (i % 2 == 1) {
        a = graph.AddBeam("a", {0.0f, 0.0f, 3.0f});
        graph.graph->EraseBeam("c");
      }
      ++rounds;
    }
    graph.AddBeam("d", {0.3f, 0.1f, 3.0f});
    done = true;
  });
  int frames = 0;
  while (!done || frames < 20) {
    camera.Frame();
    if (rounds % 2 == 0) {
      layer.SetSelectedBeam(graph.graph->CopyBeams().begin()->second);
    }
    EXPECT_LE(layer.GetBeamPositions().size(), 3u) << "a, b and c at most";
    ++frames;
  }
  editor.join();
  layer.SetSelectedBeam(a);
  camera.Frame();
  const auto positions = layer.GetBeamPositions();
  ASSERT_EQ(positions.size(), 2u);
  EXPECT_EQ(positions[0].beamKey, "a");
  EXPECT_TRUE(positions[0].selected);
  EXPECT_EQ(positions[1].beamKey, "d");
  EXPECT_FALSE(positions[1].selected);
  const auto& colours = layer.GetController()->GetColorAllocation();
  EXPECT_EQ(colours.size(), 2u) << "the erased beams' colours are free again";
  EXPECT_TRUE(colours.contains("a") && colours.contains("d"));
}

}  // namespace

}  // namespace beam_control_layer_threads_test
