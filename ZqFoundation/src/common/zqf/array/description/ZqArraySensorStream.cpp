/*
 * Gives array sensor streams a working block signal, while the sensor description, setup, teardown
 * and reading throw ArraySensorAPINotSupportedException. Listeners register through
 * ConnectToSensorBlockReady, and PublishSensorBlock passes them the timestamp with a shared
 * pointer to the block.
 */
#include <zqf/array/description/ZqArraySensorStream.h>

#include <zqf/array/description/SensorDescription.h>
#include <zqf/signal/ZqSignal.h>

struct ZqArraySensorStream::Signal {
  ZqSignal<void(ZqTimestamp, std::shared_ptr<ZqDataBlock>)> blockReady;
};

namespace {

// The operation name ends up in the message, so "SetupStream" gives "'SetupStream' not
// implemented". Non-void callers need no return statement after it.
[[noreturn]] void SensorStreamNotImplemented(const char* operation) {
  throw ZqArraySensorStream::ArraySensorAPINotSupportedException(std::string("'") + operation + "' not implemented");
}

}  // namespace

ZqArraySensorStream::ZqArraySensorStream() : mBlockReady(std::make_unique<Signal>()) {}

ZqArraySensorStream::~ZqArraySensorStream() = default;

std::shared_ptr<SensorDescription> ZqArraySensorStream::GetSensorDescription() const {
  SensorStreamNotImplemented("GetSensorDescription");
}

void ZqArraySensorStream::SetupStream() { SensorStreamNotImplemented("SetupStream"); }

void ZqArraySensorStream::TeardownStream() { SensorStreamNotImplemented("TeardownStream"); }

void ZqArraySensorStream::ReadNextSensorBlock() { SensorStreamNotImplemented("ReadNextSensorBlock"); }

// The subscription is handed back as a ZqScopedConnection, so the caller holds the object that
// manages it.
ZqScopedConnection ZqArraySensorStream::ConnectToSensorBlockReady(BlockReadyFunction fn) {
  return ZqScopedConnection::Create(mBlockReady->blockReady.connect(std::move(fn)));
}

void ZqArraySensorStream::PublishSensorBlock(ZqTimestamp timestamp, const std::shared_ptr<ZqDataBlock>& block) {
  mBlockReady->blockReady(timestamp, block);
}
