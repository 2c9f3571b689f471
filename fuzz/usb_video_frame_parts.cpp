// Feeds arbitrary bytes as the receive ring of a generation-1 USB array's video stream through
// the frame-part search, the header checks and the picture assembly (JPEG input). Whatever the
// bytes:
// - the read ends when the ring runs dry with "Stream taken down" or "Data after sync is zero",
//   having read every byte at most twice (a peek reads the next header again);
// - every published picture is on index 0, 1 or 2, starts with FF D8, ends with FF D9 and is no
//   longer than the bytes read;
// - no read asks for more than 16384 bytes.
#include <zqf/array/usb/device/ZqUsbDataReadException.h>
#include <zqf/array/usb/device/ZqUsbInternalVideoFrameAssembler.h>

#include <zqf/memory/ZqDataBlock.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

namespace {

class FuzzVideoRing : public ZqUsbInternalVideoFrameAssembler::Source {
 public:
  FuzzVideoRing(const uint8_t* data, size_t size) : mData(data), mSize(static_cast<int64_t>(size)) {}

  int64_t ReadRingData(uint8_t* destination, int64_t size) override {
    if (size < 0 || size > 16384) __builtin_trap();
    if (size > mSize - mPosition) {
      mStreaming = false;
      throw ZqUsbDataReadException("Cancel");
    }
    std::memcpy(destination, mData + mPosition, static_cast<size_t>(size));
    mBytesRead += size;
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
    if (size < 4 || static_cast<int64_t>(size) > mBytesRead) __builtin_trap();
    if (bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[size - 2] != 0xFF || bytes[size - 1] != 0xD9) __builtin_trap();
  }

  int64_t BytesRead() const { return mBytesRead; }
  int64_t Size() const { return mSize; }

 private:
  const uint8_t* mData;
  int64_t mSize;
  int64_t mPosition = 0;
  int64_t mBytesRead = 0;
  bool mStreaming = true;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzVideoRing ring(data, size);
  ZqUsbInternalVideoFrameAssembler assembler(ZqUsbInternalVideoFrameAssembler::InputKind::Jpeg);
  try {
    for (;;) {
      if (!assembler.ReadNextVideoFrame(ring)) __builtin_trap();
    }
  } catch (const std::exception& end) {
    const std::string text = end.what();
    if (text != "Stream taken down" && text != "Data after sync is zero") __builtin_trap();
  }
  if (ring.BytesRead() > 2 * ring.Size() + 100) __builtin_trap();
  return 0;
}
