/*
 * Sends blocks of 16-bit array samples through the FLAC array encoder and decoder and checks
 * bytes, timestamps and refusals. The encoder runs one block behind: a submission hands back the
 * block before it, and Close hands back the one still held, which is the order EncodeAll follows.
 * DecodeAll feeds the results to a single decoder and collects what its output handler receives.
 * The damage tests alter encoded bytes between those two steps, then check that the broken block
 * yields nothing and that later blocks on the same decoder still match their source.
 */
#include <core/stream/flac/ZqFlacAudioArrayDecoder.h>
#include <core/stream/flac/ZqFlacAudioArrayEncoder.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

namespace zq_flac_audio_array_codec_test {

namespace {

// Errors thrown by EncodeBlock are compared character for character and begin with this text, so a
// change to the method's signature or to the message format has to be matched here.
const std::string kEncodeSignature =
    "virtual std::optional<ZqBlockStreamEncoder::EncodedBlock> ZqFlacAudioArrayEncoder::EncodeBlock(const "
    "ZqTimestamp &, std::shared_ptr<const ZqDataBlock>)";

// Sets only these three fields. The sample width keeps the default of the layout type, which the
// 16-bit tests rely on; the test for wider samples overrides it afterwards.
ZqArrayAudioLayout Layout(int channels, int samplesPerChannel, double sampleRateHz = 48000.0) {
  ZqArrayAudioLayout layout;
  layout.channels = channels;
  layout.samplesPerChannel = samplesPerChannel;
  layout.sampleRateHz = sampleRateHz;
  return layout;
}

// Random samples with the extremes of the 16-bit range mixed in.
std::shared_ptr<const ZqDataBlock> RandomBlock(int samples, unsigned seed, size_t extraBytes = 0) {
  // The generator is seeded by the caller, so the same seed gives the same bytes and a failure can
  // be repeated.
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> value(-32768, 32767);
  auto block = ZqHeapDataBlock::Create(static_cast<unsigned long>(samples) * 2 + extraBytes);
  auto* bytes = static_cast<unsigned char*>(block->Data());
  for (int i = 0; i < samples; ++i) {
    int16_t sample = static_cast<int16_t>(value(random));
    // Where both conditions hold the later one wins: sample 0 becomes 32767, and the first forced
    // -32768 is sample 97. A block of 16 samples therefore gets only the forced maximum.
    if (i % 97 == 0) sample = -32768;
    if (i % 89 == 0) sample = 32767;
    // The block is raw memory, so each sample is copied as two bytes in native order instead of
    // being written through a cast pointer.
    std::memcpy(bytes + 2 * i, &sample, 2);
  }
  // The filler follows the last whole sample. With 2048 samples and one extra byte, only byte 4096
  // is set.
  for (size_t i = 0; i < extraBytes; ++i) bytes[samples * 2 + i] = 0x5a;
  return block;
}

// Needs at least one block, because Close is expected to return something, and at least as many
// timestamps as blocks. The checks here do not stop the test, so callers compare the size of the
// result before indexing it.
std::vector<ZqBlockStreamEncoder::EncodedBlock> EncodeAll(const ZqArrayAudioLayout& layout,
                                                          const std::vector<std::shared_ptr<const ZqDataBlock>>& blocks,
                                                          const std::vector<ZqTimestamp>& timestamps) {
  ZqFlacAudioArrayEncoder encoder;
  EXPECT_TRUE(encoder.Initialize(layout));
  std::vector<ZqBlockStreamEncoder::EncodedBlock> encoded;
  for (size_t i = 0; i < blocks.size(); ++i) {
    auto result = encoder.EncodeBlock(timestamps[i], blocks[i]);
    // With three blocks, submission 0 returns nothing, submissions 1 and 2 return blocks 0 and 1,
    // and Close returns block 2.
    EXPECT_EQ(result.has_value(), i > 0) << "block " << i;
    if (result) encoded.push_back(*result);
  }
  auto last = encoder.Close();
  EXPECT_TRUE(last.has_value());
  if (last) encoded.push_back(*last);
  return encoded;
}

struct Delivered {
  ZqTimestamp timestamp;
  std::shared_ptr<const ZqDataBlock> block;
};

// One decoder takes all the blocks in order, so anything a damaged block left behind would show up
// in the next one. There is no flush or close at the end: delivery has to happen inside the
// DecodeBlock calls.
std::vector<Delivered> DecodeAll(const ZqArrayAudioLayout& layout,
                                 const std::vector<ZqBlockStreamEncoder::EncodedBlock>& encoded) {
  ZqFlacAudioArrayDecoder decoder;
  decoder.Initialize(layout);
  std::vector<Delivered> delivered;
  decoder.SetOutputHandler([&delivered](const ZqTimestamp& timestamp, std::shared_ptr<const ZqDataBlock> block) {
    delivered.push_back({timestamp, std::move(block)});
  });
  for (const auto& block : encoded) decoder.DecodeBlock(block.timestamp, block.bytes);
  return delivered;
}

// Compares only the first size bytes, so two blocks of different length can match; a test that
// cares about the length checks it separately. The size tests come first and keep memcmp within
// both blocks.
bool SameBytes(const ZqDataBlock& a, const ZqDataBlock& b, uint64_t size) {
  return a.Size() >= size && b.Size() >= size && std::memcmp(a.Data(), b.Data(), size) == 0;
}

}  // namespace

// The divisor is taken of the total sample count, channels times samples per channel, so that a
// block splits into whole frames. 64 x 2048 is 131072 samples, or 32 frames of 4096; 1 x 4609 is
// 11 x 419, which gives 419. Zero samples are divisible by anything and give the upper limit,
// 4608.
TEST(ZqFlacAudioArrayEncoderTest, BlockSizeIsTheLargestDivisorUpTo4608) {
  struct Case {
    int channels;
    int samplesPerChannel;
    int blockSize;
  };
  const Case cases[] = {
      {64, 2048, 4096}, {72, 1024, 4608}, {5, 1000, 2500}, {1, 4621, 1},  // 4621 is prime
      {0, 2048, 4608},  {1, 4609, 419},   {1, 16, 16},     {128, 4096, 4096},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqFlacAudioArrayEncoder::GetEncoderBlockSizeForArray(Layout(c.channels, c.samplesPerChannel)),
              c.blockSize)
        << c.channels << " x " << c.samplesPerChannel;
    // The read size counts samples over all channels, not bytes: 5 x 1000 gives 5000.
    EXPECT_EQ(ZqFlacAudioArrayEncoder::GetArrayReadSize(Layout(c.channels, c.samplesPerChannel)),
              c.channels * c.samplesPerChannel);
  }
}

// Covers one or several frames per block and a single block that only Close can return. Equality
// is bit for bit, since FLAC is lossless.
TEST(ZqFlacAudioArrayCodecTest, RoundTripsBitExactWithTheBlocksTimestamps) {
  struct Case {
    int channels;
    int samplesPerChannel;
    int blocks;
  };
  const Case cases[] = {
      {64, 2048, 3},  // 4096-sample frames
      {72, 1024, 2},  // 4608-sample frames
      {5, 1000, 3},   // 2500-sample frames
      {1, 16, 4},     // the smallest frame libFLAC takes
      {2, 8, 1},      // one block: Close returns it
      {1, 4609, 2},   // 419-sample frames
      {3, 1001, 2},   // 3003 samples, one frame each
      {128, 4096, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " x " + std::to_string(c.samplesPerChannel));
    const ZqArrayAudioLayout layout = Layout(c.channels, c.samplesPerChannel);
    std::vector<std::shared_ptr<const ZqDataBlock>> blocks;
    std::vector<ZqTimestamp> timestamps;
    for (int i = 0; i < c.blocks; ++i) {
      // Each block of a case gets its own seed, so blocks delivered in the wrong order would fail
      // the byte comparison.
      blocks.push_back(RandomBlock(layout.SamplesPerBlock(), 1000u * c.channels + i));
      // The timestamps differ from block to block, so a label attached to a neighbouring block is
      // noticed.
      timestamps.push_back(ZqTimestamp(1'700'000'000'000'000'000LL + i * 42'666'667LL));
    }
    const auto encoded = EncodeAll(layout, blocks, timestamps);
    // Stops here on a wrong count, because the loops below index by the number of submitted
    // blocks.
    ASSERT_EQ(encoded.size(), blocks.size());
    for (int i = 0; i < c.blocks; ++i) EXPECT_EQ(encoded[i].timestamp, timestamps[i]);
    const auto delivered = DecodeAll(layout, encoded);
    ASSERT_EQ(delivered.size(), blocks.size());
    for (int i = 0; i < c.blocks; ++i) {
      EXPECT_EQ(delivered[i].timestamp, timestamps[i]) << "block " << i;
      // The length is checked for equality first, as SameBytes alone would accept a longer
      // delivered block.
      ASSERT_EQ(delivered[i].block->Size(), blocks[i]->Size()) << "block " << i;
      EXPECT_TRUE(SameBytes(*delivered[i].block, *blocks[i], blocks[i]->Size())) << "block " << i;
    }
  }
}

TEST(ZqFlacAudioArrayCodecTest, EncodedBlocksHoldWholeFramesWithoutStreamMarker) {
  const ZqArrayAudioLayout layout = Layout(64, 2048);
  const auto encoded =
      EncodeAll(layout, {RandomBlock(layout.SamplesPerBlock(), 1), RandomBlock(layout.SamplesPerBlock(), 2)},
                {ZqTimestamp(1), ZqTimestamp(2)});
  for (const auto& block : encoded) {
    const auto* bytes = static_cast<const unsigned char*>(block.bytes->Data());
    ASSERT_GE(block.bytes->Size(), 2u);
    EXPECT_EQ(bytes[0], 0xFF);  // frame sync, fixed block size
    // 0xFF 0xF8 is the 14-bit sync code, a reserved zero bit and a zero bit for fixed block size;
    // variable block size would give 0xF9. A stream marker would start with the letter f instead.
    // Checking every block shows that the marker is missing from the first one too.
    EXPECT_EQ(bytes[1], 0xF8);
  }
}

// The layout holds 4 x 512 = 2048 samples, or 4096 bytes. A block of 4097 bytes is taken, one of
// 4094 bytes is refused.
TEST(ZqFlacAudioArrayEncoderTest, AcceptsAnOddTrailingByteAndRefusesAShortBlock) {
  const ZqArrayAudioLayout layout = Layout(4, 512);
  ZqFlacAudioArrayEncoder encoder;
  ASSERT_TRUE(encoder.Initialize(layout));
  // An empty result is normal for a first submission. That the block was accepted shows in the
  // absence of an exception and in timestamp 1 coming back below.
  EXPECT_FALSE(encoder.EncodeBlock(ZqTimestamp(1), RandomBlock(2048, 1, 1)).has_value());
  auto shortBlock = ZqHeapDataBlock::Create(2048 * 2 - 2);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { encoder.EncodeBlock(ZqTimestamp(2), shortBlock); }),
            kEncodeSignature + " data block is not the expected size, does this come from another array?");
  // A null block is reported with the same message as a block of the wrong size.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { encoder.EncodeBlock(ZqTimestamp(2), nullptr); }),
            kEncodeSignature + " data block is not the expected size, does this come from another array?");
  // The refused blocks queued nothing: the next encoded block is still the first one.
  auto next = encoder.EncodeBlock(ZqTimestamp(3), RandomBlock(2048, 2));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->timestamp, ZqTimestamp(1));
  auto last = encoder.Close();
  ASSERT_TRUE(last.has_value());
  // Timestamp 2 belonged to the refused blocks and must not appear between 1 and 3.
  EXPECT_EQ(last->timestamp, ZqTimestamp(3));
}

// Timestamps need not be unique. Labels have to follow submission order, since a lookup by
// timestamp value could not tell the first two blocks apart. Only the labels are compared here,
// not the samples.
TEST(ZqFlacAudioArrayEncoderTest, EqualTimestampsLabelEachTheirOwnBlock) {
  const ZqArrayAudioLayout layout = Layout(2, 1024);
  const ZqTimestamp t(1000), later(2000);
  const auto encoded =
      EncodeAll(layout, {RandomBlock(2048, 1), RandomBlock(2048, 2), RandomBlock(2048, 3)}, {t, t, later});
  ASSERT_EQ(encoded.size(), 3u);
  EXPECT_EQ(encoded[0].timestamp, t);
  EXPECT_EQ(encoded[1].timestamp, t);
  EXPECT_EQ(encoded[2].timestamp, later);
}

TEST(ZqFlacAudioArrayEncoderTest, RefusedBlockSizeFailsInitializeAndEverySubmission) {
  const ZqArrayAudioLayout layout = Layout(1, 4621);  // prime: frames of 1 sample
  ZqFlacAudioArrayEncoder encoder;
  // A frame of one sample is below libFLAC's minimum of 16. Initialize reports this by returning
  // false, not by throwing.
  EXPECT_FALSE(encoder.Initialize(layout));
  // Two attempts show that a failed submission does not change the outcome of the next: both throw
  // the same error.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { encoder.EncodeBlock(ZqTimestamp(i), RandomBlock(4621, 1)); }),
              kEncodeSignature + " failed to submit samples for FLAC encoding");
  }
}

TEST(ZqFlacAudioArrayEncoderTest, SubmissionAfterCloseFails) {
  ZqFlacAudioArrayEncoder encoder;
  ASSERT_TRUE(encoder.Initialize(Layout(2, 1024)));
  encoder.EncodeBlock(ZqTimestamp(1), RandomBlock(2048, 1));
  EXPECT_TRUE(encoder.Close().has_value());
  // The first Close hands over the one held block; the second finds nothing left and returns empty
  // without throwing.
  EXPECT_FALSE(encoder.Close().has_value());
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { encoder.EncodeBlock(ZqTimestamp(2), RandomBlock(2048, 1)); }),
            kEncodeSignature + " failed to submit samples for FLAC encoding");
}

TEST(ZqFlacAudioArrayEncoderTest, RefusesSamplesWiderThan16Bits) {
  ZqArrayAudioLayout layout = Layout(2, 1024);
  layout.sampleSizeBytes = 4;
  ZqFlacAudioArrayEncoder encoder;
  // An unsupported sample width throws, unlike a refused block size, which makes Initialize return
  // false.
  EXPECT_THROW(encoder.Initialize(layout), std::invalid_argument);
}

TEST(ZqFlacAudioArrayEncoderTest, ReportsBlockSizeAndState) {
  ZqFlacAudioArrayEncoder encoder;
  ASSERT_TRUE(encoder.Initialize(Layout(64, 2048)));
  EXPECT_EQ(encoder.GetBlockSize(), 4096);
  EXPECT_EQ(encoder.GetEncoderStateString(), "FLAC__STREAM_ENCODER_OK");
  // Finish returns a success flag together with the last block. Nothing was submitted, so it
  // succeeds with no block, and the block size can still be read afterwards.
  const auto [finished, last] = encoder.Finish();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(last.has_value());
  EXPECT_EQ(encoder.GetBlockSize(), 4096);
}

// The decoder has a message of its own for null, whereas the encoder reports null as a wrong size.
TEST(ZqFlacAudioArrayDecoderTest, RefusesANullBlock) {
  ZqFlacAudioArrayDecoder decoder;
  decoder.Initialize(Layout(2, 1024));
  EXPECT_EQ(
      ZqErrorText<std::runtime_error>([&] { decoder.DecodeBlock(ZqTimestamp(1), nullptr); }),
      "virtual void ZqFlacAudioArrayDecoder::DecodeBlock(const ZqTimestamp &, std::shared_ptr<const ZqDataBlock>) "
      "block cannot be null");
}

// A block is 131072 samples in 32 frames. Losing one frame leaves 31, or 126976 samples, and the
// decoder must drop that remainder instead of delivering a short block or filling it up from block
// 2.
TEST(ZqFlacAudioArrayDecoderTest, LostSyncInOneBlockLeavesTheLaterBlocksIntact) {
  const ZqArrayAudioLayout layout = Layout(64, 2048);
  std::vector<std::shared_ptr<const ZqDataBlock>> blocks;
  std::vector<ZqTimestamp> timestamps;
  for (int i = 0; i < 4; ++i) {
    blocks.push_back(RandomBlock(layout.SamplesPerBlock(), 77 + i));
    timestamps.push_back(ZqTimestamp(100 + i));
  }
  auto encoded = EncodeAll(layout, blocks, timestamps);
  ASSERT_EQ(encoded.size(), 4u);
  // Break the sync code of block 1's first frame: that frame is lost.
  auto damaged = ZqHeapDataBlock::Copy(encoded[1].bytes);
  // The sync code needs 0xFF as its first byte, so with zero there the decoder cannot recognise
  // the frame.
  static_cast<unsigned char*>(damaged->Data())[0] = 0x00;
  encoded[1].bytes = damaged;

  const auto delivered = DecodeAll(layout, encoded);
  ASSERT_EQ(delivered.size(), 3u);
  // Maps each delivered position to its source block; block 1 is the one missing.
  const int expected[] = {0, 2, 3};
  for (size_t i = 0; i < 3; ++i) {
    const int block = expected[i];
    EXPECT_EQ(delivered[i].timestamp, timestamps[block]);
    EXPECT_TRUE(SameBytes(*delivered[i].block, *blocks[block], blocks[block]->Size())) << "block " << block;
  }
}

TEST(ZqFlacAudioArrayDecoderTest, GarbageDeliversNothingAndDecodingGoesOn) {
  const ZqArrayAudioLayout layout = Layout(2, 1024);
  auto encoded = EncodeAll(layout, {RandomBlock(2048, 1)}, {ZqTimestamp(5)});
  ZqFlacAudioArrayDecoder decoder;
  decoder.Initialize(layout);
  std::vector<ZqTimestamp> delivered;
  decoder.SetOutputHandler([&](const ZqTimestamp& t, std::shared_ptr<const ZqDataBlock>) { delivered.push_back(t); });
  // 6000 random bytes, then an empty block: neither may throw, deliver anything or disturb the
  // valid block that follows. The fixed seed keeps the garbage the same on each run.
  decoder.DecodeBlock(ZqTimestamp(1), RandomBlock(3000, 9));
  decoder.DecodeBlock(ZqTimestamp(2), ZqHeapDataBlock::Create(0));
  decoder.DecodeBlock(encoded[0].timestamp, encoded[0].bytes);
  EXPECT_EQ(delivered, std::vector<ZqTimestamp>{ZqTimestamp(5)});
}

TEST(ZqFlacAudioArrayDecoderTest, HandlerExceptionPropagatesAndTheNextBlockDecodes) {
  const ZqArrayAudioLayout layout = Layout(2, 1024);
  auto encoded = EncodeAll(layout, {RandomBlock(2048, 1), RandomBlock(2048, 2)}, {ZqTimestamp(1), ZqTimestamp(2)});
  ZqFlacAudioArrayDecoder decoder;
  decoder.Initialize(layout);
  bool fail = true;
  std::vector<ZqTimestamp> delivered;
  // The flag is captured by reference, so clearing it later changes the behaviour of the handler
  // already installed. The throw comes before the push, so timestamp 1 is never recorded.
  decoder.SetOutputHandler([&](const ZqTimestamp& t, std::shared_ptr<const ZqDataBlock>) {
    if (fail) throw std::runtime_error("consumer gone");
    delivered.push_back(t);
  });
  // The handler's exception must reach the caller of DecodeBlock with its type and text unchanged.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { decoder.DecodeBlock(encoded[0].timestamp, encoded[0].bytes); }),
            "consumer gone");
  fail = false;
  decoder.DecodeBlock(encoded[1].timestamp, encoded[1].bytes);
  EXPECT_EQ(delivered, std::vector<ZqTimestamp>{ZqTimestamp(2)});
}

// A stream marker with a STREAMINFO block: 48 kHz, one channel, 16 bits, the given fixed block
// size and total sample count.
std::shared_ptr<const ZqDataBlock> StreamHeader(unsigned blockSize, uint64_t totalSamples) {
  // 0x80 sets the last-block flag on type 0, STREAMINFO. The length of 34 is the sum of what
  // follows: 4 bytes of block sizes, 6 of frame sizes, 8 of packed format and 16 of MD5.
  std::vector<unsigned char> bytes = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
  // Writes the minimum and the maximum block size; equal values declare a fixed size. The high
  // byte goes first: 3456 is 0x0D80, written as 0x0D, 0x80.
  for (int i = 0; i < 2; ++i) {
    bytes.push_back(static_cast<unsigned char>(blockSize >> 8));
    bytes.push_back(static_cast<unsigned char>(blockSize));
  }
  bytes.insert(bytes.end(), 6, 0);  // frame sizes unknown
  // Packs 20 bits of sample rate, 3 of channels minus one, 5 of bits per sample minus one and 36
  // of sample count. The channel bits stay zero for mono, and 15 means 16 bits. A count of 2^36 or
  // more would spill into the fields above it.
  const uint64_t format = (uint64_t{48000} << 44) | (uint64_t{15} << 36) | totalSamples;
  for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<unsigned char>(format >> shift));
  bytes.insert(bytes.end(), 16, 0);  // no MD5
  return ZqHeapDataBlock::CreateByCopyingData(bytes.data(), bytes.size());
}

// A damaged block that holds a stream header (alone, or before the frames of a block) delivers
// nothing; the blocks after it decode bit-exact, whatever the header declared.
TEST(ZqFlacAudioArrayDecoderTest, AStreamHeaderInADamagedBlockChangesNoLaterBlock) {
  const ZqArrayAudioLayout layout = Layout(64, 215);  // frames of 3440 samples, four per block
  // The cases below contain this number literally, so a different block size must stop the test
  // before they lose their meaning.
  ASSERT_EQ(ZqFlacAudioArrayEncoder::GetEncoderBlockSizeForArray(layout), 3440);
  const auto first = RandomBlock(layout.SamplesPerBlock(), 11);
  const auto second = RandomBlock(layout.SamplesPerBlock(), 12);
  const auto encoded = EncodeAll(layout, {first, second}, {ZqTimestamp(1), ZqTimestamp(2)});
  ASSERT_EQ(encoded.size(), 2u);
  // Puts the header before the first half of block 1's encoded bytes. The cut is made by byte
  // count, not at a frame boundary, so the samples that follow can never complete the block.
  const auto withFrames = [&](const std::shared_ptr<const ZqDataBlock>& header) {
    std::vector<unsigned char> bytes(static_cast<const unsigned char*>(header->Data()),
                                     static_cast<const unsigned char*>(header->Data()) + header->Size());
    const auto* frames = static_cast<const unsigned char*>(encoded[0].bytes->Data());
    bytes.insert(bytes.end(), frames, frames + encoded[0].bytes->Size() / 2);
    return std::shared_ptr<const ZqDataBlock>(ZqHeapDataBlock::CreateByCopyingData(bytes.data(), bytes.size()));
  };
  struct Case {
    const char* name;
    std::shared_ptr<const ZqDataBlock> damaged;
  };
  const std::vector<Case> cases = {
      {"a header of another fixed block size", StreamHeader(3456, 0)},
      {"the same with a sample count", StreamHeader(3456, 61952)},
      {"a header before half a block", withFrames(StreamHeader(3456, 13760))},
      {"a header that fits the frames", StreamHeader(3440, 13760)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new decoder for each case keeps one header from influencing the next case.
    ZqFlacAudioArrayDecoder decoder;
    decoder.Initialize(layout);
    std::vector<Delivered> delivered;
    decoder.SetOutputHandler([&delivered](const ZqTimestamp& timestamp, std::shared_ptr<const ZqDataBlock> block) {
      delivered.push_back({timestamp, std::move(block)});
    });
    decoder.DecodeBlock(ZqTimestamp(0), c.damaged);
    // Holds even for the header that fits the frames: a header without a full block of samples
    // delivers nothing.
    EXPECT_TRUE(delivered.empty());
    decoder.DecodeBlock(encoded[0].timestamp, encoded[0].bytes);
    decoder.DecodeBlock(encoded[1].timestamp, encoded[1].bytes);
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].timestamp, ZqTimestamp(1));
    EXPECT_TRUE(SameBytes(*delivered[0].block, *first, first->Size()));
    EXPECT_TRUE(SameBytes(*delivered[1].block, *second, second->Size()));
  }
}

TEST(ZqFlacAudioArrayDecoderTest, ChecksumMismatchDropsOnlyThatBlock) {
  const ZqArrayAudioLayout layout = Layout(2, 4096);  // two frames of 4096 samples
  const auto first = RandomBlock(layout.SamplesPerBlock(), 3);
  const auto second = RandomBlock(layout.SamplesPerBlock(), 4);
  auto encoded = EncodeAll(layout, {first, second}, {ZqTimestamp(9), ZqTimestamp(10)});
  ASSERT_EQ(encoded.size(), 2u);
  // The first block's last frame checksum (its last byte) no longer matches the content.
  auto damaged = ZqHeapDataBlock::Copy(encoded[0].bytes);
  // A frame ends with a 16-bit CRC. Flipping one bit changes its last byte whatever the value was,
  // while the coded audio stays as it was, so only the checksum can reveal the damage.
  static_cast<unsigned char*>(damaged->Data())[damaged->Size() - 1] ^= 0x01;
  encoded[0].bytes = damaged;

  const auto delivered = DecodeAll(layout, encoded);
  // The first of the two frames was intact, yet its 4096 samples are not delivered: a block comes
  // out whole or not at all.
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].timestamp, ZqTimestamp(10));
  EXPECT_TRUE(SameBytes(*delivered[0].block, *second, second->Size()));
}

}  // namespace zq_flac_audio_array_codec_test
