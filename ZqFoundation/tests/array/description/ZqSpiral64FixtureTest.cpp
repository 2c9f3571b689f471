/*
 * Pins down what the demo array fixture promises, so that tests built on it fail here first when
 * the fixture changes. Each test builds its own description and reads it back through the public
 * getters. Together they cover the microphone elements, the other components with the outline and
 * sensor list, and the effect of an audio calibration.
 */
#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/SensorDescription.h>
#include <zqf/array/description/ZqAudioCalibration.h>

#include "array/description/ZqSpiral64Fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace zq_spiral64_fixture_test {

namespace {

namespace Spiral = ZqSpiral64Fixture;
using Component = ArrayDescription::Component;

TEST(ZqSpiral64FixtureTest, DescribesSixtyFourEnabledMicrophonesInChannelOrder) {
  const ArrayDescription description = Spiral::MakeDescription();
  EXPECT_TRUE(description.Good());
  EXPECT_EQ(description.GetArraySerial(), Spiral::kSerial);
  EXPECT_EQ(description.GetSampleSize(), 2);
  ASSERT_EQ(description.GetMicrophoneElementCount(), 64);
  // An assertion and not an expectation, since the loop below indexes 64 elements.
  ASSERT_EQ(description.GetMicrophoneElements().size(), 64u);
  std::set<std::string> names;
  for (std::size_t i = 0; i < 64; ++i) {
    const auto& element = description.GetMicrophoneElements()[i];
    EXPECT_EQ(element.index, static_cast<int64_t>(i));
    EXPECT_TRUE(element.enabled);
    // The outermost element lies at 0.3 * sqrt(63.5 / 64), about 0.299 m, which leaves room for
    // float rounding.
    EXPECT_LE(std::hypot(element.position.x, element.position.y), Spiral::kSpiralRadiusMetres);
    names.insert(element.name.GetText());
  }
  // A set drops duplicates, so 64 entries mean that no name occurs twice.
  EXPECT_EQ(names.size(), 64u);
  EXPECT_EQ(description.GetMicrophoneElements()[7].name.GetText(), "Mic07");
  EXPECT_TRUE(description.HasVerticalSteering());
  EXPECT_TRUE(description.SupportsRuvodezuEraser());
  EXPECT_EQ(description.GetMicrophoneType().model, MicrophoneModel::ICS43434);
  EXPECT_EQ(description.GetAudioNetworkProtocol().channelsPerPacket, 64);
}

TEST(ZqSpiral64FixtureTest, CarriesCameraSensorsAndCircularOutline) {
  const ArrayDescription description = Spiral::MakeDescription();
  EXPECT_EQ(description.GetComponents(Component::Microphone).size(), 64u);
  EXPECT_EQ(description.GetNumberOfExpectedCameras(), 1u);
  EXPECT_EQ(description.GetComponents(Component::Camera).front().partName, Spiral::kCameraPart);
  EXPECT_EQ(description.GetComponents(Component::Accelerometer).size(), 1u);
  EXPECT_EQ(description.GetComponents(Component::Magnetometer).size(), 1u);
  EXPECT_EQ(description.GetComponents(Component::GpioInput).size(), 2u);

  const ArrayDescription::ArrayOutline outline = description.GetArrayOutline();
  EXPECT_EQ(outline.shape, ArrayDescription::ArrayOutline::Circular);
  // The radius goes through the key-value geometry as a double and comes back as a float, hence
  // the comparison with a tolerance of a few units in the last place.
  EXPECT_FLOAT_EQ(outline.radius, Spiral::kOutlineRadiusMetres);
  EXPECT_FLOAT_EQ(outline.cameraRadius, 0.012f);

  // The sensor list is read together with the description, which has components with the same type
  // and instance ids.
  const SensorDescription sensors(Spiral::SensorDescriptionList(), description);
  EXPECT_TRUE(sensors.IsImuAvailable());
  EXPECT_EQ(sensors.GetStorageFormat(), SensorDescription::DoublePerIndex);
}

TEST(ZqSpiral64FixtureTest, MarksCalibratedMicrophonesDisabled) {
  const auto calibration = std::make_shared<ZqAudioCalibration>(std::vector<std::string>{"Mic05", "Mic63"});
  const ArrayDescription description = Spiral::MakeDescription(Spiral::kSerial, calibration);
  // Compares pointers: the description shares the calibration object and does not hold a copy.
  EXPECT_EQ(description.GetAudioCalibration(), calibration);
  std::vector<std::string> disabled;
  for (const auto& element : description.GetMicrophoneElements()) {
    if (!element.enabled) {
      disabled.push_back(element.name.GetText());
    }
  }
  // Names are collected in element order, so this checks both which microphones are off and that
  // the other 62 stay on. "Mic63" covers the last element.
  EXPECT_EQ(disabled, (std::vector<std::string>{"Mic05", "Mic63"}));
}

}  // namespace

}  // namespace zq_spiral64_fixture_test
