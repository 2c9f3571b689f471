/*
 * Checks how ExternalCameraDiscovery turns camera reports from network and USB back ends into
 * feeds and system events. A test adds or removes a fake camera at a back end; an accepted one has
 * its video opened, its feed announced to the receiver and an event recorded by the engine's main
 * module. Network and Usb dereference the latest discoverer of their back end, so either a started
 * discovery or a shared ZqVideoCameraDiscovery held by the test must come first. Holding the
 * shared one also keeps the back ends running while a discoverer is stopped or gone. The last two
 * tests hold a handler with promises to fix the order between threads.
 */
#include <core/source/query/ExternalCameraDiscovery.h>

#include "FakeSourceReceiver.h"
#include "RecordingMainModule.h"

#include <core/camera/ExternalCameraFeed.h>
#include <core/engine/ZqEngine.h>

#include <zqf/camera/video/ZqVideoCameraDiscovery.h>

#include "support/ZqErrorText.h"
#include "support/ZqFakeVideoCameras.h"
#include "support/ZqLogCapture.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Kind = ZqVideoCameraBackend::Kind;
using Event = RecordingMainModule::Event;

// Each call makes a new object, even for an identifier used before; the tests on double reports
// and unknown cameras build on this.
std::shared_ptr<ZqFakeVideoCamera> Camera(const std::string& identifier, const std::string& name,
                                          int32_t type = ZqVideoCamera::Network) {
  return std::make_shared<ZqFakeVideoCamera>(identifier, name, type);
}

// Events are compared whole, so severity, text and the empty last field must match as well.
Event Discovered(const std::string& name) {
  return {"CameraConnectivity", "CameraDiscovered", SystemEventSeverity::Message, "Discovered camera " + name, {}};
}

Event Lost(const std::string& name) {
  return {"CameraConnectivity", "CameraLost", SystemEventSeverity::Message, "Lost contact with camera " + name, {}};
}

// Fake network and USB back ends and an engine whose main module records the system events.
class ExternalCameraDiscoveryTest : public ::testing::Test {
 protected:
  // The member initialisers have run by now, so the fake back ends are installed before the engine
  // is created. The raw pointer is taken before the move hands the module to the engine.
  ExternalCameraDiscoveryTest() {
    auto module = std::make_unique<RecordingMainModule>();
    module->Setup(nullptr);
    mMain = module.get();
    mEngine = std::make_unique<ZqEngine>(std::move(module), false);
  }

  // Asks for the latest discoverer at each call, so a test need not care whether a restart made a
  // new one.
  ZqFakeVideoCameraDiscoverer& Network() { return *mNetwork->LastDiscoverer(); }
  ZqFakeVideoCameraDiscoverer& Usb() { return *mUsb->LastDiscoverer(); }
  std::vector<Event> Events() const { return mMain->Events(); }

  std::shared_ptr<ZqFakeVideoCameraBackend> mNetwork = std::make_shared<ZqFakeVideoCameraBackend>(Kind::Network);
  std::shared_ptr<ZqFakeVideoCameraBackend> mUsb = std::make_shared<ZqFakeVideoCameraBackend>(Kind::Usb);
  // Declared after the back ends it installs. Members are destroyed in reverse order, so the
  // engine goes first, then this, then the back ends.
  ZqScopedVideoCameraBackends mBackends{{mNetwork, mUsb}};
  // Not owned; valid as long as mEngine lives.
  RecordingMainModule* mMain = nullptr;
  std::unique_ptr<ZqEngine> mEngine;
};

TEST_F(ExternalCameraDiscoveryTest, CamerasBecomeFeedsThatAReceiverGetsAndLoses) {
  ExternalCameraDiscovery discoverer(true, true);
  // Created before the start, so that it misses no announcement.
  FakeSourceReceiver receiver(discoverer);
  discoverer.StartDiscovering();
  EXPECT_TRUE(discoverer.IsDiscovering());
  auto door = Camera("ip-1", "Door");
  auto desk = Camera("usb-1", "Desk", ZqVideoCamera::Usb);
  Network().Add(door);
  Usb().Add(desk);

  ASSERT_EQ(receiver.Held().size(), 2u);
  // The lists are equal in order too, because ip-1 comes before usb-1 both by arrival and by
  // identifier.
  EXPECT_EQ(receiver.Held(), discoverer.GetConnections());
  auto feed = std::dynamic_pointer_cast<ExternalCameraFeed>(receiver.Held()[0]);
  ASSERT_NE(feed, nullptr);
  EXPECT_EQ(feed->GetCamera(), door);
  ASSERT_EQ(door->OpenedStreams().size(), 1u);
  EXPECT_TRUE(door->OpenedStreams()[0]->Receiving());

  Network().Remove(door);
  EXPECT_EQ(receiver.Announcements(), (std::vector<std::string>{"+Door at ip-1", "+Desk at usb-1", "-Door at ip-1"}));
  EXPECT_EQ(receiver.UnknownRemovals(), 0) << "the same feed is withdrawn";
  EXPECT_EQ(discoverer.GetConnections(), receiver.Held());
  EXPECT_EQ(Events(), (std::vector<Event>{Discovered("Door"), Discovered("Desk"), Lost("Door")}));
  // Discoverer and receiver gave up the feed with the removal, which leaves this pointer as the
  // last holder. Without the reset the stream would still be receiving.
  feed.reset();
  EXPECT_FALSE(door->OpenedStreams()[0]->Receiving()) << "the video ends with the last holder of the feed";
}

TEST_F(ExternalCameraDiscoveryTest, AcceptsCamerasByTypeAndFlags) {
  // The process-wide discovery runs both back ends, whatever the discoverers ask for.
  auto cameraDiscovery = ZqVideoCameraDiscovery::GetVideoCameraDiscovery(true, true);
  struct Case {
    bool ip;
    bool usb;
    int32_t type;
    bool accepted;
  };
  // A network or USB camera needs its own flag. Type 7 equals neither constant and is accepted
  // under either flag, so an unknown type is not a reason to refuse a camera.
  const std::vector<Case> cases = {
      {true, false, ZqVideoCamera::Network, true},  {true, false, ZqVideoCamera::Usb, false}, {true, false, 7, true},
      {false, true, ZqVideoCamera::Network, false}, {false, true, ZqVideoCamera::Usb, true},  {false, true, 7, true},
      {true, true, ZqVideoCamera::Usb, true},
  };
  for (const Case& c : cases) {
    ExternalCameraDiscovery discoverer(c.ip, c.usb);
    EXPECT_EQ(discoverer.DiscoverIpCameras(), c.ip);
    EXPECT_EQ(discoverer.DiscoverUsbCameras(), c.usb);
    FakeSourceReceiver receiver(discoverer);
    discoverer.StartDiscovering();
    // The engine serves all rows, and removing an accepted camera at the end of a row adds a loss
    // event, so each row counts from its own start.
    const size_t eventsBefore = Events().size();
    // Every row uses the same identifier, and the camera is taken out again at the end of the row.
    // The shared discovery outlives the row and would otherwise still have it when the next
    // discoverer starts.
    auto camera = Camera("cam", "Cam", c.type);
    (c.type == ZqVideoCamera::Usb ? Usb() : Network()).Add(camera);
    // The flags print as digits, so the third row reads "10 type 7".
    const std::string row = std::to_string(c.ip) + std::to_string(c.usb) + " type " + std::to_string(c.type);
    EXPECT_EQ(receiver.Held().size(), c.accepted ? 1u : 0u) << row;
    EXPECT_EQ(discoverer.GetConnections().size(), c.accepted ? 1u : 0u) << row;
    EXPECT_EQ(Events().size() - eventsBefore, c.accepted ? 1u : 0u) << row;
    // A refused camera is not even asked for video.
    EXPECT_EQ(camera->OpenedStreams().size(), c.accepted ? 1u : 0u) << row;
    (c.type == ZqVideoCamera::Usb ? Usb() : Network()).Remove(camera);
  }
}

TEST_F(ExternalCameraDiscoveryTest, ACameraWithoutUsableVideoGetsNoFeed) {
  ExternalCameraDiscovery discoverer(true, true);
  FakeSourceReceiver receiver(discoverer);
  discoverer.StartDiscovering();
  ZqLogCapture log;
  // Its one stream format has an encoding that no feed can use, so the camera is accepted by type
  // but fails when the feed is created.
  auto camera = std::make_shared<ZqFakeVideoCamera>(
      "ip-1", "Door", ZqVideoCamera::Network,
      std::vector<ZqVideoStreamFormat>{{ZqVideoStreamFormat::Encoding::Other, 640, 480}});
  Network().Add(camera);
  EXPECT_EQ(log.Count("Could not create camera feed: Missing match between storage format and discovered camera"), 1u);
  EXPECT_TRUE(receiver.Announcements().empty());
  EXPECT_TRUE(discoverer.GetConnections().empty());
  // No discovery is reported for it, and so the removal below must not report a loss either.
  EXPECT_TRUE(Events().empty());
  Network().Remove(camera);
  EXPECT_TRUE(Events().empty()) << "a camera without feed is not lost";
  Network().Add(Camera("ip-2", "Gate"));
  EXPECT_EQ(receiver.Held().size(), 1u) << "the discoverer carries on";
}

TEST_F(ExternalCameraDiscoveryTest, ACameraReportedTwiceReplacesItsFeed) {
  ExternalCameraDiscovery discoverer(true, true);
  FakeSourceReceiver receiver(discoverer);
  discoverer.StartDiscovering();
  Network().Add(Camera("ip-1", "Door"));
  Network().Add(Camera("ip-1", "Door"));
  EXPECT_EQ(receiver.Announcements(), (std::vector<std::string>{"+Door at ip-1", "+Door at ip-1"}));
  ASSERT_EQ(discoverer.GetConnections().size(), 1u);
  // No withdrawal was announced, so the receiver holds the first feed at index 0 and its
  // replacement at index 1, while the discoverer lists the replacement alone.
  EXPECT_EQ(discoverer.GetConnections()[0], receiver.Held()[1]);
  EXPECT_EQ(Events(), (std::vector<Event>{Discovered("Door"), Discovered("Door")}));
}

TEST_F(ExternalCameraDiscoveryTest, RemovalOfACameraWithoutFeedDoesNothing) {
  ExternalCameraDiscovery discoverer(true, true);
  FakeSourceReceiver receiver(discoverer);
  discoverer.StartDiscovering();
  Network().Add(Camera("ip-1", "Door"));
  // Same back end but an identifier that was not reported before: the feed of ip-1 must stay, and
  // no loss is recorded.
  Network().Remove(Camera("ip-2", "Gate"));
  EXPECT_EQ(receiver.Announcements(), std::vector<std::string>{"+Door at ip-1"});
  EXPECT_EQ(Events(), std::vector<Event>{Discovered("Door")});
  EXPECT_EQ(discoverer.GetConnections().size(), 1u);
}

TEST_F(ExternalCameraDiscoveryTest, ListsFeedsInIdentifierOrder) {
  ExternalCameraDiscovery discoverer(true, true);
  discoverer.StartDiscovering();
  // All names are equal, so the identifier alone decides. Capitals come before small letters, as
  // in a plain comparison of character codes, and the order of arrival b, C, a, B plays no part.
  for (const char* identifier : {"b", "C", "a", "B"}) {
    Network().Add(Camera(identifier, "Cam"));
  }
  std::vector<std::string> listed;
  for (const auto& group : discoverer.GetConnections()) {
    listed.push_back(group->GetInputStreamGroupAttributes().Get("CameraIdentifier").GetString());
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"B", "C", "a", "b"}));
}

TEST_F(ExternalCameraDiscoveryTest, StopKeepsTheFeedsAndRestartReportsTheCamerasAgain) {
  // Keeps the back ends and their list of cameras alive while the discoverer is stopped, so the
  // door can be removed and added in between and is present at the restart.
  auto cameraDiscovery = ZqVideoCameraDiscovery::GetVideoCameraDiscovery(true, true);
  ExternalCameraDiscovery discoverer(true, true);
  FakeSourceReceiver receiver(discoverer);
  discoverer.StartDiscovering();
  auto door = Camera("ip-1", "Door");
  Network().Add(door);
  discoverer.StopDiscovering();
  EXPECT_FALSE(discoverer.IsDiscovering());
  EXPECT_EQ(discoverer.GetConnections().size(), 1u);
  Network().Remove(door);
  Network().Add(door);
  EXPECT_EQ(receiver.Announcements(), std::vector<std::string>{"+Door at ip-1"}) << "no handlers while stopped";

  // This copy keeps the old feed alive, so the new one cannot get the same address and the pointer
  // comparison below is reliable.
  const auto before = discoverer.GetConnections();
  discoverer.StartDiscovering();
  // Cameras already present are reported on another thread after the start, so the second
  // announcement has to be waited for.
  ASSERT_TRUE(ZqWaitUntil([&] { return receiver.Announcements().size() == 2; }));
  EXPECT_EQ(receiver.Announcements(), (std::vector<std::string>{"+Door at ip-1", "+Door at ip-1"}));
  ASSERT_EQ(discoverer.GetConnections().size(), 1u);
  EXPECT_NE(discoverer.GetConnections()[0], before[0]) << "the feed of the earlier run is replaced";
  // Neither the stop nor the replacement counts as a loss: there are two discoveries and no lost
  // camera.
  EXPECT_EQ(Events(), (std::vector<Event>{Discovered("Door"), Discovered("Door")}));
}

TEST_F(ExternalCameraDiscoveryTest, RefusesADoubleStartOrStop) {
  ExternalCameraDiscovery discoverer(true, false);
  // The refused stop leaves the state alone, so the start that follows works as usual.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { discoverer.StopDiscovering(); }),
            "ExternalCameraDiscovery::StopDiscovering not active");
  EXPECT_FALSE(discoverer.IsDiscovering());
  discoverer.StartDiscovering();
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { discoverer.StartDiscovering(); }),
            "ExternalCameraDiscovery::StartDiscovering already active");
  EXPECT_TRUE(discoverer.IsDiscovering());
  Network().Add(Camera("ip-1", "Door"));
  EXPECT_EQ(discoverer.GetConnections().size(), 1u) << "connected once";
  // Had the refused second start connected its handlers again, the one camera would give two
  // events.
  EXPECT_EQ(Events().size(), 1u);
}

TEST_F(ExternalCameraDiscoveryTest, AFailingBackEndDoesNotStopTheOthers) {
  auto failing = std::make_shared<ZqFakeVideoCameraBackend>(Kind::Network, "network unreachable");
  // Takes the place of the fixture's back ends until the test ends. mUsb is part of the new list,
  // so Usb() still works; mNetwork is not, so Network() is not used here.
  ZqScopedVideoCameraBackends backends({failing, mUsb});
  ZqLogCapture log;
  ExternalCameraDiscovery discoverer(true, true);
  FakeSourceReceiver receiver(discoverer);
  discoverer.StartDiscovering();
  EXPECT_EQ(log.Count("Could not start camera discovery: network unreachable"), 1u);
  auto desk = Camera("usb-1", "Desk", ZqVideoCamera::Usb);
  Usb().Add(desk);
  Usb().Remove(desk);
  EXPECT_EQ(receiver.Announcements(), (std::vector<std::string>{"+Desk at usb-1", "-Desk at usb-1"}));
  EXPECT_EQ(Events(), (std::vector<Event>{Discovered("Desk"), Lost("Desk")}));
}

TEST_F(ExternalCameraDiscoveryTest, ADestroyedDiscovererHearsNoMore) {
  // The back ends go on after the discoverer is gone, so the removal and the new camera below
  // would reach any handler left connected.
  auto cameraDiscovery = ZqVideoCameraDiscovery::GetVideoCameraDiscovery(true, true);
  auto discoverer = std::make_unique<ExternalCameraDiscovery>(true, true);
  discoverer->StartDiscovering();
  auto door = Camera("ip-1", "Door");
  Network().Add(door);
  discoverer.reset();
  EXPECT_FALSE(door->OpenedStreams()[0]->Receiving()) << "its feeds go with it";
  Network().Remove(door);
  Network().Add(Camera("ip-2", "Gate"));
  // Neither the loss of the door nor the new gate shows up.
  EXPECT_EQ(Events(), std::vector<Event>{Discovered("Door")});
}

TEST_F(ExternalCameraDiscoveryTest, DestructionWaitsForAHandlerThatIsRunning) {
  auto cameraDiscovery = ZqVideoCameraDiscovery::GetVideoCameraDiscovery(true, true);
  auto door = Camera("ip-1", "Door");
  // Added before the start, so that its report comes on another thread and can be held there while
  // this one goes on.
  Network().Add(door);
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  door->SetDescriptionQueryHook([&] {
    // A promise takes its value once, so a second query of the description would throw here.
    entered.set_value();
    released.wait();
  });
  auto discoverer = std::make_unique<ExternalCameraDiscovery>(true, true);
  int announced = 0;
  auto connection = ZqScopedConnection::Create(
      discoverer->ConnectionAdded.connect([&](std::shared_ptr<InputStreamGroup>) { ++announced; }));
  discoverer->StartDiscovering();
  entered.get_future().wait();  // the report of the cameras present is inside the handler now
  // Destroys on a thread of its own, because the destructor has to wait for the handler, which in
  // turn waits for the release made by this thread.
  std::thread destroyer([&] { discoverer.reset(); });
  // Does not wait for the destruction to have begun. Whether the handler or the destroyer gets
  // ahead, the expectations below are the same.
  release.set_value();
  destroyer.join();
  connection = ZqScopedConnection();
  // The handler adds to the plain counter on another thread. Reading it is sound because the join
  // comes after a destructor that waited for the handler.
  EXPECT_EQ(announced, 1) << "the running handler finished with its discoverer alive";
  EXPECT_EQ(Events(), std::vector<Event>{Discovered("Door")});
  // Uses at, which throws if no stream was opened instead of reading past the end.
  EXPECT_FALSE(door->OpenedStreams().at(0)->Receiving()) << "its feed went with the discoverer";
}

// The report of a camera present at the start is still on its way when the camera is lost: it
// leaves no feed behind, which nothing would ever withdraw.
TEST_F(ExternalCameraDiscoveryTest, ACameraLostBeforeItsReportAtTheStartIsHandledGetsNoFeed) {
  auto cameraDiscovery = ZqVideoCameraDiscovery::GetVideoCameraDiscovery(true, true);
  auto door = Camera("ip-1", "Door");
  Network().Add(door);
  Network().Add(Camera("ip-2", "Gate"));  // reported after the door, on the same thread
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  door->SetDescriptionQueryHook([&] {
    // The first query alone is held. exchange returns true once and false from then on, so later
    // queries pass straight through and do not set the promise again.
    if (!first.exchange(false)) return;
    entered.set_value();
    released.wait();
  });
  ExternalCameraDiscovery discoverer(true, true);
  FakeSourceReceiver receiver(discoverer);
  discoverer.StartDiscovering();
  entered.get_future().wait();  // the report of the cameras present is inside the handler now
  // On a thread of its own, as the removal may have to wait for the handler, which is held until
  // the release below.
  std::thread loss([&] { Network().Remove(door); });
  // Two cameras are present until the removal takes the door off the list. Releasing earlier could
  // let the handler finish while the door still counts as present, and the case would not be
  // tested.
  ASSERT_TRUE(ZqWaitUntil([&] { return cameraDiscovery->GetVideoCameras().size() == 1; }));
  release.set_value();
  loss.join();
  // The gate's report follows the door's: once the gate is there, the door's was handled.
  ASSERT_TRUE(ZqWaitUntil([&] {
    const auto announced = receiver.Announcements();
    return std::find(announced.begin(), announced.end(), "+Gate at ip-2") != announced.end();
  }));

  // No "+Door" and no "-Door" either: a camera that was not announced is not withdrawn.
  EXPECT_EQ(receiver.Announcements(), std::vector<std::string>{"+Gate at ip-2"});
  EXPECT_EQ(Events(), std::vector<Event>{Discovered("Gate")});
  EXPECT_EQ(discoverer.GetConnections().size(), 1u);
  EXPECT_TRUE(door->OpenedStreams().empty()) << "no video was asked of the lost camera";
}

}  // namespace
