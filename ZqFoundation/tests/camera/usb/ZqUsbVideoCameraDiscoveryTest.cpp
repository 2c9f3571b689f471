#include <zqf/camera/network/ZqNetworkVideoCameraBackend.h>
#include <zqf/camera/usb/ZqUsbVideoCamera.h>
#include <zqf/camera/usb/ZqUsbVideoCameraBackend.h>
#include <zqf/camera/usb/ZqUsbVideoCameraDiscovery.h>
#include <zqf/camera/video/ZqVideoCamera.h>
#include <zqf/camera/video/ZqVideoCameraBackend.h>
#include <zqf/camera/video/ZqVideoCameraDiscovery.h>
#include <zqf/network/dnssd/ZqNetServiceBrowser.h>

#include <gtest/gtest.h>

#include "camera/usb/ZqFakeV4l2Devices.h"
#include "network/dnssd/ZqFakeNetServices.h"
#include "support/ZqWaitUntil.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The base's list, driven directly.
class ReportingDiscovery : public ZqUsbVideoCameraDiscovery {
 public:
  void Start() override {}
  void Stop() override {}
  using ZqUsbVideoCameraDiscovery::VideoCameraAdded;
  using ZqUsbVideoCameraDiscovery::VideoCameraRemoved;
};

// What the connected functions heard.
class Heard {
 public:
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> lock(mMutex);
    mEvents.push_back(what);
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
  }

 private:
  std::mutex mMutex;
  std::vector<std::string> mEvents;
};

std::shared_ptr<ZqVideoCamera> Camera(const std::string& node) {
  return std::make_shared<ZqUsbVideoCamera>(ZqFakeV4l2Devices::Camera(node, "Cam " + node));
}

TEST(ZqUsbVideoCameraDiscovery, ListsReportedCamerasAndMatchesRemovalsByIdentifier) {
  ReportingDiscovery discovery;
  Heard heard;
  auto added =
      discovery.ConnectToVideoCameraAdded([&](auto camera) { heard.Add("+" + camera->GetDeviceIdentifier()); });
  auto removed =
      discovery.ConnectToVideoCameraRemoved([&](auto camera) { heard.Add("-" + camera->GetDeviceIdentifier()); });
  const auto first = Camera("/dev/video0");
  discovery.VideoCameraAdded(first);
  discovery.VideoCameraAdded(first);
  discovery.VideoCameraRemoved(Camera("/dev/video9"));  // never reported
  discovery.VideoCameraRemoved(Camera("/dev/video0"));  // another object, the same identifier
  EXPECT_EQ(heard.Get(), (std::vector<std::string>{"+v4l2:/dev/video0", "+v4l2:/dev/video0", "-v4l2:/dev/video9",
                                                   "-v4l2:/dev/video0"}));
}

TEST(ZqUsbVideoCamera, DescribesItsCaptureNode) {
  const ZqUsbVideoCamera camera(ZqFakeV4l2Devices::Camera("/dev/video2", "HD Webcam"));
  EXPECT_EQ(camera.GetDeviceName(), "HD Webcam");
  EXPECT_EQ(camera.GetCameraDescription().ToString(), "Unknown Usb Camera, HD Webcam");
  EXPECT_EQ(camera.ListSupportedVideoStreamFormats(),
            (std::vector<ZqVideoStreamFormat>{{ZqVideoStreamFormat::Encoding::Jpeg, 0, 0}}));
}

// The platform's discovery finds the capture devices present and follows hot-plug events.
TEST(ZqUsbVideoCameraDiscovery, ThePlatformsDiscoveryFollowsPluggedDevices) {
  auto devices = std::make_shared<ZqFakeV4l2Devices>();
  ZqScopedV4l2DeviceAccess scope(devices);
  devices->Plug(ZqFakeV4l2Devices::Camera("/dev/video0", "Present"));
  devices->PlugOther("/dev/video1");
  auto discovery = ZqUsbVideoCameraDiscovery::CreateUsbVideoCameraDiscovery();
  Heard heard;
  auto added = discovery->ConnectToVideoCameraAdded([&](auto camera) { heard.Add("+" + camera->GetDeviceName()); });
  auto removed = discovery->ConnectToVideoCameraRemoved([&](auto camera) { heard.Add("-" + camera->GetDeviceName()); });
  discovery->Start();
  ASSERT_TRUE(ZqWaitUntil([&] { return heard.Get().size() == 1; }));
  devices->Plug(ZqFakeV4l2Devices::Camera("/dev/video4", "Plugged"));
  devices->Unplug("/dev/video0");
  ASSERT_TRUE(ZqWaitUntil([&] { return heard.Get().size() == 3; }));
  discovery->Stop();
  EXPECT_FALSE(devices->Monitoring());
  EXPECT_EQ(heard.Get(), (std::vector<std::string>{"+Present", "+Plugged", "-Present"}));
}

// The process-wide discovery with its built-in back ends over both seams: a USB camera plugged
// in and a network camera announced are listed, and leave the list when they go.
TEST(ZqVideoCameraDiscovery, ListsAUsbAndANetworkCameraAndRemovesThemWhenTheyGo) {
  auto devices = std::make_shared<ZqFakeV4l2Devices>();
  auto services = std::make_shared<ZqFakeNetServices>();
  ZqScopedV4l2DeviceAccess deviceScope(devices);
  ZqScopedNetServiceBrowserBackend serviceScope(services);
  ZqScopedVideoCameraBackends backends({ZqNetworkVideoCameraBackend(), ZqUsbVideoCameraBackend()});
  auto discovery = ZqVideoCameraDiscovery::GetVideoCameraDiscovery(true, true);
  Heard heard;
  auto connections =
      discovery->ConnectToVideoCamerasChanged([&](auto camera) { heard.Add("+" + camera->GetDeviceName()); },
                                              [&](auto camera) { heard.Add("-" + camera->GetDeviceName()); }, false);
  ASSERT_TRUE(ZqWaitUntil([&] { return services->Browsing("_rtsp._tcp", "local.") == 1 && devices->Monitoring(); }));
  const auto axis = ZqFakeNetServices::Service("AXIS P1448", "_rtsp._tcp.", "192.168.1.20", 554);
  services->Announce(axis);
  devices->Plug(ZqFakeV4l2Devices::Camera("/dev/video0", "HD Webcam"));
  const auto names = [&] {
    std::vector<std::string> listed;
    for (const auto& camera : discovery->GetVideoCameras()) listed.push_back(camera->GetDeviceName());
    std::sort(listed.begin(), listed.end());
    return listed;
  };
  ASSERT_TRUE(ZqWaitUntil([&] { return names() == std::vector<std::string>{"AXIS P1448", "HD Webcam"}; }));
  services->Withdraw(axis);
  devices->Unplug("/dev/video0");
  // The removals are told after the list has changed.
  ASSERT_TRUE(ZqWaitUntil([&] { return names().empty() && heard.Get().size() == 4; }));
  auto events = heard.Get();
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"+AXIS P1448", "+HD Webcam", "-AXIS P1448", "-HD Webcam"}));
}

}  // namespace
