/*
 * Runs a camera image plane with no drawing context. Fake streams of a group publish pictures, the
 * plane's processing thread decodes those of the selected stream, and each one goes to the tap
 * with its lens and then, after the frame delay, to the frame listener. As this happens on another
 * thread, the tests wait on counters before they look at results, and the recorders guard their
 * data with mutexes. The intake drops a block that arrives while the last one is still held, so
 * tests that need a later picture publish repeatedly.
 */
#include <core/view/camera/CameraImagePlane.h>

#include "CameraViewFakes.h"

#include "support/ZqLogCapture.h"
#include "support/ZqWaitUntil.h"

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/image/RawRgbImage.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace camera_image_plane_test {

using camera_test::FakeGroup;
using camera_test::FakeVideoStream;
using camera_test::Lens;
using camera_test::Picture;

namespace {

// Counts the plane's calls and remembers when the last picture was handed over.
class RecordingListener : public CameraImagePlane::FrameUpdateListener {
 public:
  void VideoFrameUpdated() override {
    // The count and the time change under one lock, so a reader that holds it sees a matching
    // pair.
    std::lock_guard<std::mutex> lock(mutex);
    frames++;
    lastFrame = std::chrono::steady_clock::now();
  }
  void LensUpdated() override { lenses++; }
  int Frames() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames;
  }

  std::mutex mutex;
  int frames = 0;
  // Frames() does not cover this field. The delay test reads it without the lock, but only once
  // the plane is destroyed and can make no more calls.
  std::chrono::steady_clock::time_point lastFrame;
  std::atomic<int> lenses{0};
};

// Records the pictures the processing thread decodes.
struct TapRecorder {
  std::mutex mutex;
  std::vector<std::shared_ptr<const RawRgbImage>> pictures;
  // Entry i is the lens that came with pictures[i]; both are pushed under one lock.
  std::vector<std::shared_ptr<const CameraLens>> lenses;
  // Takes the mutex itself, and std::mutex is not recursive, so call it before locking the
  // recorder, never while holding the lock.
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return pictures.size();
  }
};

class CameraImagePlaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plane->AddFrameUpdateListener(listener);
    tap = plane->ConnectToVideoFrameTap(
        [this](std::shared_ptr<const RawRgbImage> picture, std::shared_ptr<const CameraLens> lens) {
          std::lock_guard<std::mutex> lock(recorded.mutex);
          recorded.pictures.push_back(std::move(picture));
          recorded.lenses.push_back(std::move(lens));
        });
  }
  void TearDown() override {
    // The tap's callback uses this fixture, so it is disconnected before the plane goes. The reset
    // below does no harm in tests that have already destroyed the plane.
    tap = ZqScopedConnection();
    plane.reset();
  }

  RecordingListener listener;
  TapRecorder recorded;
  ZqScopedConnection tap;
  // Declared after the listener, the recorder and the tap, and so destroyed before them: the
  // plane's thread cannot outlive what it calls.
  std::shared_ptr<CameraImagePlane> plane = std::make_shared<CameraImagePlane>(nullptr);
  std::shared_ptr<FakeGroup> group = std::make_shared<FakeGroup>();
};

TEST_F(CameraImagePlaneTest, DecodesTheConnectedStreamsBlocksAndTapsThemWithTheLens) {
  const auto lens = Lens(60);
  auto camera = group->AddVideo(lens);
  plane->Connect(group, camera->GetStreamIdentifier());
  EXPECT_EQ(plane->GetCameraLens(), lens);
  EXPECT_TRUE(plane->IsConnected());
  const auto picture = Picture(8, 6, {10, 20, 30});
  camera->Publish(picture, 1000);
  ASSERT_TRUE(ZqWaitUntil([&] { return recorded.Count() == 1; }));
  // Stays locked while the last line waits for the listener. That cannot block the hand-over,
  // since the listener has its own mutex and no second picture is published.
  std::lock_guard<std::mutex> lock(recorded.mutex);
  EXPECT_EQ(recorded.pictures[0]->Data()[1], 20);
  EXPECT_EQ(recorded.lenses[0], lens);
  EXPECT_TRUE(ZqWaitUntil([&] { return listener.Frames() == 1; }));
}

TEST_F(CameraImagePlaneTest, ConnectingAgainToTheStreamInUseChangesNothing) {
  auto camera = group->AddVideo(Lens(60));
  plane->Connect(group, camera->GetStreamIdentifier());
  const int lenses = listener.lenses;
  plane->Connect(group, camera->GetStreamIdentifier());
  EXPECT_EQ(listener.lenses, lenses);
}

TEST_F(CameraImagePlaneTest, AGroupWithoutTheStreamGivesARectilinearLensAndItsGridHalfASecondLater) {
  group->AddVideo(Lens(60));
  plane->Connect(group, StreamIdentifier{0, 7});
  ASSERT_TRUE(plane->GetCameraLens());
  EXPECT_NEAR(plane->GetCameraLens()->GetHorizontalFieldOfView(ZqAngle<float>::Degrees), 139.0f, 1e-3f);
  EXPECT_TRUE(plane->IsConnected());
  // The clock starts after Connect has returned, when part of the half second may already have
  // passed; the bound of 450 ms leaves room for that.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(ZqWaitUntil([&] { return plane->IsLensGridReady(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
}

// IsConnected() tells whether a lens is set, not whether a stream delivers: here there is no group
// at all and it is still true.
TEST_F(CameraImagePlaneTest, ANullGroupTakesARectilinearLensWithoutTellingTheListeners) {
  plane->Connect(nullptr, StreamIdentifier{0, 0});
  ASSERT_TRUE(plane->GetCameraLens());
  EXPECT_EQ(listener.lenses, 0);
  EXPECT_TRUE(plane->IsConnected()) << "a lens is set";
}

TEST_F(CameraImagePlaneTest, SwitchingStreamsShowsTheOtherStreamsLastPictureAtOnce) {
  auto first = group->AddVideo(Lens(60));
  auto second = group->AddVideo(Lens(90));
  plane->Connect(group, first->GetStreamIdentifier());
  // A consumer after the plane on the same stream: when it has the block, the plane had it first.
  std::atomic<int> seen{0};
  second->Subscribe(
      "after the plane", [&](std::shared_ptr<StreamDataBlock>) { ++seen; }, BlockInputStream::Lossy);
  second->Publish(Picture(8, 6, {200, 0, 0}), 500);
  ASSERT_TRUE(ZqWaitUntil([&] { return seen == 1; }));
  EXPECT_EQ(second->Decoder()->decoded, 0) << "blocks of other streams are only kept";
  const int framesBefore = listener.Frames();
  // Frozen, the processing thread hands nothing over: only Connect itself can.
  plane->SetImageFreeze(true);
  plane->Connect(group, second->GetStreamIdentifier());
  EXPECT_EQ(listener.Frames(), framesBefore + 1) << "the cached picture is handed over inside Connect";
  EXPECT_EQ(plane->GetCameraLens(), second->GetCameraLens());
  // The callback refers to the local counter, while the stream lives on in the fixture's group, so
  // it has to be removed before the test returns.
  second->UnSubscribe("after the plane");
}

TEST_F(CameraImagePlaneTest, AFrozenPlaneDecodesNothingUntilItThaws) {
  auto camera = group->AddVideo(Lens(60));
  plane->Connect(group, camera->GetStreamIdentifier());
  plane->SetImageFreeze(true);
  std::atomic<int> seen{0};
  camera->Subscribe(
      "after the plane", [&](std::shared_ptr<StreamDataBlock>) { ++seen; }, BlockInputStream::Lossy);
  camera->Publish(Picture(8, 6, {1, 2, 3}), 100);
  // Once the later consumer has the block, the plane has already been offered it while frozen.
  // Thawing any earlier could let this picture through.
  ASSERT_TRUE(ZqWaitUntil([&] { return seen == 1; }));
  plane->SetImageFreeze(false);
  // The processing thread may still be looking at the pending slot, woken by the frozen block,
  // and the intake drops a block that comes meanwhile (it never waits): publish until one is taken.
  long long time = 100;
  ASSERT_TRUE(ZqWaitUntil([&] {
    // The time grows with each attempt, 200, 300 and so on, so no two blocks share one.
    camera->Publish(Picture(8, 6, {4, 5, 6}), time += 100);
    return recorded.Count() >= 1;
  }));
  std::lock_guard<std::mutex> lock(recorded.mutex);
  // The picture published while frozen starts with byte 1 and the later ones with 4, so the first
  // byte tells which of them was decoded.
  for (const auto& picture : recorded.pictures) {
    EXPECT_EQ(picture->Data()[0], 4) << "only blocks after thawing are processed";
  }
  camera->UnSubscribe("after the plane");
}

TEST_F(CameraImagePlaneTest, HoldsEachPictureBackByTheFrameDelayAndWaitsForItWhenDestroyed) {
  auto camera = group->AddVideo(Lens(60));
  plane->Connect(group, camera->GetStreamIdentifier());
  plane->SetFrameDelay(0.25);
  // Taken before publishing, so the measured span covers the whole delay and cannot come out
  // shorter than 250 ms.
  const auto published = std::chrono::steady_clock::now();
  camera->Publish(Picture(8, 6, {1, 2, 3}), 100);
  // The tap gets the picture before the delay, so the plane is destroyed while the hand-over to
  // the listener is normally still pending.
  ASSERT_TRUE(ZqWaitUntil([&] { return recorded.Count() == 1; }));
  plane.reset();
  ASSERT_EQ(listener.Frames(), 1) << "destruction waits for the delayed hand-over";
  EXPECT_GE(listener.lastFrame - published, std::chrono::milliseconds(250));
}

TEST_F(CameraImagePlaneTest, SkipsBlocksWithoutAPictureAndLogsOnesThatFailToDecode) {
  ZqLogCapture log;
  auto camera = group->AddVideo(Lens(60));
  plane->Connect(group, camera->GetStreamIdentifier());
  // No picture decodes from a null picture: skipped without a message.
  camera->Publish(nullptr, 100);
  // Waits until the decoder has seen the block at 100, so that the failure set for 200 meets the
  // next block and not this one.
  ASSERT_TRUE(ZqWaitUntil([&] { return camera->Decoder()->decoded == 1; }));
  camera->Decoder()->failAt = 200;
  camera->Publish(Picture(8, 6, {7, 7, 7}), 200);
  ASSERT_TRUE(log.WaitFor("CameraImagePlane::RunThread() got exception damaged picture"));
  // Neither the empty block nor the damaged one may reach the tap.
  EXPECT_EQ(recorded.Count(), 0u);
  // The thread goes on. A block that comes while it still holds the last one is dropped (the
  // intake never waits), so the stream goes on publishing until one is taken.
  long long time = 300;
  ASSERT_TRUE(ZqWaitUntil([&] {
    camera->Publish(Picture(8, 6, {7, 7, 7}), time += 100);
    return recorded.Count() >= 1;
  }));
  // The later blocks start at time 400, past the failing 200, so the one logged exception remains
  // the only one.
  EXPECT_EQ(log.Count("CameraImagePlane::RunThread() got exception"), 1u);
}

TEST_F(CameraImagePlaneTest, DisconnectingStopsEveryStreamFromDelivering) {
  auto first = group->AddVideo(Lens(60));
  auto second = group->AddVideo(Lens(60));
  plane->Connect(group, first->GetStreamIdentifier());
  plane->Disconnect();
  EXPECT_FALSE(plane->GetCameraLens());
  // The streams deliver to nobody: a plane destroyed now is no consumer of theirs.
  plane.reset();
  first->Publish(Picture(8, 6, {1, 1, 1}), 1);
  second->Publish(Picture(8, 6, {1, 1, 1}), 1);
  EXPECT_EQ(first->Decoder()->decoded, 0);
}

TEST_F(CameraImagePlaneTest, SettingALensOnAPlaneNotOwnedBySharedPointerFails) {
  CameraImagePlane unowned(nullptr);
  // This plane lives on the stack, and std::bad_weak_ptr is what shared_from_this() throws for an
  // object no shared pointer owns. With manual push enabled, the same call succeeds and the lens
  // is kept.
  EXPECT_THROW(unowned.SetCameraLens(Lens(60)), std::bad_weak_ptr);
  unowned.SetManualPushEnabled(true);
  unowned.SetCameraLens(Lens(60));
  EXPECT_TRUE(unowned.GetCameraLens());
}

}  // namespace

}  // namespace camera_image_plane_test
