// Automatic rotation: the view follows its array's inertial sensor, delivered on the sensor
// stream's own thread while the view is drawn on another.
#include <core/view/camera/CameraView.h>

#include "CameraViewFakes.h"
#include "sensor/ImuSensorBlocks.h"

#include "support/ZqWaitUntil.h"

#include <core/view/opengl/OffscreenOpenGlContext.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

namespace camera_view_sensor_test {

using camera_test::FakeGroup;
using camera_test::Lens;

namespace {

constexpr long long kMs = 1'000'000;
constexpr long long kStart = 2'000'000 * kMs;

float Wrapped(float degrees) { return degrees - 360.0f * std::floor(degrees / 360.0f); }

imu_test::Reading AtRest(double rollDegrees, double tiltDegrees = 0.0) {
  imu_test::Reading reading;
  reading.accelerometer = imu_test::Gravity(rollDegrees, tiltDegrees);
  return reading;
}

class CameraViewSensorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    group->AddVideo(Lens(60));
    sensors = group->AddSensor(description);
  }
  void TearDown() override {
    drawing = false;
    if (drawer.joinable()) drawer.join();
  }
  // Draws frames on a thread of its own until the test ends.
  void DrawMeanwhile() {
    drawing = true;
    drawer = std::thread([this] {
      OffscreenOpenGlContext context(64, 32);
      context.SetContent(&view);
      while (drawing) {
        context.RequestRedraw();
        context.ReadPixelBuffer(3);
      }
    });
  }
  // Blocks going back in time: each restarts the fusion, so the average takes the new attitude
  // within the calculator's ten blocks.
  void PublishAttitude(double rollDegrees, double tiltDegrees) {
    for (int k = 0; k < 12; ++k) {
      sensors->Publish(imu_test::ImuBlock(description, mNextTime, AtRest(rollDegrees, tiltDegrees)));
      mNextTime -= 10 * kMs;
    }
  }

  std::shared_ptr<const SensorDescription> description = imu_test::ImuDescription();
  std::shared_ptr<FakeGroup> group = std::make_shared<FakeGroup>("MicrophoneArray");
  std::shared_ptr<camera_test::FakeSensorStream> sensors;
  CameraView view;
  std::atomic<bool> drawing{false};
  std::thread drawer;
  long long mNextTime = kStart;
};

TEST_F(CameraViewSensorTest, TurnsThePictureUprightAgainstTheArraysRollAndLevelsPastTheTiltLimit) {
  view.ConnectTo(group, "array");
  ASSERT_TRUE(view.AutomaticRotationPossible());
  view.SetAutomaticRotationEnabled(true);
  DrawMeanwhile();
  PublishAttitude(30.0, 0.0);
  // The array rolled by 30 degrees: the view turns by -30 degrees, without animation.
  ASSERT_TRUE(ZqWaitUntil([&] { return std::fabs(Wrapped(view.GetViewRotation().Deg()) - 330.0f) < 0.5f; }))
      << view.GetViewRotation().Deg();
  EXPECT_FALSE(view.IsRotationAnimating());
  // Tilted by 80 degrees (beyond 75) the view stands upright, whatever the roll.
  PublishAttitude(30.0, 80.0);
  ASSERT_TRUE(ZqWaitUntil([&] { return std::fabs(Wrapped(view.GetViewRotation().Deg() + 180.0f) - 180.0f) < 0.5f; }))
      << view.GetViewRotation().Deg();
}

TEST_F(CameraViewSensorTest, FollowsTheSensorOnlyWhileAutomaticRotationIsOn) {
  view.ConnectTo(group, "array");
  // A consumer after the view's: when it has a block, the view had it first.
  std::atomic<int> seen{0};
  sensors->Subscribe(
      "after the view", [&](std::shared_ptr<StreamDataBlock>) { ++seen; }, BlockInputStream::Lossy);
  PublishAttitude(-40.0, 0.0);
  ASSERT_TRUE(ZqWaitUntil([&] { return seen == 12; }));
  EXPECT_EQ(view.GetViewRotation().Rad(), 0.0f) << "automatic rotation is off";
  // Switching it on turns to the sensor's rotation, animated.
  view.SetAutomaticRotationEnabled(true);
  EXPECT_TRUE(view.IsRotationAnimating());
  EXPECT_NEAR(Wrapped(view.GetViewRotation().Deg()), 40.0f, 0.5f);
  sensors->UnSubscribe("after the view");
}

TEST_F(CameraViewSensorTest, AGroupWithoutAnInertialUnitCannotRotateAutomatically) {
  auto plain = std::make_shared<FakeGroup>("MicrophoneArray");
  plain->AddVideo(Lens(60));
  view.ConnectTo(plain, "plain");
  EXPECT_FALSE(view.AutomaticRotationPossible());
  auto camera = std::make_shared<FakeGroup>("ExternalVideoFeed");
  camera->AddVideo(Lens(60));
  camera->AddSensor(description);
  view.ConnectTo(camera, "camera");
  EXPECT_FALSE(view.AutomaticRotationPossible()) << "only arrays rotate automatically";
}

}  // namespace

}  // namespace camera_view_sensor_test
