/*
 * Checks how a sensor block turns its raw payload into vectors and single values. The helpers
 * build a SensorDescription, which says at which index each value lies, and wrap a payload of
 * doubles, raw bytes or packed entries into a block; GetVector and GetValue then read it for a
 * given sensor instance. That instance also brings the orientation and the calibration flag, so
 * tests take it from the description or build one by hand to force a mismatch. Errors are compared
 * by exception type and full text, and in places by error kind.
 */
#include "StreamTestFakes.h"

#include <core/stream/block/SensorDataBlock.h>

#include <zqf/array/description/SensorDescription.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace sensor_data_block_test {

namespace {

using Component = ArrayDescription::Component;
using Instance = SensorDescription::SensorInstance;

// The expected error texts spell this number out as "part 4", so they must change with it.
constexpr uint16_t kImuPart = 4;

Component MakeComponent(std::string name, Component::Type type, int64_t typeId, int64_t instanceId,
                        float orientationDegrees = 0.0f) {
  Component component;
  component.name = std::move(name);
  component.type = type;
  component.typeId = typeId;
  component.instanceId = instanceId;
  component.orientation = ZqAngle<float>::Deg(orientationDegrees);
  return component;
}

// An array with an IMU (part 4: accelerometer, gyro, temperature) turned by 90 degrees.
ArrayDescription MakeArray() {
  // The three components share part and instance and differ only in type. All are turned by 90
  // degrees, so vectors read through the description's own sensors come out turned, while sensors
  // built by Sensor() bring their own angle.
  ArrayDescription array;
  array.AddComponent(MakeComponent("IMU", Component::Accelerometer, kImuPart, 0, 90.0f));
  array.AddComponent(MakeComponent("IMU", Component::Gyro, kImuPart, 0, 90.0f));
  array.AddComponent(MakeComponent("IMU", Component::Temperature, kImuPart, 0, 90.0f));
  return array;
}

ZqValue Offset(double x, double y, double z) { return ZqValue(ZqKeyValueList{{"x", x}, {"y", y}, {"z", z}}); }

// Calibrations (version 1.1.0) of the accelerometer (offset 1, 2, 3) and gyro (offset 0.5, 0.5, 0.5).
ZqKeyValueList Calibrations() {
  // Builds one calibration entry, keyed by part, instance and sensor type. The temperature gets
  // none, which the tests use to check a sensor without calibration.
  const auto entry = [](ZqSensorType type, ZqValue offset) {
    return ZqValue(ZqKeyValueList{{"partId", static_cast<int>(kImuPart)},
                                  {"instanceId", 0},
                                  {"sensorType", static_cast<int>(type)},
                                  {"data", ZqValue(ZqKeyValueList{{"Offset", std::move(offset)}})}});
  };
  return ZqKeyValueList{{"Version", "1.1.0"},
                        {"Sensors", ZqValue(ZqValueList{entry(ZqSensorType::Accelerometer, Offset(1, 2, 3)),
                                                        entry(ZqSensorType::Gyro, Offset(0.5, 0.5, 0.5))})}};
}

// Indexes in set order: accelerometer x, y, z (0-2), gyro x, y, z (3-5), temperature (6).
std::shared_ptr<const SensorDescription> ImuDescription() {
  // The loop inserts accelerometer and gyro in turn, but the set sorts them, so a value's place in
  // the payload follows the sort order and not the order of insertion. Gyro y, for example, is
  // inserted fourth and has index 4, counted from 0, after the three accelerometer values and gyro
  // x.
  std::set<ZqSensorStreamIndex> indexes;
  for (uint8_t k = 0; k < 3; ++k) {
    indexes.insert({kImuPart, 0, ZqSensorType::Accelerometer, k});
    indexes.insert({kImuPart, 0, ZqSensorType::Gyro, k});
  }
  indexes.insert({kImuPart, 0, ZqSensorType::Temperature, 0});
  return std::make_shared<const SensorDescription>(indexes, Calibrations(), MakeArray());
}

std::shared_ptr<const SensorDataBlock> SensorBlock(std::shared_ptr<const SensorDescription> description,
                                                   const void* payload, std::size_t size) {
  // The payload is copied, so callers may pass the data of a temporary vector. Its size is not
  // compared with the description here; the tests rely on being able to build blocks whose payload
  // does not fit.
  auto streamBlock = std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
      BlockIdentifier{{2, 3}, ZqTimestamp(9)}, ZqHeapDataBlock::CreateByCopyingData(payload, size)});
  const std::shared_ptr<const StreamDataBlock> block =
      StreamDataBlock::Create("ArraySensor", std::move(streamBlock), StreamEvent{}, nullptr, nullptr,
                              std::move(description), nullptr, false, ZqTimestamp(9), nullptr);
  return StreamDataBlock::CastDataBlockTo<SensorDataBlock>(block);
}

std::shared_ptr<const SensorDataBlock> DoublesBlock(std::shared_ptr<const SensorDescription> description,
                                                    const std::vector<double>& values) {
  // Seven values fill the IMU description exactly, at 7 * 8 = 56 bytes.
  return SensorBlock(std::move(description), values.data(), values.size() * sizeof(double));
}

std::shared_ptr<const SensorDataBlock> BytesBlock(std::shared_ptr<const SensorDescription> description,
                                                  const std::vector<uint8_t>& bytes) {
  // Takes the size in bytes, so a payload can also end in the middle of a double.
  return SensorBlock(std::move(description), bytes.data(), bytes.size());
}

// The legacy payload of packed inputs: a count, then (id, value) entries.
std::vector<uint8_t> Packed(const std::vector<std::pair<uint16_t, uint32_t>>& entries, int count = -1) {
  // The result has 2 + 6 * n bytes for n entries: a count of 2 bytes, then 2 bytes of id and 4
  // bytes of value for each entry.
  std::vector<uint8_t> bytes;
  const auto put = [&](uint64_t value, int size) {
    // Writes the lowest byte first whatever the byte order of the machine; 258 in two bytes
    // becomes 2, 1.
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  // A negative count means the true number of entries. A given count is written as it is, so a
  // test can announce more or fewer entries than follow.
  put(count < 0 ? entries.size() : static_cast<uint64_t>(count), 2);
  for (const auto& [id, value] : entries) {
    put(id, 2);
    put(value, 4);
  }
  return bytes;
}

std::shared_ptr<const Instance> Sensor(ZqSensorType type, float orientationDegrees = 0.0f, uint16_t instanceId = 0,
                                       bool hasCalibration = false) {
  // Builds an instance without asking a description, so it may name a sensor that the block's
  // description does not list. The component is made as an accelerometer whatever the type
  // argument says; the type goes into sensorStream only. The calibration flag is likewise just a
  // claim.
  auto sensor = std::make_shared<Instance>();
  sensor->sensorStream = {kImuPart, instanceId, type};
  sensor->component = MakeComponent("IMU", Component::Accelerometer, kImuPart, instanceId, orientationDegrees);
  sensor->hasCalibration = hasCalibration;
  return sensor;
}

std::shared_ptr<const Instance> ExternalInput(uint16_t instanceId) {
  auto sensor = std::make_shared<Instance>();
  // Part 0 with the input's number as instance; the component keeps its default values.
  sensor->sensorStream = {0, instanceId, ZqSensorType::ExternalInput};
  return sensor;
}

// One string holds all three coordinates, so a single check shows the whole vector when it fails.
// std::to_string rounds to six decimals.
std::string Text(const ZqPoint3<double>& point) {
  return std::to_string(point.x) + " " + std::to_string(point.y) + " " + std::to_string(point.z);
}

// --- vectors --------------------------------------------------------------------------------------

TEST(SensorDataBlockTest, TurnsVectorsByTheComponentsOrientation) {
  struct Case {
    float degrees;
    std::string expected;  // from s = (1, 2, 3)
  };
  // With s = (x, y, z), 0 degrees gives (-x, -y, z), 90 gives (-y, x, z), 180 leaves s as it is
  // and 270 gives (y, -x, z). Angles are rounded to whole degrees first: 89.6 counts as 90, and
  // halves go away from zero, so 179.5 counts as 180 and -89.5 as -90.
  const std::vector<Case> cases = {
      {0.0f, "-1.000000 -2.000000 3.000000"},  {360.0f, "-1.000000 -2.000000 3.000000"},
      {-0.4f, "-1.000000 -2.000000 3.000000"}, {89.6f, "-2.000000 1.000000 3.000000"},
      {90.0f, "-2.000000 1.000000 3.000000"},  {-270.0f, "-2.000000 1.000000 3.000000"},
      {180.0f, "1.000000 2.000000 3.000000"},  {-180.0f, "1.000000 2.000000 3.000000"},
      {179.5f, "1.000000 2.000000 3.000000"},  {270.0f, "2.000000 -1.000000 3.000000"},
      {-90.0f, "2.000000 -1.000000 3.000000"}, {-89.5f, "2.000000 -1.000000 3.000000"},
  };
  // Only the first three values are read for the accelerometer. The angle comes from the instance
  // passed in, not from the 90 degrees in the description of the block.
  const auto block = DoublesBlock(ImuDescription(), {1, 2, 3, 4, 5, 6, 7});
  for (const Case& c : cases) {
    EXPECT_EQ(Text(block->GetVector(Sensor(ZqSensorType::Accelerometer, c.degrees), false)), c.expected) << c.degrees;
  }
  // Angles are not reduced by full turns: 360 is accepted above, but 450 and -360 are refused.
  // 89.4 rounds to 89, which is no quarter turn. The huge, infinite and NaN angles have no int
  // value, so they must be refused without relying on such a conversion.
  for (const float degrees : {45.0f, 89.4f, 450.0f, -360.0f, 1e30f, std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(ZqThrownText([&] { block->GetVector(Sensor(ZqSensorType::Accelerometer, degrees), false); }),
              "runtime_error: Unknown rotation convertion")
        << degrees;
  }
}

TEST(SensorDataBlockTest, ReadsEachSensorAtItsIndexAndCalibratesOnRequest) {
  const auto description = ImuDescription();
  const auto block = DoublesBlock(description, {1, 2, 3, 10, 20, 30, 36.5});
  const auto accelerometers = description->GetSensors(ZqSensorType::Accelerometer);
  const auto gyros = description->GetSensors(ZqSensorType::Gyro);
  const auto temperatures = description->GetSensors(ZqSensorType::Temperature);
  // The checks below index element 0 of these lists, so a wrong size has to end the test here.
  ASSERT_EQ(accelerometers.size(), 1u);
  ASSERT_EQ(gyros.size(), 1u);
  ASSERT_EQ(temperatures.size(), 1u);
  ASSERT_TRUE(accelerometers[0]->hasCalibration);
  // Turned by 90 degrees: (-s1, s0, s2); the calibration then removes the offset.
  EXPECT_EQ(Text(block->GetVector(accelerometers[0], false)), "-2.000000 1.000000 3.000000");
  // The offset is taken off after the turn: (-2 - 1, 1 - 2, 3 - 3) = (-3, -1, 0). Calibrating
  // first would give (0, 0, 0) and show a swapped order.
  EXPECT_EQ(Text(block->GetVector(accelerometers[0], true)), "-3.000000 -1.000000 0.000000");
  // The gyro starts at index 3, so s = (10, 20, 30) becomes (-20, 10, 30) after the turn. A read
  // at a wrong index would show the accelerometer's small numbers.
  EXPECT_EQ(Text(block->GetVector(gyros[0], false)), "-20.000000 10.000000 30.000000");
  EXPECT_EQ(Text(block->GetVector(gyros[0], true)), "-20.500000 9.500000 29.500000");
  // The temperature has no calibration: the flag changes nothing.
  EXPECT_EQ(block->GetValue(temperatures[0], false), 36.5);
  EXPECT_EQ(block->GetValue(temperatures[0], true), 36.5);
  // A calibration claimed where the description has none is the description's error.
  EXPECT_EQ(ZqThrownText([&] { block->GetValue(Sensor(ZqSensorType::Temperature, 0, 0, true), true); }),
            "runtime_error: Calibration data is not present for current sensor");
}

TEST(SensorDataBlockTest, RefusesWrongFormats) {
  const auto block = DoublesBlock(ImuDescription(), {1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(ZqThrownText([&] { block->GetVector(Sensor(ZqSensorType::Temperature), false); }),
            "runtime_error: Only vector value format is supported");
  EXPECT_EQ(ZqThrownText([&] { block->GetValue(Sensor(ZqSensorType::Gyro), false); }),
            "runtime_error: Only single value format is supported");
  // 7 is no known sensor type, so the refusal comes from the description's format lookup and
  // carries its text instead of one from the block.
  EXPECT_EQ(ZqThrownText([&] { block->GetValue(Sensor(static_cast<ZqSensorType>(7)), false); }),
            "runtime_error: SensorDescription::GetDataFormat: unknown sensor type");
  // Asking for the wrong format is of kind Unsupported, while payloads that do not fit the
  // description are InvalidInput in the tests below.
  EXPECT_EQ(ZqErrorKindText([&] { block->GetValue(Sensor(ZqSensorType::Gyro), false); }), "Unsupported");

  // Packed storage (two entries, the smallest an external input) holds no vectors.
  const ZqKeyValueList form{
      {"CalibrationData", ZqValue(ZqKeyValueList())},
      {"SensorList",
       ZqValue(ZqValueList{
           ZqValue(ZqKeyValueList{{"partId", 0}, {"instanceId", 1}, {"sensorType", 4}, {"sensorStreamIndex", 0}}),
           ZqValue(ZqKeyValueList{{"partId", static_cast<int>(kImuPart)},
                                  {"instanceId", 0},
                                  {"sensorType", 0},
                                  {"sensorStreamIndex", 0}})})}};
  const auto packed = std::make_shared<const SensorDescription>(form, MakeArray());
  // The refusal checked next depends on packed storage, so a description read in another format
  // must end the test here.
  ASSERT_EQ(packed->GetStorageFormat(), SensorDescription::PackedInputs);
  EXPECT_EQ(
      ZqThrownText([&] { BytesBlock(packed, Packed({}))->GetVector(Sensor(ZqSensorType::Accelerometer), false); }),
      "runtime_error: Vector values not supported in DoubleValues format");
}

// --- payloads that do not match the description ---------------------------------------------------

TEST(SensorDataBlockTest, RefusesDoublePayloadsThatEndBeforeTheValue) {
  const auto description = ImuDescription();
  const auto accelerometer = description->GetSensors(ZqSensorType::Accelerometer)[0];
  const auto gyro = description->GetSensors(ZqSensorType::Gyro)[0];
  const auto temperature = description->GetSensors(ZqSensorType::Temperature)[0];
  // Every size short of a whole value at the index is refused; nothing past the payload is read.
  for (std::size_t size = 0; size < 7 * sizeof(double); ++size) {
    const std::vector<uint8_t> bytes(size, 0x40);
    const auto block = BytesBlock(description, bytes);
    const std::string vector = ZqThrownText([&] { block->GetVector(gyro, false); });
    const std::string value = ZqThrownText([&] { block->GetValue(temperature, false); });
    // The last gyro component has index 5 and ends at byte 48. The vector must therefore be
    // readable from 48 bytes on and refused below that, while the temperature at index 6 is still
    // out of reach.
    EXPECT_EQ(vector == "(nothing thrown)", size >= 6 * sizeof(double)) << size << ": " << vector;
    EXPECT_EQ(value, "runtime_error: SensorDataBlock::GetValue: the payload of " + std::to_string(size) +
                         " bytes holds no value at index 6 (part 4, instance 0, sensor type 3, component 0; needs "
                         "56 bytes)");
    EXPECT_EQ(ZqErrorKindText([&] { block->GetValue(temperature, false); }), "InvalidInput");
  }
  // 17 bytes hold two whole doubles and one byte of the third. The error names component 2, which
  // needs (2 + 1) * 8 = 24 bytes.
  EXPECT_EQ(ZqThrownText([&] { BytesBlock(description, std::vector<uint8_t>(17))->GetVector(accelerometer, true); }),
            "runtime_error: SensorDataBlock::GetVector: the payload of 17 bytes holds no value at index 2 (part 4, "
            "instance 0, sensor type 0, component 2; needs 24 bytes)");
}

TEST(SensorDataBlockTest, RefusesSensorsThatTheDescriptionDoesNotList) {
  const auto block = DoublesBlock(ImuDescription(), {1, 2, 3, 4, 5, 6, 7});
  // A magnetometer passes the check for vector formats, so the refusal comes from looking up its
  // first component in the description.
  EXPECT_EQ(ZqThrownText([&] { block->GetVector(Sensor(ZqSensorType::Magnetometer), false); }),
            "runtime_error: SensorDataBlock::GetVector: the sensor description lists no value of part 4, instance 0, "
            "sensor type 2, component 0");
  // Part and type are listed, but only for instance 0; the instance has to match too.
  EXPECT_EQ(ZqThrownText([&] { block->GetValue(Sensor(ZqSensorType::Temperature, 0, 5), false); }),
            "runtime_error: SensorDataBlock::GetValue: the sensor description lists no value of part 4, instance 5, "
            "sensor type 3, component 0");
  // A vector sensor whose description lists only some components.
  const std::set<ZqSensorStreamIndex> partial{{kImuPart, 0, ZqSensorType::Accelerometer, 0},
                                              {kImuPart, 0, ZqSensorType::Accelerometer, 1}};
  // The payload holds three doubles, enough for a whole vector. The refusal must therefore come
  // from the missing index of component 2 and not from the payload's size.
  const auto partialBlock =
      DoublesBlock(std::make_shared<const SensorDescription>(partial, ZqKeyValueList(), MakeArray()), {1, 2, 3});
  EXPECT_EQ(ZqThrownText([&] { partialBlock->GetVector(Sensor(ZqSensorType::Accelerometer), false); }),
            "runtime_error: SensorDataBlock::GetVector: the sensor description lists no value of part 4, instance 0, "
            "sensor type 0, component 2");
}

TEST(SensorDataBlockTest, RefusesMissingSensorOrDescription) {
  // Building a block without a description works; it is the read that refuses.
  const auto block = DoublesBlock(nullptr, {1, 2, 3});
  EXPECT_EQ(ZqThrownText([&] { block->GetValue(ExternalInput(1), false); }),
            "runtime_error: SensorDataBlock::GetValue: the block has no sensor description");
  // The payload is empty as well, yet the error is about the instance, so the null sensor is
  // noticed before the payload is looked at. It is an invalid_argument, unlike the runtime_error
  // of the other refusals.
  EXPECT_EQ(ZqThrownText([&] { DoublesBlock(ImuDescription(), {})->GetVector(nullptr, false); }),
            "invalid_argument: SensorDataBlock::GetVector: no sensor instance");
}

// --- packed inputs ---------------------------------------------------------------------------------

TEST(SensorDataBlockTest, ReadsPackedInputsById) {
  // A description made from an array alone uses packed storage and lists two external inputs; the
  // first is read by id 1, the second by id 2.
  const auto legacy = std::make_shared<const SensorDescription>(ArrayDescription());
  ASSERT_EQ(legacy->GetStorageFormat(), SensorDescription::PackedInputs);
  const auto inputs = legacy->GetSensors(ZqSensorType::ExternalInput);
  ASSERT_EQ(inputs.size(), 2u);
  struct Case {
    const char* what;
    std::vector<std::pair<uint16_t, uint32_t>> entries;
    double input1;
    double input2;
  };
  // Id 0 stands for input 2, and the first fitting entry counts: with {2, 7} before {0, 8}, input
  // 2 reads 7. An input without an entry reads 0 instead of failing. 4294967295 checks that the 32
  // bits are taken as unsigned.
  const std::vector<Case> cases = {
      {"both inputs", {{1, 17}, {2, 4294967295u}}, 17.0, 4294967295.0},
      {"id 0 counts as 2", {{0, 5}, {1, 6}}, 6.0, 5.0},
      {"the first match wins", {{2, 7}, {0, 8}, {1, 9}, {1, 10}}, 9.0, 7.0},
      {"no entry", {{3, 1}}, 0.0, 0.0},
      {"no entries", {}, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    const auto block = BytesBlock(legacy, Packed(c.entries));
    EXPECT_EQ(block->GetValue(inputs[0], false), c.input1) << c.what;
    EXPECT_EQ(block->GetValue(inputs[1], true), c.input2) << c.what << " (never calibrated)";
  }
  // Bytes after the announced entries are not read.
  std::vector<uint8_t> bytes = Packed({{1, 3}, {2, 4}}, 1);
  // Input 2 has the value 4 in the payload, but the count of 1 ends the entries before it, so it
  // reads as missing.
  EXPECT_EQ(BytesBlock(legacy, bytes)->GetValue(inputs[1], false), 0.0);
}

TEST(SensorDataBlockTest, RefusesPackedCountsThatRunPastThePayload) {
  const auto legacy = std::make_shared<const SensorDescription>(ArrayDescription());
  const auto input = legacy->GetSensors(ZqSensorType::ExternalInput)[0];
  struct Case {
    std::vector<uint8_t> bytes;
    std::string error;
  };
  std::vector<uint8_t> oneShort = Packed({{1, 3}, {2, 4}});
  // Two entries take 2 + 2 * 6 = 14 bytes; dropping one leaves 13, so the last value lacks its
  // highest byte.
  oneShort.pop_back();
  // The needed size is 2 + 6 * count, so the largest count, 65535, asks for 393212 bytes. Payloads
  // of 0 and 1 bytes cannot even hold the count and get an error text of their own.
  const std::vector<Case> cases = {
      {{}, "runtime_error: SensorDataBlock::GetValue: the payload of 0 bytes holds no packed input count"},
      {{1}, "runtime_error: SensorDataBlock::GetValue: the payload of 1 bytes holds no packed input count"},
      {oneShort,
       "runtime_error: SensorDataBlock::GetValue: the packed count 2 runs past the payload of 13 bytes "
       "(needs 14 bytes)"},
      {Packed({{1, 3}}, 2),
       "runtime_error: SensorDataBlock::GetValue: the packed count 2 runs past the payload of "
       "8 bytes (needs 14 bytes)"},
      {{0xff, 0xff, 1, 0, 9, 0, 0, 0},
       "runtime_error: SensorDataBlock::GetValue: the packed count 65535 runs past the payload of 8 bytes (needs "
       "393212 bytes)"},
  };
  for (const Case& c : cases) {
    // The entry for input 1 lies inside the payload, but the count is refused before any entry is read.
    const auto block = BytesBlock(legacy, c.bytes);
    EXPECT_EQ(ZqThrownText([&] { block->GetValue(input, false); }), c.error);
    EXPECT_EQ(ZqErrorKindText([&] { block->GetValue(input, false); }), "InvalidInput");
  }
}

// Four threads read one shared const block and description without a lock, so a read that changed
// shared state could show up as a wrong value.
TEST(SensorDataBlockTest, SensorReadsRunConcurrently) {
  const auto description = ImuDescription();
  const auto block = DoublesBlock(description, {1, 2, 3, 10, 20, 30, 36.5});
  const auto gyro = description->GetSensors(ZqSensorType::Gyro)[0];
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 1000; ++j) {
        // -20 - 0.5 is exact in binary, so comparing with != is sound. Misses go into an atomic
        // counter, which is checked once after the threads have ended.
        if (block->GetVector(gyro, true).x != -20.5) ++wrong;
      }
    });
  }
  // The threads hold references to locals of this test, so they must be joined before the counter
  // is read and before those locals go away.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace

}  // namespace sensor_data_block_test
