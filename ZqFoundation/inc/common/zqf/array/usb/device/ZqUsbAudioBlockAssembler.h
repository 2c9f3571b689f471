#pragma once

#include <zqf/array/usb/device/ZqUsbDataReadException.h>

#include <zqf/time/ZqTimestamp.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

class ZqDataBlock;

// The audio packets of a generation-1 USB array, P = 8N + 42 bytes for N channels, every field
// little-endian:
//   0  sync word 0x71 0x53 0xFF 0xFF        16  CRC-32 (zlib's) of bytes 0 to 15
//   24 timestamp, int64 nanoseconds of the packet's first sample set
//   32 uint16 that must be 0                36  four sample sets of N int16, channel order
//   36 + 8N  tail word that must be 0       the other bytes are not interpreted
// Bytes 0 to 35 are the header, the last 6 bytes the tail.
namespace ZqUsbAudioPacket {
constexpr int64_t kHeaderSize = 36;
constexpr int64_t kTailSize = 6;
constexpr int64_t kSampleSetsPerPacket = 4;
// The largest ring read.
constexpr int64_t kMaxRingRead = 16384;

constexpr int64_t PacketSize(int64_t channelCount) { return 8 * channelCount + 42; }
// True when the 36 header bytes hold the sync word, their checksum and the zero field.
bool IsValidHeader(const uint8_t* header);
int64_t Timestamp(const uint8_t* header);
}  // namespace ZqUsbAudioPacket

// The side of the audio stream that the block assembly works against: the ring buffer that the
// USB transfers fill, the queue of finished blocks and the packet-loss report. The assembly calls
// it from its one thread.
class ZqUsbAudioRing {
 public:
  virtual ~ZqUsbAudioRing() = default;

  // Copies `length` bytes (at most ZqUsbAudioPacket::kMaxRingRead) out of the ring, waiting for
  // them, and returns the read position before the copy. Throws ZqUsbDataReadException when they
  // do not come and ZqException "Read size above '16384' is not allowed. Request size: '<length>'".
  virtual int64_t ReadFromRingBuffer(uint8_t* destination, int64_t length) = 0;
  // Puts the read position back to a value that ReadFromRingBuffer returned, so that the bytes
  // read since are read again.
  virtual void SetReadPosition(int64_t position) = 0;
  // Takes a finished block of interleaved samples with the time of its first sample set.
  virtual void EnqueueAudioBlock(ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> block) = 0;
  // Reports one reason of packet loss.
  virtual void ReportPacketLoss(const std::string& reason) = 0;
  // False once the stream stops; the assembly then ends.
  virtual bool IsRunning() const = 0;
};

// The packet that SyncStream found and the sample set of it at which a block starts (0 to 3).
struct ZqUsbAudioSyncedPacket {
  std::vector<uint8_t> packet;
  int64_t sampleSetOffset = 0;
};

// Finds the packet framing in the ring: searches windows of half a packet and 4 bytes for the
// sync word (a word split between two windows included), completes the packet and returns the
// first valid packet, that one or one of those following it, whose timestamp lies 0 to 3 sample
// periods after a multiple of `samplesPerBlock` periods. Throws what the ring reads throw.
ZqUsbAudioSyncedPacket SyncStream(ZqUsbAudioRing& ring, int64_t packetSize, int64_t samplesPerBlock,
                                  int64_t samplePeriodNs);

// The sample sets that the drift correction repeated (inserted) and skipped (dropped).
struct ZqUsbAudioSampleSetCorrections {
  int64_t inserted = 0;
  int64_t dropped = 0;
};

// Counts of the drift correction, written by the assembly, read from any thread.
struct ZqUsbAudioSampleSetCounters {
  std::atomic<int64_t> inserted{0};
  std::atomic<int64_t> dropped{0};

  ZqUsbAudioSampleSetCorrections Snapshot() const { return {inserted.load(), dropped.load()}; }
};

// Turns the packet stream of the ring into blocks of S sample sets of N channels (B = 2NS bytes,
// ArrayAudioPcmSignedInt16) that start 3 sample sets after a multiple of S on the array's
// sample counter, each stamped with the time of its first set. Every packet is checked (both
// headers around it, its tail, its timestamp within 4 periods of the expected one); a failed
// check is reported as packet loss and the framing is searched again. When the timestamps drift
// from the sample count by more than a thousandth of a period, one sample set is repeated or
// skipped. Every 60 s (wall clock) a net correction above 5 sets per second is reported as
// "Sample rate diff from requested is: <sets per second>".
//
// Each block is a view of exactly B bytes into a buffer of P + B bytes of its own; nothing is
// written outside that buffer. Prepares once; the loop allocates one buffer per block.
class ZqUsbAudioBlockAssembler {
 public:
  // Throws ZqException "Invalid stream parameters" when samplesPerBlock is below 1 or not a
  // multiple of 4 or channelCount is below 1, and the sample-period error of
  // ArrayDescription::AudioNetworkProtocol for a rate it does not know. Sets `counters` to 0.
  ZqUsbAudioBlockAssembler(ZqUsbAudioRing& ring, int64_t channelCount, int64_t samplesPerBlock, double sampleRateHz,
                           ZqUsbAudioSampleSetCounters& counters);

  // Assembles blocks until the ring stops running. A ZqUsbDataReadException of a ring read
  // costs the synchronisation; every other exception ends the loop and propagates (the texts
  // "Read size above '...", "Could not sync data", "Data after sync is not correctly sized").
  void Run();

 private:
  // One block buffer: false when the ring stopped before the block was complete.
  bool AssembleBlock();
  void LoseSynchronisation(const std::string& reason);
  void ReportRateDifference();

  ZqUsbAudioRing& mRing;
  ZqUsbAudioSampleSetCounters& mCounters;
  const int64_t mChannelCount;
  const int64_t mSamplesPerBlock;
  const int64_t mPacketSize;
  const int64_t mBlockSize;
  const int64_t mSetBytes;
  int64_t mSamplePeriodNs = 0;
  int64_t mLowTolerance = 0;
  int64_t mHighTolerance = 0;

  int64_t mFilled = 0;
  int64_t mSampleSetOffset = 0;
  bool mSynchronised = false;
  bool mCarry = false;
  std::vector<uint8_t> mCarryBuffer;
  std::vector<uint8_t> mLastHeader;
  int64_t mExpectedBase = 0;
  int64_t mExpectedOffset = 0;
  bool mFirstPacket = true;
  ZqTimestamp mReportTime;
  int64_t mInsertedAtReport = 0;
  int64_t mDroppedAtReport = 0;
};
