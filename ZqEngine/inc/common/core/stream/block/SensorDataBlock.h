#pragma once

#include <core/stream/block/StreamDataBlock.h>

#include <zqf/array/description/SensorDescription.h>
#include <zqf/geometry/ZqPoint3.h>

#include <cstddef>
#include <cstdint>

// A set of array sensor readings, described by the array's sensor description. The payload's
// layout is the description's storage format:
//   DoublePerIndex (1): one little-endian 64-bit float per index of the description, in the
//                       order of SensorDescription::GetIndexOf;
//   PackedInputs (0):   a little-endian unsigned 16-bit count, then that many unaligned entries
//                       of 6 bytes: an unsigned 16-bit input id and an unsigned 32-bit value.
// The payload is checked against the description before anything is read: values that the
// payload does not hold are refused with a ZqException of kind InvalidInput, nothing is read
// past its end. The operations only read and may run on any number of threads at once.
class SensorDataBlock : public StreamDataBlock {
 public:
  static constexpr const char* kStreamType = "ArraySensor";
  static constexpr const char* kCastCondition = "block->Is<SensorDataBlock>()";
  // Bytes of one entry of the packed format, and of its count before them.
  static constexpr std::size_t kPackedCountSize = 2;
  static constexpr std::size_t kPackedEntrySize = 6;

  // Use StreamDataBlock::Create.
  SensorDataBlock(std::string streamType, std::shared_ptr<const MultiplexedStreamBlock> streamBlock,
                  const StreamEvent& streamEvent, std::shared_ptr<const SensorDescription> sensorDescription);
  ~SensorDataBlock() override;

  // Sensor blocks have no block format: always throws std::runtime_error "virtual
  // BlockSourceFormat::FormatType SensorDataBlock::GetBlockFormat() const This should be
  // reimplemented to return something useful.".
  BlockSourceFormat::FormatType GetBlockFormat() const override;
  const std::shared_ptr<const SensorDescription>& GetSensorDescription() const { return mSensorDescription; }

  // The sensor's three components, turned from the sensor's frame into the array's by the
  // orientation of its component (0, 90, 180 or 270 degrees, rounded to whole degrees), then
  // calibrated when `applyCalibration` is set and the sensor has calibration data.
  // Throws std::runtime_error (ZqException) "Only vector value format is supported" for a
  // single-value sensor, "Vector values not supported in DoubleValues format" unless the
  // storage format is DoublePerIndex, "Unknown rotation convertion" for another orientation;
  // a component that the description does not list or that the payload does not hold is refused
  // (InvalidInput); the description's and the calibration's errors pass.
  ZqPoint3<double> GetVector(const std::shared_ptr<const SensorDescription::SensorInstance>& sensor,
                             bool applyCalibration) const;
  // The sensor's single value. PackedInputs: the value of the first entry whose id is the
  // sensor's instance id (id 0 counts as 2), 0.0 when none is, never calibrated; the entries
  // that the count announces must all lie in the payload. DoublePerIndex: the value of the
  // sensor's component 0, calibrated when `applyCalibration` is set and the sensor has
  // calibration data. Throws "Only single value format is supported" for a vector sensor,
  // "Unknown storage format" for another storage format; mismatches of payload and
  // description are refused as for GetVector.
  double GetValue(const std::shared_ptr<const SensorDescription::SensorInstance>& sensor, bool applyCalibration) const;

 private:
  const SensorDescription& Description(const char* operation,
                                       const std::shared_ptr<const SensorDescription::SensorInstance>& sensor) const;
  // The DoublePerIndex value of the sensor's component.
  double ReadDouble(const char* operation, const SensorDescription& description, const ZqSensorStream& sensor,
                    uint8_t component) const;
  double ReadPackedInput(const ZqSensorStream& sensor) const;

  const std::shared_ptr<const SensorDescription> mSensorDescription;
};
