#include <core/stream/block/SensorDataBlock.h>

#include <zqf/array/description/SensorCalibration.h>
#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqDataBlock.h>

#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>

namespace {

[[noreturn]] void ThrowMismatch(const char* operation, const std::string& message) {
  throw ZqException(ZqErrorKind::InvalidInput, std::string("SensorDataBlock::") + operation + ": " + message);
}

uint64_t ReadLittleEndian(const uint8_t* bytes, int size) {
  uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) {
    value = (value << 8) | bytes[i];
  }
  return value;
}

std::string Describe(const ZqSensorStream& sensor, uint8_t component) {
  return "part " + std::to_string(sensor.partId) + ", instance " + std::to_string(sensor.instanceId) +
         ", sensor type " + std::to_string(static_cast<int32_t>(sensor.sensorType)) + ", component " +
         std::to_string(component);
}

}  // namespace

SensorDataBlock::SensorDataBlock(std::string streamType, std::shared_ptr<const MultiplexedStreamBlock> streamBlock,
                                 const StreamEvent& streamEvent,
                                 std::shared_ptr<const SensorDescription> sensorDescription)
    : StreamDataBlock(std::move(streamType), std::move(streamBlock), streamEvent),
      mSensorDescription(std::move(sensorDescription)) {}

SensorDataBlock::~SensorDataBlock() = default;

BlockSourceFormat::FormatType SensorDataBlock::GetBlockFormat() const {
  throw std::runtime_error(
      "virtual BlockSourceFormat::FormatType SensorDataBlock::GetBlockFormat() const This should be reimplemented to "
      "return something useful.");
}

const SensorDescription& SensorDataBlock::Description(
    const char* operation, const std::shared_ptr<const SensorDescription::SensorInstance>& sensor) const {
  if (!sensor) {
    throw std::invalid_argument(std::string("SensorDataBlock::") + operation + ": no sensor instance");
  }
  if (!mSensorDescription) {
    ThrowMismatch(operation, "the block has no sensor description");
  }
  return *mSensorDescription;
}

double SensorDataBlock::ReadDouble(const char* operation, const SensorDescription& description,
                                   const ZqSensorStream& sensor, uint8_t component) const {
  const std::size_t index = description.GetIndexOf(sensor.partId, sensor.instanceId, sensor.sensorType, component);
  if (index >= description.GetSensorIndexes().size()) {
    ThrowMismatch(operation, "the sensor description lists no value of " + Describe(sensor, component));
  }
  const uint64_t size = GetSize();
  // index < number of indexes, so the product cannot overflow.
  const uint64_t end = (static_cast<uint64_t>(index) + 1) * sizeof(double);
  if (end > size) {
    ThrowMismatch(operation, "the payload of " + std::to_string(size) + " bytes holds no value at index " +
                                 std::to_string(index) + " (" + Describe(sensor, component) + "; needs " +
                                 std::to_string(end) + " bytes)");
  }
  return std::bit_cast<double>(
      ReadLittleEndian(static_cast<const uint8_t*>(GetRawData()) + index * sizeof(double), sizeof(double)));
}

double SensorDataBlock::ReadPackedInput(const ZqSensorStream& sensor) const {
  const uint64_t size = GetSize();
  if (size < kPackedCountSize) {
    ThrowMismatch("GetValue", "the payload of " + std::to_string(size) + " bytes holds no packed input count");
  }
  const auto* bytes = static_cast<const uint8_t*>(GetRawData());
  const uint64_t count = ReadLittleEndian(bytes, 2);
  const uint64_t end = kPackedCountSize + count * kPackedEntrySize;
  if (end > size) {
    ThrowMismatch("GetValue", "the packed count " + std::to_string(count) + " runs past the payload of " +
                                  std::to_string(size) + " bytes (needs " + std::to_string(end) + " bytes)");
  }
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* entry = bytes + kPackedCountSize + i * kPackedEntrySize;
    uint64_t id = ReadLittleEndian(entry, 2);
    // The first generation of arrays numbered their second input 0.
    if (id == 0) {
      id = 2;
    }
    if (id == sensor.instanceId) {
      return static_cast<double>(ReadLittleEndian(entry + 2, 4));
    }
  }
  return 0.0;
}

ZqPoint3<double> SensorDataBlock::GetVector(const std::shared_ptr<const SensorDescription::SensorInstance>& sensor,
                                            bool applyCalibration) const {
  const SensorDescription& description = Description("GetVector", sensor);
  if (description.GetDataFormat(sensor) != SensorDescription::Vector3) {
    throw ZqException(ZqErrorKind::Unsupported, "Only vector value format is supported");
  }
  if (description.GetStorageFormat() != SensorDescription::DoublePerIndex) {
    throw ZqException(ZqErrorKind::Unsupported, "Vector values not supported in DoubleValues format");
  }
  const ZqSensorStream& key = sensor->sensorStream;
  const double s0 = ReadDouble("GetVector", description, key, 0);
  const double s1 = ReadDouble("GetVector", description, key, 1);
  const double s2 = ReadDouble("GetVector", description, key, 2);

  // Whole degrees, halves away from zero; compared as doubles so that no orientation, however
  // large or not a number, is converted to an integer.
  const double rotation = std::round(static_cast<double>(sensor->component.orientation.Deg()));
  ZqPoint3<double> vector;
  vector.z = s2;
  if (rotation == 0.0 || rotation == 360.0) {
    vector.x = -s0;
    vector.y = -s1;
  } else if (rotation == 90.0 || rotation == -270.0) {
    vector.x = -s1;
    vector.y = s0;
  } else if (rotation == 180.0 || rotation == -180.0) {
    vector.x = s0;
    vector.y = s1;
  } else if (rotation == 270.0 || rotation == -90.0) {
    vector.x = s1;
    vector.y = -s0;
  } else {
    throw ZqException(ZqErrorKind::InvalidInput, "Unknown rotation convertion");
  }
  if (applyCalibration && sensor->hasCalibration) {
    description.GetSensorCalibration(key)->ApplyCalibration(vector);
  }
  return vector;
}

double SensorDataBlock::GetValue(const std::shared_ptr<const SensorDescription::SensorInstance>& sensor,
                                 bool applyCalibration) const {
  const SensorDescription& description = Description("GetValue", sensor);
  if (description.GetDataFormat(sensor) != SensorDescription::SingleValue) {
    throw ZqException(ZqErrorKind::Unsupported, "Only single value format is supported");
  }
  const ZqSensorStream& key = sensor->sensorStream;
  switch (description.GetStorageFormat()) {
    case SensorDescription::PackedInputs:
      return ReadPackedInput(key);
    case SensorDescription::DoublePerIndex: {
      double value = ReadDouble("GetValue", description, key, 0);
      if (applyCalibration && sensor->hasCalibration) {
        description.GetSensorCalibration(key)->ApplyCalibration(value);
      }
      return value;
    }
  }
  throw ZqException(ZqErrorKind::Unsupported, "Unknown storage format");
}
