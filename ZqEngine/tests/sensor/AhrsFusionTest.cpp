/*
 * Feeds AhrsFusion made-up gyroscope, accelerometer and magnetometer readings, in that argument
 * order, and checks the attitude that comes out. Update advances the fusion by one time step,
 * while ReinitializeWithNewData settles it on a reading in a single call. Tests that compare
 * several inputs build a new fusion for each, since attitude carries over between steps.
 */
#include <core/sensor/AhrsFusion.h>

#include <gtest/gtest.h>

#include <cmath>

namespace ahrs_fusion_test {

namespace {

constexpr double kDegree = M_PI / 180.0;

double Deg(ZqAngle<double> angle) { return angle.Rad() / kDegree; }

TEST(AhrsFusionTest, IgnoresAStepWithoutAnAccelerometerReading) {
  AhrsFusion fusion;
  // The turn rate about x would change the quaternion if it were integrated, so exact equality
  // with 1 and 0 shows that the whole step was dropped.
  fusion.Update({90, 0, 0}, {0, 0, 0}, {0.3f, 0, 0}, 0.1f);
  EXPECT_EQ(fusion.GetQuaternion().w, 1.0f);
  EXPECT_EQ(fusion.GetQuaternion().x, 0.0f);
  EXPECT_FALSE(fusion.IsInitializing());
}

TEST(AhrsFusionTest, SwingsToTheAttitudeOfGravity) {
  struct Case {
    ZqPoint3<float> accelerometer;
    double pan, tilt, roll;
  };
  // The readings have length 1: sin 30° = 0.5 on x gives a tilt of 30, the same on y a roll of 30,
  // with cos 30° = 0.866 left on z.
  const Case cases[] = {
      {{0, 0, 1}, 0, 0, 0},
      {{0.5f, 0, 0.8660254f}, 0, 30, 0},
      {{0, 0.5f, 0.8660254f}, 0, 0, 30},
  };
  for (const Case& c : cases) {
    AhrsFusion fusion;
    // No usable magnetometer: heading is left to the gyroscope.
    fusion.ReinitializeWithNewData({0, 0, 0}, c.accelerometer, {0, 0, 0});
    const ZqOrientation<double> orientation = fusion.GetOrientation();
    EXPECT_NEAR(Deg(orientation.GetPan()), c.pan, 0.1) << c.accelerometer.ToString(3);
    EXPECT_NEAR(Deg(orientation.GetTilt()), c.tilt, 0.1) << c.accelerometer.ToString(3);
    EXPECT_NEAR(Deg(orientation.GetRoll()), c.roll, 0.1) << c.accelerometer.ToString(3);
  }
}

TEST(AhrsFusionTest, StaysLevelWithALevelReadingAndAMagnetometerInsideItsWindow) {
  AhrsFusion fusion;
  for (int step = 0; step < 200; ++step) {
    fusion.Update({0, 0, 0}, {0, 0, 1}, {0, 0.5f, 0}, 0.01f);
  }
  EXPECT_NEAR(Deg(fusion.GetOrientation().GetTilt()), 0.0, 1e-3);
  EXPECT_NEAR(Deg(fusion.GetOrientation().GetRoll()), 0.0, 1e-3);
}

TEST(AhrsFusionTest, UsesTheMagnetometerOnlyStrictlyInsideItsWindow) {
  // A west direction off the fusion's makes the heading move, but only when it is used.
  const auto panAfter = [](float magnitude) {
    AhrsFusion fusion;
    for (int step = 0; step < 50; ++step) {
      fusion.Update({0, 0, 0}, {0, 0, 1}, {0, magnitude, 0}, 0.01f);
    }
    return Deg(fusion.GetOrientation().GetPan());
  };
  // The limits 0.1 and 0.8 themselves are outside. With no turn rate and a level reading nothing
  // else moves the heading, so it stays exactly 0.
  EXPECT_EQ(panAfter(0.1f), 0.0);
  EXPECT_EQ(panAfter(0.8f), 0.0);
  EXPECT_NE(panAfter(0.5f), 0.0);
}

TEST(AhrsFusionTest, OrientationVectorsEncodeTheAngles) {
  AhrsFusion fusion;
  fusion.ReinitializeWithNewData({0, 0, 0}, {0.5f, 0.3f, 0.8f}, {0, 0, 0});
  const Ahrs::OrientationVectors vectors = fusion.GetOrientationVectors();
  const ZqOrientation<double> angles = fusion.GetOrientation();
  // Each vector holds the sine in x and the cosine in y, hence atan2(x, y).
  EXPECT_NEAR(std::atan2(vectors.tilt.x, vectors.tilt.y), angles.GetTilt().Rad(), 1e-6);
  EXPECT_NEAR(std::atan2(vectors.roll.x, vectors.roll.y), angles.GetRoll().Rad(), 1e-6);
  EXPECT_NEAR(std::atan2(vectors.pan.x, vectors.pan.y), angles.GetPan().Rad(), 1e-6);
  EXPECT_GE(vectors.tilt.y, 0.0);
}

TEST(AhrsFusionTest, ClampsATiltBeyondTheVertical) {
  // 2 (x z - w y) slightly above 1.
  const Ahrs::Quaternion q{-0.70710683f, 0.0f, 0.70710683f, 0.0f};
  const Ahrs::OrientationVectors vectors = Ahrs::CalculateOrientationVectors(q);
  EXPECT_EQ(vectors.tilt.x, 1.0);
  EXPECT_EQ(vectors.tilt.y, 0.0);
}

}  // namespace

}  // namespace ahrs_fusion_test
