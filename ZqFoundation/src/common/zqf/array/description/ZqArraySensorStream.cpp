#include <zqf/array/description/ZqArraySensorStream.h>

#include <zqf/array/description/SensorDescription.h>
#include <zqf/signal/ZqSignal.h>

struct ZqArraySensorStream::Signal {
  ZqSignal<void(ZqTimestamp, std::shared_ptr<ZqDataBlock>)> blockReady;
};

namespace {

[[noreturn]] void NotImplemented(const char* operation) {
  throw ZqArraySensorStream::ArraySensorAPINotSupportedException(std::string("'") + operation + "' not implemented");
}

}  // namespace

ZqArraySensorStream::ZqArraySensorStream() : mBlockReady(std::make_unique<Signal>()) {}

ZqArraySensorStream::~ZqArraySensorStream() = default;

std::shared_ptr<SensorDescription> ZqArraySensorStream::GetSensorDescription() const {
  NotImplemented("GetSensorDescription");
}

void ZqArraySensorStream::SetupStream() { NotImplemented("SetupStream"); }

void ZqArraySensorStream::TeardownStream() { NotImplemented("TeardownStream"); }

void ZqArraySensorStream::ReadNextSensorBlock() { NotImplemented("ReadNextSensorBlock"); }

ZqScopedConnection ZqArraySensorStream::ConnectToSensorBlockReady(BlockReadyFunction fn) {
  return ZqScopedConnection::Create(mBlockReady->blockReady.connect(std::move(fn)));
}

void ZqArraySensorStream::PublishSensorBlock(ZqTimestamp timestamp, const std::shared_ptr<ZqDataBlock>& block) {
  mBlockReady->blockReady(timestamp, block);
}
