#include <zqf/array/net/sensor/ZqNetSensorStreamGen2_2.h>

#include <zqf/array/net/sensor/ZqNetSensorDatagram.h>
#include <zqf/array/net/sensor/ZqNetSensorStreamGen2_2_Impl.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstdint>
#include <utility>

ZqNetSensorStreamGen2_2::ZqNetSensorStreamGen2_2(std::string address, int port)
    : mImpl(std::make_shared<ZqNetSensorStreamGen2_2_Impl>(std::move(address), port)) {}

ZqNetSensorStreamGen2_2::~ZqNetSensorStreamGen2_2() = default;

void ZqNetSensorStreamGen2_2::SetupStream() { mImpl->state.Setup(); }

void ZqNetSensorStreamGen2_2::TeardownStream() { mImpl->state.Teardown(); }

void ZqNetSensorStreamGen2_2::ReadNextSensorBlock() {
  const auto datagram = ZqHeapDataBlock::Create(ZqNetSensorDatagram::kLargestDatagram);
  const size_t received = mImpl->state.Receive(*datagram);
  const auto sensorBlock = ZqNetSensorDatagram::ReadReadings(static_cast<const uint8_t*>(datagram->Data()), received);
  if (sensorBlock) PublishSensorBlock(sensorBlock->arrayTime, sensorBlock->block);
}
