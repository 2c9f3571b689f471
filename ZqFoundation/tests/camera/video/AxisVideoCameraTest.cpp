/*
 * Checks that an Axis camera object answers with the name, host, port and lens it was built from
 * and lists a single JPEG format, yet throws a fixed error whenever a stream is opened.
 */
#include <zqf/camera/video/AxisVideoCamera.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(AxisVideoCamera, IsAnAxisNetworkCameraAtItsHostAndPort) {
  const AxisVideoCamera camera("QRA670-0042 - Axis M1054", "10.0.0.10", 2053, nullptr);
  EXPECT_EQ(camera.GetDeviceName(), "QRA670-0042 - Axis M1054");
  // The identifier is host and port joined by a colon, so the port is part of it.
  EXPECT_EQ(camera.GetDeviceIdentifier(), "10.0.0.10:2053");
  EXPECT_EQ(camera.Host(), "10.0.0.10");
  EXPECT_EQ(camera.Port(), 2053);
  EXPECT_EQ(camera.GetCameraLens(), nullptr);
  EXPECT_EQ(camera.GetCameraDescription(),
            CameraDescription(CameraDescription::Axis, CameraDescription::Network, "QRA670-0042 - Axis M1054"));
  EXPECT_EQ(camera.ListSupportedVideoStreamFormats(),
            (std::vector<ZqVideoStreamFormat>{ZqVideoStreamFormat{ZqVideoStreamFormat::Encoding::Jpeg, 0, 0}}));
}

TEST(AxisVideoCamera, RefusesToOpenAStream) {
  AxisVideoCamera camera("camera", "10.0.0.10", 2053, nullptr);
  // JPEG is in the listed formats and H264 is not; both get the same refusal, whatever the format.
  for (const auto encoding : {ZqVideoStreamFormat::Encoding::Jpeg, ZqVideoStreamFormat::Encoding::H264}) {
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
                camera.OpenVideoStream(ZqVideoStreamFormat{encoding, 0, 0});
              }),
              "AxisVideoCamera: video streams of Axis cameras are not supported");
  }
}
