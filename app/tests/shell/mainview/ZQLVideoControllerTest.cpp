// The video area: its layout, the view records of the main picture and the thumbnails, the GPS
// map and the camera told to the timeline.
#include <shell/mainview/VideoSourceView.h>
#include <shell/mainview/ZQLVideoController.h>
#include <shell/mainview/ZQLVideoLayout.h>

#include "FakeOpenGlView.h"
#include "shell/glue/HeldMainQueue.h"
#include "stream/block/StreamGroupTestFakes.h"

#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/panels/ZQLGPSViewController.h>
#include <shell/timeline/ZQLTimelineViewController.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/view/camera/CameraView.h>

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zqlvideo_controller_test {

namespace {

// The expected frames show the rule for thumbnails. The width is 35 % of the area's width in whole
// units, the height three quarters of that, the margin to the right and lower edges 15 and the gap
// between thumbnails 3.
TEST(ZQLVideoLayoutTest, StacksThumbnailsInTheLowerRightCorner) {
  struct Case {
    double width;
    int count;
    std::vector<ZQLVideoLayout::Frame> expected;
  };
  // For a width of 800 a thumbnail is 280 by 210 at x = 800 - 15 - 280 = 505, and the rows start
  // at 15, 15 + 210 + 3 = 228 and 441. For 101 the width 35.35 becomes 35, while the height keeps
  // its fraction: 26.25. A count of 1 is the main picture alone.
  const Case cases[] = {
      {800, 4, {{0, 0, 800, 600}, {505, 15, 280, 210}, {505, 228, 280, 210}, {505, 441, 280, 210}}},
      {101, 2, {{0, 0, 101, 600}, {51, 15, 35, 26.25}}},
      {800, 1, {{0, 0, 800, 600}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZQLVideoLayout::Frames({0, 0, c.width, 600}, c.count), c.expected) << c.width;
  }
}

class FakeLayoutHost : public ZQLVideoLayoutViewHost {
 public:
  OpenGlView& mainVideoOpenGlView() override { return main; }
  // The caller keeps the returned reference, so the views sit in a std::list, whose elements stay
  // where they are when more are added.
  OpenGlView& addAuxiliaryOpenGlView() override {
    auxiliary.emplace_back();
    return auxiliary.back();
  }
  void removeSubviewsOtherThanMainVideoView() override {
    auxiliary.clear();
    gps = nullptr;
  }
  void showGpsView(ZQLGPSViewController& controller) override { gps = &controller; }
  void removeGpsView() override { gps = nullptr; }
  void setNeedsLayout() override { ++layouts; }
  void setMainVideoViewDisableEvents(bool disable) override { disabled = disable; }

  FakeOpenGlView main;
  std::list<FakeOpenGlView> auxiliary;
  ZQLGPSViewController* gps = nullptr;
  int layouts = 0;
  bool disabled = false;
};

// The group carries nothing but its type. A test that needs streams or a group index adds them
// itself.
std::shared_ptr<FakeInputStreamGroup> Group(const std::string& type) {
  return std::make_shared<FakeInputStreamGroup>(ZqKeyValueList().Add(ZqKeyValuePair("Type", ZqValue(type))));
}

class ZQLVideoControllerTest : public ::testing::Test {
 protected:
  // The host and the timeline are connected first, so that they are in place when setSession makes
  // the main record.
  void SetUp() override {
    controller->videoLayoutView = &host;
    controller->timelineViewController = timeline;
    controller->setSession(nullptr, nullptr);
  }
  // The records go while the host's views still exist.
  void TearDown() override { controller->clearSession(); }

  ZqEngine engine{nullptr, false};  // the product the views ask for their idle image
  // The controller holds a plain pointer to the host. Members are destroyed in reverse order, so
  // the host has to stay declared before the controller.
  FakeLayoutHost host;
  std::shared_ptr<ZQLTimelineViewController> timeline = std::make_shared<ZQLTimelineViewController>();
  std::shared_ptr<ZQLVideoController> controller = std::make_shared<ZQLVideoController>();
};

TEST_F(ZQLVideoControllerTest, TheMainRecordsCameraViewIsTheMainViewsContentUntilTheSessionEnds) {
  ASSERT_NE(controller->mainView(), nullptr);
  EXPECT_EQ(host.main.content, controller->mainView()->GetCameraView());
  controller->clearSession();
  EXPECT_EQ(host.main.content, nullptr) << "the camera view went with its record";
  EXPECT_EQ(controller->mainView(), nullptr);
  // Opens a session again, so that TearDown has one to clear.
  controller->setSession(nullptr, nullptr);
}

// A copy of the main record taken on an engine thread may be the last one let go: the record is
// destroyed on the main thread, where its view lives, and the main thread, which may be waiting
// for that engine thread, is not waited for.
TEST_F(ZQLVideoControllerTest, ARecordLetGoLastOnAnotherThreadIsDestroyedOnTheMainThread) {
  HeldMainQueue queue;
  // From here on, work sent to the main thread is held in the queue until RunAll. The queue is
  // declared first because it must outlive its installation.
  const ZQLCocoaDispatch::ScopedMainQueue installed(queue);
  std::shared_ptr<VideoSourceView> copy = controller->mainView();
  controller->clearSession();
  EXPECT_NE(host.main.content, nullptr) << "the copy keeps the record";
  std::thread engineThread([&copy] { copy.reset(); });
  // The join comes before RunAll on purpose. If letting go of the record waited for the main
  // thread, the engine thread would not finish and the test would hang here.
  engineThread.join();
  EXPECT_NE(host.main.content, nullptr) << "the record's destruction waits for the main thread";
  queue.RunAll();
  EXPECT_EQ(host.main.content, nullptr) << "the camera view went with its record";
  EXPECT_EQ(host.main.contentThread, std::this_thread::get_id());
  controller->setSession(nullptr, nullptr);
}

TEST_F(ZQLVideoControllerTest, ARecorderWithoutCameraGetsTheMapAndLeavesThePictureAsItWas) {
  CameraView* camera = controller->mainView()->GetCameraView();
  controller->connectMainVideoGroup(Group("OmniAudio"), "recorder");
  ASSERT_NE(host.gps, nullptr);
  EXPECT_EQ(host.gps->group()->GetType(), "OmniAudio");
  EXPECT_EQ(controller->mainView()->GetCameraView(), camera);
  // The group has no video stream, so the camera view is kept but shows no camera.
  EXPECT_EQ(camera->GetCameraCount(), 0u);
  controller->resetUi();
  EXPECT_EQ(host.gps, nullptr);
  EXPECT_EQ(controller->gpsView(), nullptr);
}

TEST_F(ZQLVideoControllerTest, ThumbnailsComeOnePerGroupAndGoWhileTheMainRecordStays) {
  // Setting up may already have asked for layouts, so the test compares with the count at this
  // point.
  const int before = host.layouts;
  controller->connectAuxillaryVideoGroups({});
  EXPECT_EQ(host.layouts, before + 1) << "an empty map only asks for a layout";
  EXPECT_EQ(controller->recordCount(), 1u);
  controller->connectAuxillaryVideoGroups({{"b", Group("ExternalVideoFeed")}, {"a", Group("ExternalVideoFeed")}});
  // The main record and one for each of the two groups.
  EXPECT_EQ(controller->recordCount(), 3u);
  EXPECT_EQ(host.auxiliary.size(), 2u);
  // Brings up the map, so that the disconnect below has one to remove.
  controller->connectMainVideoGroup(Group("OmniAudio"), "recorder");
  controller->disconnectVideoGroups();
  EXPECT_EQ(controller->recordCount(), 1u);
  EXPECT_TRUE(host.auxiliary.empty());
  EXPECT_EQ(host.gps, nullptr) << "the map goes too";
  controller->disconnectVideoGroups();
  EXPECT_EQ(controller->recordCount(), 1u) << "the main record stays";
}

TEST_F(ZQLVideoControllerTest, TellsTheTimelineTheMainPicturesCameraWhenItChanges) {
  auto group = Group("MicrophoneArray");
  group->SetGroupIndex(2);
  group->AddStream("ArrayAudio");
  group->AddStream("VideoStream");
  controller->connectMainVideoGroup(group, "demo");
  // The group index is 2, and VideoStream was added after ArrayAudio, which makes it stream 1
  // counted from 0.
  EXPECT_EQ(timeline->selectedVideoStream(), (StreamIdentifier{2, 1}));
  controller->connectMainVideoGroup(nullptr, "");
  EXPECT_EQ(timeline->selectedVideoStream(), (StreamIdentifier{2, 1})) << "none is no camera to show";
}

TEST_F(ZQLVideoControllerTest, EventsOfTheMainViewFollowTheSwitch) {
  controller->setDisableEvents(true);
  EXPECT_TRUE(host.disabled);
  EXPECT_TRUE(controller->disableEvents());
  controller->setDisableEvents(false);
  EXPECT_FALSE(host.disabled);
}

}  // namespace

}  // namespace zqlvideo_controller_test
