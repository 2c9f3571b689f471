/*
 * Feeds blocks of a known 16-bit pattern through a ZqDataTransformer and compares the float
 * buffers it hands over, and their times, with values computed independently from the same
 * pattern. Blocks of all streams are aligned, converted and written into a buffer; a full buffer
 * goes to the handlers, and the next one starts with the overlap. Sample values depend on stream,
 * frame and channel, so a shifted or swapped row shows up as a mismatch. Most tests use the
 * blocking context, where AddBlock returns after the handlers have run and results can be read at
 * once.
 */
#include <core/visualization/transform/ZqDataTransformer.h>

#include "TransformTestBlocks.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Maps -32768 to -1.0 and 32767 to just below 1. A 16-bit integer times a power of two is exact in
// float, which is why the tests can compare buffers with plain equality.
constexpr float kScale = 0.000030517578125f;  // 2^-15
const StreamIdentifier kFirst{0, 0};
const StreamIdentifier kSecond{0, 1};

// A copy of one delivered buffer, so that it stays valid whatever happens to the buffer's memory
// later.
struct Handed {
  std::vector<float> floats;
  long long timeNs;
};

// One transformer with a recorder of its buffers; the product's processing block size is the
// default one (256 at 44100 Hz).
class ZqDataTransformerTest : public ::testing::Test {
 protected:
  // The defaults describe a plain blocking transformer without overlap or padding; each test
  // changes only what it is about. An empty allocator leaves the allocation to the transformer.
  struct Options {
    int64_t samples = 1024;
    int64_t overlap = 0;
    double rateHz = 48000.0;
    std::map<StreamIdentifier, int64_t> channels = {{kFirst, 4}};
    ZqDataTransformer::DataLayout layout = ZqDataTransformer::Transposed;
    ZqDataTransformer::BufferReadyContext context = ZqDataTransformer::Blocking;
    uint64_t zeroPad = 0;
    ZqDataTransformer::BufferAllocator allocator;
    BufferReadyThreadPriority priority = BufferReadyThreadPriority::Low;
    std::string name = "Test";
  };

  // Builds the transformer and subscribes the recorder. The fixture has a single connection, so a
  // second call moves the recording over to the newer transformer.
  std::unique_ptr<ZqDataTransformer> Make(const Options& options) {
    auto transformer = std::make_unique<ZqDataTransformer>(
        options.samples, options.overlap, options.rateHz, options.channels, options.name, options.priority,
        options.layout, options.context, options.zeroPad, options.allocator, 3);
    mConnection = transformer->ConnectToBufferReadySignal([this](std::shared_ptr<ZqDataBlock> buffer,
                                                                 ZqTimestamp time) {
      // With the non-blocking context this handler runs on the delivery thread while the test
      // reads the same lists.
      std::lock_guard<std::mutex> lock(mMutex);
      const float* floats = static_cast<const float*>(buffer->Data());
      // Copies everything the buffer holds by its size in bytes, so surplus floats in a buffer
      // would make a comparison fail too.
      mHanded.push_back({std::vector<float>(floats, floats + buffer->Size() / sizeof(float)), time.GetNanoSeconds()});
      // Keeping the buffer itself lets a test compare its identity with the allocator's. It also
      // means that no buffer recorded here is ever free for reuse.
      mBlocks.push_back(buffer);
      mChanged.notify_all();
    });
    return transformer;
  }

  // Returns a copy made under the lock, so the caller can go through it while deliveries continue.
  std::vector<Handed> HandedOver() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mHanded;
  }

  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<Handed> mHanded;
  std::vector<std::shared_ptr<ZqDataBlock>> mBlocks;
  ZqScopedConnection mConnection;
};

// The transposed buffer of frames [firstFrame, firstFrame + samples) of the streams, each sample
// followed by factor - 1 zeros; frames before 0 (no overlap yet) are 0.
std::vector<float> ExpectedTransposed(const std::map<StreamIdentifier, int64_t>& channels, int64_t firstFrame,
                                      int64_t samples, int64_t factor) {
  std::vector<float> expected;
  // One row per channel: the streams in map order, the channels of each stream in turn, and within
  // a row the samples in time order.
  for (const auto& [stream, count] : channels) {
    for (int64_t c = 0; c < count; ++c) {
      for (int64_t s = 0; s < samples; ++s) {
        const int64_t frame = firstFrame + s;
        expected.push_back(frame < 0 ? 0.0f : float(PatternSample(stream, uint64_t(frame), uint64_t(c))) * kScale);
        // With factor 2 a sample s becomes the pair s, 0, so a row is twice as long as the number
        // of samples; with factor 1 nothing is inserted.
        expected.insert(expected.end(), size_t(factor - 1), 0.0f);
      }
    }
  }
  return expected;
}

// Adds blocks of blockFrames frames of every stream from frame 0 until `blocks` blocks per
// stream were added; returns the results of AddBlock for the last stream's blocks.
std::vector<bool> AddBlocks(ZqDataTransformer& transformer, const std::map<StreamIdentifier, int64_t>& channels,
                            uint64_t blocks, uint64_t blockFrames, double rateHz, uint64_t firstBlock = 0) {
  std::vector<bool> results;
  // firstBlock lets a later call go on in pattern and clock where an earlier one stopped: block 5
  // of 128 frames starts at frame 640.
  for (uint64_t b = firstBlock; b < firstBlock + blocks; ++b) {
    bool last = false;
    for (const auto& [stream, count] : channels) {
      last = transformer.AddBlock(
          PatternBlock(stream, b * blockFrames, blockFrames, uint64_t(count), TestConfiguration(int(count), rateHz)));
    }
    // Only the last stream's block completes a set, so there is one result per set: true if that
    // set filled at least one buffer.
    results.push_back(last);
  }
  return results;
}

TEST_F(ZqDataTransformerTest, OverlappingBuffersCarryTheTailOfTheirPredecessor) {
  Options options;
  options.samples = 1024;
  options.overlap = 512;
  options.channels = {{kFirst, 64}};
  auto transformer = Make(options);
  // The first buffer needs 1024 frames, which is four blocks; each later one needs only 512 new
  // frames, which is two. Hence true at blocks 4, 6 and 8.
  EXPECT_EQ(AddBlocks(*transformer, options.channels, 8, 256, 48000.0),
            (std::vector<bool>{false, false, false, true, false, true, false, true}));
  const auto handed = HandedOver();
  ASSERT_EQ(handed.size(), 3u);
  for (size_t k = 0; k < handed.size(); ++k) {
    // Buffer k holds frames [512k, 512k + 1024) and is timed at its first new sample.
    EXPECT_EQ(handed[k].floats, ExpectedTransposed(options.channels, int64_t(512 * k), 1024, 1)) << "buffer " << k;
    // The first new samples are frames 0, 1024 and 1536, although buffers 1 and 2 begin with the
    // older frames 512 and 1024.
    const long long time = FrameTimeNs(k == 0 ? 0 : 1024 + 512 * (k - 1), 48000.0);
    // Block times are rounded to whole nanoseconds before an offset is added, so the sum may be 1
    // ns away from the directly computed time.
    EXPECT_NEAR(double(handed[k].timeNs), double(time), 1.0) << "buffer " << k;
  }
}

TEST_F(ZqDataTransformerTest, FramesLeftInABlockOpenTheNextBuffer) {
  Options options;
  options.samples = 1000;
  options.channels = {{kFirst, 3}};
  auto transformer = Make(options);
  // Four blocks bring 1024 frames: 1000 fill the buffer and 24 open the next one. With four more
  // blocks that makes 1048, so the second buffer is full at block 8 and 48 frames remain.
  EXPECT_EQ(AddBlocks(*transformer, options.channels, 8, 256, 48000.0),
            (std::vector<bool>{false, false, false, true, false, false, false, true}));
  const auto handed = HandedOver();
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[0].floats, ExpectedTransposed(options.channels, 0, 1000, 1));
  EXPECT_EQ(handed[1].floats, ExpectedTransposed(options.channels, 1000, 1000, 1));
  // The fourth block's time plus 232 frames.
  EXPECT_EQ(handed[1].timeNs, (ZqTimestamp(FrameTimeNs(768, 48000.0)) + 232 / 48000.0).GetNanoSeconds());
}

TEST_F(ZqDataTransformerTest, BlocksLongerThanTheRoomLeftFillSeveralBuffers) {
  Options options;
  options.samples = 600;
  options.overlap = 300;
  options.rateHz = 44100.0;
  options.channels = {{kFirst, 2}};
  auto transformer = Make(options);
  // One call completes two buffers here but returns a single true, so the result says whether
  // buffers were handed over, not how many.
  EXPECT_EQ(AddBlocks(*transformer, options.channels, 1, 1000, 44100.0), std::vector<bool>{true});
  const auto handed = HandedOver();
  // Frames 0-599 and 300-899; frames 900-999 wait in the third buffer.
  ASSERT_EQ(handed.size(), 2u);
  for (size_t k = 0; k < handed.size(); ++k) {
    EXPECT_EQ(handed[k].floats, ExpectedTransposed(options.channels, int64_t(300 * k), 600, 1)) << "buffer " << k;
  }
  // The second buffer's first new sample is frame 600, inside the same block, so its time is the
  // block's time plus 600 frames.
  EXPECT_EQ(handed[1].timeNs, (ZqTimestamp(kClockOriginNs) + 600 / 44100.0).GetNanoSeconds());
}

TEST_F(ZqDataTransformerTest, RowsFollowTheStreamOrderThenTheChannelOrder) {
  Options options;
  options.samples = 256;
  options.rateHz = 44100.0;
  // Listed in reverse on purpose of the check below: the map sorts its keys, so the order of this
  // list has no effect on the rows.
  options.channels = {{kSecond, 32}, {kFirst, 16}};
  auto transformer = Make(options);
  AddBlocks(*transformer, options.channels, 1, 256, 44100.0);
  const auto handed = HandedOver();
  ASSERT_EQ(handed.size(), 1u);
  // The map orders (0, 0) first: its 16 channels are rows 0-15, those of (0, 1) rows 16-47.
  ASSERT_EQ(handed[0].floats.size(), 48u * 256u);
  EXPECT_EQ(handed[0].floats[0], float(PatternSample(kFirst, 0, 0)) * kScale);
  // Row 16 is the first channel of the second stream; position 5 in it is that channel's sample of
  // frame 5.
  EXPECT_EQ(handed[0].floats[16 * 256 + 5], float(PatternSample(kSecond, 5, 0)) * kScale);
  EXPECT_EQ(handed[0].floats, ExpectedTransposed(options.channels, 0, 256, 1));
}

TEST_F(ZqDataTransformerTest, ZeroPaddingSpreadsSamplesAndTheOverlap) {
  Options options;
  options.samples = 512;
  options.overlap = 256;
  options.rateHz = 44100.0;
  options.channels = {{kFirst, 5}};
  // A zeroPad of 1 means one zero after each sample, so a row of 512 samples takes 1024 floats.
  options.zeroPad = 1;
  auto transformer = Make(options);
  AddBlocks(*transformer, options.channels, 6, 128, 44100.0);
  const auto handed = HandedOver();
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[0].floats, ExpectedTransposed(options.channels, 0, 512, 2));
  // The overlap is counted in samples, not in padded positions: 256 samples of overlap are 512
  // floats carried over per row. The 768 frames added give frames 0-511 and 256-767.
  EXPECT_EQ(handed[1].floats, ExpectedTransposed(options.channels, 256, 512, 2));
}

TEST_F(ZqDataTransformerTest, InterleavedBuffersHoldTheChannelsOfEveryStreamFrameByFrame) {
  Options options;
  options.samples = 300;
  options.overlap = 20;
  options.rateHz = 44100.0;
  options.layout = ZqDataTransformer::Interleaved;
  options.channels = {{kFirst, 2}, {kSecond, 3}};
  auto transformer = Make(options);
  AddBlocks(*transformer, options.channels, 6, 100, 44100.0);
  const auto handed = HandedOver();
  ASSERT_EQ(handed.size(), 2u);
  for (size_t k = 0; k < handed.size(); ++k) {
    std::vector<float> expected;
    // Each buffer starts 300 - 20 = 280 frames after the one before, so the 600 frames added give
    // 0-299 and 280-579. A frame takes five floats, two of the first stream and then three of the
    // second.
    for (int64_t frame = int64_t(280 * k); frame < int64_t(280 * k) + 300; ++frame) {
      for (const auto& [stream, count] : options.channels) {
        for (int64_t c = 0; c < count; ++c) {
          expected.push_back(float(PatternSample(stream, uint64_t(frame), uint64_t(c))) * kScale);
        }
      }
    }
    EXPECT_EQ(handed[k].floats, expected) << "buffer " << k;
  }
}

TEST_F(ZqDataTransformerTest, RefusesParametersItCannotServe) {
  struct Case {
    const char* name;
    int64_t samples;
    int64_t overlap;
    double rateHz;
    ZqDataTransformer::DataLayout layout;
    uint64_t zeroPad;
    std::map<StreamIdentifier, int64_t> channels;
    std::string error;  // empty: constructed
  };
  // The messages start with the constructor's signature, taken from the class, so a changed
  // signature does not break the expected texts.
  const std::string signature = ZqDataTransformer::kConstructorSignature;
  const std::string tooFew = signature + " Does not support lesser new samples in buffer than 256 ";
  const std::string badOverlap = signature + ": overlap must be at least 0 and less than the samples to accumulate";
  // The minimum of new samples grows with the rate: 256 * 48000 / 44100 = 278.6, so 278 is refused
  // and 279 accepted at 48000 Hz. At 44100 Hz the limit is 256 itself. The message names 256 in
  // both cases.
  const Case cases[] = {
      {"interleaved, padded",
       1024,
       0,
       48000.0,
       ZqDataTransformer::Interleaved,
       1,
       {{kFirst, 2}},
       signature + ": zeropadFactor > 1 is not supported for non-transposed data mode."},
      {"interleaved", 1024, 0, 48000.0, ZqDataTransformer::Interleaved, 0, {{kFirst, 2}}, ""},
      {"278 new at 48000 Hz", 1278, 1000, 48000.0, ZqDataTransformer::Transposed, 0, {{kFirst, 2}}, tooFew},
      {"279 new at 48000 Hz", 1279, 1000, 48000.0, ZqDataTransformer::Transposed, 0, {{kFirst, 2}}, ""},
      {"256 new at 44100 Hz", 512, 256, 44100.0, ZqDataTransformer::Transposed, 0, {{kFirst, 2}}, ""},
      {"255 new at 44100 Hz", 511, 256, 44100.0, ZqDataTransformer::Transposed, 0, {{kFirst, 2}}, tooFew},
      {"negative overlap", 512, -1, 0.0, ZqDataTransformer::Transposed, 0, {{kFirst, 2}}, badOverlap},
      {"no new samples", 512, 512, 0.0, ZqDataTransformer::Transposed, 0, {{kFirst, 2}}, badOverlap},
      {"negative channels",
       512,
       0,
       44100.0,
       ZqDataTransformer::Transposed,
       0,
       {{kFirst, 2}, {kSecond, -1}},
       signature + ": negative channel count for stream 0, 1"},
  };
  for (const Case& c : cases) {
    auto make = [&] {
      ZqDataTransformer transformer(c.samples, c.overlap, c.rateHz, c.channels, "T", BufferReadyThreadPriority::Low,
                                    c.layout, ZqDataTransformer::Blocking, c.zeroPad, nullptr, 3);
    };
    // ZqErrorText gives "<no exception>" if nothing was thrown, so an empty error in the table
    // stands for a successful construction.
    EXPECT_EQ(ZqErrorText(make), c.error.empty() ? "<no exception>" : c.error) << c.name;
  }
  // The table compares only the texts; this call and the next also pin the exception types.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] {
              ZqDataTransformer(1024, 0, 48000.0, {{kFirst, 2}}, "T", BufferReadyThreadPriority::Low,
                                ZqDataTransformer::Interleaved, ZqDataTransformer::Blocking, 1, nullptr, 3);
            }),
            signature + ": zeropadFactor > 1 is not supported for non-transposed data mode.");
  // The priority is checked by the non-blocking scope, so this case has to ask for the NonBlocking
  // context.
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([] {
              ZqDataTransformer(1024, 0, 48000.0, {{kFirst, 2}}, "T", static_cast<BufferReadyThreadPriority>(3),
                                ZqDataTransformer::Transposed, ZqDataTransformer::NonBlocking, 0, nullptr, 3);
            }),
            "ZqDataTransformerNonBlockingScope::SetThreadPriority Invalid thread priority");
}

TEST_F(ZqDataTransformerTest, ResetStartsTheBufferAfreshWithoutOverlap) {
  Options options;
  options.samples = 512;
  options.overlap = 256;
  options.rateHz = 44100.0;
  options.channels = {{kFirst, 2}};
  auto transformer = Make(options);
  AddBlocks(*transformer, options.channels, 5, 128, 44100.0);  // one buffer, then 128 frames
  // Discards the 128 new frames and the 256 of overlap. The time noted for the next buffer
  // survives, as the last check of this test shows.
  transformer->ResetData();
  // The next buffer needs 512 further frames and begins without overlap.
  EXPECT_EQ(AddBlocks(*transformer, options.channels, 4, 128, 44100.0, 5),
            (std::vector<bool>{false, false, false, true}));
  const auto handed = HandedOver();
  ASSERT_EQ(handed.size(), 2u);
  // The buffer starts at frame 640, the first one added after the reset, and nothing of frames
  // 256-639 is in it.
  EXPECT_EQ(handed[1].floats, ExpectedTransposed(options.channels, 640, 512, 1));
  // Timed by the last hand-over: the frame after the first buffer.
  EXPECT_EQ(handed[1].timeNs, (ZqTimestamp(FrameTimeNs(384, 44100.0)) + 128 / 44100.0).GetNanoSeconds());
}

TEST_F(ZqDataTransformerTest, LogsABlockThatCannotBeDecodedAndGoesOn) {
  ZqLogCapture log;
  Options options;
  options.samples = 256;
  options.rateHz = 44100.0;
  options.channels = {{kFirst, 2}};
  auto transformer = Make(options);
  auto broken = std::make_shared<FakeArrayDecoder>();
  broken->fail = true;
  auto configuration = TestConfiguration(2, 44100.0);
  // The decoder's error does not leave AddBlock: it is logged, and the call returns false as if
  // the buffer were merely not full yet.
  EXPECT_FALSE(transformer->AddBlock(PatternBlock(kFirst, 0, 256, 2, configuration, broken)));
  EXPECT_EQ(log.Count("fake decoding failed"), 1u);
  EXPECT_EQ(log.Count("ZqDataTransformer::BlocksAligned"), 1u);
  EXPECT_TRUE(transformer->AddBlock(PatternBlock(kFirst, 256, 256, 2, configuration)));
  const auto handed = HandedOver();
  ASSERT_EQ(handed.size(), 1u);
  // The lost block leaves no gap: the buffer begins with frame 256, the first frame that could be
  // decoded.
  EXPECT_EQ(handed[0].floats, ExpectedTransposed(options.channels, 256, 256, 1));
}

// Blocking: a consumer whose calculation throws on a buffer has had it. The error is logged
// once, and the next block brings the next buffer, not the failed one again.
TEST_F(ZqDataTransformerTest, ABufferWhoseHandlerThrowsIsDroppedInBlockingMode) {
  ZqLogCapture log;
  Options options;
  options.samples = 256;
  options.rateHz = 44100.0;
  options.channels = {{kFirst, 2}};
  options.name = "Failing plot";
  auto transformer = Make(options);
  int calls = 0;
  // A second handler next to the recorder's, which was connected first in Make. The recorder still
  // gets all three buffers, including the one this handler fails on.
  ZqScopedConnection failing =
      transformer->ConnectToBufferReadySignal([&calls](std::shared_ptr<ZqDataBlock>, ZqTimestamp) {
        if (++calls == 1) throw std::runtime_error("plot calculation failed");
      });
  // The first result is true although a handler threw: the buffer counts as handed over and the
  // exception stays inside AddBlock.
  EXPECT_EQ(AddBlocks(*transformer, options.channels, 3, 256, 44100.0), (std::vector<bool>{true, true, true}));
  const auto handed = HandedOver();
  ASSERT_EQ(handed.size(), 3u);
  for (size_t i = 0; i < handed.size(); ++i) {
    // Buffer i starts at frame 256 * i; a buffer delivered again after the failure would show up
    // here as a repeat.
    EXPECT_EQ(handed[i].floats, ExpectedTransposed(options.channels, int64_t(256 * i), 256, 1)) << i;
    // Each buffer after the first is timed from the block that completed the one before.
    const long long expectedNs =
        i == 0 ? FrameTimeNs(0, 44100.0)
               : (ZqTimestamp(FrameTimeNs(256 * (i - 1), 44100.0)) + 256 / 44100.0).GetNanoSeconds();
    EXPECT_EQ(handed[i].timeNs, expectedNs) << i;
  }
  EXPECT_EQ(log.CountAt(1, "buffer-ready handler of \"Failing plot\" failed: plot calculation failed"), 1u);
  // The handler's failure is reported under its own message, not as a failed conversion of a
  // block.
  EXPECT_EQ(log.Count("ZqDataTransformer::BlocksAligned"), 0u);
}

TEST_F(ZqDataTransformerTest, RefusesASetWithABlockShorterThanTheFirst) {
  ZqLogCapture log;
  Options options;
  options.samples = 256;
  options.rateHz = 44100.0;
  options.channels = {{kFirst, 2}, {kSecond, 4}};
  auto transformer = Make(options);
  // The second stream's block holds 100 frames where the first holds 128: nothing is read past it.
  EXPECT_FALSE(transformer->AddBlock(PatternBlock(kFirst, 0, 128, 2, TestConfiguration(2, 44100.0))));
  // The set is refused as a whole: the 128 good frames of the first stream are not used either, or
  // the rows of the two streams would drift apart in time.
  EXPECT_FALSE(transformer->AddBlock(PatternBlock(kSecond, 0, 100, 4, TestConfiguration(4, 44100.0))));
  EXPECT_EQ(log.Count("block of stream 0, 1 holds 100 frames, fewer than the 128 of the first block"), 1u);
  // Later sets are converted as usual, from the start of the buffer.
  EXPECT_EQ(AddBlocks(*transformer, options.channels, 2, 128, 44100.0, 1), (std::vector<bool>{false, true}));
  const auto handed = HandedOver();
  ASSERT_EQ(handed.size(), 1u);
  // Blocks 1 and 2 fill the buffer with frames 128-383, which shows that the refused set had not
  // moved the write position.
  EXPECT_EQ(handed[0].floats, ExpectedTransposed(options.channels, 128, 256, 1));
}

TEST_F(ZqDataTransformerTest, BuffersComeFromTheAllocatorWhenGiven) {
  Options options;
  options.samples = 256;
  options.rateHz = 44100.0;
  options.channels = {{kFirst, 2}};
  std::vector<std::shared_ptr<ZqDataBlock>> allocated;
  options.allocator = [&allocated](size_t bytes) {
    // A buffer larger than requested is accepted; the extra 64 bytes make it differ from the size
    // asked for.
    auto block = ZqHeapDataBlock::Create(bytes + 64, std::nullopt);
    allocated.push_back(block);
    return block;
  };
  auto transformer = Make(options);
  AddBlocks(*transformer, options.channels, 2, 256, 44100.0);
  ASSERT_EQ(mBlocks.size(), 2u);
  // Three allocations for two deliveries: one buffer is allocated at construction, and each
  // hand-over needs a new one to go on filling.
  ASSERT_EQ(allocated.size(), 3u);
  EXPECT_EQ(mBlocks[0], allocated[0]);
  EXPECT_EQ(mBlocks[1], allocated[1]);

  // Two channels of 256 floats need 2048 bytes, so this allocator gives 2044. The first buffer is
  // requested in the constructor, so Make itself throws, before any buffer could be written past
  // its end.
  options.allocator = [](size_t bytes) { return ZqHeapDataBlock::Create(bytes - 4, std::nullopt); };
  EXPECT_NE(ZqErrorText<std::runtime_error>([&] { Make(options); }).find("buffer allocator of \"Test\" gave 2044"),
            std::string::npos);
}

TEST_F(ZqDataTransformerTest, TheRecyclingAllocatorHandsOutAgainOnlyBuffersNobodyHolds) {
  const ZqDataTransformer::BufferAllocator allocate = ZqDataTransformer::RecyclingAllocator(2);
  std::shared_ptr<ZqDataBlock> first = allocate(1024);
  ASSERT_GE(first->Size(), 1024u);
  // The address is kept as a plain pointer because a shared pointer would keep the buffer in use
  // and prevent its reuse.
  const void* const firstBytes = first->Data();
  const std::shared_ptr<ZqDataBlock> held = allocate(1024);
  // The first buffer is still held here, so the allocator has to give out different memory.
  EXPECT_NE(held->Data(), firstBytes);
  first.reset();
  const std::shared_ptr<ZqDataBlock> again = allocate(1024);
  // Only the reset made the first buffer free again; the held one must not be given out a second
  // time.
  EXPECT_EQ(again->Data(), firstBytes);
  // A buffer of another size is not handed out for this one.
  std::shared_ptr<ZqDataBlock> small = allocate(512);
  small.reset();
  // The freed 512-byte buffer is too small for this request, and the result has to have exactly
  // the size asked for.
  EXPECT_EQ(allocate(2048)->Size(), 2048u);
}

TEST_F(ZqDataTransformerTest, RecycledBuffersHoldOnlyTheirOwnSamples) {
  Options options;
  options.samples = 512;
  options.overlap = 256;
  options.rateHz = 44100.0;
  options.channels = {{kFirst, 5}};
  options.zeroPad = 1;
  options.allocator = ZqDataTransformer::RecyclingAllocator(2);
  {
    // Two spare buffers of the transformer's size, full of bytes no buffer holds.
    std::shared_ptr<ZqDataBlock> spare[2] = {options.allocator(512 * 2 * 5 * sizeof(float)),
                                             options.allocator(512 * 2 * 5 * sizeof(float))};
    // The bytes 7f7f7f7f make a float of about 3.4e38, far outside the range of -1 to 1 of the
    // samples. A position the transformer failed to write, such as a padding zero, would therefore
    // stand out. Both buffers are let go at the end of this block and can then be reused.
    for (const auto& block : spare) std::memset(block->Data(), 0x7f, block->Size());
  }
  // Built without Make, whose recorder keeps each buffer and so would prevent any reuse.
  auto transformer = std::make_unique<ZqDataTransformer>(
      options.samples, options.overlap, options.rateHz, options.channels, options.name, options.priority,
      options.layout, options.context, options.zeroPad, options.allocator, 3);
  // Each buffer is copied and let go at once, so that the next ones reuse it.
  std::vector<std::vector<float>> handed;
  const ZqScopedConnection connection =
      transformer->ConnectToBufferReadySignal([&handed](std::shared_ptr<ZqDataBlock> buffer, ZqTimestamp) {
        const float* floats = static_cast<const float*>(buffer->Data());
        handed.emplace_back(floats, floats + buffer->Size() / sizeof(float));
      });
  AddBlocks(*transformer, options.channels, 12, 128, 44100.0);
  // 12 blocks of 128 frames are 1536 frames: 512 for the first buffer and 256 for each of four
  // more.
  ASSERT_EQ(handed.size(), 5u);
  for (size_t k = 0; k < handed.size(); ++k) {
    EXPECT_EQ(handed[k], ExpectedTransposed(options.channels, int64_t(256 * k), 512, 2)) << "buffer " << k;
  }
}

TEST_F(ZqDataTransformerTest, TimesTheFirstBufferByTheFirstBlockAddedWhateverItsStream) {
  Options options;
  options.samples = 256;
  options.rateHz = 44100.0;
  options.channels = {{kFirst, 2}};
  auto transformer = Make(options);
  // The stream is not one of the transformer's, so the block is refused and contributes no
  // samples, but its time is already taken as the start.
  EXPECT_FALSE(transformer->AddBlock(TimedBlock(StreamIdentifier{7, 7}, 12345, TestConfiguration(2, 44100.0))));
  // Not even a block timed at the clock's origin changes it afterwards.
  EXPECT_TRUE(AddBlocks(*transformer, options.channels, 1, 256, 44100.0).back());
  ASSERT_EQ(HandedOver().size(), 1u);
  // The pattern block carries the time 1000 s, yet the buffer keeps the 12345 ns of the refused
  // block.
  EXPECT_EQ(HandedOver()[0].timeNs, 12345);
}

TEST_F(ZqDataTransformerTest, ArraysAddedFromTheirOwnThreadsReachTheDeliveryThread) {
  Options options;
  options.samples = 512;
  options.overlap = 256;
  options.rateHz = 44100.0;
  options.channels = {{kFirst, 8}, {kSecond, 4}};
  options.context = ZqDataTransformer::NonBlocking;
  auto transformer = Make(options);
  // A delivery thread that falls behind (a loaded machine) throws the backlog away and says so.
  std::atomic<int> dropped{0};
  ZqScopedConnection dropConnection = transformer->SubscribeToDataDroppingMonitorSignal(
      [&](int32_t count, int32_t, ZqTimeInterval) { dropped += count; });
  // Each array's thread waits for the other's block before adding its next one, as the arrays
  // of one source deliver in step.
  std::mutex stepMutex;
  std::condition_variable stepChanged;
  // Blocks added so far per stream, guarded by stepMutex.
  std::map<StreamIdentifier, uint64_t> added;
  auto array = [&](StreamIdentifier stream, uint64_t channels) {
    auto configuration = TestConfiguration(int(channels), 44100.0);
    for (uint64_t b = 0; b < 16; ++b) {
      {
        std::unique_lock<std::mutex> lock(stepMutex);
        // Block b may go in only when each stream has added b blocks. Neither thread can thus get
        // more than one block ahead, which matters because the aligner keeps only the newest block
        // of a stream.
        stepChanged.wait(lock, [&] {
          for (const auto& [other, count] : added) {
            if (count < b) return false;
          }
          return true;
        });
      }
      // Called without stepMutex, so the two threads can be inside AddBlock at the same time.
      transformer->AddBlock(PatternBlock(stream, b * 128, 128, channels, configuration));
      std::lock_guard<std::mutex> lock(stepMutex);
      ++added[stream];
      stepChanged.notify_all();
    }
  };
  {
    std::lock_guard<std::mutex> lock(stepMutex);
    // Both entries have to exist before the threads start: with an empty map the wait condition
    // would hold at once and the first steps would not be in sync.
    added = {{kFirst, 0}, {kSecond, 0}};
  }
  std::thread first(array, kFirst, 8);
  std::thread second(array, kSecond, 4);
  first.join();
  second.join();
  // 16 blocks of 128 frames: 2048 frames give the first buffer and 6 more, handed over or dropped.
  ASSERT_TRUE(ZqWaitUntil([&] { return HandedOver().size() + size_t(dropped.load()) == 7; }));
  // Ends the delivery thread, so nothing is added to the list while it is checked below.
  transformer.reset();
  // What was handed over are whole buffers of the seven, in order.
  const auto handed = HandedOver();
  ASSERT_FALSE(handed.empty());
  size_t next = 0;
  for (const auto& buffer : handed) {
    // The search for each buffer starts after the previous match. Skipped buffers are accepted as
    // dropped, while a repeated, reordered or mixed one runs k up to 7 and fails.
    size_t k = next;
    while (k < 7 && buffer.floats != ExpectedTransposed(options.channels, int64_t(256 * k), 512, 1)) ++k;
    ASSERT_LT(k, 7u) << "buffer after " << next << " matches none of the expected ones";
    next = k + 1;
  }
}

TEST_F(ZqDataTransformerTest, ReportsDropsOfTheNonBlockingScope) {
  Options options;
  options.samples = 256;
  options.rateHz = 44100.0;
  options.channels = {{kFirst, 1}};
  options.context = ZqDataTransformer::NonBlocking;
  // Built without Make, because the handler has to block; Make's recorder would return at once and
  // no backlog would form.
  auto transformer =
      std::make_unique<ZqDataTransformer>(256, 0, 44100.0, options.channels, "Drops", BufferReadyThreadPriority::Low,
                                          ZqDataTransformer::Transposed, ZqDataTransformer::NonBlocking, 1, nullptr, 3);
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool release = false;
  std::vector<std::vector<long long>> drops;
  ZqScopedConnection buffers = transformer->ConnectToBufferReadySignal([&](std::shared_ptr<ZqDataBlock>, ZqTimestamp) {
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    changed.notify_all();
    // Holds the first delivery until the test sets release, so the following buffers pile up. The
    // wait gives up the mutex, which the drop handler below needs as well.
    changed.wait(lock, [&] { return release; });
  });
  ZqScopedConnection dropConnection =
      transformer->SubscribeToDataDroppingMonitorSignal([&](int32_t count, int32_t newSamples, ZqTimeInterval span) {
        std::lock_guard<std::mutex> lock(mutex);
        drops.push_back({count, newSamples, span.GetNanoSeconds()});
      });
  auto configuration = TestConfiguration(1, 44100.0);
  transformer->AddBlock(PatternBlock(kFirst, 0, 256, 1, configuration));
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Goes on only when the first buffer is in its handler and so no longer counts among the
    // waiting ones.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return entered; }));
  }
  for (uint64_t b = 1; b <= 5; ++b) {
    // Each block of 256 frames fills one buffer, so these five calls push buffers 2 to 6.
    transformer->AddBlock(PatternBlock(kFirst, b * 256, 256, 1, configuration));
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The sixth buffer found four waiting, more than the limit of 3: buffers 2 to 5 (times of
    // frames 256 to 1024) dropped; 512 new positions per buffer (f = 2).
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0][0], 4);
    EXPECT_EQ(drops[0][1], 512);
    // From frame 256 to frame 1024 are 768 frames, about 17.4 ms: the distance between the first
    // and the last dropped time, not the length of the dropped data.
    EXPECT_EQ(drops[0][2],
              ((ZqTimestamp(kClockOriginNs) + 1024 / 44100.0) - (ZqTimestamp(kClockOriginNs) + 256 / 44100.0))
                  .GetNanoSeconds());
    // Must happen before the transformer is destroyed, since its destruction waits for the running
    // handler.
    release = true;
    changed.notify_all();
  }
  transformer.reset();

  // The blocking scope has no drops to report.
  Options blocking;
  EXPECT_FALSE(
      Make(blocking)->SubscribeToDataDroppingMonitorSignal([](int32_t, int32_t, ZqTimeInterval) {}).Connected());
}

}  // namespace
