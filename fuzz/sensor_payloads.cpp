// Feeds arbitrary bytes as the payload of one array sensor block through the sensor block's
// operations, for every sensor of its description, with and without calibration. Byte 0
// chooses the description (its value modulo 3): the legacy two packed external inputs; an IMU
// of accelerometer, gyro and magnetometer with calibrations, a temperature and an external
// input, one double per index; packed storage that also lists an accelerometer. Byte 1 chooses
// the orientation of the sensors' components (modulo 8, from the table below), byte 2 whether to
// calibrate; the rest is the payload. Whatever the bytes:
// - a value that the payload holds is read, one that it does not hold is refused with a
//   standard exception, never read past the payload;
// - packed inputs are refused exactly when the count's entries run past the payload, and
//   otherwise give the value of the first entry of the sensor's id (0 counting as 2), or 0;
// - a turn other than by a quarter is refused, the others give the table's vector.
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/SensorDataBlock.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/SensorDescription.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <set>
#include <vector>

namespace {

using Component = ArrayDescription::Component;
using Instance = SensorDescription::SensorInstance;

// These ids tie the descriptions together: the array's components, the stream indexes and the
// calibrations must use the same part for a sensor.
constexpr uint16_t kImuPart = 4;
constexpr uint16_t kCompassPart = 5;
// Order matters: the entry point takes the first six as quarter turns, 89.6 included, and expects
// the last two to be refused. 1e9 degrees is 280 degrees after whole turns, ten away from a
// quarter.
constexpr float kOrientations[8] = {0.0f, 90.0f, 180.0f, 270.0f, -90.0f, 89.6f, 45.0f, 1e9f};

Component MakeComponent(Component::Type type, int64_t typeId) {
  Component component;
  component.name = "sensor";
  component.type = type;
  component.typeId = typeId;
  component.instanceId = 0;
  return component;
}

ArrayDescription MakeArray() {
  ArrayDescription array;
  array.AddComponent(MakeComponent(Component::Accelerometer, kImuPart));
  array.AddComponent(MakeComponent(Component::Gyro, kImuPart));
  array.AddComponent(MakeComponent(Component::Temperature, kImuPart));
  array.AddComponent(MakeComponent(Component::Magnetometer, kCompassPart));
  return array;
}

ZqValue Point(double x, double y, double z) { return ZqValue(ZqKeyValueList{{"x", x}, {"y", y}, {"z", z}}); }

ZqValue Calibration(uint16_t part, ZqSensorType type, ZqKeyValueList data) {
  return ZqValue(ZqKeyValueList{{"partId", static_cast<int>(part)},
                                {"instanceId", 0},
                                {"sensorType", static_cast<int>(type)},
                                {"data", ZqValue(std::move(data))}});
}

// Three axes for each of three sensors, one temperature and one external input make eleven
// indexes, so at one double each the full payload is 88 bytes.
std::shared_ptr<const SensorDescription> ImuDescription() {
  std::set<ZqSensorStreamIndex> indexes;
  for (uint8_t k = 0; k < 3; ++k) {
    indexes.insert({kImuPart, 0, ZqSensorType::Accelerometer, k});
    indexes.insert({kImuPart, 0, ZqSensorType::Gyro, k});
    indexes.insert({kCompassPart, 0, ZqSensorType::Magnetometer, k});
  }
  indexes.insert({kImuPart, 0, ZqSensorType::Temperature, 0});
  indexes.insert({0, 1, ZqSensorType::ExternalInput, 0});
  // A quarter turn about z, which leaves the z component as it is.
  const ZqValue rotation(ZqKeyValueList{{"Matrix3x3", ZqValue(ZqValueList{0, -1, 0, 1, 0, 0, 0, 0, 1})}});
  // Accelerometer and gyro get only an offset, the magnetometer all four kinds of entry, and
  // temperature and external input none, so calibrated reads also meet sensors without
  // calibration.
  const ZqKeyValueList calibrations{
      {"Version", "1.1.0"},
      {"Sensors", ZqValue(ZqValueList{
                      Calibration(kImuPart, ZqSensorType::Accelerometer, ZqKeyValueList{{"Offset", Point(1, 2, 3)}}),
                      Calibration(kImuPart, ZqSensorType::Gyro, ZqKeyValueList{{"Offset", Point(0.5, 0.5, 0.5)}}),
                      Calibration(kCompassPart, ZqSensorType::Magnetometer,
                                  ZqKeyValueList{{"Offset", Point(10, -5, 2)},
                                                 {"Gain", Point(1, 2, 3)},
                                                 {"Rotation", rotation},
                                                 {"EllipsoidRotated", true}})})}};
  return std::make_shared<const SensorDescription>(indexes, calibrations, MakeArray());
}

// Built from the key-value form, unlike the IMU. The external input has instance 2, the id that a
// stored 0 counts as, and the accelerometer is there to be asked for a vector that packed storage
// cannot give.
std::shared_ptr<const SensorDescription> PackedWithAccelerometer() {
  const auto index = [](int part, int instance, ZqSensorType type) {
    return ZqValue(ZqKeyValueList{
        {"partId", part}, {"instanceId", instance}, {"sensorType", static_cast<int>(type)}, {"sensorStreamIndex", 0}});
  };
  const ZqKeyValueList form{{"CalibrationData", ZqValue(ZqKeyValueList())},
                            {"SensorList", ZqValue(ZqValueList{index(0, 2, ZqSensorType::ExternalInput),
                                                               index(kImuPart, 0, ZqSensorType::Accelerometer)})}};
  return std::make_shared<const SensorDescription>(form, MakeArray());
}

struct Setup {
  std::shared_ptr<const SensorDescription> description;
  std::vector<std::shared_ptr<const Instance>> sensors;
};

// The parameter is moved into the result first, so the loop has to go through setup.description;
// the parameter is null by then.
Setup MakeSetup(std::shared_ptr<const SensorDescription> description) {
  Setup setup{std::move(description), {}};
  for (const ZqSensorType type : {ZqSensorType::Accelerometer, ZqSensorType::Gyro, ZqSensorType::Magnetometer,
                                  ZqSensorType::Temperature, ZqSensorType::ExternalInput}) {
    for (const auto& sensor : setup.description->GetSensors(type)) setup.sensors.push_back(sensor);
  }
  return setup;
}

// Reads an unsigned number with its lowest byte first, whatever the machine's byte order: bytes 34
// 12 (hex) give 0x1234. The caller checks the range, and size may be at most 8.
uint64_t Little(const uint8_t* bytes, int size) {
  uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// Copied bytewise because the payload starts three bytes into the input and need not be aligned
// for a double. The caller must know that the index lies inside the payload.
double DoubleAt(const uint8_t* payload, std::size_t index) {
  double value;
  std::memcpy(&value, payload + index * 8, 8);
  return value;
}

// Arbitrary bytes can form a NaN, which is unequal even to itself, so two NaNs count as the same
// here.
bool Same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // Built on the first run that gets here and shared by all later ones, so nothing below may alter
  // them. Their order gives byte 0 its meaning: 4 modulo 3 is 1, the IMU.
  static const Setup kSetups[] = {MakeSetup(std::make_shared<const SensorDescription>(ArrayDescription())),
                                  MakeSetup(ImuDescription()), MakeSetup(PackedWithAccelerometer())};
  const Setup& setup = kSetups[data[0] % 3];
  const float orientation = kOrientations[data[1] % 8];
  const bool quarterTurn = data[1] % 8 < 6;
  const bool calibrate = (data[2] & 1) != 0;
  const uint8_t* payload = data + 3;
  const size_t payloadSize = size - 3;

  auto streamBlock = std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
      BlockIdentifier{{1, 5}, ZqTimestamp(0)}, ZqHeapDataBlock::CreateByCopyingData(payload, payloadSize)});
  const std::shared_ptr<const StreamDataBlock> created =
      StreamDataBlock::Create("ArraySensor", streamBlock, StreamEvent{}, nullptr, nullptr, setup.description, nullptr,
                              false, ZqTimestamp(0), nullptr);
  const auto block = StreamDataBlock::CastDataBlockTo<SensorDataBlock>(created);
  if (!block) std::abort();

  const SensorDescription& description = *setup.description;
  const bool packed = description.GetStorageFormat() == SensorDescription::PackedInputs;
  for (const auto& original : setup.sensors) {
    // Works on a copy, since the orientation set next would otherwise stay in the shared setup.
    auto sensor = std::make_shared<Instance>(*original);
    sensor->component.orientation = ZqAngle<float>::Deg(orientation);
    const ZqSensorStream& key = sensor->sensorStream;
    const bool vector = description.GetDataFormat(sensor) == SensorDescription::Vector3;

    if (vector) {
      // Packed storage starts as not fitting, so a vector from it must be refused at any payload
      // size.
      bool fits = !packed;
      for (uint8_t k = 0; k < 3 && fits; ++k) {
        // Each axis is looked up by itself, and all three must fit: an axis at index 3 needs 32
        // bytes, and 31 must be refused.
        fits = (description.GetIndexOf(key.partId, key.instanceId, key.sensorType, k) + 1) * 8 <= payloadSize;
      }
      bool thrown = false;
      ZqPoint3<double> result;
      try {
        result = block->GetVector(sensor, calibrate);
      } catch (const std::exception&) {
        thrown = true;
      }
      // Checks both directions: a missing exception is as wrong as an unexpected one.
      if (thrown != (!fits || !quarterTurn)) std::abort();
      if (!thrown && !calibrate && quarterTurn) {
        // The orientation turns leave the third component as stored, so z can be compared without
        // knowing where x and y went. Calibration may change it, hence only uncalibrated reads are
        // compared.
        const double s2 = DoubleAt(payload, description.GetIndexOf(key.partId, key.instanceId, key.sensorType, 2));
        if (!Same(result.z, s2)) std::abort();
      }
      continue;
    }

    bool thrown = false;
    double value = 0.0;
    try {
      value = block->GetValue(sensor, calibrate);
    } catch (const std::exception&) {
      thrown = true;
    }
    if (packed) {
      // A 16-bit count is followed by six bytes per entry, so a count of 3 needs 20 bytes. The
      // size test comes first because the count itself takes two bytes, and 64-bit arithmetic
      // keeps the product from overflowing.
      const bool fits = payloadSize >= 2 && 2 + Little(payload, 2) * 6 <= payloadSize;
      if (thrown != !fits) std::abort();
      if (fits) {
        double expected = 0.0;
        for (uint64_t i = 0, count = Little(payload, 2); i < count; ++i) {
          // An entry is a 16-bit id and a 32-bit value: for i = 1 the id is at byte 8 and the
          // value at byte 10.
          uint64_t id = Little(payload + 2 + i * 6, 2);
          if (id == 0) id = 2;
          // The first match wins and later duplicates are ignored; without a match the expected
          // value stays 0.
          if (id == key.instanceId) {
            expected = static_cast<double>(Little(payload + 4 + i * 6, 4));
            break;
          }
        }
        // Exact comparison works because a double holds every 32-bit integer. It applies with
        // calibration too, which must leave a packed input unchanged.
        if (value != expected) std::abort();
      }
    } else {
      // A single value depends on neither orientation nor calibration here: it must be the stored
      // double, and only a short payload may make the read throw.
      const std::size_t index = description.GetIndexOf(key.partId, key.instanceId, key.sensorType, 0);
      const bool fits = (index + 1) * 8 <= payloadSize;
      if (thrown != !fits) std::abort();
      if (fits && !Same(value, DoubleAt(payload, index))) std::abort();
    }
  }
  return 0;
}
