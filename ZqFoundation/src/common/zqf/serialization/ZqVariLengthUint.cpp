#include <zqf/serialization/ZqVariLengthUint.h>

#include <zqf/error/ZqException.h>
#include <zqf/io/ZqInputStream.h>
#include <zqf/io/ZqOutputStream.h>

#include <stdexcept>

int ZqVariLengthUint::Encode(long long value, uint8_t* bytes) {
  if (value < 0 || value > kMaxValue) {
    throw ZqException(ZqErrorKind::InvalidInput, "ZqVariLengthUint::Write Too large number");
  }
  const auto unsignedValue = static_cast<uint64_t>(value);
  int length = 1;
  while (length < 8 && (unsignedValue >> (7 * length)) != 0) {
    ++length;
  }
  for (int i = 0; i < length; ++i) {
    bytes[i] = static_cast<uint8_t>(unsignedValue >> (8 * (length - 1 - i)));
  }
  bytes[0] |= static_cast<uint8_t>(0x80u >> (length - 1));
  return length;
}

void ZqVariLengthUint::Write(long long value, ZqOutputStream* stream) {
  uint8_t bytes[8];
  const int length = Encode(value, bytes);
  stream->Write(bytes, length);
}

void ZqVariLengthUint::Write(long long value, std::shared_ptr<ZqOutputStream> stream) { Write(value, stream.get()); }

long long ZqVariLengthUint::Read(ZqInputStream* stream) {
  uint8_t first = 0;
  stream->Read(&first, 1);
  if (first == 0) {
    return 0;
  }
  int marker = 7;
  while ((first & (1u << marker)) == 0) {
    --marker;
  }
  const int more = 7 - marker;
  uint64_t value = first & ((1u << marker) - 1);
  if (more > 0) {
    uint8_t rest[7];
    stream->Read(rest, more);
    for (int i = 0; i < more; ++i) {
      value = (value << 8) | rest[i];
    }
  }
  return static_cast<long long>(value);
}

long long ZqVariLengthUint::Read(std::shared_ptr<ZqInputStream> stream) { return Read(stream.get()); }
