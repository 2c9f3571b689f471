// Runs arbitrary bytes as the ring contents of a USB array's sensor stream through the packet
// synchronisation and decoding. The first byte gives the number of sensors (0 to 4), each then
// described by six bytes: content id, callback bytes A and B, data size (0: 2 bytes, 1: 6 bytes,
// else that many), flags (bit 0: big-endian) and a scale choice; the rest is the ring. The host's
// clock stands at 2023-11-14 22:13:20 UTC, the steady clock advances 1 ms per reading.
// Every published block must hold one finite double per sensor, and only the decoder's own
// exceptions may leave it; the ring refuses reads above 2048 bytes as the stream's ring does.
#include <zqf/array/usb/device/ZqUsbSensorPacketDecoder.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/SensorDescription.h>
#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/time/ZqWallClock.h>
#include <zqf/value/ZqKeyValueList.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

namespace {

constexpr int64_t kNowSeconds = 1700000000;
constexpr const char* kReadSizeRefusal = "read size above 2048";

class FuzzedRing : public ZqUsbSensorPacketDecoder::ByteSource {
 public:
  FuzzedRing(const uint8_t* data, size_t size) : data_(data), size_(static_cast<int64_t>(size)) {}

  int64_t ReadBytesFromEndpoint(uint8_t* destination, int64_t length) override {
    if (length < 0) __builtin_trap();
    if (length > ZqUsbSensorPacketDecoder::kLargestRead) throw ZqException(kReadSizeRefusal);
    if (length > size_ - position_) {
      running_ = false;
      throw ZqUsbSensorPacketDecoder::ZqUsbDataReadException("Cancel");
    }
    std::memcpy(destination, data_ + position_, static_cast<size_t>(length));
    const int64_t start = position_;
    position_ += length;
    return start;
  }
  void RestoreReadPosition(int64_t position) override {
    if (position < 0 || position > position_) __builtin_trap();
    position_ = position;
  }
  bool IsRunning() const override { return running_; }

 private:
  const uint8_t* data_;
  int64_t size_;
  int64_t position_ = 0;
  bool running_ = true;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool clockSet = [] {
    ZqWallClock::SetSourceForTesting([] { return ZqWallClock::Reading{kNowSeconds, 0}; });
    return true;
  }();
  (void)clockSet;
  if (size < 1) return 0;
  const size_t sensors = data[0] % 5;
  size_t offset = 1;
  if (size < offset + 6 * sensors) return 0;
  static constexpr double kScales[] = {1.0, 0.0625, 1.0 / 16384, -1.0 / 8192, 245.0 / 32768, 0.5, 0.0, 1e6};
  std::set<ZqSensorStreamIndex> indexes;
  for (size_t i = 0; i < sensors; ++i, offset += 6) {
    const uint8_t* entry = data + offset;
    ZqSensorStreamIndex index{static_cast<uint16_t>(i + 1), 0, ZqSensorType::Accelerometer, 0};
    index.live = true;
    index.contentId = entry[0];
    index.callbackByteA = entry[1];
    index.callbackByteB = entry[2];
    index.dataSize = entry[3] == 0 ? 2 : entry[3] == 1 ? 6 : entry[3];
    index.bigEndian = (entry[4] & 1) != 0;
    index.aValue = kScales[entry[5] % 8];
    index.bValue = kScales[(entry[5] >> 3) % 8];
    index.defaultValue = static_cast<double>(entry[5]);
    indexes.insert(index);
  }
  const SensorDescription description(indexes, ZqKeyValueList(), ArrayDescription());
  auto now = std::chrono::steady_clock::time_point();
  ZqUsbSensorPacketDecoder decoder(description, "usb:fuzz", 3, [&] { return now += std::chrono::milliseconds(1); });
  FuzzedRing ring(data + offset, size - offset);
  const size_t values = indexes.size();
  auto publish = [&](ZqTimestamp, std::shared_ptr<ZqDataBlock> block) {
    if (!block || block->Size() != values * sizeof(double)) __builtin_trap();
    const auto* doubles = static_cast<const double*>(block->Data());
    for (size_t i = 0; i < values; ++i) {
      if (!std::isfinite(doubles[i])) __builtin_trap();
    }
  };
  // Every call reads bytes, so the ring's end comes; the bound only guards against a loop.
  for (size_t call = 0; call <= size; ++call) {
    try {
      decoder.DecodeNextPacket(ring, publish);
    } catch (const ZqException& e) {
      const std::string text = e.what();
      if (text == "Stream taken down") return 0;
      if (text != kReadSizeRefusal) __builtin_trap();
    }
  }
  __builtin_trap();
}
