#pragma once

#include <core/stream/StreamDataBlock.h>

// A set of array sensor readings, described by the array's sensor description.
class SensorDataBlock : public StreamDataBlock {
 public:
  static constexpr const char* kStreamType = "ArraySensor";
  static constexpr const char* kCastCondition = "block->Is<SensorDataBlock>()";

  // Use StreamDataBlock::Create.
  SensorDataBlock(std::string streamType, std::shared_ptr<const MultiplexedStreamBlock> streamBlock,
                  const StreamEvent& streamEvent, std::shared_ptr<const SensorDescription> sensorDescription);
  ~SensorDataBlock() override;

  // Sensor blocks have no block format: always throws std::runtime_error "virtual
  // BlockSourceFormat::FormatType SensorDataBlock::GetBlockFormat() const This should be
  // reimplemented to return something useful.".
  BlockSourceFormat::FormatType GetBlockFormat() const override;
  const std::shared_ptr<const SensorDescription>& GetSensorDescription() const { return mSensorDescription; }

 private:
  const std::shared_ptr<const SensorDescription> mSensorDescription;
};
