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
#include "support/ZqEventRecorder.h"
#include "support/ZqLogCapture.h"
#include "support/ZqWaitUntil.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// The base's list, driven directly.
class ReportingDiscovery : public ZqUsbVideoCameraDiscovery {
 public:
  // Start and Stop do nothing, so the only reports are those the test makes itself through the two
  // functions made public below.
  void Start() override {}
  void Stop() override {}
  using ZqUsbVideoCameraDiscovery::VideoCameraAdded;
  using ZqUsbVideoCameraDiscovery::VideoCameraRemoved;
};

// What the connected functions heard, one text per report.
using Heard = ZqEventRecorder;

// Each call builds a new object. Two calls with /dev/video0 give different cameras with the same
// identifier, v4l2:/dev/video0, which the removal test relies on.
std::shared_ptr<ZqVideoCamera> Camera(const std::string& node) {
  return std::make_shared<ZqUsbVideoCamera>(ZqFakeV4l2Devices::Camera(node, "Cam " + node));
}

TEST(ZqUsbVideoCameraDiscovery, ListsReportedCamerasAndMatchesRemovalsByIdentifier) {
  ReportingDiscovery discovery;
  // Declared before the connections, so it outlives them; their functions hold a reference to it.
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
  // Four calls give four reports: the base passes on a repeated addition and even the removal of a
  // camera it was never given. Leaving out repeats is checked on the platform's discovery further
  // down.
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
  // This node appears in the listing, but a query for it returns nothing, so it must be passed
  // over without a report.
  devices->PlugOther("/dev/video1");
  auto discovery = ZqUsbVideoCameraDiscovery::CreateUsbVideoCameraDiscovery();
  Heard heard;
  auto added = discovery->ConnectToVideoCameraAdded([&](auto camera) { heard.Add("+" + camera->GetDeviceName()); });
  auto removed = discovery->ConnectToVideoCameraRemoved([&](auto camera) { heard.Add("-" + camera->GetDeviceName()); });
  discovery->Start();
  // The first camera must be reported before it is unplugged below; if it were gone before the
  // discovery queried it, neither of its reports would come.
  ASSERT_TRUE(ZqWaitUntil([&] { return heard.Get().size() == 1; }));
  devices->Plug(ZqFakeV4l2Devices::Camera("/dev/video4", "Plugged"));
  devices->Unplug("/dev/video0");
  ASSERT_TRUE(ZqWaitUntil([&] { return heard.Get().size() == 3; }));
  discovery->Stop();
  EXPECT_FALSE(devices->Monitoring());
  EXPECT_EQ(heard.Get(), (std::vector<std::string>{"+Present", "+Plugged", "-Present", "-Plugged"}))
      << "the cameras left at the stop are reported removed";
}

// Only the accepted camera models are announced; another camera, or a capture node of no USB
// device, is logged once and passed over.
TEST(ZqUsbVideoCameraDiscovery, AnnouncesOnlyTheAcceptedCameraModels) {
  EXPECT_EQ(
      ZqUsbVideoCameraDiscovery::GetAcceptedCameraModels(),
      (std::set<DeviceVendorAndProductId>{{0x1DA1, 0xC000}, {0x090C, 0xF37D}, {0x05CA, 0x1844}, {0xA720, 0x000C}}));
  auto devices = std::make_shared<ZqFakeV4l2Devices>();
  ZqScopedV4l2DeviceAccess scope(devices);
  devices->Plug(ZqFakeV4l2Devices::Camera("/dev/video0", "Webcam", DeviceVendorAndProductId{0x046D, 0x0825}));
  // Without a USB id the camera is refused like an unknown model, and the log shows 0000:0000 in
  // place of the id.
  devices->Plug(ZqFakeV4l2Devices::Camera("/dev/video2", "Capture card", std::nullopt));
  devices->Plug(ZqFakeV4l2Devices::Camera("/dev/video4", "Array camera", DeviceVendorAndProductId{0x1DA1, 0xC000}));
  auto discovery = ZqUsbVideoCameraDiscovery::CreateUsbVideoCameraDiscovery();
  Heard heard;
  auto added = discovery->ConnectToVideoCameraAdded([&](auto camera) { heard.Add("+" + camera->GetDeviceName()); });
  ZqLogCapture log;
  discovery->Start();
  devices->Plug(ZqFakeV4l2Devices::Camera("/dev/video6", "Stereo", DeviceVendorAndProductId{0x05CA, 0x1844}));
  // Same vendor as the stereo camera and a product number one higher (1845 against 1844), so a
  // match on the vendor alone would show up as an extra report.
  devices->Plug(ZqFakeV4l2Devices::Camera("/dev/video8", "Other", DeviceVendorAndProductId{0x05CA, 0x1845}));
  devices->Plug(ZqFakeV4l2Devices::Camera("/dev/video10", "Marker", DeviceVendorAndProductId{0xA720, 0x000C}));
  ASSERT_TRUE(ZqWaitUntil([&] { return heard.Get().size() == 3; }));
  // Announced again by the device database: a camera already known is not announced twice.
  devices->Plug(ZqFakeV4l2Devices::Camera("/dev/video4", "Array camera", DeviceVendorAndProductId{0x1DA1, 0xC000}));
  // Events are handed out in the order they were queued, so a report of this camera means the
  // repeated plug before it has been dealt with. Had the repeat been announced, the final list
  // would hold "+Array camera" twice.
  devices->Plug(ZqFakeV4l2Devices::Camera("/dev/video12", "Last", DeviceVendorAndProductId{0x090C, 0xF37D}));
  ASSERT_TRUE(ZqWaitUntil([&] { return heard.Get().size() == 4; }));
  // No function is connected for removals here, so the ones Stop causes do not reach the recorder.
  discovery->Stop();
  auto announced = heard.Get();
  std::sort(announced.begin(), announced.end());  // the plugged ones may be listed or announced first
  EXPECT_EQ(announced, (std::vector<std::string>{"+Array camera", "+Last", "+Marker", "+Stereo"}));
  EXPECT_EQ(log.CountAt(3, "USB camera discovery: Webcam at /dev/video0 (046d:0825) is not an accepted camera model"),
            1u);
  EXPECT_EQ(log.CountAt(3,
                        "USB camera discovery: Capture card at /dev/video2 (0000:0000) is not an accepted camera "
                        "model"),
            1u);
  EXPECT_EQ(log.CountAt(3, "USB camera discovery: Other at /dev/video8 (05ca:1845)"), 1u);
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
  // The test calls no Start itself; both back ends must have begun searching on their own before
  // anything is announced or plugged.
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
  // Both cameras must be listed before either is taken away, or one could vanish unseen and the
  // count of four reports below would not be reached.
  ASSERT_TRUE(ZqWaitUntil([&] { return names() == std::vector<std::string>{"AXIS P1448", "HD Webcam"}; }));
  services->Withdraw(axis);
  devices->Unplug("/dev/video0");
  // The removals are told after the list has changed.
  ASSERT_TRUE(ZqWaitUntil([&] { return names().empty() && heard.Get().size() == 4; }));
  auto events = heard.Get();
  // The two back ends report independently, so only the set of reports is fixed, not their order.
  // Sorting puts "+" before "-".
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"+AXIS P1448", "+HD Webcam", "-AXIS P1448", "-HD Webcam"}));
}

}  // namespace
