// Feeds arbitrary datagrams to the audio block assembler of the network arrays. Byte 0 picks the
// header type (mod 3), byte 1 the frames per packet (1 to 8), byte 2 the channels (1 to 4),
// byte 3 the packets per block (1 to 4); then datagrams follow, each as a length byte (bit 7:
// no receive time) and that many bytes. Every block must have the block's size, the frames
// skipped must stay within one packet, and every call must take at least one datagram.
#include <zqf/array/net/audio/ZqNetArrayAudioBlockAssembler.h>
#include <zqf/array/net/audio/ZqNetArrayAudioSocket.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/network/socket/ZqUdpSocket.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

class InputSocket : public ZqNetArrayAudioSocket {
 public:
  InputSocket(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
  size_t SetReceiveBufferSize(size_t bytes) override { return bytes; }
  size_t GetReceiveBufferSize() const override { return 0; }
  void SetReuseAddress(bool) override {}
  void SetTimeouts(int, int) override {}
  void Bind(const std::string&, int) override {}
  void JoinGroup(const std::string&, const std::string&) override {}
  void SetTimeStamping(bool) override {}
  size_t Receive(void* buffer, size_t length) override {
    if (mPosition >= mSize) throw ZqUdpSocketCanceledException();
    const uint8_t lead = mData[mPosition++];
    size_t datagram = lead & 0x7F;
    if (datagram > mSize - mPosition) datagram = mSize - mPosition;
    const size_t copied = datagram < length ? datagram : length;
    std::memcpy(buffer, mData + mPosition, copied);
    mPosition += datagram;
    mStamped = (lead & 0x80) == 0;
    ++mReceived;
    return copied;
  }
  std::optional<ZqTimestamp> LastReceiveTime() const override {
    if (!mStamped) return std::nullopt;
    return ZqTimestamp(static_cast<long long>(mReceived) * 1000003);
  }
  std::string LastSender() const override { return "10.0.0.201"; }
  void Cancel() override {}
  size_t Remaining() const { return mSize - mPosition; }

 private:
  const uint8_t* mData;
  size_t mSize;
  size_t mPosition = 0;
  bool mStamped = false;
  uint64_t mReceived = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  ZqNetArrayAudioBlockAssembler::Layout layout;
  layout.headerType = data[0] % 3;
  layout.samplesPerPacket = 1 + data[1] % 8;
  layout.channels = 1 + data[2] % 4;
  layout.samplesPerBlock = layout.samplesPerPacket * (1 + data[3] % 4);
  layout.samplePeriodNs = 20833;
  ZqNetArrayAudioBlockAssembler assembler("239.0.0.1", "10.0.0.201", layout);
  InputSocket socket(data + 4, size - 4);
  const auto blockBytes = static_cast<uint64_t>(layout.samplesPerBlock * layout.channels * 2);
  for (;;) {
    const size_t before = socket.Remaining();
    try {
      const auto block = assembler.Assemble(socket);
      if (!block) {
        if (layout.headerType != 0) __builtin_trap();
        continue;
      }
      if (!block->data || block->data->Size() != blockBytes) __builtin_trap();
      if (assembler.SkipFrames() < 0 || assembler.SkipFrames() >= layout.samplesPerPacket) __builtin_trap();
    } catch (const ZqUdpSocketCanceledException&) {
      break;
    } catch (const std::runtime_error&) {
      // A short datagram.
    }
    if (socket.Remaining() >= before) __builtin_trap();
  }
  return 0;
}
