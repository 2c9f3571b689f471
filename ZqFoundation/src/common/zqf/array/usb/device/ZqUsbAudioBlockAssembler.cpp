#include <zqf/array/usb/device/ZqUsbAudioBlockAssembler.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/error/ZqException.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/io/ZqPattern.h>
#include <zqf/io/ZqStreamPatternMatcher.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataSubBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstring>
#include <sstream>

namespace {

using namespace ZqUsbAudioPacket;

constexpr uint8_t kSyncWord[4] = {0x71, 0x53, 0xFF, 0xFF};
constexpr int64_t kReportPeriodNs = 60LL * 1000 * 1000 * 1000;

uint16_t ReadUint16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

uint32_t ReadUint32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
         (static_cast<uint32_t>(at[3]) << 24);
}

void WriteInt64(uint8_t* at, int64_t value) {
  const auto bits = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// Timestamps come from the device unchecked: their arithmetic wraps instead of overflowing.
int64_t Add(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
int64_t Subtract(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

// (timestamp / T) mod S as signed 64-bit integers compute it.
int64_t SampleRemainder(int64_t timestamp, int64_t samplePeriodNs, int64_t samplesPerBlock) {
  return (timestamp / samplePeriodNs) % samplesPerBlock;
}

// The start of the first sync word in the window, or -1.
int64_t FindSyncWord(const std::shared_ptr<ZqHeapDataBlock>& window) {
  ZqStreamPatternMatcher<unsigned int> matcher(
      std::make_shared<ZqBufferIoStream>(std::shared_ptr<const ZqDataBlock>(window)));
  matcher.AddPattern(0u, pattern::Match<uint8_t>(kSyncWord[0]) + pattern::Match<uint8_t>(kSyncWord[1]) +
                             pattern::Match<uint8_t>(kSyncWord[2]) + pattern::Match<uint8_t>(kSyncWord[3]));
  int64_t found = -1;
  try {
    matcher.AdvanceStreamUntilMatch(
        [&found](const unsigned int&, int64_t start, int64_t) {
          if (found < 0) found = start;
        },
        nullptr, nullptr);
  } catch (const ZqEndOfStreamException&) {
    return -1;
  }
  return found;
}

}  // namespace

bool ZqUsbAudioPacket::IsValidHeader(const uint8_t* header) {
  return std::memcmp(header, kSyncWord, sizeof kSyncWord) == 0 &&
         ZqCryptoUtils::CalculateCRC32_1ByteAtOnce(header, 16, 0) == ReadUint32(header + 16) &&
         ReadUint16(header + 32) == 0;
}

int64_t ZqUsbAudioPacket::Timestamp(const uint8_t* header) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | header[24 + i];
  return static_cast<int64_t>(bits);
}

ZqUsbAudioSyncedPacket SyncStream(ZqUsbAudioRing& ring, int64_t packetSize, int64_t samplesPerBlock,
                                  int64_t samplePeriodNs) {
  const int64_t channelCount = (packetSize - 42) / 8;
  const int64_t windowSize = 4 * channelCount + 25;
  auto window = ZqHeapDataBlock::Create(static_cast<unsigned long>(windowSize));
  auto* windowBytes = static_cast<uint8_t*>(window->Data());
  ZqUsbAudioSyncedPacket result;
  result.packet.resize(static_cast<size_t>(packetSize));
  uint8_t* packet = result.packet.data();
  for (;;) {
    std::memset(windowBytes, 0, 4);
    int64_t found = -1;
    while (found < 0) {
      ring.ReadFromRingBuffer(windowBytes + 4, windowSize - 4);
      found = FindSyncWord(window);
      if (found < 0) {
        // A sync word split between two reads is found in the next window.
        std::memcpy(windowBytes, windowBytes + windowSize - 4, 4);
      }
    }
    const int64_t kept = windowSize - found;
    std::memcpy(packet, windowBytes + found, static_cast<size_t>(kept));
    ring.ReadFromRingBuffer(packet + kept, packetSize - kept);
    while (IsValidHeader(packet)) {
      // A negative remainder (a timestamp before 1970) opens no block: its offset would lie
      // outside the packet.
      const int64_t remainder = SampleRemainder(Timestamp(packet), samplePeriodNs, samplesPerBlock);
      if (remainder >= 0 && remainder < 4) {
        result.sampleSetOffset = 3 - remainder;
        return result;
      }
      ring.ReadFromRingBuffer(packet, packetSize);
    }
  }
}

ZqUsbAudioBlockAssembler::ZqUsbAudioBlockAssembler(ZqUsbAudioRing& ring, int64_t channelCount, int64_t samplesPerBlock,
                                                   double sampleRateHz, ZqUsbAudioSampleSetCounters& counters)
    : mRing(ring),
      mCounters(counters),
      mChannelCount(channelCount),
      mSamplesPerBlock(samplesPerBlock),
      mPacketSize(PacketSize(channelCount)),
      mBlockSize(2 * channelCount * samplesPerBlock),
      mSetBytes(2 * channelCount) {
  if (samplesPerBlock < 1 || channelCount < 1 || samplesPerBlock % 4 != 0) {
    throw ZqException(ZqErrorKind::InvalidInput, "Invalid stream parameters");
  }
  mSamplePeriodNs =
      ArrayDescription::AudioNetworkProtocol::GetSamplePeriodForArraySampleRate(sampleRateHz).GetNanoSeconds();
  const auto tolerance = static_cast<int64_t>(static_cast<double>(mSamplePeriodNs) * 0.001);
  mLowTolerance = -tolerance;
  mHighTolerance = mSamplePeriodNs + tolerance;
  mCarryBuffer.resize(static_cast<size_t>(mPacketSize));
  mLastHeader.resize(static_cast<size_t>(kHeaderSize));
  mReportTime = ZqTimestamp::Now();
  mCounters.inserted = 0;
  mCounters.dropped = 0;
}

void ZqUsbAudioBlockAssembler::Run() {
  while (mRing.IsRunning()) {
    try {
      if (!AssembleBlock()) {
        return;
      }
    } catch (const ZqUsbDataReadException&) {
      mSynchronised = false;
      mCarry = false;
    }
  }
}

void ZqUsbAudioBlockAssembler::LoseSynchronisation(const std::string& reason) {
  mRing.ReportPacketLoss(reason);
  mSynchronised = false;
  mFilled = 0;
  mCarry = false;
}

bool ZqUsbAudioBlockAssembler::AssembleBlock() {
  const int64_t n8 = 4 * mSetBytes;  // the sample bytes of one packet
  const int64_t packetTime = 4 * mSamplePeriodNs;
  auto buffer = ZqHeapDataBlock::Create(static_cast<unsigned long>(mPacketSize + mBlockSize));
  auto* data = static_cast<uint8_t*>(buffer->Data());
  const int64_t bufferSize = mPacketSize + mBlockSize;
  mFilled = 0;
  if (mCarry) {
    std::memcpy(data, mCarryBuffer.data(), static_cast<size_t>(mPacketSize));
    mFilled = mPacketSize;
  }
  uint8_t saved[kHeaderSize];
  uint8_t next[kHeaderSize];
  // Right after a search the next packet is appended without testing for a complete block.
  while (mFilled < mBlockSize + 42 + mSetBytes * mSampleSetOffset) {
    if (!mSynchronised) {
      ZqUsbAudioSyncedPacket synced = SyncStream(mRing, mPacketSize, mSamplesPerBlock, mSamplePeriodNs);
      if (synced.packet.empty()) {
        throw ZqException("Could not sync data");
      }
      if (static_cast<int64_t>(synced.packet.size()) != mPacketSize) {
        throw ZqException("Data after sync is not correctly sized");
      }
      std::memcpy(data, synced.packet.data(), static_cast<size_t>(mPacketSize));
      mFilled = mPacketSize;
      mSampleSetOffset = synced.sampleSetOffset;
      mExpectedBase = Timestamp(data);
      mExpectedOffset = packetTime;
    }

    // Append the next packet straight into its place.
    if (mFilled + n8 > bufferSize) {
      ZqPrintError("Outside of block by %lld bytes", static_cast<long long>(mFilled + n8 - bufferSize));
      mSynchronised = false;
      mFilled = 0;
      mCarry = false;
      continue;
    }
    const bool behind = mFilled != 0;
    int64_t current = 0;
    int64_t firstTimestamp = 0;
    if (behind) {
      // Taken before the append, which covers the first header with fewer than 4 channels.
      firstTimestamp = Timestamp(data);
      current = mFilled - 42;
      std::memcpy(saved, data + current, sizeof saved);
    }
    mRing.ReadFromRingBuffer(data + current, mPacketSize);
    if (!behind) {
      firstTimestamp = Timestamp(data);
    }
    const uint8_t* header = data + current;
    const uint8_t* tail = header + kHeaderSize + n8;

    if (mFirstPacket) {
      const int64_t remainder = SampleRemainder(firstTimestamp, mSamplePeriodNs, mSamplesPerBlock);
      if (remainder < 4) {
        ZqPrintMessage("sampleOffset OK %lld", static_cast<long long>(remainder));
      } else {
        LoseSynchronisation("Sample timing got off " + std::to_string(remainder) + ", resyncing.");
        continue;
      }
    }
    if (!mRing.IsRunning()) {
      return false;
    }
    if (!IsValidHeader(header)) {
      LoseSynchronisation("Current header not verified, STATE: Filling audio buffer, resyncing.");
      continue;
    }
    // Peek: the next header is read again as the start of the next packet.
    mRing.SetReadPosition(mRing.ReadFromRingBuffer(next, kHeaderSize));
    if (!IsValidHeader(next)) {
      LoseSynchronisation("Next header not verified, STATE: Filling audio buffer, resyncing.");
      continue;
    }
    if (ReadUint16(tail) != 0) {
      LoseSynchronisation("Current tail not verified, STATE: Filling audio buffer, resyncing.");
      continue;
    }
    const int64_t deviation = Add(Subtract(mExpectedBase, Timestamp(header)), mExpectedOffset);
    if (deviation > packetTime || deviation < -packetTime) {
      LoseSynchronisation("static sampling assert off, resyncing");
      continue;
    }
    const bool insert = deviation < mLowTolerance;
    const bool drop = deviation > mHighTolerance;

    if (behind) {
      std::memcpy(mLastHeader.data(), header, static_cast<size_t>(kHeaderSize));
      std::memcpy(data + current, saved, sizeof saved);
      mFilled += n8;
    } else {
      mFilled = mPacketSize;
    }
    mExpectedOffset = Add(mExpectedOffset, packetTime);
    mSynchronised = true;

    if (insert) {
      // The array's timestamps run ahead of its sample count: repeat one sample set.
      if (mSampleSetOffset > 0) {
        --mSampleSetOffset;
      } else if (mFilled + n8 > bufferSize) {
        // Only a block of 4 sets, filled with two packets right after the search, has no room.
        ZqPrintError("Outside of block by %lld bytes", static_cast<long long>(mFilled + n8 - bufferSize));
        mSynchronised = false;
        mFilled = 0;
        mCarry = false;
        continue;
      } else {
        std::memmove(data + kHeaderSize + n8, data + kHeaderSize, static_cast<size_t>(mFilled - 6 - kHeaderSize));
        std::memcpy(data + kHeaderSize + 3 * mSetBytes, data + kHeaderSize + 4 * mSetBytes,
                    static_cast<size_t>(mSetBytes));
        WriteInt64(data + 24, Subtract(Timestamp(data), packetTime));
        mFilled += n8;
        mSampleSetOffset = 3;
      }
      mCounters.inserted.fetch_add(1);
      mExpectedOffset = Add(mExpectedOffset, mSamplePeriodNs);
    } else if (drop) {
      // The timestamps fall behind the sample count: skip one sample set.
      if (mSampleSetOffset < 3) {
        ++mSampleSetOffset;
      } else {
        std::memmove(data + kHeaderSize, data + kHeaderSize + n8, static_cast<size_t>(mFilled - 6 - kHeaderSize - n8));
        WriteInt64(data + 24, Add(Timestamp(data), packetTime));
        mFilled -= n8;
        mSampleSetOffset = 0;
      }
      mCounters.dropped.fetch_add(1);
      mExpectedOffset = Subtract(mExpectedOffset, mSamplePeriodNs);
    }
    mFirstPacket = false;
  }

  const int64_t first = Timestamp(data);
  const int64_t blockTimestamp = Add(Subtract(first, first % mSamplePeriodNs), mSampleSetOffset * mSamplePeriodNs);
  mRing.EnqueueAudioBlock(
      ZqTimestamp(blockTimestamp),
      ZqDataSubBlock::GetSubBlockOf(buffer, static_cast<size_t>(kHeaderSize + mSetBytes * mSampleSetOffset),
                                    static_cast<size_t>(mBlockSize)));
  mCarry = mSampleSetOffset > 0;
  if (mCarry) {
    std::memcpy(mCarryBuffer.data(), mLastHeader.data(), static_cast<size_t>(kHeaderSize));
    std::memcpy(mCarryBuffer.data() + kHeaderSize, data + kHeaderSize + mBlockSize, static_cast<size_t>(n8 + 6));
  }
  ReportRateDifference();
  return true;
}

void ZqUsbAudioBlockAssembler::ReportRateDifference() {
  const ZqTimestamp now = ZqTimestamp::Now();
  if ((now - mReportTime).GetNanoSeconds() <= kReportPeriodNs) {
    return;
  }
  const int64_t inserted = mCounters.inserted.load();
  const int64_t dropped = mCounters.dropped.load();
  const double setsPerSecond = static_cast<double>((dropped - mDroppedAtReport) - (inserted - mInsertedAtReport)) / 60;
  if (setsPerSecond > 5.0 || setsPerSecond < -5.0) {
    std::ostringstream text;
    text << "Sample rate diff from requested is: " << setsPerSecond;
    mRing.ReportPacketLoss(text.str());
  }
  mReportTime = now;
  mInsertedAtReport = inserted;
  mDroppedAtReport = dropped;
}
