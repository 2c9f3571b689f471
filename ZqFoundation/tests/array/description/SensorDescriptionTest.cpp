#include <zqf/array/description/SensorCalibration.h>
#include <zqf/array/description/SensorDescription.h>

#include "array/description/ZqSpiral64Fixture.h"
#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sensor_description_test {

namespace {

namespace Spiral = ZqSpiral64Fixture;
using Component = ArrayDescription::Component;

ZqValue Index(int partId, int instanceId, ZqSensorType type, int streamIndex) {
  return ZqValue(ZqKeyValueList{{"partId", partId},
                                {"instanceId", instanceId},
                                {"sensorType", static_cast<int>(type)},
                                {"sensorStreamIndex", streamIndex}});
}

ZqKeyValueList FormOf(ZqValueList indexes, ZqKeyValueList calibrations = ZqKeyValueList()) {
  return ZqKeyValueList{{"CalibrationData", ZqValue(std::move(calibrations))}, {"SensorList", ZqValue(indexes)}};
}

SensorDescription Spiral64Sensors() {
  return SensorDescription(Spiral::SensorDescriptionList(), Spiral::MakeDescription());
}

ZqValue Point(double x, double y, double z) { return ZqValue(ZqKeyValueList{{"x", x}, {"y", y}, {"z", z}}); }

ZqValue Matrix(std::initializer_list<ZqValue> elements) {
  return ZqValue(ZqKeyValueList{{"Matrix3x3", ZqValue(ZqValueList(elements))}});
}

ZqKeyValueList MagnetometerData(ZqValue rotation, bool rotated) {
  return ZqKeyValueList{{"Offset", Point(0, 0, 0)},
                        {"Gain", Point(1, 2, 3)},
                        {"Rotation", std::move(rotation)},
                        {"EllipsoidRotated", rotated}};
}

void ExpectVector(const ZqPoint3<double>& actual, const ZqPoint3<double>& expected, const std::string& what) {
  EXPECT_DOUBLE_EQ(actual.x, expected.x) << what;
  EXPECT_DOUBLE_EQ(actual.y, expected.y) << what;
  EXPECT_DOUBLE_EQ(actual.z, expected.z) << what;
}

TEST(SensorDescriptionTest, ChoosesStorageFormatFromSensorList) {
  const ZqValue input1 = Index(0, 1, ZqSensorType::ExternalInput, 0);
  const ZqValue input2 = Index(0, 2, ZqSensorType::ExternalInput, 0);
  const ZqValue input3 = Index(0, 3, ZqSensorType::ExternalInput, 0);
  const ZqValue accelerometer = Index(0, 0, ZqSensorType::Accelerometer, 0);
  struct Case {
    const char* what;
    ZqValueList indexes;
    SensorDescription::StorageFormat expected;
  };
  const std::vector<Case> cases = {
      {"two external inputs", {input1, input2}, SensorDescription::PackedInputs},
      {"two external inputs, one repeated", {input1, input1}, SensorDescription::PackedInputs},
      {"three external inputs", {input1, input2, input3}, SensorDescription::DoublePerIndex},
      {"smallest is an accelerometer", {input2, accelerometer}, SensorDescription::DoublePerIndex},
      {"one external input", {input1}, SensorDescription::DoublePerIndex},
      {"none", {}, SensorDescription::DoublePerIndex},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SensorDescription(FormOf(c.indexes), ArrayDescription()).GetStorageFormat(), c.expected) << c.what;
  }
  const std::set<ZqSensorStreamIndex> twoInputs{{0, 1, ZqSensorType::ExternalInput, 0},
                                                {0, 2, ZqSensorType::ExternalInput, 0}};
  EXPECT_EQ(SensorDescription(twoInputs, ZqKeyValueList(), ArrayDescription()).GetStorageFormat(),
            SensorDescription::DoublePerIndex);
}

TEST(SensorDescriptionTest, WritesCalibrationListAsGivenAndIndexesInOrder) {
  const ZqKeyValueList oddCalibration{{"Version", "7.0.0 from the field"}, {"Sensors", "not read"}, {"Extra", 1}};
  const ZqValue first = Index(1, 0, ZqSensorType::Accelerometer, 0);
  const ZqValue second = Index(1, 0, ZqSensorType::Accelerometer, 2);
  const ZqValue third = Index(1, 1, ZqSensorType::Accelerometer, 0);
  const ZqValue fourth = Index(2, 0, ZqSensorType::Accelerometer, 0);
  const SensorDescription description(FormOf({fourth, second, third, first, second}, oddCalibration),
                                      ArrayDescription());
  const ZqKeyValueList written = description.AsList();
  EXPECT_EQ(written.Get("CalibrationData").GetKeyValueList(), oddCalibration);
  EXPECT_EQ(written.Get("SensorList").GetValueList(), (ZqValueList{first, second, third, fourth}));
  EXPECT_EQ(SensorDescription(written, ArrayDescription()).AsList(), written);
}

TEST(SensorDescriptionTest, RefusesFormWithMissingKeys) {
  EXPECT_EQ(ZqThrownText([] {
              SensorDescription(ZqKeyValueList{{"SensorList", ZqValueList()}}, ArrayDescription());
            }),
            "invalid_argument: ZqKeyValueList::Get() Invalid key: CalibrationData");
  const ZqValue withoutStreamIndex(ZqKeyValueList{{"partId", 0}, {"instanceId", 0}, {"sensorType", 0}});
  EXPECT_EQ(ZqThrownText([&] { SensorDescription(FormOf({withoutStreamIndex}), ArrayDescription()); }),
            "invalid_argument: ZqKeyValueList::Get() Invalid key: sensorStreamIndex");
  const ZqValue typeAsText(
      ZqKeyValueList{{"partId", 0}, {"instanceId", 0}, {"sensorType", "0"}, {"sensorStreamIndex", 0}});
  EXPECT_EQ(ZqThrownText([&] { SensorDescription(FormOf({typeAsText}), ArrayDescription()); }),
            "runtime_error: ZqValue trying to get String as Number");
}

TEST(SensorDescriptionTest, FindsPositionOfIndex) {
  const SensorDescription description = Spiral64Sensors();
  const std::size_t count = description.GetSensorIndexes().size();
  ASSERT_EQ(count, 12u);
  struct Case {
    uint16_t partId;
    uint16_t instanceId;
    ZqSensorType type;
    uint8_t streamIndex;
    std::size_t expected;
  };
  const std::vector<Case> cases = {
      {Spiral::kImuTypeId, 0, ZqSensorType::Accelerometer, 0, 0},
      {Spiral::kImuTypeId, 0, ZqSensorType::Accelerometer, 2, 2},
      {Spiral::kImuTypeId, 0, ZqSensorType::Gyro, 0, 3},
      {Spiral::kImuTypeId, 0, ZqSensorType::Temperature, 0, 6},
      {Spiral::kMagnetometerTypeId, 0, ZqSensorType::Magnetometer, 1, 8},
      {Spiral::kGpioTypeId, 2, ZqSensorType::ExternalInput, 0, 11},
      {Spiral::kImuTypeId, 0, ZqSensorType::Accelerometer, 3, count},
      {Spiral::kImuTypeId, 1, ZqSensorType::Gyro, 0, count},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(description.GetIndexOf(c.partId, c.instanceId, c.type, c.streamIndex), c.expected)
        << c.partId << "/" << c.instanceId << "/" << static_cast<int>(c.type) << "/" << int(c.streamIndex);
  }
}

TEST(SensorDescriptionTest, ListsOneInstancePerSensorWithItsComponent) {
  const SensorDescription description = Spiral64Sensors();
  struct Case {
    ZqSensorType type;
    std::vector<std::string> componentNames;
    Component::Type componentType;
    bool calibrated;
  };
  const std::vector<Case> cases = {
      {ZqSensorType::Accelerometer, {"IMU"}, Component::Accelerometer, true},
      {ZqSensorType::Gyro, {"IMU"}, Component::Gyro, true},
      {ZqSensorType::Magnetometer, {"Compass"}, Component::Magnetometer, true},
      {ZqSensorType::Temperature, {"IMU"}, Component::Temperature, false},
      {ZqSensorType::ExternalInput, {"Input1", "Input2"}, Component::GpioInput, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (const auto& sensor : description.GetSensors(c.type)) {
      names.push_back(sensor->component.name);
      EXPECT_EQ(sensor->sensorStream.sensorType, c.type);
      EXPECT_EQ(sensor->component.type, c.componentType);
      EXPECT_EQ(sensor->hasCalibration, c.calibrated) << sensor->component.name;
    }
    EXPECT_EQ(names, c.componentNames) << static_cast<int>(c.type);
  }
  EXPECT_TRUE(description.IsImuAvailable());
}

TEST(SensorDescriptionTest, MakesComponentOfUnlistedExternalInput) {
  const SensorDescription legacy{ArrayDescription()};
  EXPECT_EQ(legacy.GetStorageFormat(), SensorDescription::PackedInputs);
  const auto inputs = legacy.GetSensors(ZqSensorType::ExternalInput);
  ASSERT_EQ(inputs.size(), 2u);
  const Component& second = inputs[1]->component;
  EXPECT_EQ(second.name, "ExternalInput2");
  EXPECT_EQ(second.type, Component::GpioInput);
  EXPECT_EQ(second.partName, "ExternalInput");
  EXPECT_EQ(second.typeId, 0);
  EXPECT_EQ(second.instanceId, 2);
  EXPECT_EQ(second.busAddress, -1);
  EXPECT_EQ(second.deviceAddress, -1);
  EXPECT_EQ(second.position.x, 0.0f);
  EXPECT_FALSE(inputs[1]->hasCalibration);
  EXPECT_FALSE(legacy.IsImuAvailable());
  EXPECT_TRUE(legacy.GetSensors(ZqSensorType::Gyro).empty());
}

TEST(SensorDescriptionTest, RefusesSensorWithoutComponent) {
  // The spiral array has no part 9.
  const SensorDescription description(
      FormOf({Index(9, 0, ZqSensorType::Gyro, 0), Index(Spiral::kImuTypeId, 0, ZqSensorType::Accelerometer, 0)}),
      Spiral::MakeDescription());
  EXPECT_EQ(ZqThrownText([&] { description.GetSensors(ZqSensorType::Gyro); }), "runtime_error: Did not find component");
  EXPECT_EQ(ZqThrownText([&] { description.IsImuAvailable(); }), "runtime_error: Did not find component");
  // No accelerometer: the answer comes before the gyro is looked for.
  const SensorDescription withoutAccelerometer(FormOf({Index(9, 0, ZqSensorType::Gyro, 0)}), ArrayDescription());
  EXPECT_FALSE(withoutAccelerometer.IsImuAvailable());
}

TEST(SensorDescriptionTest, TellsDataFormatBySensorType) {
  struct Case {
    ZqSensorType type;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {ZqSensorType::Accelerometer, "vector"},
      {ZqSensorType::Gyro, "vector"},
      {ZqSensorType::Magnetometer, "vector"},
      {ZqSensorType::Temperature, "single"},
      {ZqSensorType::ExternalInput, "single"},
      {static_cast<ZqSensorType>(5), "runtime_error: SensorDescription::GetDataFormat: unknown sensor type"},
  };
  const SensorDescription description{ArrayDescription()};
  for (const Case& c : cases) {
    auto sensor = std::make_shared<SensorDescription::SensorInstance>();
    sensor->sensorStream.sensorType = c.type;
    std::string format;
    const std::string thrown = ZqThrownText(
        [&] { format = description.GetDataFormat(sensor) == SensorDescription::Vector3 ? "vector" : "single"; });
    EXPECT_EQ(thrown == "(nothing thrown)" ? format : thrown, c.expected) << static_cast<int>(c.type);
  }
}

TEST(SensorCalibrationTest, RemovesOffsetOfAccelerometerAndGyro) {
  const SensorDescription description = Spiral64Sensors();
  ZqPoint3<double> acceleration(1.0, 2.0, 3.0);
  description.GetSensorCalibration({Spiral::kImuTypeId, 0, ZqSensorType::Accelerometer})
      ->ApplyCalibration(acceleration);
  ExpectVector(acceleration, {0.99, 2.02, 2.97}, "accelerometer");
  ZqPoint3<double> rate(1.0, 2.0, 3.0);
  description.GetSensorCalibration({Spiral::kImuTypeId, 0, ZqSensorType::Gyro})->ApplyCalibration(rate);
  ExpectVector(rate, {0.5, 1.75, 3.125}, "gyro");
  ZqPoint3<double> field(11.0, -4.0, 5.0);  // offset (10, -5, 2), gain (1, 2, 3)
  description.GetSensorCalibration({Spiral::kMagnetometerTypeId, 0, ZqSensorType::Magnetometer})
      ->ApplyCalibration(field);
  ExpectVector(field, {2.0, 1.0, 2.0}, "magnetometer");
}

TEST(SensorCalibrationTest, ScalesMagnetometerByMeanGainAlongAxesOrRotatedEllipsoid) {
  const ZqValue identity = Matrix({1, 0, 0, 0, 1, 0, 0, 0, 1});
  const ZqValue quarterTurnZ = Matrix({0, -1, 0, 1, 0, 0, 0, 0, 1});
  struct Case {
    const char* what;
    ZqKeyValueList data;
    ZqPoint3<double> expected;
  };
  const std::vector<Case> cases = {
      {"along the axes", MagnetometerData(identity, false), {2.0, 1.0, 0.6666666666666666}},
      {"identity ellipsoid", MagnetometerData(identity, true), {2.0, 1.0, 0.6666666666666666}},
      {"rotation ignored unless rotated", MagnetometerData(quarterTurnZ, false), {2.0, 1.0, 0.6666666666666666}},
      {"ellipsoid turned about z", MagnetometerData(quarterTurnZ, true), {1.0, 2.0, 0.6666666666666666}},
  };
  for (const Case& c : cases) {
    const MagnetometerCalibration calibration(c.data);
    EXPECT_EQ(calibration.GetMeanGain(), 2.0) << c.what;
    ZqPoint3<double> field(1.0, 1.0, 1.0);
    calibration.ApplyCalibration(field);
    ExpectVector(field, c.expected, c.what);
  }
  // One third by multiplication: 0.1 + 0.2 + 0.3 times the double nearest 1/3.
  const MagnetometerCalibration small(ZqKeyValueList{
      {"Offset", Point(0, 0, 0)}, {"Gain", Point(0.2, 0.1, 0.3)}, {"Rotation", identity}, {"EllipsoidRotated", false}});
  EXPECT_EQ(small.GetMeanGain(), (0.1 + 0.2 + 0.3) * 0.3333333333333333);
}

TEST(SensorCalibrationTest, RefusesSingleValues) {
  const SensorDescription description = Spiral64Sensors();
  struct Case {
    ZqSensorStream stream;
    std::string thrown;
  };
  const std::vector<Case> cases = {
      {{Spiral::kImuTypeId, 0, ZqSensorType::Accelerometer},
       "runtime_error: single value not supported with accelerometer"},
      {{Spiral::kImuTypeId, 0, ZqSensorType::Gyro}, "runtime_error: single value not supported with gyro"},
      {{Spiral::kMagnetometerTypeId, 0, ZqSensorType::Magnetometer},
       "runtime_error: single value not supported with magnetometer"},
      {{Spiral::kImuTypeId, 0, ZqSensorType::Temperature},
       "runtime_error: Calibration data is not present for current sensor"},
  };
  for (const Case& c : cases) {
    double value = 1.0;
    EXPECT_EQ(ZqThrownText([&] { description.GetSensorCalibration(c.stream)->ApplyCalibration(value); }), c.thrown);
    EXPECT_EQ(value, 1.0);
  }
}

TEST(SensorCalibrationDataTest, ReadsCalibrationsOfVersion110Only) {
  const ZqValueList sensors = Spiral::SensorCalibrationList().Get("Sensors").GetValueList();
  const ZqSensorStream accelerometer{Spiral::kImuTypeId, 0, ZqSensorType::Accelerometer};
  struct Case {
    const char* what;
    ZqKeyValueList list;
    bool calibrated;
  };
  const std::vector<Case> cases = {
      {"empty", ZqKeyValueList(), false},
      {"no version", ZqKeyValueList{{"Sensors", ZqValue(sensors)}}, false},
      {"1.1.0", ZqKeyValueList{{"Version", "1.1.0"}, {"Sensors", ZqValue(sensors)}}, true},
      {"1.1.0 with a description", ZqKeyValueList{{"Version", "1.1.0-field"}, {"Sensors", ZqValue(sensors)}}, true},
      {"1.1.1", ZqKeyValueList{{"Version", "1.1.1"}, {"Sensors", ZqValue(sensors)}}, false},
      {"1.0.0", ZqKeyValueList{{"Version", "1.0.0"}, {"Sensors", ZqValue(sensors)}}, false},
      {"2.1.0", ZqKeyValueList{{"Version", "2.1.0"}, {"Sensors", ZqValue(sensors)}}, false},
  };
  for (const Case& c : cases) {
    const SensorCalibrationData data(c.list);
    EXPECT_EQ(data.HasCalibration(accelerometer), c.calibrated) << c.what;
    EXPECT_EQ(data.GetList(), c.list) << c.what;
  }
}

TEST(SensorCalibrationDataTest, LaterEntryForSameSensorWinsAndOtherTypesAreSkipped) {
  const auto entry = [](int type, ZqValue data) {
    return ZqValue(ZqKeyValueList{{"partId", 3}, {"instanceId", 0}, {"sensorType", type}, {"data", std::move(data)}});
  };
  const ZqValue temperatureWithoutData(ZqKeyValueList{{"partId", 3}, {"instanceId", 0}, {"sensorType", 3}});
  const SensorCalibrationData data(ZqKeyValueList{
      {"Version", "1.1.0"},
      {"Sensors",
       ZqValue(ZqValueList{entry(0, ZqValue(ZqKeyValueList{{"Offset", Point(1, 1, 1)}})), temperatureWithoutData,
                           entry(0, ZqValue(ZqKeyValueList{{"Offset", Point(2, 2, 2)}}))})}});
  ZqPoint3<double> vector(5, 5, 5);
  data.GetSensorCalibration({3, 0, ZqSensorType::Accelerometer})->ApplyCalibration(vector);
  ExpectVector(vector, {3, 3, 3}, "later entry");
  EXPECT_FALSE(data.HasCalibration({3, 0, ZqSensorType::Temperature}));
  EXPECT_EQ(ZqThrownText([&] {
              data.GetSensorCalibration({3, 0, ZqSensorType::Temperature});
            }),
            "runtime_error: Calibration data is not present for current sensor");
}

TEST(SensorCalibrationDataTest, RefusesCalibrationWithMissingData) {
  const ZqValue noOffset(
      ZqKeyValueList{{"partId", 3}, {"instanceId", 0}, {"sensorType", 1}, {"data", ZqKeyValueList()}});
  EXPECT_EQ(ZqThrownText([&] {
              SensorCalibrationData(ZqKeyValueList{{"Version", "1.1.0"}, {"Sensors", ZqValue(ZqValueList{noOffset})}});
            }),
            "invalid_argument: ZqKeyValueList::Get() Invalid key: Offset");
}

}  // namespace

}  // namespace sensor_description_test
