#include <zqf/array/net/audio/ZqNetArrayAudioBlockAssembler.h>

#include <zqf/array/net/audio/ZqNetArrayAudioSocket.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataSubBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint64_t Read64(const uint8_t* p) {
  return static_cast<uint64_t>(Read32(p)) | static_cast<uint64_t>(Read32(p + 4)) << 32;
}

// Late packets dropped in a row before the stream counts as restarted (a counter reset, a clock
// set back by whole packets) and realigns instead.
constexpr int kLatePacketsInARow = 2;

}  // namespace

size_t ZqNetArrayAudioBlockAssembler::HeaderLength(int headerType) {
  if (headerType == 0) return 4;
  if (headerType == 1 || headerType == 2) return 14;
  return 0;
}

ZqNetArrayAudioBlockAssembler::ZqNetArrayAudioBlockAssembler(std::string address, std::string sourceAddress,
                                                             Layout layout)
    : mAddress(std::move(address)), mSourceAddress(std::move(sourceAddress)), mLayout(layout) {
  if (layout.channels <= 0 || layout.samplesPerPacket <= 0 || layout.samplesPerBlock <= 0 ||
      layout.samplesPerBlock % layout.samplesPerPacket != 0 || layout.samplePeriodNs <= 0) {
    throw std::invalid_argument("Invalid audio stream layout");
  }
  mHeaderLength = HeaderLength(layout.headerType);
  mFrameLength = static_cast<size_t>(layout.channels) * 2;
  mPayloadLength = static_cast<size_t>(layout.samplesPerPacket) * mFrameLength;
}

std::optional<ZqNetArrayAudioBlockAssembler::Block> ZqNetArrayAudioBlockAssembler::Assemble(
    ZqNetArrayAudioSocket& socket) {
  return mLayout.headerType == 0 ? AssembleCountedBlock(socket) : AssembleTimedBlock(socket);
}

void ZqNetArrayAudioBlockAssembler::ReceiveInto(ZqNetArrayAudioSocket& socket, uint8_t* at) {
  const size_t length = DatagramLength();
  for (;;) {
    const size_t received = socket.Receive(at, length);
    // Anybody may send to the group; the next datagram overwrites what another host sent.
    if (socket.LastSender() != mSourceAddress) continue;
    if (received < length) throw std::runtime_error("ReadNextAudioBlock size is not the expected size");
    return;
  }
}

bool ZqNetArrayAudioBlockAssembler::DropLate(bool late) {
  if (late && mLateInARow < kLatePacketsInARow) {
    ++mLateInARow;
    return true;
  }
  mLateInARow = 0;
  return false;
}

bool ZqNetArrayAudioBlockAssembler::CheckCounter(uint32_t counter) {
  if (mExpectedPacketCounter == 0 || mExpectedPacketCounter == counter) {
    mExpectedPacketCounter = counter + 1;
    return true;
  }
  const uint32_t difference = counter - mExpectedPacketCounter;
  if (counter != 0 && difference != 1 && difference != 2) {
    ZqPrintError("%s Packet in = %u, but should be %u. Packet lost %d", mAddress.c_str(), counter,
                 mExpectedPacketCounter, static_cast<int32_t>(difference));
  }
  return false;
}

std::optional<ZqNetArrayAudioBlockAssembler::Block> ZqNetArrayAudioBlockAssembler::AssembleCountedBlock(
    ZqNetArrayAudioSocket& socket) {
  const size_t h = mHeaderLength;
  const size_t blockLength = static_cast<size_t>(mLayout.samplesPerBlock) * mFrameLength;
  auto buffer = ZqHeapDataBlock::Create(static_cast<unsigned long>(h + blockLength + mPayloadLength));
  auto* bytes = static_cast<uint8_t*>(buffer->Data());
  std::vector<uint8_t> saved(h);
  size_t position = 0;
  ZqTimestamp firstReceiveTime;
  while (position < h + blockLength) {
    uint8_t* header = position == 0 ? bytes : bytes + position - h;
    if (position != 0) std::memcpy(saved.data(), header, h);
    ReceiveInto(socket, header);
    const uint32_t counter = Read32(header);
    // A repeated or overtaken packet: before the expected counter.
    if (DropLate(mCounterValid && static_cast<int32_t>(counter - mExpectedPacketCounter) < 0)) {
      if (position != 0) std::memcpy(header, saved.data(), h);
      continue;
    }
    if (position == 0) {
      const auto stamp = socket.LastReceiveTime();
      if (!stamp) {
        ZqPrintWarning(
            "ZqNetArrayAudioStreamGen1::ReadNextAudioBlock - Did not get network timestamp, failing data read");
        return std::nullopt;
      }
      firstReceiveTime = *stamp;
    } else {
      std::memcpy(header, saved.data(), h);
    }
    if (!mCounterValid) {
      mExpectedPacketCounter = counter;
      mCounterValid = true;
    }
    if (CheckCounter(counter)) {
      position = position == 0 ? h + mPayloadLength : position + mPayloadLength;
      continue;
    }
    // Without alignment to keep, the packet after a gap starts the block again.
    const auto stamp = socket.LastReceiveTime();
    if (!stamp) {
      mCounterValid = false;
      position = 0;
      continue;
    }
    if (position != 0) std::memmove(bytes + h, bytes + position, mPayloadLength);
    firstReceiveTime = *stamp;
    mExpectedPacketCounter = counter + 1;
    position = h + mPayloadLength;
  }
  const int64_t period = mLayout.samplePeriodNs;
  Block block;
  block.time = ZqTimestamp(firstReceiveTime.GetNanoSeconds() / period * period);
  block.data = ZqDataSubBlock::GetSubBlockOf(buffer, h, blockLength);
  return block;
}

std::optional<ZqNetArrayAudioBlockAssembler::Block> ZqNetArrayAudioBlockAssembler::AssembleTimedBlock(
    ZqNetArrayAudioSocket& socket) {
  const size_t h = mHeaderLength;
  const size_t timeOffset = mLayout.headerType == 1 ? 4 : 6;
  const int64_t spp = mLayout.samplesPerPacket;
  const int64_t s = mLayout.samplesPerBlock;
  const auto period = static_cast<uint64_t>(mLayout.samplePeriodNs);
  const size_t blockLength = static_cast<size_t>(s) * mFrameLength;
  auto buffer = ZqHeapDataBlock::Create(static_cast<unsigned long>(h + blockLength + mPayloadLength));
  auto* bytes = static_cast<uint8_t*>(buffer->Data());
  std::vector<uint8_t> saved(h);
  std::vector<uint8_t> lastHeader(h, 0);
  size_t position = 0;
  if (mCarryBuffer) {
    std::memcpy(bytes, mCarryBuffer->Data(), static_cast<size_t>(mCarryBuffer->Size()));
    position = static_cast<size_t>(mCarryBuffer->Size());
  }
  Block block;
  bool stamped = false;
  while (position < h + static_cast<size_t>(mSkipFrames + s) * mFrameLength) {
    uint8_t* header = position == 0 ? bytes : bytes + position - h;
    if (position != 0) std::memcpy(saved.data(), header, h);
    ReceiveInto(socket, header);
    const uint64_t arrayTime = Read64(header + timeOffset);
    const uint64_t sampleNumber = arrayTime / period;
    const auto counter = static_cast<uint32_t>(static_cast<uint32_t>(sampleNumber) / static_cast<uint64_t>(spp));
    // A repeated or overtaken packet: a packet of this stream before the expected one. One whose
    // samples fall between the stream's packets comes from a clock that was set back.
    const bool late = mAligned && sampleNumber < mNextSampleNumber &&
                      (mNextSampleNumber - sampleNumber) % static_cast<uint64_t>(spp) == 0;
    if (DropLate(late)) {
      if (position != 0) std::memcpy(header, saved.data(), h);
      continue;
    }
    if (!stamped) {
      if (const auto stamp = socket.LastReceiveTime()) {
        block.receiveTime = *stamp;
        block.arrayTime = ZqTimestamp(static_cast<long long>(arrayTime));
        stamped = true;
      }
    }
    if (!mAligned) {
      const auto phase = static_cast<int64_t>(sampleNumber % static_cast<uint64_t>(s));
      if (phase >= spp) {
        // Restores nothing: a dropped packet always restarts the block.
        position = 0;
        continue;
      }
      mAligned = true;
      mSkipFrames = spp - 1 - phase;
      mExpectedPacketCounter = counter;
    }
    if (position != 0) {
      std::memcpy(lastHeader.data(), header, h);
      std::memcpy(header, saved.data(), h);
    }
    if (CheckCounter(counter)) {
      position = position == 0 ? h + mPayloadLength : position + mPayloadLength;
      mNextSampleNumber = sampleNumber + static_cast<uint64_t>(spp);
    } else {
      mAligned = false;
      position = 0;
    }
  }
  const uint64_t firstTime = Read64(bytes + timeOffset);
  block.time = ZqTimestamp(static_cast<long long>(firstTime + static_cast<uint64_t>(mSkipFrames) * period));
  if (mSkipFrames > 0) {
    auto carry = ZqHeapDataBlock::Create(static_cast<unsigned long>(h + mPayloadLength));
    auto* carried = static_cast<uint8_t*>(carry->Data());
    std::memcpy(carried, lastHeader.data(), h);
    std::memcpy(carried + h, bytes + h + blockLength, mPayloadLength);
    mCarryBuffer = carry;
  } else {
    mCarryBuffer.reset();
  }
  block.data = ZqDataSubBlock::GetSubBlockOf(buffer, h + static_cast<size_t>(mSkipFrames) * mFrameLength, blockLength);
  return block;
}
