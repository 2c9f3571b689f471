// Builds a stream of well-formed frame parts of a generation-1 USB array's video endpoint from
// arbitrary bytes and runs it through the picture assembly (JPEG input), so that the fuzzer
// reaches the sequence, camera and marker rules rather than the header checks. The input is a
// script of 4-byte steps: camera index (byte 0 mod 12; 10 and 11 are out of range), part number
// (byte 1: 0 starts a picture, 1 continues the camera's picture, 2 skips a part, else as is),
// payload length (byte 2 x 4, at most 1020) and flags (byte 3: bit 0 a frame number off by one,
// bit 1 a non-zero tail status, bit 2 a payload that begins FF D8, bit 3 one that ends FF D9,
// bit 4 a header CRC off by one, bit 5 content version 5 instead of 6). Whatever the script, every
// published picture is on index 0, 1 or 2, begins FF D8, ends FF D9 and is one of the
// concatenations the script could have made (no longer than all payloads), and the read ends when
// the stream runs dry.
#include <zqf/array/usb/device/ZqUsbDataReadException.h>
#include <zqf/array/usb/device/ZqUsbInternalVideoFrameAssembler.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/memory/ZqDataBlock.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

void PutLittleEndian(std::vector<uint8_t>& bytes, size_t at, uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

std::vector<uint8_t> Script(const uint8_t* data, size_t size, size_t& payloadTotal) {
  std::vector<uint8_t> stream;
  std::array<uint32_t, 12> lastPart{};
  std::array<uint16_t, 12> frame{};
  for (size_t at = 0; at + 4 <= size; at += 4) {
    const uint32_t camera = data[at] % 12;
    uint32_t part = data[at + 1];
    if (part == 0) ++frame[camera];
    if (part == 1) part = lastPart[camera] + 1;
    if (part == 2) part = lastPart[camera] + 2;
    lastPart[camera] = part;
    const size_t payload = std::min<size_t>(1020, 4u * data[at + 2]);
    const uint8_t flags = data[at + 3];
    std::vector<uint8_t> bytes(50 + payload + 6, 0x5A);
    PutLittleEndian(bytes, 0, 0xFFFF5371u, 4);
    std::fill(bytes.begin() + 4, bytes.begin() + 16, 0);
    bytes[22] = (flags & 0x20) ? 5 : 6;
    bytes[23] = static_cast<uint8_t>(camera);
    PutLittleEndian(bytes, 24, 1700000000000000000ull + at, 8);
    PutLittleEndian(bytes, 32, static_cast<uint16_t>(frame[camera] + ((flags & 1) ? 1 : 0)), 2);
    PutLittleEndian(bytes, 34, part, 4);
    PutLittleEndian(bytes, 38, 0, 2);
    PutLittleEndian(bytes, 40, payload, 2);
    PutLittleEndian(bytes, 42, 0, 8);
    const uint32_t crc = ZqCryptoUtils::CalculateCRC32_1ByteAtOnce(bytes.data(), 16, 0) + ((flags & 0x10) ? 1 : 0);
    PutLittleEndian(bytes, 16, crc, 4);
    if ((flags & 4) && payload >= 2) {
      bytes[50] = 0xFF;
      bytes[51] = 0xD8;
    }
    if ((flags & 8) && payload >= 2) {
      bytes[50 + payload - 2] = 0xFF;
      bytes[50 + payload - 1] = 0xD9;
    }
    PutLittleEndian(bytes, 50 + payload, (flags & 2) ? 1 : 0, 2);
    payloadTotal += payload;
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  }
  return stream;
}

class ScriptedRing : public ZqUsbInternalVideoFrameAssembler::Source {
 public:
  ScriptedRing(std::vector<uint8_t> bytes, size_t payloadTotal)
      : mBytes(std::move(bytes)), mPayloadTotal(payloadTotal) {}

  int64_t ReadRingData(uint8_t* destination, int64_t size) override {
    if (size < 0 || size > 16384) __builtin_trap();
    if (size > static_cast<int64_t>(mBytes.size()) - mPosition) {
      mStreaming = false;
      throw ZqUsbDataReadException("Cancel");
    }
    std::memcpy(destination, mBytes.data() + mPosition, static_cast<size_t>(size));
    const int64_t start = mPosition;
    mPosition += size;
    return start;
  }
  void RestoreReadPosition(int64_t position) override {
    if (position < 0 || position > mPosition) __builtin_trap();
    mPosition = position;
  }
  bool IsStreaming() const override { return mStreaming; }
  void ReportPacketLoss(const std::string&) override {}
  void PublishSubstreamVideoFrame(int index, ZqTimestamp, std::shared_ptr<ZqDataBlock> frame) override {
    if (index < 0 || index > 2 || !frame) __builtin_trap();
    const auto* bytes = static_cast<const uint8_t*>(frame->Data());
    const uint64_t size = frame->Size();
    if (size < 4 || size > mPayloadTotal) __builtin_trap();
    if (bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[size - 2] != 0xFF || bytes[size - 1] != 0xD9) __builtin_trap();
  }

 private:
  std::vector<uint8_t> mBytes;
  size_t mPayloadTotal;
  int64_t mPosition = 0;
  bool mStreaming = true;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t payloadTotal = 0;
  std::vector<uint8_t> stream = Script(data, size, payloadTotal);
  ScriptedRing ring(std::move(stream), payloadTotal);
  ZqUsbInternalVideoFrameAssembler assembler(ZqUsbInternalVideoFrameAssembler::InputKind::Jpeg);
  try {
    for (;;) {
      if (!assembler.ReadNextVideoFrame(ring)) __builtin_trap();
    }
  } catch (const std::exception& end) {
    const std::string text = end.what();
    if (text != "Stream taken down" && text != "Data after sync is zero") __builtin_trap();
  }
  return 0;
}
