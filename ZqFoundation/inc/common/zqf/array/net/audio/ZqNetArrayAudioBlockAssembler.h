#pragma once

#include <zqf/time/ZqTimestamp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class ZqDataBlock;
class ZqNetArrayAudioSocket;

// Turns the audio datagrams of a network array into blocks of S sample frames of C signed
// 16-bit channels. Datagrams are received straight into the block's buffer; the block handed
// out is a view of that buffer.
//
// Header type 0 (4 bytes: 32-bit packet counter): every block starts at a fresh buffer; its
// time is the kernel receive time of its first packet, rounded down to a sample period.
// Header types 1 and 2 (14 bytes; 64-bit array time in nanoseconds at offset 4 or 6): the
// counter is ((t div P) mod 2^32) div samplesPerPacket; the stream aligns on the first packet
// whose sample number N has N mod S below samplesPerPacket, each block starts
// L = samplesPerPacket - 1 - (N mod S) frames into that packet and is stamped with the array
// time of its first sample, t0 + L * P. The packet that runs past a block starts the next one.
//
// Only the datagrams of the array's own address count; those of any other sender are skipped.
// A repeated or overtaken packet (header type 0: a counter before the expected one; types 1 and
// 2: a packet of the stream before the expected one) is dropped and the block goes on; a third
// such packet in a row counts as a restart of the stream. Any other counter than the expected one
// (0 expects any) drops the partial block and realigns; gaps of one or two packets pass quietly,
// others are logged as the error "<address> Packet in = <W>, but should be <expected>. Packet lost
// <difference>". A datagram of the array shorter than expected throws std::runtime_error
// "ReadNextAudioBlock size is not the expected size"; the socket's exceptions pass through. The
// state persists between calls. One thread at a time.
class ZqNetArrayAudioBlockAssembler {
 public:
  struct Layout {
    int headerType = 0;
    int64_t samplesPerPacket = 0;
    int64_t channels = 0;         // C; also the channels of a packet
    int64_t samplesPerBlock = 0;  // S, a multiple of samplesPerPacket
    int64_t samplePeriodNs = 0;   // P
  };

  struct Block {
    ZqTimestamp time;
    std::shared_ptr<ZqDataBlock> data;
    // Header types 1 and 2: the first time-stamped packet's receive time and array time.
    std::optional<ZqTimestamp> receiveTime;
    ZqTimestamp arrayTime;
  };

  // 4 for type 0, 14 for types 1 and 2, 0 otherwise.
  static size_t HeaderLength(int headerType);

  // `address` is the multicast group (it names the stream in the log), `sourceAddress` the
  // array's own address, the only sender taken. Throws std::invalid_argument "Invalid audio
  // stream layout" for a shape the arithmetic does not hold for (no channels, no packet, S not a
  // positive multiple of samplesPerPacket, P <= 0).
  ZqNetArrayAudioBlockAssembler(std::string address, std::string sourceAddress, Layout layout);

  // Receives until one block is complete. Empty when header type 0 gets a first packet without
  // a receive time (warning "ZqNetArrayAudioStreamGen1::ReadNextAudioBlock - Did not get network
  // timestamp, failing data read").
  std::optional<Block> Assemble(ZqNetArrayAudioSocket& socket);

  const Layout& GetLayout() const { return mLayout; }
  size_t DatagramLength() const { return mHeaderLength + mPayloadLength; }
  bool Aligned() const { return mAligned; }
  int64_t SkipFrames() const { return mSkipFrames; }
  uint32_t ExpectedPacketCounter() const { return mExpectedPacketCounter; }

 private:
  std::optional<Block> AssembleCountedBlock(ZqNetArrayAudioSocket& socket);
  std::optional<Block> AssembleTimedBlock(ZqNetArrayAudioSocket& socket);
  // Receives the array's next datagram at `at`.
  void ReceiveInto(ZqNetArrayAudioSocket& socket, uint8_t* at);
  // True when a late packet is to be dropped; counts the late packets in a row.
  bool DropLate(bool late);
  // True when the counter is the expected one; otherwise logs a loss as the class says.
  bool CheckCounter(uint32_t counter);

  std::string mAddress;
  std::string mSourceAddress;
  Layout mLayout;
  size_t mHeaderLength = 0;
  size_t mPayloadLength = 0;
  size_t mFrameLength = 0;
  uint32_t mExpectedPacketCounter = 0;
  bool mCounterValid = false;
  bool mAligned = false;
  int64_t mSkipFrames = 0;
  uint64_t mNextSampleNumber = 0;  // header types 1 and 2: of the packet after the last one taken
  int mLateInARow = 0;
  std::shared_ptr<ZqDataBlock> mCarryBuffer;
};
