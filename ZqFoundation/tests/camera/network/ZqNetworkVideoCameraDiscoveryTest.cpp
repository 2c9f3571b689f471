#include <zqf/camera/network/AxisVideoCamera.h>
#include <zqf/camera/network/ZqNetworkVideoCameraDiscovery.h>
#include <zqf/camera/video/ZqVideoCamera.h>
#include <zqf/camera/video/ZqVideoStream.h>
#include <zqf/error/ZqException.h>
#include <zqf/network/dnssd/ZqNetServiceBrowser.h>

#include <gtest/gtest.h>

#include "camera/network/ZqMJpegTestServer.h"
#include "network/dnssd/ZqFakeNetServices.h"
#include "support/ZqErrorText.h"
#include "support/ZqWaitUntil.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// A discovery of one vendor over announced services, with what it reported.
template <typename Discovery>
class Watched {
 public:
  Watched() {
    mAdded = discovery.ConnectToVideoCameraAdded([this](std::shared_ptr<ZqVideoCamera> camera) {
      std::lock_guard<std::mutex> lock(mMutex);
      mEvents.push_back("+" + camera->GetDeviceName() + "@" + camera->GetDeviceIdentifier());
      mCameras.push_back(camera);
    });
    mRemoved = discovery.ConnectToVideoCameraRemoved([this](std::shared_ptr<ZqVideoCamera> camera) {
      std::lock_guard<std::mutex> lock(mMutex);
      mEvents.push_back("-" + camera->GetDeviceName() + "@" + camera->GetDeviceIdentifier());
    });
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
  }
  std::vector<std::shared_ptr<ZqVideoCamera>> Cameras() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCameras;
  }
  // Announces the services and waits until the browse has taken every one (a marker service
  // of the vendor's type, which the test's table leaves out, comes last).
  void AnnounceAndSettle(const std::vector<ZqNetService>& announced, const std::string& type) {
    // Services carry the type with its final dot, while the browse is looked up without it, so the
    // 11 characters of the RTSP type become 10.
    const std::string browsed = type.substr(0, type.size() - 1);  // without the final "."
    // Start has to come first, as this wait cannot succeed without a running browse. A failed
    // ASSERT leaves only this function; the calling test carries on.
    ASSERT_TRUE(ZqWaitUntil([&] { return services->Browsing(browsed, "local.") == 1; }));
    for (const auto& service : announced) services->Announce(service);
    // The vendor text gets the marker past the Mobotix discovery, which ignores services that do
    // not name the vendor.
    const auto marker = ZqFakeNetServices::Service("marker", type, "127.0.0.1", 1, {"vendor=mobotix.com"});
    services->Announce(marker);
    services->Withdraw(marker);
    // Waiting for the removal, not the addition, ensures that both marker reports are in the list
    // before the clean-up below. A later one would turn up among the events a test compares.
    ASSERT_TRUE(ZqWaitUntil([&] {
      std::lock_guard<std::mutex> lock(mMutex);
      return std::count(mEvents.begin(), mEvents.end(), "-marker@127.0.0.1:1") > 0;
    }));
    // Locked only after the wait, whose condition takes the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(mMutex);
    mEvents.erase(std::remove_if(mEvents.begin(), mEvents.end(),
                                 [](const std::string& e) { return e.find("marker") != std::string::npos; }),
                  mEvents.end());
    mCameras.erase(std::remove_if(mCameras.begin(), mCameras.end(),
                                  [](const auto& camera) { return camera->GetDeviceName() == "marker"; }),
                   mCameras.end());
  }

  // The order of these three members matters: the discovery is built after the scope has put the
  // services in force, and is destroyed before that scope ends.
  std::shared_ptr<ZqFakeNetServices> services = std::make_shared<ZqFakeNetServices>();
  ZqScopedNetServiceBrowserBackend scope{services};
  Discovery discovery;

 private:
  std::mutex mMutex;
  std::vector<std::string> mEvents;
  std::vector<std::shared_ptr<ZqVideoCamera>> mCameras;
  // Declared after the mutex and the lists, so the connections are destroyed before the data their
  // functions use.
  ZqScopedConnection mAdded;
  ZqScopedConnection mRemoved;
};

// The Axis cameras built into network arrays are the arrays' to offer: they are passed over at
// the array camera's address or a link-local one; the same models elsewhere are cameras.
TEST(AxisVideoCameraDiscovery, LeavesTheArraysOwnCamerasToTheArrays) {
  Watched<AxisVideoCameraDiscovery> watched;
  watched.discovery.Start();
  watched.AnnounceAndSettle(
      {ZqFakeNetServices::Service("AXIS M1054 Network Camera", "_rtsp._tcp.", "10.0.0.10", 554),
       ZqFakeNetServices::Service("AXIS 212 PTZ", "_rtsp._tcp.", "169.254.3.4", 554),
       ZqFakeNetServices::Service("AXIS M1054 Network Camera", "_rtsp._tcp.", "192.168.1.20", 554),
       ZqFakeNetServices::Service("AXIS P1448", "_rtsp._tcp.", "10.0.0.10", 554)},
      "_rtsp._tcp.");
  EXPECT_EQ(watched.Events(),
            (std::vector<std::string>{"+AXIS M1054 Network Camera@192.168.1.20:554", "+AXIS P1448@10.0.0.10:554"}));
  watched.discovery.Stop();
}

TEST(MobotixVideoCameraDiscovery, TakesOnlyServicesWhoseTxtRecordNamesTheVendor) {
  Watched<MobotixVideoCameraDiscovery> watched;
  watched.discovery.Start();
  watched.AnnounceAndSettle(
      {ZqFakeNetServices::Service("printer", "_http._tcp.", "192.168.1.30", 80),
       ZqFakeNetServices::Service("router", "_http._tcp.", "192.168.1.1", 80, {"path=/"}),
       ZqFakeNetServices::Service("M16", "_http._tcp.", "192.168.1.40", 80, {"vendor=www.mobotix.com"})},
      "_http._tcp.");
  EXPECT_EQ(watched.Events(), (std::vector<std::string>{"+M16@192.168.1.40:80"}));
  watched.discovery.Stop();
}

TEST(AxisVideoCameraDiscovery, ALostServiceRemovesTheFirstCameraOfItsNameAndStopRemovesTheRestInOrder) {
  Watched<AxisVideoCameraDiscovery> watched;
  watched.discovery.Start();
  const auto first = ZqFakeNetServices::Service("twin", "_rtsp._tcp.", "192.168.1.21", 554);
  const auto second = ZqFakeNetServices::Service("twin", "_rtsp._tcp.", "192.168.1.22", 554);
  const auto other = ZqFakeNetServices::Service("other", "_rtsp._tcp.", "192.168.1.23", 554);
  watched.AnnounceAndSettle({first, second, other}, "_rtsp._tcp.");
  watched.services->Withdraw(first);
  watched.services->Withdraw(ZqFakeNetServices::Service("nobody", "_rtsp._tcp.", "192.168.1.99", 554));
  // Three additions and one removal make four; withdrawing "nobody", which was never announced,
  // must add no report.
  ASSERT_TRUE(ZqWaitUntil([&] { return watched.Events().size() == 4; }));
  watched.discovery.Stop();
  // Nothing waits after Stop, so it must have reported the second twin and then the other camera
  // before it returned.
  EXPECT_EQ(watched.Events(),
            (std::vector<std::string>{"+twin@192.168.1.21:554", "+twin@192.168.1.22:554", "+other@192.168.1.23:554",
                                      "-twin@192.168.1.21:554", "-twin@192.168.1.22:554", "-other@192.168.1.23:554"}));
}

TEST(AxisVideoCameraDiscovery, StartsAndStopsOnceEach) {
  Watched<AxisVideoCameraDiscovery> watched;
  EXPECT_EQ(ZqErrorText<ZqException>([&] { watched.discovery.Stop(); }), "discovery not started");
  watched.discovery.Start();
  // The refused second Start must leave the discovery running, because the Stop after it has to
  // succeed.
  EXPECT_EQ(ZqErrorText<ZqException>([&] { watched.discovery.Start(); }), "discovery already started");
  watched.discovery.Stop();
  watched.discovery.Start();
  watched.discovery.Stop();
}

// A camera found on the standard RTSP port streams from its HTTP port instead of never.
TEST(AxisVideoCameraDiscovery, ACameraFoundOnTheRtspPortStreamsItsPictures) {
  ZqMJpegTestServer server([](ZqMJpegTestServer::Connection& peer) {
    peer.Send(ZqMJpegTestServer::ResponseHeader() + ZqMJpegTestServer::Part("picture"));
  });
  Watched<AxisVideoCameraDiscovery> watched;
  watched.discovery.Start();
  // Port 554 is only the announced one. The picture server listens on a port of its own, which the
  // camera learns from the http_port entry.
  watched.AnnounceAndSettle({ZqFakeNetServices::Service("AXIS Q6075", "_rtsp._tcp.", "127.0.0.1", 554,
                                                        {"http_port=" + std::to_string(server.Port())})},
                            "_rtsp._tcp.");
  ASSERT_EQ(watched.Cameras().size(), 1u);
  auto stream = watched.Cameras()[0]->CreateVideoStream({ZqVideoStreamFormat::Encoding::Jpeg, 0, 0});
  EXPECT_TRUE(stream->ReadNextVideoFrame());
  watched.discovery.Stop();
}

}  // namespace
