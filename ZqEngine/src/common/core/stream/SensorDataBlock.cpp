/*
 * Ties a stream block to a shared, read-only sensor description and leaves the payload format to
 * derived classes.
 */
#include <core/stream/SensorDataBlock.h>

#include <stdexcept>

SensorDataBlock::SensorDataBlock(std::string streamType, std::shared_ptr<const MultiplexedStreamBlock> streamBlock,
                                 const StreamEvent& streamEvent,
                                 std::shared_ptr<const SensorDescription> sensorDescription)
    : StreamDataBlock(std::move(streamType), std::move(streamBlock), streamEvent),
      mSensorDescription(std::move(sensorDescription)) {}

SensorDataBlock::~SensorDataBlock() = default;

// Throws unless a derived class overrides it, so code that asks a block for its format needs an
// overriding type here.
BlockSourceFormat::FormatType SensorDataBlock::GetBlockFormat() const {
  throw std::runtime_error(
      "virtual BlockSourceFormat::FormatType SensorDataBlock::GetBlockFormat() const This should be reimplemented to "
      "return something useful.");
}
