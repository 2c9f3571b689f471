#include <zqf/array/net/sensor/ZqNetSensorStreamGen2_1.h>

#include <zqf/array/description/SensorDescription.h>
#include <zqf/array/net/sensor/ZqNetSensorDatagram.h>
#include <zqf/array/net/sensor/ZqNetSensorStreamGen2_1_Impl.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstdint>
#include <utility>

ZqNetSensorStreamGen2_1::ZqNetSensorStreamGen2_1(std::string address, int port,
                                                 std::shared_ptr<SensorDescription> description)
    : mImpl(std::make_shared<ZqNetSensorStreamGen2_1_Impl>(std::move(address), port, std::move(description))) {}

ZqNetSensorStreamGen2_1::~ZqNetSensorStreamGen2_1() = default;

std::shared_ptr<SensorDescription> ZqNetSensorStreamGen2_1::GetSensorDescription() const { return mImpl->description; }

void ZqNetSensorStreamGen2_1::SetupStream() { mImpl->state.Setup(); }

void ZqNetSensorStreamGen2_1::TeardownStream() { mImpl->state.Teardown(); }

void ZqNetSensorStreamGen2_1::ReadNextSensorBlock() {
  const auto datagram = ZqHeapDataBlock::Create(ZqNetSensorDatagram::kLargestDatagram);
  const size_t received = mImpl->state.Receive(*datagram);
  const auto sensorBlock = ZqNetSensorDatagram::ReadRecords(datagram, received);
  if (sensorBlock) PublishSensorBlock(sensorBlock->arrayTime, sensorBlock->block);
}
