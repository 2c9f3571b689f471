/*
 * Checks the stream's byte ring and its queue of finished blocks without any assembler: sizing,
 * waiting, wrapping, peeking, overflow and loss reporting. The Ring helper builds the stream state
 * over a simulated controller, writes bytes the way transfers do and reads them back, while the
 * queue and loss tests call the state directly. Reads advance one shared position, so the order of
 * calls within a test matters. Log capture makes visible what is reported only as text.
 */
#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "array/usb/device/ZqSimulatedUsbAudioEndpoint.h"
#include "array/usb/driver/ZqSimulatedArrayController.h"
#include "support/ZqBlockBytes.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "zqf/array/usb/device/ZqUsbArrayAudioStreamGen1_Impl.h"

namespace zq_usb_audio_ring_buffer_test {

namespace {

using Impl = ZqUsbArrayAudioStreamGen1_Impl;

const std::string kLoss = "AUDIO Packet loss: usb:001:001:001-(0x2e33,0x0001)->EP:1 : ";

// The stream's shared state over a simulated device, its ring allocated, written the way the
// isochronous transfers write it; waiting is off, so a read that finds too little ends at once.
struct Ring {
  explicit Ring(int64_t channels, double sampleRateHz = 48000.0)
      : impl(std::make_shared<Impl>(std::make_shared<ZqSimulatedArrayController>(),
                                    ZqUsbEndpoint{0x81, true, 1024, 0, 0}, sampleRateHz, true,
                                    ZqUsbIsoEndpointConfig{4, 8, 1, 0}, nullptr)) {
    impl->AllocateRingBuffer(channels);
    // Without this a read on an empty ring would wait for a writer, and these tests have no second
    // thread to provide one.
    impl->mRingCondition.BroadcastAndDisableWaiting();
  }
  void Write(const std::vector<uint8_t>& bytes) { impl->WriteIsoDataToRingBuffer(zqtest::BlockOf(bytes)); }
  // The optional position receives where the read began, which is what SetReadPosition needs to
  // turn the read into a peek.
  std::vector<uint8_t> Read(int64_t length, int64_t* position = nullptr) {
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    const int64_t before = impl->ReadFromRingBuffer(bytes.data(), length);
    if (position) *position = before;
    return bytes;
  }
  std::string ReadError(int64_t length) {
    // A negative length must not reach the vector's size, where the cast would make it huge; the
    // ring still gets the length unchanged.
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(length, 0)));
    return ZqErrorText([&] { impl->ReadFromRingBuffer(bytes.data(), length); }, kZqNothingThrown);
  }

  std::shared_ptr<Impl> impl;
};

TEST(ZqUsbAudioRingBuffer, HoldsOneSecondInWholeChunks) {
  struct Case {
    int64_t channels;
    double sampleRateHz;
    int64_t bytes;
  };
  // One second is channels x rate x 2 bytes, rounded down to whole chunks of 16384. 4 channels at
  // 44100 Hz need 352800 bytes, or 21.5 chunks, so 21 chunks = 344064. One channel at 8000 Hz
  // needs 16000, less than a chunk, and gives 0.
  for (const Case c : {Case{64, 48000.0, 6144000}, Case{4, 44100.0, 344064}, Case{1, 16537.5, 32768},
                       Case{256, 48000.0, 24576000}, Case{1, 8000.0, 0}, Case{0, 48000.0, 0}}) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels at " + std::to_string(c.sampleRateHz));
    EXPECT_EQ(Impl::RingSizeFor(c.channels, c.sampleRateHz), c.bytes);
  }
}

TEST(ZqUsbAudioRingBuffer, GivesNoBytesBeforeTheFirstWrite) {
  Ring ring(8);
  EXPECT_EQ(ring.ReadError(1), "Cancel");
  // The failed read before this must not have moved the read position, or the first of the 100
  // bytes would be missing below.
  ring.Write(zqtest::PatternBytes(100, 1));
  EXPECT_EQ(ring.Read(100), zqtest::PatternBytes(100, 1));
  EXPECT_EQ(ring.ReadError(1), "Cancel");
}

TEST(ZqUsbAudioRingBuffer, RefusesReadsAboveOneChunk) {
  Ring ring(8);
  // More than 16385 bytes are available, so the refusal comes from the size limit and not from a
  // lack of data. The read of exactly 16384 then still starts at the first byte.
  ring.Write(zqtest::PatternBytes(20000, 2));
  EXPECT_EQ(ring.ReadError(16385), "Read size above '16384' is not allowed. Request size: '16385'");
  EXPECT_EQ(ring.Read(16384), zqtest::PatternBytes(16384, 2));
}

TEST(ZqUsbAudioRingBuffer, ReadsAcrossTheEndOfTheRingAndAgainAfterAPeek) {
  Ring ring(1, 16537.5);  // 32768 bytes
  const auto first = zqtest::PatternBytes(20000, 3);
  const auto second = zqtest::PatternBytes(20000, 4);
  ring.Write(first);
  int64_t position = -1;
  EXPECT_EQ(ring.Read(16384, &position), std::vector<uint8_t>(first.begin(), first.begin() + 16384));
  EXPECT_EQ(position, 0);
  EXPECT_EQ(ring.Read(3616, &position), std::vector<uint8_t>(first.begin() + 16384, first.end()));
  EXPECT_EQ(position, 16384);
  ring.Write(second);  // 12768 bytes at the end, 7232 at the start
  // Crosses the seam: 12768 bytes come from the end of the ring and 3232 from its start.
  const auto peeked = ring.Read(16000, &position);
  EXPECT_EQ(peeked, std::vector<uint8_t>(second.begin(), second.begin() + 16000));
  // Going back to the returned position makes the same 16000 bytes readable again, wrap included;
  // the last 4000 then follow.
  ring.impl->SetReadPosition(position);
  EXPECT_EQ(ring.Read(16000), peeked);
  EXPECT_EQ(ring.Read(4000), std::vector<uint8_t>(second.begin() + 16000, second.end()));
  EXPECT_EQ(ring.ReadError(1), "Cancel");
}

TEST(ZqUsbAudioRingBuffer, KeepsTheNewestBytesOfATransferLargerThanTheRing) {
  Ring ring(1, 16537.5);  // 32768 bytes
  const auto bytes = zqtest::PatternBytes(40000, 5);
  ring.Write(bytes);
  // 40000 - 32768 = 7232 bytes lie past the wrap, and they are all the reader gets; the next read
  // finds nothing.
  EXPECT_EQ(ring.Read(7232), std::vector<uint8_t>(bytes.begin() + 32768, bytes.end()));
  EXPECT_EQ(ring.ReadError(1), "Cancel");
}

TEST(ZqUsbAudioRingBuffer, ReportsEveryPacketLossButTheFirst) {
  ZqLogCapture log;
  Ring ring(8);
  ring.impl->ReportPacketLoss("first");
  ring.impl->ReportPacketLoss("second");
  ring.impl->ReportPacketLoss("third");
  EXPECT_EQ(log.Count(kLoss + "first"), 0u);
  EXPECT_EQ(log.Count(kLoss + "second"), 1u);
  EXPECT_EQ(log.Count(kLoss + "third"), 1u);
}

TEST(ZqUsbAudioRingBuffer, DropsTheTenOldestOfMoreThanAHundredFinishedBlocks) {
  ZqLogCapture log;
  Ring ring(8);
  for (int i = 1; i <= 101; ++i) ring.impl->EnqueueAudioBlock(ZqTimestamp(i), ZqHeapDataBlock::Create(4));
  // The first trim, at block 101, removes 1 to 10 and leaves 91. Ten more bring the queue to 101
  // again, and block 111 triggers the second trim, which removes 11 to 20.
  for (int i = 102; i <= 111; ++i) ring.impl->EnqueueAudioBlock(ZqTimestamp(i), ZqHeapDataBlock::Create(4));
  // 101 blocks were cut to 91 (silently: the stream's first loss), 101 again to 91.
  EXPECT_EQ(log.Count(kLoss + "Trimming finished blocks, overflow"), 1u);
  // Popping until the queue is empty returns the oldest block first, so front and back show that
  // 21 to 111 survived.
  std::vector<long long> left;
  while (auto block = ring.impl->TryPopAudioBlock()) left.push_back(block->first.GetNanoSeconds());
  ASSERT_EQ(left.size(), 91u);
  EXPECT_EQ(left.front(), 21);
  EXPECT_EQ(left.back(), 111);
}

}  // namespace

}  // namespace zq_usb_audio_ring_buffer_test
