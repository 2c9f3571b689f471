#include <zqf/array/net/sensor/ZqNetSensorDatagram.h>

#include <zqf/error/ZqException.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/memory/ZqDataSubBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/serialization/ZqBinaryWriter.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <string>

namespace {

constexpr size_t kProtocolOffset = 4;
constexpr size_t kTimeOffset = 6;
constexpr size_t kCountOffset = 14;
constexpr size_t kDescriptorSize = 2;

uint64_t ReadLittleEndian(const uint8_t* bytes, size_t count) {
  uint64_t value = 0;
  for (size_t i = count; i > 0; --i) value = value << 8 | bytes[i - 1];
  return value;
}

// The array time, or none for a datagram without a block; throws for another protocol.
std::optional<ZqTimestamp> ReadHeader(const uint8_t* bytes, size_t received, uint16_t protocol) {
  if (received <= ZqNetSensorDatagram::kHeaderSize) return std::nullopt;
  if (ReadLittleEndian(bytes + kProtocolOffset, 2) != protocol) {
    throw ZqException(ZqErrorKind::InvalidInput, "Wrong protocol for this implementation");
  }
  return ZqTimestamp(ReadLittleEndian(bytes + kTimeOffset, 8));
}

[[noreturn]] void ThrowMismatch(size_t readLength, size_t received) {
  throw ZqException(ZqErrorKind::InvalidInput, "Mismatch in sensor stream sensor readLength " +
                                                   std::to_string(readLength) + " != bytesToRead " +
                                                   std::to_string(received));
}

// A value of `count` bytes (1, 2, 3, 4 or 8) as the descriptor's size code and sign say.
ZqValue DecodeValue(const uint8_t* bytes, size_t count, bool isSigned) {
  const uint64_t raw = ReadLittleEndian(bytes, count);
  if (count == 4) return ZqValue(static_cast<long long>(raw));
  if (count == 8) {
    if (isSigned) return ZqValue(static_cast<long long>(raw));
    return ZqValue(static_cast<double>(raw));
  }
  if (!isSigned) return ZqValue(static_cast<long long>(raw));
  const unsigned bits = static_cast<unsigned>(count * 8);
  const uint64_t signBit = uint64_t{1} << (bits - 1);
  // Sign extension: (x ^ m) - m with m the sign bit of the field.
  return ZqValue(static_cast<long long>((raw ^ signBit) - signBit));
}

}  // namespace

namespace ZqNetSensorDatagram {

std::optional<SensorBlock> ReadRecords(const std::shared_ptr<ZqDataBlock>& datagram, size_t received) {
  const auto* bytes = static_cast<const uint8_t*>(datagram->Data());
  const std::optional<ZqTimestamp> arrayTime = ReadHeader(bytes, received, kRecordProtocol);
  if (!arrayTime) return std::nullopt;
  const size_t count = ReadLittleEndian(bytes + kCountOffset, 2);
  const size_t length = 2 + kRecordSize * count;
  // Records beyond the bytes received would publish whatever the buffer held before.
  if (kCountOffset + length > received) ThrowMismatch(kCountOffset + length, received);
  return SensorBlock{*arrayTime, ZqDataSubBlock::GetSubBlockOf(datagram, kCountOffset, length)};
}

std::optional<SensorBlock> ReadReadings(const uint8_t* bytes, size_t received) {
  const std::optional<ZqTimestamp> arrayTime = ReadHeader(bytes, received, kReadingProtocol);
  if (!arrayTime) return std::nullopt;
  ZqValueList readings;
  size_t position = kHeaderSize;
  while (position < received) {
    if (received - position < kDescriptorSize) ThrowMismatch(position, received);
    const auto descriptor = static_cast<uint16_t>(ReadLittleEndian(bytes + position, kDescriptorSize));
    const unsigned sensor = descriptor & 0x3FF;
    const bool included = (descriptor & 0x0800) != 0;
    const size_t valueSize = ((descriptor >> 12) & 0x7) + 1;
    const bool isSigned = (descriptor & 0x8000) != 0;
    if (received - position - kDescriptorSize < valueSize) ThrowMismatch(position, received);
    if (valueSize >= 5 && valueSize <= 7) {
      throw ZqException(ZqErrorKind::InvalidInput, "unknown size, " + std::to_string(valueSize));
    }
    if (included) {
      const ZqValue value = DecodeValue(bytes + position + kDescriptorSize, valueSize, isSigned);
      readings.push_back(ZqValue(ZqKeyValueList(std::to_string(sensor), value)));
    }
    position += kDescriptorSize + valueSize;
  }
  const auto stream = ZqBufferIoStream::Open(ZqStream::Mode::ReadWrite);
  ZqBinaryWriter::WriteKeyValueList(ZqKeyValueList("sensors", ZqValue(std::move(readings))), stream);
  return SensorBlock{*arrayTime, stream->GetContents()};
}

}  // namespace ZqNetSensorDatagram
