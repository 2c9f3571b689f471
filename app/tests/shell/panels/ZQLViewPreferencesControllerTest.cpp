// The camera view's preferences: each toggle sets its flag (the camera toggle inverted) and calls
// the delegate once; the setters change flag and toggle only; one camera hides the camera switch.
#include <shell/panels/ZQLViewPreferencesController.h>

#include "shell/glue/ControlViewFakes.h"

#include <gtest/gtest.h>

namespace zqlview_preferences_controller_test {

namespace {

using app_test::FakeHideable;
using app_test::FakeToggle;

// Wires a controller to fake toggles and views before each test, so a test presses a toggle or
// calls a setter and then reads the fakes.
class ViewPreferencesTest : public ::testing::Test {
 protected:
  ViewPreferencesTest() {
    // The controller gets bare addresses of members declared after it. That works here because a
    // constructor's body runs once all members exist.
    preferences.autoRotateButton = &rotation;
    preferences.colorModeButton = &colour;
    preferences.showContoursButton = &contours;
    preferences.mainVersusSecondaryCameraButton = &camera;
    preferences.mainCameraView = &views[0];
    preferences.secondaryCameraView = &views[1];
    preferences.mainCameraViewLabel = &views[2];
    preferences.secondaryCameraViewLabel = &views[3];
    // Keeps the last layout constant in a plain double, so a test can read it without any layout.
    preferences.layoutContraintToHideCameraButton = [this](double constant) { constraint = constant; };
    // Runs last, so the controller wakes with its outlets already assigned.
    preferences.awakeFromNib();
  }
  ZQLViewPreferencesController preferences;
  FakeToggle rotation, colour, contours, camera;
  FakeHideable views[4];
  double constraint = 0.0;
};

TEST_F(ViewPreferencesTest, EachToggleSetsItsFlagAndCallsTheDelegateOnce) {
  int calls = 0;
  preferences.setDelegateBlock([&calls](ZQLViewPreferencesController&) { ++calls; });
  EXPECT_TRUE(rotation.enabled && colour.enabled && contours.enabled && camera.enabled);
  struct Case {
    FakeToggle* toggle;
    bool (ZQLViewPreferencesController::*flag)() const;
    bool expected;
  };
  // The camera row expects false because its switch, once on, stands for the secondary camera: one
  // press leaves isShowingMainCamera false.
  const Case cases[] = {{&rotation, &ZQLViewPreferencesController::autoRotationEnabled, true},
                        {&colour, &ZQLViewPreferencesController::isInColorMode, true},
                        {&contours, &ZQLViewPreferencesController::isShowingContours, true},
                        {&camera, &ZQLViewPreferencesController::isShowingMainCamera, false}};
  int expectedCalls = 0;
  for (const Case& row : cases) {
    row.toggle->Press();
    EXPECT_EQ((preferences.*row.flag)(), row.expected);
    // Compared inside the loop, so a missing or doubled call shows at its own row: after the third
    // press both counts must be 3.
    EXPECT_EQ(calls, ++expectedCalls);
  }
}

TEST_F(ViewPreferencesTest, SettersChangeFlagAndToggleButCallNoDelegate) {
  int calls = 0;
  preferences.setDelegateBlock([&calls](ZQLViewPreferencesController&) { ++calls; });
  preferences.setIsInColorMode(true);
  preferences.setIsShowingMainCamera(true);
  EXPECT_TRUE(colour.on);
  EXPECT_FALSE(camera.on) << "the selected camera switch means the secondary camera";
  EXPECT_EQ(calls, 0);
}

// The fixture sets no delegate block, so this press must get through without one.
TEST_F(ViewPreferencesTest, AClickWithoutDelegateChangesTheFlagAlone) {
  contours.Press();
  EXPECT_TRUE(preferences.isShowingContours());
}

TEST_F(ViewPreferencesTest, OneCameraHidesTheCameraSwitchAndItsViews) {
  preferences.setHasMultipleCameras(false);
  EXPECT_TRUE(camera.hidden);
  for (const FakeHideable& view : views) EXPECT_TRUE(view.hidden);
  EXPECT_EQ(constraint, 16.0);
  // Goes back to several cameras to show that hiding is reversible: the constant moves from 16 to
  // 42 and the views return.
  preferences.setHasMultipleCameras(true);
  EXPECT_FALSE(camera.hidden);
  for (const FakeHideable& view : views) EXPECT_FALSE(view.hidden);
  EXPECT_EQ(constraint, 42.0);
}

}  // namespace

}  // namespace zqlview_preferences_controller_test
