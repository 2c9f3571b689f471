/*
 * Drives the shared camera discovery with fake back ends. A test obtains the discovery, which
 * makes a discoverer in each back end of a requested kind, then adds or removes cameras on that
 * discoverer; the discovery passes the change to the connected callbacks, which log "+id" or "-id"
 * in the fixture. Back ends have to be installed before the discovery is requested, and
 * LastDiscoverer is null until then. The discovery lives as long as someone holds it, so tests
 * drop their pointer to see it stop.
 */
#include <zqf/camera/video/ZqVideoCameraDiscovery.h>

#include "support/ZqFakeVideoCameras.h"
#include "support/ZqLogCapture.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Kind = ZqVideoCameraBackend::Kind;

// Both kinds of back end installed while the fixture lives; records what the discovery reports.
class ZqVideoCameraDiscoveryTest : public ::testing::Test {
 protected:
  // The caller has to keep the returned connections, since destroying them ends the reports. The
  // callbacks use the fixture through `this`, so the connections must not outlive it.
  std::vector<ZqScopedConnection> Listen(ZqVideoCameraDiscovery& discovery, bool reportExisting) {
    return discovery.ConnectToVideoCamerasChanged(
        [this](std::shared_ptr<ZqVideoCamera> camera) { Record("+" + camera->GetDeviceIdentifier()); },
        [this](std::shared_ptr<ZqVideoCamera> camera) { Record("-" + camera->GetDeviceIdentifier()); }, reportExisting);
  }
  void Record(const std::string& what) {
    // Reports may still be arriving while a test polls Reported, so both sides take the lock.
    std::lock_guard<std::mutex> lock(mMutex);
    mReported.push_back(what);
  }
  std::vector<std::string> Reported() {
    std::lock_guard<std::mutex> lock(mMutex);
    // Returns a copy, so the caller compares it without holding the lock.
    return mReported;
  }

  std::shared_ptr<ZqFakeVideoCameraBackend> mNetwork = std::make_shared<ZqFakeVideoCameraBackend>(Kind::Network);
  std::shared_ptr<ZqFakeVideoCameraBackend> mUsb = std::make_shared<ZqFakeVideoCameraBackend>(Kind::Usb);
  // Has to stay below mNetwork and mUsb: members are initialised in declaration order, and this
  // one is built from those two pointers.
  ZqScopedVideoCameraBackends mBackends{{mNetwork, mUsb}};
  std::mutex mMutex;
  std::vector<std::string> mReported;
};

TEST_F(ZqVideoCameraDiscoveryTest, RunsTheBackEndsOfTheKindsAskedFor) {
  struct Case {
    bool network;
    bool usb;
  };
  for (const Case& c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
    auto network = std::make_shared<ZqFakeVideoCameraBackend>(Kind::Network);
    auto usb = std::make_shared<ZqFakeVideoCameraBackend>(Kind::Usb);
    // New fakes for each case start without a discoverer, so one left by an earlier case cannot
    // satisfy the checks.
    ZqScopedVideoCameraBackends backends({network, usb});
    auto discovery = ZqVideoCameraDiscovery::GetVideoCameraDiscovery(c.network, c.usb);
    // A back end that was not asked for may have no discoverer at all; the null test then yields
    // false, which is what the flag says.
    EXPECT_EQ(network->LastDiscoverer() && network->LastDiscoverer()->Running(), c.network) << c.network << c.usb;
    EXPECT_EQ(usb->LastDiscoverer() && usb->LastDiscoverer()->Running(), c.usb) << c.network << c.usb;
    // Drops the sole holder. The fake still gives access to the discoverer, so its state can be
    // read afterwards.
    discovery.reset();
    if (network->LastDiscoverer()) {
      EXPECT_FALSE(network->LastDiscoverer()->Running()) << "stopped with its last holder";
    }
  }
}

TEST_F(ZqVideoCameraDiscoveryTest, ReportsCamerasOfEveryBackEndAsTheyComeAndGo) {
  auto discovery = ZqVideoCameraDiscovery::GetVideoCameraDiscovery(true, true);
  auto connections = Listen(*discovery, false);
  auto ip = std::make_shared<ZqFakeVideoCamera>("ip-1", "Door");
  auto usb = std::make_shared<ZqFakeVideoCamera>("usb-1", "Desk", ZqVideoCamera::Usb);
  mNetwork->LastDiscoverer()->Add(ip);
  mUsb->LastDiscoverer()->Add(usb);
  EXPECT_EQ(discovery->GetVideoCameras(), (std::vector<std::shared_ptr<ZqVideoCamera>>{ip, usb}));
  mNetwork->LastDiscoverer()->Remove(ip);
  EXPECT_EQ(discovery->GetVideoCameras(), (std::vector<std::shared_ptr<ZqVideoCamera>>{usb}));
  EXPECT_EQ(Reported(), (std::vector<std::string>{"+ip-1", "+usb-1", "-ip-1"}));
  connections.clear();
  // This removal happens after the connections are gone, so no "-usb-1" is added and the count
  // stays at 3.
  mUsb->LastDiscoverer()->Remove(usb);
  EXPECT_EQ(Reported().size(), 3u) << "disconnected with its connections";
}

TEST_F(ZqVideoCameraDiscoveryTest, AFailingBackEndLeavesTheOthersRunning) {
  // The second argument is the failure text, which must turn up in the log line below.
  auto failing = std::make_shared<ZqFakeVideoCameraBackend>(Kind::Network, "no network");
  ZqScopedVideoCameraBackends backends({failing, mUsb});
  // Must exist before the discovery is requested, because the failure is logged during that call.
  ZqLogCapture log;
  auto discovery = ZqVideoCameraDiscovery::GetVideoCameraDiscovery(true, true);
  EXPECT_EQ(log.Count("Could not start camera discovery: no network"), 1u);
  auto connections = Listen(*discovery, false);
  ASSERT_TRUE(mUsb->LastDiscoverer()->Running());
  mUsb->LastDiscoverer()->Add(std::make_shared<ZqFakeVideoCamera>("usb-1", "Desk", ZqVideoCamera::Usb));
  // The failed discoverer can still be handed a camera, but the report must not reach the
  // listener.
  failing->LastDiscoverer()->Add(std::make_shared<ZqFakeVideoCamera>("ip-1", "Door"));
  EXPECT_EQ(Reported(), std::vector<std::string>{"+usb-1"}) << "the failed back end is disconnected";
}

TEST_F(ZqVideoCameraDiscoveryTest, ReportsTheCamerasAlreadyPresentOnRequest) {
  auto discovery = ZqVideoCameraDiscovery::GetVideoCameraDiscovery(true, true);
  mNetwork->LastDiscoverer()->Add(std::make_shared<ZqFakeVideoCamera>("ip-1", "Door"));
  mNetwork->LastDiscoverer()->Add(std::make_shared<ZqFakeVideoCamera>("ip-2", "Gate"));
  auto silent = Listen(*discovery, false);
  EXPECT_TRUE(Reported().empty());
  // Both listeners write to the same list, so exactly two entries show that only the new one was
  // told about the present cameras.
  auto reporting = Listen(*discovery, true);
  // These reports may come after the connecting call has returned, hence the wait before
  // comparing.
  ASSERT_TRUE(ZqWaitUntil([&] { return Reported().size() == 2; }));
  EXPECT_EQ(Reported(), (std::vector<std::string>{"+ip-1", "+ip-2"}));
}

TEST_F(ZqVideoCameraDiscoveryTest, SharesOneDiscoveryWhileItIsHeld) {
  EXPECT_EQ(ZqVideoCameraDiscovery::GetVideoCameraDiscoveryIfExists(), nullptr);
  auto first = ZqVideoCameraDiscovery::GetVideoCameraDiscovery(true, false);
  EXPECT_EQ(ZqVideoCameraDiscovery::GetVideoCameraDiscoveryIfExists(), first);
  // Kept beyond the life of the discovery, so the end of the test can check that it was stopped.
  auto madeFirst = mNetwork->LastDiscoverer();
  // The flags ask for USB only, yet the existing network discovery is returned and no USB
  // discoverer is made. The temporary pointer is gone at the end of the statement, which leaves
  // `first` as the last holder.
  EXPECT_EQ(ZqVideoCameraDiscovery::GetVideoCameraDiscovery(false, true), first) << "whatever the flags";
  EXPECT_EQ(mUsb->LastDiscoverer(), nullptr);
  first.reset();
  EXPECT_EQ(ZqVideoCameraDiscovery::GetVideoCameraDiscoveryIfExists(), nullptr) << "the last holder let go";
  auto second = ZqVideoCameraDiscovery::GetVideoCameraDiscovery(false, true);
  EXPECT_NE(mUsb->LastDiscoverer(), nullptr) << "made anew with the new flags";
  EXPECT_FALSE(madeFirst->Running());
}

}  // namespace
