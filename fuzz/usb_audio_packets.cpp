// Feeds arbitrary bytes as the ring contents of a generation-1 USB array's audio stream through
// the packet search and the block assembly. Byte 0 chooses the channel count (1 to 16), byte 1
// the samples per block (4 to 256 in steps of 4), byte 2 the sample rate (one of the five array
// rates), byte 3 where a ring read is cancelled once (after 64 times that many bytes; 0: never);
// the rest is the ring. Whatever the bytes:
// - every block has exactly 2 x channels x samples bytes, all of them readable (the sanitizers
//   see a block that reaches outside its buffer);
// - the assembly ends when the ring runs dry, having read every byte at most a few times over.
#include <zqf/array/usb/device/ZqUsbAudioBlockAssembler.h>

#include <zqf/memory/ZqDataBlock.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

namespace {

constexpr double kRates[5] = {48000.0, 44100.0, 33075.0, 22050.0, 16537.5};

class FuzzRing : public ZqUsbAudioRing {
 public:
  FuzzRing(const uint8_t* data, size_t size, int64_t cancelAt) : mData(data), mSize(size), mCancelAt(cancelAt) {}

  int64_t ReadFromRingBuffer(uint8_t* destination, int64_t length) override {
    if (length < 0 || length > ZqUsbAudioPacket::kMaxRingRead) __builtin_trap();
    mBytesRead += length;
    if (mCancelAt > 0 && mPosition + length > mCancelAt) {
      mCancelAt = 0;
      throw ZqUsbDataReadException("Cancel");
    }
    if (mPosition + length > static_cast<int64_t>(mSize)) {
      mRunning = false;
      throw ZqUsbDataReadException("Cancel");
    }
    std::memcpy(destination, mData + mPosition, static_cast<size_t>(length));
    const int64_t before = mPosition;
    mPosition += length;
    return before;
  }
  void SetReadPosition(int64_t position) override {
    if (position < 0 || position > mPosition) __builtin_trap();
    mPosition = position;
  }
  void EnqueueAudioBlock(ZqTimestamp, std::shared_ptr<ZqDataBlock> block) override {
    if (!block || static_cast<int64_t>(block->Size()) != blockSize) __builtin_trap();
    const auto* bytes = static_cast<const uint8_t*>(block->Data());
    for (uint64_t i = 0; i < block->Size(); ++i) checksum += bytes[i];
    ++blocks;
  }
  void ReportPacketLoss(const std::string& reason) override {
    if (reason.empty()) __builtin_trap();
  }
  bool IsRunning() const override { return mRunning; }

  int64_t BytesRead() const { return mBytesRead; }

  int64_t blockSize = 0;
  uint64_t checksum = 0;
  int64_t blocks = 0;

 private:
  const uint8_t* mData;
  size_t mSize;
  int64_t mCancelAt;
  int64_t mPosition = 0;
  int64_t mBytesRead = 0;
  bool mRunning = true;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int64_t channels = 1 + data[0] % 16;
  const int64_t samplesPerBlock = 4 * (1 + data[1] % 64);
  const double rate = kRates[data[2] % 5];
  const int64_t cancelAt = 64 * static_cast<int64_t>(data[3]);
  FuzzRing ring(data + 4, size - 4, cancelAt);
  ring.blockSize = 2 * channels * samplesPerBlock;
  ZqUsbAudioSampleSetCounters counters;
  try {
    ZqUsbAudioBlockAssembler assembler(ring, channels, samplesPerBlock, rate, counters);
    assembler.Run();
  } catch (const std::exception&) {
    // Only a ring read may end the assembly, and this ring throws nothing else.
    __builtin_trap();
  }
  if (ring.IsRunning()) __builtin_trap();
  // Every byte is searched, read into a packet and peeked at as a header at most a few times.
  if (ring.BytesRead() > 8 * static_cast<int64_t>(size) + 65536) __builtin_trap();
  const auto corrections = counters.Snapshot();
  if (corrections.inserted < 0 || corrections.dropped < 0) __builtin_trap();
  return 0;
}
