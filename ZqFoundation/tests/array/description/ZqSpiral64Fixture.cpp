/*
 * Builds a complete 64-microphone array in code, both as a finished description object and as the
 * key-value lists from which a sensor description and its calibrations are read. The part type ids
 * and instance ids tie the two together: a sensor entry refers to a component by the same pair of
 * ids that the component was added with. A change to an id or instance here must therefore reach
 * the components, the stream indexes and the calibrations alike. The values are fixed, so repeated
 * calls with the same arguments describe the same array.
 */
#include "array/description/ZqSpiral64Fixture.h"

#include <zqf/array/description/ZqAudioCalibration.h>
#include <zqf/array/description/ZqSensorType.h>

#include <cmath>
#include <cstdio>
#include <utility>

namespace ZqSpiral64Fixture {

namespace {

using Component = ArrayDescription::Component;

// About 137.5 degrees. Turning by this angle at each step keeps neighbouring elements from lining
// up in spokes.
constexpr double kGoldenAngleRadians = 2.399963229728653;

Component MakeComponent(std::string name, Component::Type type, ZqPoint3<float> position, float orientationDegrees,
                        std::string partName, int64_t typeId, int64_t instanceId) {
  Component component;
  component.name = std::move(name);
  component.type = type;
  component.position = position;
  component.orientation = ZqAngle<float>::Deg(orientationDegrees);
  component.partName = std::move(partName);
  component.typeId = typeId;
  component.instanceId = instanceId;
  return component;
}

ZqValue Point(double x, double y, double z) { return ZqValue(ZqKeyValueList{{"x", x}, {"y", y}, {"z", z}}); }

// The cast to long long gives ZqValue the same argument type on platforms where int64_t is long
// and on those where it is long long.
ZqValue Index(int64_t partId, int64_t instanceId, ZqSensorType type, int streamIndex) {
  return ZqValue(ZqKeyValueList{{"partId", ZqValue(static_cast<long long>(partId))},
                                {"instanceId", ZqValue(static_cast<long long>(instanceId))},
                                {"sensorType", ZqValue(static_cast<int>(type))},
                                {"sensorStreamIndex", ZqValue(streamIndex)}});
}

// The instance is fixed at 0, the one the motion sensor and magnetometer components are added
// with. A second instance of either part would need it as a parameter.
ZqValue Calibration(int64_t partId, ZqSensorType type, ZqKeyValueList data) {
  return ZqValue(ZqKeyValueList{{"partId", ZqValue(static_cast<long long>(partId))},
                                {"instanceId", ZqValue(0)},
                                {"sensorType", ZqValue(static_cast<int>(type))},
                                {"data", ZqValue(std::move(data))}});
}

}  // namespace

std::string MicrophoneName(int32_t index) {
  // Eight bytes hold "Mic", up to four digits and the terminator; snprintf would cut a longer name
  // rather than overrun.
  char name[8];
  std::snprintf(name, sizeof name, "Mic%02d", static_cast<int>(index));
  return name;
}

ZqPoint3<float> MicrophonePosition(int32_t index) {
  // Adding 0.5 makes the division floating point and keeps element 0 off the centre, where the
  // camera sits: its radius is 0.3 * sqrt(0.5 / 64), about 0.027 m. Element 63 lies at about 0.299
  // m, just inside the spiral radius. The square root gives each element an equal share of the
  // area.
  const double radius = kSpiralRadiusMetres * std::sqrt((index + 0.5) / kMicrophoneCount);
  const double angle = index * kGoldenAngleRadians;
  return {static_cast<float>(radius * std::cos(angle)), static_cast<float>(radius * std::sin(angle)), 0.0f};
}

// The circle radius must stay equal to kOutlineRadiusMetres, against which the fixture's test
// compares the parsed outline.
ZqKeyValueList ArrayGeometry() {
  return ZqKeyValueList{
      {"outline", ZqValue(ZqKeyValueList{{"circle", ZqValue(ZqKeyValueList{{"radius", 0.32}})}})},
      {"defaultColor", ZqValue(ZqKeyValueList{{"r", 0.25}, {"g", 0.5}, {"b", 0.75}, {"a", 1.0}})},
      {"cornerRadius", 0.0},
      {"cameraRadius", 0.012},
  };
}

// Fills the description in stages. The elements must exist before the calibration is applied to
// them, and the geometry must be stored before the outline is derived from it.
ArrayDescription MakeDescription(const std::string& serial, std::shared_ptr<const ZqAudioCalibration> calibration) {
  ArrayDescription description;
  description.SetArraySerial(serial);
  description.SetAudioCalibration(std::move(calibration));

  ArrayDescription::AudioNetworkProtocol protocol;
  protocol.headerFormat = ArrayDescription::AudioNetworkProtocol::HeaderFormat::V3;
  protocol.samplesPerPacket = 256;
  protocol.channelsPerPacket = kMicrophoneCount;
  protocol.networkPort = 50064;
  description.SetAudioNetworkProtocol(protocol);
  description.SetSampleSize(2);
  description.SetArrayGeometry(ArrayGeometry());

  description.SetElementCount(kMicrophoneCount);
  for (int32_t i = 0; i < kMicrophoneCount; ++i) {
    const ZqPoint3<float> p = MicrophonePosition(i);
    // The element index is the channel number and, further down, also the instance id of the
    // matching component, so the two loops must run over the same range and use the same names and
    // positions.
    description.InitiateElement(i, ArrayDescription::MicrophoneName(MicrophoneName(i)), p.x, p.y, p.z,
                                protocol.sampleDelay);
  }

  // Grouped by part name, ascending.
  for (int32_t i = 0; i < kMicrophoneCount; ++i) {
    description.AddComponent(MakeComponent(MicrophoneName(i), Component::Microphone, MicrophonePosition(i), 0,
                                           kMicrophonePart, kMicrophoneTypeId, i));
  }
  description.AddComponent(
      MakeComponent("Camera", Component::Camera, {0.0f, 0.0f, 0.0f}, 0, kCameraPart, kCameraTypeId, 0));
  // The order follows the part names and not the type ids: the inputs have type id 5 but come
  // before the motion sensor with 3, as "VRC-GPIO-input" sorts before "VRC-IMU-9". Instances count
  // from 1 here, and the sensor list uses the same 1 and 2.
  for (int64_t input : {1, 2}) {
    description.AddComponent(MakeComponent("Input" + std::to_string(input), Component::GpioInput,
                                           {0.05f * static_cast<float>(input), -0.34f, 0.0f}, 0, kGpioPart, kGpioTypeId,
                                           input));
  }
  const ZqPoint3<float> imuPosition(0.02f, -0.03f, -0.01f);
  // One part yields three components that share name, position, type id and instance; just the
  // component type tells them apart.
  for (Component::Type type : {Component::Accelerometer, Component::Gyro, Component::Temperature}) {
    description.AddComponent(MakeComponent("IMU", type, imuPosition, 270, kImuPart, kImuTypeId, 0));
  }
  description.AddComponent(MakeComponent("Compass", Component::Magnetometer, {-0.02f, -0.03f, -0.01f}, 270,
                                         kMagnetometerPart, kMagnetometerTypeId, 0));

  description.SetupMicrophoneType(kMicrophonePart, serial);
  // Elements start out from InitiateElement, so the calibration can only switch some of them off
  // after that loop.
  description.ApplyAudioCalibration();
  description.SetupArrayOutline(description.GetArrayGeometry());
  description.SetGood(true);
  return description;
}

ZqKeyValueList SensorCalibrationList() {
  // The identity matrix leaves the axes as they are, so offset and gain alone shape a calibrated
  // magnetometer value.
  const ZqValue identity(
      ZqKeyValueList{{"Matrix3x3", ZqValue(ZqValueList{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0})}});
  return ZqKeyValueList{
      {"Version", "1.1.0"},
      {"Sensors",
       ZqValue(ZqValueList{
           Calibration(kImuTypeId, ZqSensorType::Accelerometer, ZqKeyValueList{{"Offset", Point(0.01, -0.02, 0.03)}}),
           Calibration(kImuTypeId, ZqSensorType::Gyro, ZqKeyValueList{{"Offset", Point(0.5, 0.25, -0.125)}}),
           Calibration(kMagnetometerTypeId, ZqSensorType::Magnetometer,
                       ZqKeyValueList{{"Offset", Point(10.0, -5.0, 2.0)},
                                      {"Gain", Point(1.0, 2.0, 3.0)},
                                      {"Rotation", identity},
                                      {"EllipsoidRotated", false}}),
       })},
  };
}

ZqKeyValueList SensorDescriptionList() {
  ZqValueList indexes;
  // Adds the entries axis by axis and not sensor by sensor: accelerometer 0, gyro 0, magnetometer
  // 0, then accelerometer 1 and so on. With the three single values below, the list has 9 + 3 = 12
  // entries.
  for (int component = 0; component < 3; ++component) {
    indexes.Add(Index(kImuTypeId, 0, ZqSensorType::Accelerometer, component));
    indexes.Add(Index(kImuTypeId, 0, ZqSensorType::Gyro, component));
    indexes.Add(Index(kMagnetometerTypeId, 0, ZqSensorType::Magnetometer, component));
  }
  indexes.Add(Index(kImuTypeId, 0, ZqSensorType::Temperature, 0));
  // The two inputs differ by instance, each with a single stream 0, whereas the axes above differ
  // by stream index within one instance.
  indexes.Add(Index(kGpioTypeId, 1, ZqSensorType::ExternalInput, 0));
  indexes.Add(Index(kGpioTypeId, 2, ZqSensorType::ExternalInput, 0));
  return ZqKeyValueList{{"CalibrationData", ZqValue(SensorCalibrationList())}, {"SensorList", ZqValue(indexes)}};
}

}  // namespace ZqSpiral64Fixture
