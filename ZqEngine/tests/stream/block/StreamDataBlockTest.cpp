/*
 * Checks how StreamDataBlock::Create turns a stream type name into one of five block kinds, and
 * how array and audio blocks hand out their samples as floats. CreateOfType and DecoderFor build
 * the blocks for the tests about creation and casting, while the conversion tests mostly cast a
 * block to its kind and then ask it for floats. Fake decoders count their calls, so a test can
 * tell a cached result from a second decoding. Errors are compared by their whole text, which
 * makes the wording of exceptions part of what is fixed here.
 */
#include "StreamTestFakes.h"

#include <core/array/AudioConfiguration.h>
#include <core/stream/block/ArrayDataBlock.h>
#include <core/stream/block/AudioDataBlock.h>
#include <core/stream/block/PositionDataBlock.h>
#include <core/stream/block/SensorDataBlock.h>
#include <core/stream/block/VideoDataBlock.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"

#include <thread>
#include <vector>

namespace stream_data_block_test {

namespace {

// Two tests compare the full text of errors that begin with this signature, so a change to the
// parameter list of Create has to be repeated here.
const std::string kCreateSignature =
    "static std::shared_ptr<StreamDataBlock> StreamDataBlock::Create(const std::string &, std::shared_ptr<const "
    "MultiplexedStreamBlock>, const StreamEvent &, std::shared_ptr<BlockDecoder>, std::shared_ptr<const CameraLens>, "
    "std::shared_ptr<const SensorDescription>, std::shared_ptr<ArrayConfiguration>, bool, ZqTimestamp, "
    "std::shared_ptr<const AudioConfiguration>)";

// The values passed here differ from one another so that the tests can read them back: identifier
// {1, 2}, sample time 42, network time 7 and the event Jumped. Lens, sensor description and audio
// configuration stay null.
std::shared_ptr<StreamDataBlock> CreateOfType(const std::string& type, std::shared_ptr<BlockDecoder> decoder) {
  return StreamDataBlock::Create(type, MakeStreamBlock({1, 2}, 42), StreamEvent{StreamEvent::Jumped}, decoder, nullptr,
                                 nullptr, MakeArrayConfiguration(1, 1), true, ZqTimestamp(7), nullptr);
}

// Gives a decoder to the three types that Create refuses without one. ArraySensor and Audio fall
// through to null, which Create accepts for them.
std::shared_ptr<BlockDecoder> DecoderFor(const std::string& type) {
  if (type == "ArrayAudio") {
    return std::make_shared<FakeArrayDecoder>();
  }
  if (type == "VideoStream") {
    return std::make_shared<FakeVideoDecoder>();
  }
  if (type == "GeoPosition") {
    return GeoPositionBlockDecoder::CreateForFormat(BlockSourceFormat::GeoPosition::GNSS_1_0);
  }
  return nullptr;
}

// Which Is<> holds for a block, as the list of kind names.
std::string KindsOf(const StreamDataBlock& block) {
  // Collecting the matches instead of returning the first makes a block that answers to two kinds
  // visible, for example as "Array Video ".
  std::string kinds;
  kinds += block.Is<ArrayDataBlock>() ? "Array " : "";
  kinds += block.Is<VideoDataBlock>() ? "Video " : "";
  kinds += block.Is<SensorDataBlock>() ? "Sensor " : "";
  kinds += block.Is<PositionDataBlock>() ? "Position " : "";
  kinds += block.Is<AudioDataBlock>() ? "Audio " : "";
  return kinds;
}

TEST(StreamDataBlockTest, CreatesTheKindThatTheStreamTypeNames) {
  struct Case {
    std::string type;
    std::string kinds;
    std::string format;
  };
  // The sensor case leaves its format empty because GetBlockFormat throws for that kind; the check
  // below then skips it.
  for (const Case& c : {Case{"ArrayAudio", "Array ", "ArrayAudioPcmSignedInt16"},
                        Case{"VideoStream", "Video ", "VideoJPEG"}, Case{"ArraySensor", "Sensor ", ""},
                        Case{"GeoPosition", "Position ", "GNSS_1_0"}, Case{"Audio", "Audio ", "InterleavedPcm16LE"}}) {
    auto block = CreateOfType(c.type, DecoderFor(c.type));
    EXPECT_EQ(block->GetStreamType(), c.type);
    EXPECT_EQ(KindsOf(*block), c.kinds) << c.type;
    EXPECT_EQ(block->GetSampleTimestamp(), ZqTimestamp(42));
    EXPECT_EQ(block->GetStreamIdentifier(), (StreamIdentifier{1, 2}));
    EXPECT_EQ(block->GetStreamEvent().code, StreamEvent::Jumped);
    if (!c.format.empty()) {
      EXPECT_EQ(block->GetBlockFormat().Text(), c.format) << c.type;
    }
  }
}

TEST(StreamDataBlockTest, RefusesUnknownTypesExactly) {
  // The near misses cover case, a trailing space, a mere prefix and the empty name. A decoder is
  // passed each time, so a refusal can only come from the type.
  for (const std::string type : {"arrayaudio", "ARRAYAUDIO", "", "ArrayAudio ", "Video"}) {
    EXPECT_EQ(ZqThrownText([&] { CreateOfType(type, std::make_shared<FakeArrayDecoder>()); }),
              "runtime_error: " + kCreateSignature + ": can not create StreamDataBlock for type " + type);
  }
}

// A decoder of the wrong kind is reported just like a missing one, with the same text.
TEST(StreamDataBlockTest, RefusesDecodingKindsWithoutTheirDecoder) {
  struct Case {
    std::string type;
    std::shared_ptr<BlockDecoder> decoder;
  };
  for (const Case& c : {Case{"ArrayAudio", nullptr}, Case{"ArrayAudio", std::make_shared<FakeVideoDecoder>()},
                        Case{"VideoStream", std::make_shared<FakeArrayDecoder>()}, Case{"GeoPosition", nullptr}}) {
    EXPECT_EQ(ZqThrownText([&] { CreateOfType(c.type, c.decoder); }),
              "runtime_error: " + kCreateSignature + ": no decoder for stream type " + c.type);
  }
}

// The cast yields a second owner of the same object, not a copy, and works for pointers to const
// blocks too.
TEST(StreamDataBlockTest, CastSharesOwnership) {
  std::shared_ptr<StreamDataBlock> block = CreateOfType("ArrayAudio", DecoderFor("ArrayAudio"));
  auto array = StreamDataBlock::CastDataBlockTo<ArrayDataBlock>(block);
  ASSERT_TRUE(array);
  // One owner is block, the other is array; a cast that copied the block would leave the count at
  // 1.
  EXPECT_EQ(block.use_count(), 2);
  EXPECT_TRUE(array->GetArrayConfigurationElementsUpdated());
  EXPECT_EQ(array->GetNetworkTimeStamp(), ZqTimestamp(7));
  std::shared_ptr<const StreamDataBlock> constBlock = block;
  auto constArray = StreamDataBlock::CastDataBlockTo<ArrayDataBlock>(constBlock);
  EXPECT_EQ(constArray.get(), array.get());
}

// A wrong cast ends the process instead of returning null, so callers must test Is<> first.
// GoogleTest runs suites whose names end in DeathTest before the others, ahead of the tests here
// that start threads.
TEST(StreamDataBlockDeathTest, CastToAnotherKindStopsTheProgram) {
  std::shared_ptr<StreamDataBlock> block = CreateOfType("Audio", nullptr);
  // The pattern is a regular expression matched against the error output of the child process,
  // hence the escaped parentheses.
  EXPECT_DEATH(StreamDataBlock::CastDataBlockTo<ArrayDataBlock>(block), "block->Is<ArrayDataBlock>\\(\\)");
}

TEST(StreamDataBlockTest, SensorBlocksHaveNoFormat) {
  auto block = CreateOfType("ArraySensor", nullptr);
  // The sensor kind inherits no usable format: asking for it throws, so code that handles blocks
  // of mixed kinds must not ask blindly.
  EXPECT_EQ(ZqThrownText([&] { block->GetBlockFormat(); }),
            "runtime_error: virtual BlockSourceFormat::FormatType SensorDataBlock::GetBlockFormat() const This should "
            "be reimplemented to return something useful.");
}

TEST(StreamDataBlockTest, VideoBlocksRegisterTheirFrameOnceAtCreation) {
  auto decoder = std::make_shared<FakeVideoDecoder>();
  for (long long timestamp : {10, 20, 30}) {
    // The returned block is dropped at once and never asked for data, so the timestamps recorded
    // below do not depend on a later request for the frame.
    StreamDataBlock::Create("VideoStream", MakeStreamBlock({}, timestamp), StreamEvent{}, decoder, nullptr, nullptr,
                            nullptr, false, ZqTimestamp(), nullptr);
  }
  EXPECT_EQ(decoder->registered, (std::vector<long long>{10, 20, 30}));
}

// The input is interleaved, (100, -200), (300, -400), (500, -600). The output holds channel 0
// completely, then channel 1, with one zero after each sample because the factor is 2.
TEST(StreamDataBlockTest, TransposesTwoChannelsWithZeroStuffing) {
  auto decoder = std::make_shared<FakeArrayDecoder>();
  auto block = StreamDataBlock::CastDataBlockTo<ArrayDataBlock>(
      MakeArrayBlock(decoder, MakeArrayConfiguration(2, 3), {100, -200, 300, -400, 500, -600}));
  auto floats = block->GetTransposedAndZeroPaddedFloatData(2, false);
  // 2 channels x 3 samples x factor 2 make 12 floats.
  ASSERT_EQ(floats->Size(), 12 * sizeof(float));
  const float* f = static_cast<const float*>(floats->Data());
  // Samples are scaled by factor / 32768, here 2 / 32768 = 1 / 16384.
  const float s = 1.0f / 16384.0f;
  EXPECT_EQ(std::vector<float>(f, f + 12),
            (std::vector<float>{100 * s, 0, 300 * s, 0, 500 * s, 0, -200 * s, 0, -400 * s, 0, -600 * s, 0}));
}

TEST(StreamDataBlockTest, ScalesTheExtremesByTheFactor) {
  struct Case {
    int16_t sample;
    int factor;
    float expected;
  };
  // The scale grows with the factor and nothing is clipped to the range -1 to 1: -32768 x 4 /
  // 32768 = -4. The expected values are exact in a float, so plain equality is enough.
  for (const Case& c : {Case{-32768, 1, -1.0f}, Case{-32768, 4, -4.0f}, Case{32767, 1, 0.999969482421875f},
                        Case{32767, 8, 32767.0f / 4096.0f}}) {
    auto block = StreamDataBlock::CastDataBlockTo<ArrayDataBlock>(
        MakeArrayBlock(std::make_shared<FakeArrayDecoder>(), MakeArrayConfiguration(1, 1), {c.sample}));
    auto floats = block->GetTransposedAndZeroPaddedFloatData(c.factor, false);
    EXPECT_EQ(static_cast<const float*>(floats->Data())[0], c.expected) << c.sample << " x" << c.factor;
  }
}

// Large conversions come and go once per period; the memory of a released one serves the next
// of the same size (no fresh pages per period), and every float of it is written anew: the zeros
// between the samples included, whatever the previous block left there.
TEST(StreamDataBlockTest, ALargeConversionReusesTheMemoryOfAReleasedOneAndOverwritesAllOfIt) {
  const int channels = 64;
  // Every sample has the same value, so the expected floats do not depend on how channels are
  // ordered.
  auto block = [&](int frames, int16_t value) {
    return StreamDataBlock::CastDataBlockTo<ArrayDataBlock>(
        MakeArrayBlock(std::make_shared<FakeArrayDecoder>(), MakeArrayConfiguration(channels, frames),
                       std::vector<int16_t>(static_cast<size_t>(channels) * frames, value)));
  };
  // Only the bare address outlives the inner scope. A shared pointer kept here would hold the
  // memory and prevent its reuse.
  const void* released = nullptr;
  {
    // 64 x 512 floats at factor 1, all -1: the same 128 KiB as 64 x 256 at factor 2.
    auto first = block(512, -32768);
    auto floats = first->GetTransposedAndZeroPaddedFloatData(1, false);
    // Index 1 holds -1 now and must hold a stuffed zero after the second conversion, so a skipped
    // zero would show up there.
    ASSERT_EQ(static_cast<const float*>(floats->Data())[1], -1.0f);
    released = floats->Data();
  }
  auto second = block(256, 1000);
  auto floats = second->GetTransposedAndZeroPaddedFloatData(2, false);
  // Both conversions need 64 x 512 floats, so the second one is expected at the very address that
  // the first gave back.
  EXPECT_EQ(floats->Data(), released);
  ASSERT_EQ(floats->SizeAs<float>(), static_cast<uint64_t>(channels) * 512);
  const float* f = static_cast<const float*>(floats->Data());
  // With factor 2 the even places carry samples, 1000 x 2 / 32768 = 1000 / 16384, and the odd
  // places carry the zeros.
  for (size_t i = 0; i < floats->SizeAs<float>(); ++i) {
    ASSERT_EQ(f[i], i % 2 == 0 ? 1000.0f / 16384.0f : 0.0f) << "float " << i;
  }
}

TEST(StreamDataBlockTest, AcceptsOnlyFactorsOneToEight) {
  auto block = StreamDataBlock::CastDataBlockTo<ArrayDataBlock>(
      MakeArrayBlock(std::make_shared<FakeArrayDecoder>(), MakeArrayConfiguration(1, 1), {1}));
  // Factors just outside the range 1 to 8 end in an out_of_range exception; they are not clamped.
  EXPECT_EQ(ZqThrownText([&] { block->GetTransposedAndZeroPaddedFloatData(0, false); }), "out_of_range: array::at");
  EXPECT_EQ(ZqThrownText([&] { block->GetTransposedAndZeroPaddedFloatData(9, false); }), "out_of_range: array::at");
  EXPECT_EQ(block->GetTransposedAndZeroPaddedFloatData(8, false)->Size(), 8 * sizeof(float));
}

TEST(StreamDataBlockTest, DecodesOnceAndCachesEachFactorAcrossThreads) {
  auto decoder = std::make_shared<FakeArrayDecoder>();
  auto block = StreamDataBlock::CastDataBlockTo<ArrayDataBlock>(
      MakeArrayBlock(decoder, MakeArrayConfiguration(2, 2), {1, 2, 3, 4}));
  std::vector<std::shared_ptr<const ZqDataBlock>> results(8);
  std::vector<std::thread> threads;
  // Even threads ask for factor 1 and odd ones for factor 2, while the flag is true only for
  // threads 0 and 4. Each thread writes its own element of a vector that no longer grows, so the
  // results need no lock.
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back(
        [&, i] { results[i] = block->GetTransposedAndZeroPaddedFloatData(1 + int(i % 2), i % 4 == 0); });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // Results 0 and 2 differ in the flag but must be the same object: the cache goes by factor
  // alone.
  for (size_t i = 2; i < results.size(); ++i) {
    EXPECT_EQ(results[i].get(), results[i % 2].get());
  }
  EXPECT_NE(results[0].get(), results[1].get());
  EXPECT_EQ(block->GetSampleData().get(), block->GetDataBlock().get());
  // Eight conversions and the GetSampleData call above share a single decoding.
  EXPECT_EQ(decoder->calls, 1);
}

// A failed decoding is remembered. The second request takes another path, the float conversion,
// yet gets the same error while the decoder's count stays at 1.
TEST(StreamDataBlockTest, KeepsADecodingErrorAndDecodesNoMore) {
  auto decoder = std::make_shared<FakeArrayDecoder>();
  decoder->fail = true;
  auto block =
      StreamDataBlock::CastDataBlockTo<ArrayDataBlock>(MakeArrayBlock(decoder, MakeArrayConfiguration(1, 1), {1}));
  EXPECT_EQ(ZqThrownText([&] { block->GetSampleData(); }), "runtime_error: fake decoding failed");
  EXPECT_EQ(ZqThrownText([&] { block->GetTransposedAndZeroPaddedFloatData(1, false); }),
            "runtime_error: fake decoding failed");
  EXPECT_EQ(decoder->calls, 1);
}

// Stands in for a compressed stream: four samples for any payload.
class ExpandingArrayDecoder : public ArrayAudioBlockDecoder {
 public:
  // Announcing FLAC marks the payload as something other than PCM, so its size says nothing about
  // the size of the samples.
  ExpandingArrayDecoder() : ArrayAudioBlockDecoder(BlockSourceFormat::ArrayAudio::FLAC) {}
  std::shared_ptr<const ZqDataBlock> DecodeToPcmSignedInt16(const ZqTimestamp&, std::shared_ptr<const ZqDataBlock>,
                                                            StreamEvent) override {
    ++calls;
    const std::vector<int16_t> samples{1, 2, 3, 4};
    // The samples live in a local vector, so the returned block needs its own copy of them.
    return ZqHeapDataBlock::CreateByCopyingData(samples.data(), samples.size() * sizeof(int16_t));
  }
  std::atomic<int> calls{0};
};

TEST(StreamDataBlockTest, SampleDataSizeDecodesOnlyPayloadsThatAreNotPcm) {
  auto pcm = std::make_shared<FakeArrayDecoder>();
  auto block = StreamDataBlock::CastDataBlockTo<ArrayDataBlock>(
      MakeArrayBlock(pcm, MakeArrayConfiguration(2, 3), {1, 2, 3, 4, 5, 6}));
  // Six PCM samples of 2 bytes give 12 without decoding. The count has to be checked before
  // GetSampleData below, which may call the decoder.
  EXPECT_EQ(block->GetSampleDataSize(), 12u);
  EXPECT_EQ(pcm->calls, 0);
  EXPECT_EQ(block->GetSampleDataSize(), block->GetSampleData()->Size());

  auto expanding = std::make_shared<ExpandingArrayDecoder>();
  const std::shared_ptr<StreamDataBlock> compressed =
      StreamDataBlock::Create("ArrayAudio", MakeStreamBlock({}, 0, {7}), StreamEvent{}, expanding, nullptr, nullptr,
                              MakeArrayConfiguration(2, 2), false, ZqTimestamp(), nullptr);
  const auto array = StreamDataBlock::CastDataBlockTo<ArrayDataBlock>(compressed);
  // The payload is a single 2-byte value, but the answer is the decoded size, 4 samples x 2 bytes
  // = 8.
  EXPECT_EQ(array->GetSampleDataSize(), 8u);
  EXPECT_EQ(array->GetSampleDataSize(), 8u);
  EXPECT_EQ(expanding->calls, 1) << "decoded once, for the first request";
}

TEST(StreamDataBlockTest, RefusesSamplesShorterThanTheConfigurationNeeds) {
  // 2 channels x 3 samples need 12 bytes; the decoder hands back 10.
  auto block = StreamDataBlock::CastDataBlockTo<ArrayDataBlock>(
      MakeArrayBlock(std::make_shared<FakeArrayDecoder>(), MakeArrayConfiguration(2, 3), {1, 2, 3, 4, 5}));
  EXPECT_EQ(ZqThrownText([&] { block->GetTransposedAndZeroPaddedFloatData(1, false); }),
            "runtime_error: Transposed float data: the samples hold 10 bytes, fewer than the 12 of 2 channels x 3 "
            "samples");

  // Audio blocks have no decoder, so their payload itself is measured: 3 samples are 6 bytes,
  // while 4 channels x 2 samples need 16. The factor 2 in the call does not enter the message.
  auto audioConfiguration = std::make_shared<AudioConfiguration>();
  audioConfiguration->channelCount = 4;
  audioConfiguration->samplesInBlock = 2;
  auto audio = StreamDataBlock::CastDataBlockTo<AudioDataBlock>(
      StreamDataBlock::Create("Audio", MakeStreamBlock({}, 0, {1, 2, 3}), StreamEvent{}, nullptr, nullptr, nullptr,
                              nullptr, false, ZqTimestamp(), audioConfiguration));
  EXPECT_EQ(ZqThrownText([&] { audio->GetTransposedAndZeroPaddedFloatData(2, true); }),
            "runtime_error: Transposed float data: the samples hold 6 bytes, fewer than the 16 of 4 channels x 2 "
            "samples");
}

TEST(StreamDataBlockTest, CachesNothingWhenTheConfigurationHasNoDescription) {
  auto configuration = std::make_shared<ArrayConfiguration>(ArrayDescription(), 48000.0, 1);
  auto block = StreamDataBlock::CastDataBlockTo<ArrayDataBlock>(
      MakeArrayBlock(std::make_shared<FakeArrayDecoder>(), configuration, {1}));
  // The second attempt must throw again; a result stored before the failure would be returned here
  // instead.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(ZqThrownText([&] { block->GetTransposedAndZeroPaddedFloatData(1, false); }),
              "runtime_error: ArrayConfiguration has not loaded ArrayDescription");
  }
}

TEST(StreamDataBlockTest, ConvertsAudioPayloadsLikeArrayBlocks) {
  auto audioConfiguration = std::make_shared<AudioConfiguration>();
  audioConfiguration->channelCount = 2;
  audioConfiguration->samplesInBlock = 2;
  auto audio = StreamDataBlock::CastDataBlockTo<AudioDataBlock>(
      StreamDataBlock::Create("Audio", MakeStreamBlock({}, 0, {16384, -16384, 8192, 0}), StreamEvent{}, nullptr,
                              nullptr, nullptr, nullptr, false, ZqTimestamp(), audioConfiguration));
  auto floats = audio->GetTransposedAndZeroPaddedFloatData(1, false);
  const float* f = static_cast<const float*>(floats->Data());
  // Channel 0 is 16384 and 8192, giving 0.5 and 0.25; channel 1 is -16384 and 0, giving -0.5 and
  // 0.
  EXPECT_EQ(std::vector<float>(f, f + 4), (std::vector<float>{0.5f, 0.25f, -0.5f, 0.0f}));
  // The other value of the flag still returns the cached object, as it does for array blocks.
  EXPECT_EQ(audio->GetTransposedAndZeroPaddedFloatData(1, true).get(), floats.get());
}

}  // namespace

}  // namespace stream_data_block_test
