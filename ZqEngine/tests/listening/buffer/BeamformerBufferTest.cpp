/*
 * Feeds a BeamformerBuffer with blocks and checks which of them a trigger takes and what a pull
 * then returns. Blocks enter a FIFO through DataReady, plain audio being cut into periods on the
 * way in. TriggerData then puts one period, which may be empty, into a window of three, or leaves
 * the window as it is on a first miss, and PullAudio hands out that window. Most tests therefore
 * fill, trigger and look at the result in that order, while the last one does all three from
 * separate threads.
 */
#include <core/listening/buffer/BeamformerBuffer.h>

#include "stream/block/StreamTestFakes.h"

#include <core/array/AudioConfiguration.h>
#include <core/graph/node/AudioProcessingBlock.h>
#include <core/graph/node/ZqProcessingSource.h>

#include <zqf/memory/ZqDataBlock.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace beamformer_buffer_test {

namespace {

constexpr long long kMs = 1'000'000;
constexpr long long kPeriodNs = 20833;  // one frame at 48000 Hz: the fake array's period
const char* const kChoked =
    "BeamformerBuffer::AudioDataReceived FIFO choked (more than 200 blocks on queue), discarding data";

// An array audio block of two channels and one frame at the sample time.
std::shared_ptr<StreamDataBlock> ArrayBlock(long long timestampNs, StreamEvent event = StreamEvent{}) {
  static const auto decoder = std::make_shared<FakeArrayDecoder>();
  static const auto configuration = MakeArrayConfiguration(2, 1);
  return StreamDataBlock::Create("ArrayAudio", MakeStreamBlock(StreamIdentifier{}, timestampNs, {1, 2}), event, decoder,
                                 nullptr, nullptr, configuration, false, ZqTimestamp(timestampNs), nullptr);
}

ZqTimeRange Range(long long startNs, long long endNs) { return ZqTimeRange(ZqTimestamp(startNs), ZqTimestamp(endNs)); }

long long CurrentTime(const BeamformerBuffer& buffer) {
  auto block = buffer.GetCurrentDataBlock();
  return block ? block->GetSampleTimestamp().GetNanoSeconds() : -1;
}

void Fill(BeamformerBuffer& buffer, const std::vector<long long>& timestamps) {
  for (long long timestamp : timestamps) {
    buffer.DataReady(ArrayBlock(timestamp));
  }
}

std::shared_ptr<const AudioProcessingBlock> Pull(BeamformerBuffer& buffer) {
  auto block = buffer.PullAudio(0);
  return block ? ProcessingBlock::As<AudioProcessingBlock>(block) : nullptr;
}

}  // namespace

TEST(BeamformerBufferTest, IsANodeWithOneSourceAndDeliversNothingBeforeTheFirstBlock) {
  BeamformerBuffer buffer(270);
  EXPECT_EQ(buffer.GetNodeName(), "Beamformer buffer");
  EXPECT_EQ(buffer.ListProcessingSources(), std::vector<std::string>{"Beamformerbuffer source"});
  EXPECT_TRUE(buffer.ListProcessingSinks().empty());
  EXPECT_EQ(buffer.GetProcessingSource("")->PullData(1), nullptr);
  // Both timings find an empty FIFO, so each stores an empty period. Such periods bring no rate,
  // which is why the pull is null and the delays throw.
  buffer.TriggerData(Range(0, 10), BeamformerBuffer::ByTimeRange);
  buffer.TriggerData(Range(0, 10), BeamformerBuffer::Sequential);
  EXPECT_EQ(buffer.PullAudio(2), nullptr);                     // empty periods only
  EXPECT_THROW(buffer.GetProcessingDelays(), std::exception);  // no rate known yet
}

struct TimeRangeCase {
  const char* name;
  std::vector<long long> queued;  // ms
  long long startMs, endMs;
  long long takenMs;  // -1: the window stays as it was
  size_t queuedAfter;
};

TEST(BeamformerBufferTest, ByTimeRangeTakesTheBlockWithinTheRange) {
  // The range includes both its ends. With 0, 10, 20, 30 queued and a range of 20 to 29, blocks 0
  // and 10 are dropped, 20 is taken and 30 stays, leaving one. Blocks later than the range are
  // kept for a later trigger, as with 50 and 60, but when the times step back further on, as from
  // 12 to 3, the blocks of the earlier pass are dropped to reach 3.
  const TimeRangeCase cases[] = {
      {"stamped at the start", {10, 20}, 10, 15, 10, 1},
      {"stamped at the end", {15, 20}, 10, 15, 15, 1},
      {"stale blocks dropped", {0, 10, 20, 30}, 20, 29, 20, 1},
      {"the oldest of several within", {10, 12, 14}, 0, 20, 10, 2},
      {"the source looped", {10, 11, 12, 3, 4}, 3, 4, 3, 1},
      {"range before every block", {50, 60}, 10, 20, -1, 2},
      {"range after every block", {0, 10}, 100, 110, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BeamformerBuffer buffer(270);
    for (long long t : c.queued) {
      Fill(buffer, {t * kMs});
    }
    buffer.TriggerData(Range(c.startMs * kMs, c.endMs * kMs), BeamformerBuffer::ByTimeRange);
    EXPECT_EQ(CurrentTime(buffer), c.takenMs < 0 ? -1 : c.takenMs * kMs);
    EXPECT_EQ(buffer.GetQueuedBlockCount(), c.queuedAfter);
  }
}

TEST(BeamformerBufferTest, TheFirstMissKeepsTheWindowAndEveryFurtherMissAddsAnEmptyPeriod) {
  BeamformerBuffer buffer(270);
  for (long long t : {0LL, 1LL, 2LL}) {
    Fill(buffer, {t * kMs});
    buffer.TriggerData(Range(t * kMs, t * kMs), BeamformerBuffer::ByTimeRange);
  }
  // Keeps the FIFO from being empty: an empty one stores an empty period at once, without the one
  // miss that is let pass.
  Fill(buffer, {50 * kMs});
  EXPECT_EQ(buffer.TriggerData(Range(10 * kMs, 20 * kMs), BeamformerBuffer::ByTimeRange), ZqTimestamp(2 * kMs));
  auto pulled = Pull(buffer);
  ASSERT_NE(pulled, nullptr);
  EXPECT_EQ(pulled->GetStreamEvent().code, StreamEvent::Continuing);
  // The time is worked out from the newest one, 2000000 - 20833 = 1979167 ns, and not read from
  // the middle block, which is stamped 1 ms.
  EXPECT_EQ(pulled->GetTimestamp(), ZqTimestamp(2 * kMs - kPeriodNs));  // one period before the newest

  // The window becomes 1 ms, 2 ms and an empty period, whose time is the last one plus one period:
  // 2000000 + 20833 = 2020833 ns.
  EXPECT_EQ(buffer.TriggerData(Range(20 * kMs, 30 * kMs), BeamformerBuffer::ByTimeRange),
            ZqTimestamp(2 * kMs + kPeriodNs));
  pulled = Pull(buffer);
  ASSERT_NE(pulled, nullptr);
  EXPECT_EQ(pulled->GetStreamEvent().code, BeamformerBuffer::kLostDataEvent);
  EXPECT_EQ(pulled->GetStreamDataBlocks().back(), nullptr);
  EXPECT_EQ(pulled->GetTimestamp(), ZqTimestamp(2 * kMs));  // the middle period's time
  EXPECT_EQ(buffer.GetQueuedBlockCount(), 1u);

  // A hit clears the miss: the next miss keeps the window again.
  buffer.TriggerData(Range(50 * kMs, 50 * kMs), BeamformerBuffer::ByTimeRange);
  // The hit took the last block, so another has to be queued for the next trigger to be a miss and
  // not an empty FIFO.
  Fill(buffer, {90 * kMs});
  buffer.TriggerData(Range(60 * kMs, 70 * kMs), BeamformerBuffer::ByTimeRange);
  EXPECT_EQ(CurrentTime(buffer), 50 * kMs);
}

TEST(BeamformerBufferTest, AnEmptyFifoStoresAnEmptyPeriodEvenRightAfterAHit) {
  for (auto timing : {BeamformerBuffer::ByTimeRange, BeamformerBuffer::Sequential}) {
    SCOPED_TRACE(timing);
    BeamformerBuffer buffer(270);
    Fill(buffer, {0});
    buffer.TriggerData(Range(0, 10), timing);
    ASSERT_EQ(CurrentTime(buffer), 0);
    // No miss is let pass here: the empty period gets time 0 + 20833 and takes the newest place in
    // the window, so the current block becomes null.
    EXPECT_EQ(buffer.TriggerData(Range(10, 20), timing), ZqTimestamp(kPeriodNs));
    EXPECT_EQ(buffer.GetCurrentDataBlock(), nullptr);
  }
}

TEST(BeamformerBufferTest, APullSharesTheThreePeriodsAndIsStampedWithTheMiddleOne) {
  BeamformerBuffer buffer(270);
  std::vector<std::shared_ptr<StreamDataBlock>> blocks;
  for (long long t : {10LL, 11LL, 12LL, 13LL}) {
    blocks.push_back(ArrayBlock(t * kMs, StreamEvent{t == 13 ? StreamEvent::Jumped : StreamEvent::Continuing}));
    buffer.DataReady(blocks.back());
  }
  for (int i = 0; i < 4; ++i) {
    // Sequential timing pays no heed to the range: 0 to 0 holds none of these times, yet each
    // trigger takes the oldest queued block. The fourth pushes the 10 ms block out of the window.
    buffer.TriggerData(Range(0, 0), BeamformerBuffer::Sequential);
  }
  auto pulled = Pull(buffer);
  ASSERT_NE(pulled, nullptr);
  EXPECT_EQ(pulled->GetStreamDataBlocks(),
            (std::vector<std::shared_ptr<StreamDataBlock>>{blocks[1], blocks[2], blocks[3]}));
  EXPECT_EQ(pulled->GetTimestamp(), ZqTimestamp(13 * kMs - kPeriodNs));
  EXPECT_EQ(pulled->GetStreamEvent().code, StreamEvent::Jumped);
  EXPECT_EQ(pulled->GetDataType(), "AudioDataTypeInt16Interleaved");
  EXPECT_EQ(pulled->GetSampleRate(), 48000.0);
  EXPECT_EQ(pulled->GetNumberOfChannels(), 2);
  EXPECT_EQ(pulled->GetSamplesPerStreamBlock(), 2);  // channels x frames of one period
  EXPECT_EQ(pulled->GetNumberOfTimeSamples(), 3);

  const auto delay = buffer.GetProcessingDelay();
  EXPECT_EQ(delay.sampleCount, 1);
  EXPECT_EQ(delay.samplePeriod.GetNanoSeconds(), kPeriodNs);
  EXPECT_EQ(delay.description, "Beamformer buffer");
  EXPECT_TRUE(delay.valid);
  EXPECT_EQ(buffer.GetBlockDuration().GetNanoSeconds(), kPeriodNs);
}

TEST(BeamformerBufferTest, ChokesAboveTwoHundredBlocksAndBoundsTheFifo) {
  ZqLogCapture log;
  BeamformerBuffer buffer(270);
  for (long long i = 0; i < 201; ++i) {
    Fill(buffer, {i});
  }
  EXPECT_EQ(buffer.GetQueuedBlockCount(), 201u);
  EXPECT_EQ(log.Count(kChoked), 0u);
  // The 201 blocks already queued are more than 200, so the message comes with the 202nd block.
  Fill(buffer, {201});
  EXPECT_EQ(log.Count(kChoked), 1u);
  for (long long i = 202; i < 1500; ++i) {
    Fill(buffer, {i});
  }
  // One message covers the whole choke, however many blocks are discarded during it. Of the 1500
  // blocks, 501 to 1499 remain.
  EXPECT_EQ(log.Count(kChoked), 1u);
  EXPECT_EQ(buffer.GetQueuedBlockCount(), 999u);
  // This first Sequential trigger takes the oldest block left, 501, although the queue is long.
  // Trimming to the newest block needs an earlier Sequential trigger, as in the next test.
  buffer.TriggerData(Range(0, 0), BeamformerBuffer::Sequential);
  EXPECT_EQ(log.Count("BeamformerBuffer::LoadNextAudioDataBlock Chocking resolved"), 1u);
  EXPECT_EQ(CurrentTime(buffer), 1500 - 999);  // the newest were kept

  // After a Sequential trigger the bound is 99.
  for (long long i = 0; i < 1000; ++i) {
    Fill(buffer, {2000 + i});
  }
  EXPECT_EQ(log.Count(kChoked), 2u);
  EXPECT_EQ(buffer.GetQueuedBlockCount(), 99u);
}

TEST(BeamformerBufferTest, AfterASequentialTriggerALongFifoIsCutToItsNewestBlock) {
  ZqLogCapture log;
  BeamformerBuffer buffer(270);
  Fill(buffer, {0});
  buffer.TriggerData(Range(0, 0), BeamformerBuffer::Sequential);
  // 150 blocks are under the choke limit of 200, so none is discarded on arrival and all are there
  // for the trigger to trim.
  for (long long i = 1; i <= 150; ++i) {
    Fill(buffer, {i});
  }
  buffer.TriggerData(Range(0, 0), BeamformerBuffer::Sequential);
  // The number in the message is the length before the trim. Blocks 1 to 149 are skipped and 150
  // is taken, which empties the FIFO.
  EXPECT_EQ(log.Count("LoadNextAudioDataBlock() Popping blocks to trim FIFO. Samplerate too low? 150"), 1u);
  EXPECT_EQ(CurrentTime(buffer), 150);
  EXPECT_EQ(buffer.GetQueuedBlockCount(), 0u);
}

TEST(BeamformerBufferTest, AnUnknownTimingThrowsAndChangesNothing) {
  BeamformerBuffer buffer(270);
  Fill(buffer, {0, 10 * kMs, 20 * kMs});
  buffer.TriggerData(Range(0, 5 * kMs), BeamformerBuffer::ByTimeRange);
  for (int timing : {2, -1}) {
    // The range holds the queued 10 ms block, so ByTimeRange would have taken it. The unchanged
    // time and count below therefore show that the throw leaves the FIFO and the window untouched.
    EXPECT_EQ(ZqThrownText([&] {
                buffer.TriggerData(Range(10 * kMs, 15 * kMs), static_cast<BeamformerBuffer::TimingType>(timing));
              }),
              "invalid_argument: void BeamformerBuffer::LoadNextAudioDataBlock(ZqTimeRange, TimingType): "
              "Unknown timing type (" +
                  std::to_string(timing) + ")");
  }
  EXPECT_EQ(CurrentTime(buffer), 0);
  EXPECT_EQ(buffer.GetQueuedBlockCount(), 2u);
}

// --- Plain audio is cut into periods ------------------------------------------------------

namespace {

// Mono audio blocks whose samples count up from the given first value.
struct AudioFeed {
  std::shared_ptr<const AudioConfiguration> configuration;
  // Runs on from block to block, so a lost or repeated frame breaks the count. No feed here passes
  // 3000 frames, well below the int16_t limit of 32767.
  int16_t next = 0;
  long long timeNs = 0;

  explicit AudioFeed(double rate)
      : configuration(
            std::make_shared<const AudioConfiguration>(rate, 1000, 1, BlockSourceFormat::Audio::InterleavedPcm16LE)) {}
  std::shared_ptr<StreamDataBlock> Block(int frames) {
    std::vector<int16_t> samples(frames);
    for (auto& s : samples) {
      s = next++;
    }
    auto block = StreamDataBlock::Create("Audio", MakeStreamBlock(StreamIdentifier{}, timeNs, samples), StreamEvent{},
                                         nullptr, nullptr, nullptr, nullptr, false, ZqTimestamp(timeNs), configuration);
    timeNs += static_cast<long long>(frames * 1e9 / configuration->sampleRateHz);
    return block;
  }
};

std::vector<int16_t> Samples(const StreamDataBlock& block) {
  const auto* data = static_cast<const int16_t*>(block.GetDataBlock()->Data());
  return std::vector<int16_t>(data, data + block.GetDataBlock()->Size() / 2);
}

}  // namespace

TEST(BeamformerBufferTest, CutsPlainAudioIntoPeriodsWithoutLosingFrames) {
  // Leftover frames wait for the next input. 4 x 300 frames make one period of 960 and leave 240
  // pending; 3000 frames make three and leave 120.
  struct Case {
    const char* name;
    std::vector<int> inputFrames;
    size_t periods;
  } cases[] = {
      {"larger inputs", {1000, 1000}, 2},  // 960 + 40 pending, 40 + 920 + 80 pending
      {"smaller inputs", {300, 300, 300, 300}, 1},
      {"exact periods", {960, 960, 960}, 3},
      {"several periods per input", {3000}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BeamformerBuffer buffer(960);
    AudioFeed feed(48000.0);
    for (int frames : c.inputFrames) {
      buffer.DataReady(feed.Block(frames));
    }
    ASSERT_EQ(buffer.GetQueuedBlockCount(), c.periods);
    int16_t expected = 0;
    for (size_t p = 0; p < c.periods; ++p) {
      buffer.TriggerData(Range(0, 0), BeamformerBuffer::Sequential);
      auto period = buffer.GetCurrentDataBlock();
      ASSERT_NE(period, nullptr);
      auto samples = Samples(*period);
      ASSERT_EQ(samples.size(), 960u);
      for (int16_t s : samples) {
        ASSERT_EQ(s, expected++);
      }
      // The period's first frame time plus two periods (20 ms each).
      EXPECT_NEAR(period->GetSampleTimestamp().GetNanoSeconds(), (p * 960 + 2 * 960) * 1e9 / 48000.0, 2.0);
    }
  }
}

TEST(BeamformerBufferTest, APeriodIsThePullSizeScaledToTheStreamRate) {
  BeamformerBuffer buffer(1024);
  AudioFeed feed(44100.0);
  buffer.DataReady(feed.Block(2000));
  // 1024 * 44100 / 48000 is 940.8, cut to 940. The 2000 frames then give two periods and leave 120
  // pending.
  EXPECT_EQ(buffer.GetFormat().framesPerPeriod, 940);
  EXPECT_EQ(buffer.GetFormat().outputSampleRate, 44100.0);
  EXPECT_EQ(buffer.GetQueuedBlockCount(), 2u);
}

// --- Threads ------------------------------------------------------------------------------

TEST(BeamformerBufferTest, ReceivesEveryBlockOfAStreamAsADirectConsumer) {
  BeamformerBuffer buffer(270);
  FakeBlockSource stream(StreamIdentifier{0, 0});
  stream.AddConsumer(buffer, BlockInputStream::Direct);
  for (long long i = 0; i < 5; ++i) {
    stream.PublishBlock(ArrayBlock(i * kMs));
    EXPECT_EQ(buffer.GetQueuedBlockCount(), static_cast<size_t>(i + 1));  // before PublishBlock returned
  }
  stream.RemoveConsumer(buffer);
  stream.PublishBlock(ArrayBlock(9 * kMs));
  EXPECT_EQ(buffer.GetQueuedBlockCount(), 5u);
}

// A producer fills the buffer while a trigger thread loads periods and a puller reads the window:
// every block is taken at most once, in publication order.
TEST(BeamformerBufferTest, IsFilledTriggeredAndPulledFromSeveralThreadsAtOnce) {
  constexpr long long kBlocks = 2000;
  BeamformerBuffer buffer(270);
  std::atomic<bool> produced{false};
  std::thread producer([&] {
    for (long long i = 0; i < kBlocks; ++i) {
      buffer.DataReady(ArrayBlock(i));
      if (i % 64 == 0) {
        std::this_thread::yield();
      }
    }
    produced = true;
  });
  std::atomic<bool> stop{false};
  std::thread puller([&] {
    while (!stop) {
      if (auto block = buffer.PullAudio(0)) {
        EXPECT_EQ(ProcessingBlock::As<AudioProcessingBlock>(block)->GetStreamDataBlocks().size(), 3u);
      }
    }
  });
  std::vector<long long> taken;
  // The flag is read before the count. Once it is true every block has been through DataReady, so
  // a count of zero then means that no more will come; the other order could end the loop with
  // blocks left over.
  while (!produced || buffer.GetQueuedBlockCount() > 0) {
    buffer.TriggerData(Range(0, 0), BeamformerBuffer::Sequential);
    if (auto block = buffer.GetCurrentDataBlock()) {
      taken.push_back(block->GetSampleTimestamp().GetNanoSeconds());
    }
  }
  producer.join();
  stop = true;
  puller.join();
  ASSERT_FALSE(taken.empty());
  // Rising times rule out a block taken twice or out of order. They need not be consecutive, since
  // a long FIFO is trimmed and loses blocks.
  for (size_t i = 1; i < taken.size(); ++i) {
    ASSERT_LT(taken[i - 1], taken[i]);
  }
}

}  // namespace beamformer_buffer_test
