/*
 * Pins how network camera objects describe themselves, hand out a video stream and a steering
 * control, and turn control values into HTTP queries. Tests of properties and query text need no
 * camera, while those that need traffic start a ZqMJpegTestServer on the loopback address and
 * compare or count the requests it recorded. A camera gives out one stream and one control at a
 * time, so the tests keep the returned pointer to provoke the refusal of a second request.
 */
#include <zqf/camera/network/AxisMJpegVideoStream.h>
#include <zqf/camera/network/AxisPtzCameraControl.h>
#include <zqf/camera/network/AxisVideoCamera.h>
#include <zqf/camera/network/MobotixMJpegVideoStream.h>
#include <zqf/camera/network/MobotixVideoCamera.h>
#include <zqf/camera/video/PtzCameraControl.h>
#include <zqf/network/dnssd/ZqNetService.h>
#include <zqf/network/tcp/HttpGetCommandQueueRunner.h>

#include <gtest/gtest.h>

#include "camera/network/ZqMJpegTestServer.h"
#include "network/dnssd/ZqFakeNetServices.h"
#include "support/ZqErrorText.h"
#include "support/ZqWaitUntil.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Encoding = ZqVideoStreamFormat::Encoding;

TEST(AxisVideoCamera, IsAnAxisNetworkCameraAtItsHostAndPort) {
  const AxisVideoCamera camera("QRA670-0042 - Axis M1054", "10.0.0.10", 2053, nullptr);
  EXPECT_EQ(camera.GetDeviceName(), "QRA670-0042 - Axis M1054");
  EXPECT_EQ(camera.GetDeviceIdentifier(), "10.0.0.10:2053");
  EXPECT_EQ(camera.Host(), "10.0.0.10");
  EXPECT_EQ(camera.Port(), 2053);
  EXPECT_EQ(camera.HttpPort(), 2053);
  EXPECT_EQ(camera.GetCameraLens(), nullptr);
  EXPECT_TRUE(camera.HasPtzCameraControl());
  EXPECT_EQ(camera.GetCameraDescription(),
            CameraDescription(CameraDescription::Axis, CameraDescription::Network, "QRA670-0042 - Axis M1054"));
  // The list holds one JPEG entry with 0 by 0 as its size; the tests below pass that same triple
  // to CreateVideoStream.
  EXPECT_EQ(camera.ListSupportedVideoStreamFormats(),
            (std::vector<ZqVideoStreamFormat>{ZqVideoStreamFormat{Encoding::Jpeg, 0, 0}}));
}

TEST(AxisVideoCamera, HandsOutOneStreamAtATime) {
  AxisVideoCamera camera("camera", "10.0.0.10", 2053, nullptr);
  auto stream = camera.CreateVideoStream({Encoding::Jpeg, 0, 0});
  ASSERT_NE(std::dynamic_pointer_cast<AxisMJpegVideoStream>(stream), nullptr);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
              camera.CreateVideoStream({Encoding::Jpeg, 0, 0});
            }),
            "Stream already created");
  // This drops the last reference the test holds, since the cast above made only a temporary. The
  // camera must notice the release and accept the next request.
  stream.reset();
  EXPECT_NE(camera.CreateVideoStream({Encoding::Jpeg, 0, 0}), nullptr) << "once the first is released";
  MobotixVideoCamera mobotix("m", "10.0.0.11", 80);
  // The refused calls all go to the same mobotix object, which must still deliver a JPEG stream
  // after the loop: a request that fails may not count as the one stream handed out.
  for (const auto encoding : {Encoding::H264, Encoding::Other}) {
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
                AxisVideoCamera("c", "h", 1, nullptr).CreateVideoStream({encoding, 0, 0});
              }),
              "No stream created");
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
                mobotix.CreateVideoStream({encoding, 0, 0});
              }),
              "No stream created");
  }
  EXPECT_NE(std::dynamic_pointer_cast<MobotixMJpegVideoStream>(mobotix.CreateVideoStream({Encoding::Jpeg, 0, 0})),
            nullptr);
}

TEST(AxisVideoCamera, TellsItsLensChangesToEveryConnectedFunction) {
  AxisVideoCamera camera("camera", "10.0.0.10", 2053, nullptr);
  std::vector<std::string> calls;
  auto first = camera.ConnectToCameraLensChanged(
      [&](std::shared_ptr<const CameraLens> lens) { calls.push_back(lens ? "first with lens" : "first"); });
  auto second =
      camera.ConnectToCameraLensChanged([&](std::shared_ptr<const CameraLens>) { calls.push_back("second"); });
  // The lens was null from the start and is set to null again, yet both functions must run, in the
  // order they were connected. Notification therefore may not depend on the value having changed.
  camera.SetCameraLens(nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
}

// A camera announced on the RTSP port streams from its HTTP port: 80, or the one its record
// names.
TEST(AxisVideoCamera, ACameraAnnouncedOnTheRtspPortStreamsFromItsHttpPort) {
  struct Case {
    std::vector<std::string> txt;
    int httpPort;
    std::string path;
  };
  // Without an http_port entry the HTTP port is 80, and a path entry does not alter that. A number
  // replaces it, so 8080 is used as given, while text that is no number, such as none, falls back
  // to 80.
  for (const Case& c : {Case{{}, 80, ""}, Case{{"path=/x"}, 80, "/x"}, Case{{"http_port=8080"}, 8080, ""},
                        Case{{"http_port=none"}, 80, ""}}) {
    const AxisVideoCamera camera(ZqFakeNetServices::Service("AXIS P5635", "_rtsp._tcp.", "192.168.1.20", 554, c.txt));
    EXPECT_EQ(camera.HttpPort(), c.httpPort);
    EXPECT_EQ(camera.ServicePath(), c.path);
    // The identifier keeps the announced port 554, even in the case whose HTTP port is 8080.
    EXPECT_EQ(camera.GetDeviceIdentifier(), "192.168.1.20:554");
  }
  ZqMJpegTestServer server([](ZqMJpegTestServer::Connection& peer) {
    peer.Send(ZqMJpegTestServer::ResponseHeader() + ZqMJpegTestServer::Part("picture"));
  });
  // The service is announced on 554 but its record names the test server's port, so the picture
  // below arrives only if the stream connects to the HTTP port.
  ZqNetService service = ZqFakeNetServices::Service("AXIS P5635", "_rtsp._tcp.", "127.0.0.1", 554,
                                                    {"http_port=" + std::to_string(server.Port())});
  AxisVideoCamera camera(service);
  auto stream = camera.CreateVideoStream({Encoding::Jpeg, 0, 0});
  EXPECT_TRUE(stream->ReadNextVideoFrame());
  EXPECT_EQ(server.Requests().size(), 1u);
}

// What a steerable camera's control sends, as the queries it builds.
class RecordingControl : public AxisPtzCameraControl {
 public:
  using AxisPtzCameraControl::AxisPtzCameraControl;
};

TEST(AxisPtzCameraControl, BuildsTheQueriesOfItsValues) {
  // Declared before the control, so the port is in force when the control is built and is restored
  // only after the control is gone.
  ZqScopedHttpCommandPort unreachable(1);  // nothing listens: the commands fail and are logged
  RecordingControl control("127.0.0.1");
  EXPECT_EQ(control.PanTiltZoomQuery(), "pan=0.0&tilt=0.0&zoom=436") << "a new control";
  struct Case {
    float pan, tilt, zoom;
    std::string query;
  };
  // Pan wraps and tilt is clamped: 190 degrees becomes -170 and -95 becomes -90. Pan 540 and -540
  // end at 180 and -180, keeping their sign. The zoom values fit a factor of 100 held between 436
  // and 12900: 50 gives 5000, 2 and 4 both give 436, and 200 gives 12900.
  for (const Case& c :
       {Case{190, -95, 2, "pan=-170.0&tilt=-90.0&zoom=436"}, Case{10.5f, 30, 50, "pan=10.5&tilt=30.0&zoom=5000"},
        Case{540, 120, 200, "pan=180.0&tilt=90.0&zoom=12900"}, Case{-540, 0, 4, "pan=-180.0&tilt=0.0&zoom=436"}}) {
    control.SetPanTiltZoom(ZqAngle<float>::Deg(c.pan), ZqAngle<float>::Deg(c.tilt), c.zoom);
    EXPECT_EQ(control.PanTiltZoomQuery(), c.query);
  }
  // The fraction is cut off, not rounded: 320.7 is sent as 320.
  control.SetCenter(ZqPoint2<float>{320.7f, 240.2f}, ZqSize2<int>(640, 480));
  EXPECT_EQ(control.CenterQuery(), "speed=100&center=320,240&imagewidth=640&imageheight=480&imagerotation=0");
}

TEST(AxisPtzCameraControl, ANewControlSendsItsFirstRequestAtOnce) {
  ZqMJpegTestServer server([&](ZqMJpegTestServer::Connection&) {});
  // Commands go to this port and not to the 2053 the camera is given below.
  ZqScopedHttpCommandPort port(server.Port());
  AxisVideoCamera camera("camera", "127.0.0.1", 2053, nullptr);
  auto control = camera.CreatePtzCameraControl();
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { camera.CreatePtzCameraControl(); }),
            "Ptz Camera control already created");
  // The request reaches the server's thread at its own time, so the test waits for the count
  // before it looks at the text.
  ASSERT_TRUE(ZqWaitUntil([&] { return server.Requests().size() == 1; }));
  EXPECT_EQ(server.Requests()[0], "GET /axis-cgi/com/ptz.cgi?pan=0.0&tilt=0.0&zoom=436 HTTP/1.0\r\n\r\n");
  control->SetFocusPosition(3);
  control->SetFocusMode(PtzCameraControl::Manual);
  control->SetPanAndTilt(ZqAngle<float>::Deg(10), ZqAngle<float>::Deg(20));
  ASSERT_TRUE(ZqWaitUntil([&] { return server.Requests().size() == 2; }));
  // The zoom of 436 is carried along: setting pan and tilt alone still sends all three values.
  EXPECT_EQ(server.Requests()[1], "GET /axis-cgi/com/ptz.cgi?pan=10.0&tilt=20.0&zoom=436 HTTP/1.0\r\n\r\n")
      << "focus changes send nothing";
}

}  // namespace
