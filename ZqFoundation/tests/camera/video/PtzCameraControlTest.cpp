/*
 * Checks what the camera interfaces do before a real device adds anything: pan, tilt and zoom
 * control, optional camera features, and MIPI discovery. The control test overrides the hooks and
 * reads the values back through the getters inside them, so the recorded strings show both the
 * order of the calls and what was stored when each one ran. The other tests check that a missing
 * feature shows up as false, null, an empty list or an exception.
 */
#include <zqf/camera/video/PtzCameraControl.h>
#include <zqf/camera/video/ZqMipiVideoCameraDiscovery.h>
#include <zqf/camera/video/ZqVideoCamera.h>
#include <zqf/camera/video/ZqVideoStream.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"

#include <string>
#include <vector>

namespace {

// Records each hook with the values it found stored.
class RecordingControl : public PtzCameraControl {
 public:
  std::vector<std::string> calls;

 protected:
  void ValuesUpdated() override {
    // Angles may come back slightly off after conversion, so 0.5 is added before the truncating
    // cast: 29.99999 gives 30, not 29. This rounds correctly for angles of zero or more, which is
    // what the test uses.
    calls.push_back("values " + std::to_string(static_cast<int>(GetPan().Deg() + 0.5f)) + " " +
                    std::to_string(static_cast<int>(GetTilt().Deg() + 0.5f)) + " " +
                    std::to_string(static_cast<int>(GetZoom())));
  }
  void FocusPositionUpdated() override {
    calls.push_back("focus " + std::to_string(static_cast<int>(GetFocusPosition())));
  }
  void CenterPositionUpdated() override {
    // The cast truncates, so a centre of 320.5 is recorded as 320.
    calls.push_back("center " + std::to_string(static_cast<int>(GetCenterPosition().x)) + " " +
                    std::to_string(GetImageSize().width));
  }
  void FocusModeUpdated() override { calls.push_back("mode " + std::to_string(GetFocusMode())); }
};

TEST(PtzCameraControl, EachSetterStoresThenCallsItsHookOnce) {
  RecordingControl control;
  EXPECT_EQ(control.GetZoom(), 0.0f);
  EXPECT_EQ(control.GetFocusMode(), PtzCameraControl::Auto);
  control.SetPanTiltZoom(ZqAngle<float>::Deg(10), ZqAngle<float>::Deg(20), 3);
  // Zoom is not passed here and must stay at 3 from the call before; SetZoom in turn must keep pan
  // 30 and tilt 40.
  control.SetPanAndTilt(ZqAngle<float>::Deg(30), ZqAngle<float>::Deg(40));
  control.SetZoom(5);
  control.SetFocusPosition(7);
  control.SetFocusMode(PtzCameraControl::Manual);
  control.SetCenter(ZqPoint2<float>{320.5f, 240}, ZqSize2<int>(640, 480));
  EXPECT_EQ(control.calls, (std::vector<std::string>{"values 10 20 3", "values 30 40 3", "values 30 40 5", "focus 7",
                                                     "mode 1", "center 320 640"}));
}

// A camera that offers only what every camera must.
class PlainCamera : public ZqVideoCamera {
 public:
  CameraDescription GetCameraDescription() const override { return {}; }
  std::string GetDeviceIdentifier() const override { return "plain"; }
  std::string GetDeviceName() const override { return "plain"; }
  std::vector<ZqVideoStreamFormat> ListSupportedVideoStreamFormats() const override { return {}; }
  std::shared_ptr<ZqVideoStream> CreateVideoStream(const ZqVideoStreamFormat&) override { return nullptr; }
};

TEST(ZqVideoCamera, OptionalFeaturesDefaultToAbsent) {
  PlainCamera camera;
  EXPECT_FALSE(camera.HasPtzCameraControl());
  // Creating the control throws instead of returning null, so callers ask HasPtzCameraControl
  // first.
  EXPECT_EQ(ZqErrorText<VideoCameraAPINotSupportedException>([&] { camera.CreatePtzCameraControl(); }),
            "'CreatePtzCameraControl' not implemented");
  EXPECT_EQ(camera.GetCameraLens(), nullptr);
}

// This platform has no MIPI cameras, whatever lenses are offered for them.
TEST(ZqMipiVideoCameraDiscovery, FindsNoCamerasOnThisPlatform) {
  const ZqMipiVideoCameraDiscovery discovery;
  // Two null pointers: the list is not empty, so an empty result does not come from a lack of
  // lenses.
  const std::vector<std::shared_ptr<const CameraLens>> lenses(2);
  EXPECT_TRUE(discovery.GetVideoCameras(lenses).empty());
  EXPECT_TRUE(discovery.DiscoverMipiCameras(lenses).empty());
  EXPECT_TRUE(discovery.DiscoverMipiCameras().empty());
}

}  // namespace
