// Feeds arbitrary datagrams, cut to the 2048 bytes a sensor stream receives, to both readers of
// the network arrays' sensor datagrams. A record block must be the count and its records, lying
// inside the bytes received; a reading block must parse back as {"sensors": [{"<n>": number}]}
// with sensor numbers below 1024 and no more readings than the bytes allow. Only ZqException
// may leave a reader, and at most one reader takes a datagram.
#include <zqf/array/net/sensor/ZqNetSensorDatagram.h>

#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/serialization/ZqBinaryParser.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

void CheckRecords(const std::shared_ptr<ZqHeapDataBlock>& buffer, size_t received, bool& taken) {
  std::optional<ZqNetSensorDatagram::SensorBlock> sensorBlock;
  try {
    sensorBlock = ZqNetSensorDatagram::ReadRecords(buffer, received);
  } catch (const ZqException&) {
    return;
  }
  if (!sensorBlock) {
    if (received > ZqNetSensorDatagram::kHeaderSize) __builtin_trap();
    return;
  }
  taken = true;
  const auto* bytes = static_cast<const uint8_t*>(buffer->Data());
  const size_t count = bytes[14] | (bytes[15] << 8);
  const auto* block = static_cast<const uint8_t*>(sensorBlock->block->Data());
  if (bytes[4] != 1 || bytes[5] != 0) __builtin_trap();
  if (sensorBlock->block->Size() != 2 + ZqNetSensorDatagram::kRecordSize * count) __builtin_trap();
  if (block != bytes + 14 || 14 + sensorBlock->block->Size() > received) __builtin_trap();
}

void CheckReadings(const uint8_t* bytes, size_t received, bool& taken) {
  std::optional<ZqNetSensorDatagram::SensorBlock> sensorBlock;
  try {
    sensorBlock = ZqNetSensorDatagram::ReadReadings(bytes, received);
  } catch (const ZqException&) {
    return;
  }
  if (!sensorBlock) {
    if (received > ZqNetSensorDatagram::kHeaderSize) __builtin_trap();
    return;
  }
  if (taken || bytes[4] != 5 || bytes[5] != 0) __builtin_trap();
  const ZqValue parsed = ZqBinaryParser::ParseAsZqValue(std::shared_ptr<const ZqDataBlock>(sensorBlock->block));
  const ZqKeyValueList& list = parsed.GetKeyValueList();
  if (list.Size() != 1) __builtin_trap();
  const ZqValueList& readings = list.Get("sensors").GetValueList();
  if (readings.Size() > (received - ZqNetSensorDatagram::kHeaderSize) / 3) __builtin_trap();
  for (const ZqValue& reading : readings) {
    const ZqKeyValueList& entry = reading.GetKeyValueList();
    if (entry.Size() != 1) __builtin_trap();
    const std::string& key = entry.begin()->Key();
    const bool digits = std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (key.empty() || key.size() > 4 || !digits || std::stoi(key) >= 1024) {
      __builtin_trap();
    }
    if (entry.begin()->Value().GetValueType() != ZqValue::ZqValueType::Number) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t received = std::min(size, ZqNetSensorDatagram::kLargestDatagram);
  auto buffer = ZqHeapDataBlock::Create(ZqNetSensorDatagram::kLargestDatagram);
  std::memset(buffer->Data(), 0xEE, buffer->Size());
  if (received > 0) std::memcpy(buffer->Data(), data, received);
  bool taken = false;
  CheckRecords(buffer, received, taken);
  CheckReadings(static_cast<const uint8_t*>(buffer->Data()), received, taken);
  return 0;
}
