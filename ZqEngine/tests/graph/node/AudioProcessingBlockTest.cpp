/*
 * Checks how an AudioProcessingBlock counts its time samples and converts interleaved 16-bit audio
 * into rows of floats, one row per channel, with zeros inserted between the samples. ReferenceRows
 * computes the expected rows directly from the definition, for blocks over one piece of memory as
 * well as over a list of stream data blocks. Further tests cover the result kept per factor, also
 * with several threads and after a failure, the refused inputs, the search for the newest array
 * block, and the casts from the base class.
 */
#include <core/graph/node/AudioProcessingBlock.h>

#include "stream/block/StreamTestFakes.h"

#include <core/array/AudioConfiguration.h>
#include <core/stream/block/ArrayDataBlock.h>
#include <core/stream/block/AudioDataBlock.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"

#include <cmath>
#include <cstring>
#include <latch>
#include <random>
#include <thread>
#include <vector>

namespace {

const std::string kConvertSignature =
    "std::shared_ptr<const AudioProcessingBlock> AudioProcessingBlock::GetTransposedAndZeroPaddedFloatData(int, bool) "
    "const";

// The samples are copied into the new block, so callers can pass a temporary vector.
std::shared_ptr<ZqHeapDataBlock> Int16Data(const std::vector<int16_t>& samples) {
  return ZqHeapDataBlock::CreateByCopyingData(samples.data(), samples.size() * sizeof(int16_t));
}

// The definition the conversion must meet: row k holds sample t of channel k at t * factor,
// scaled by factor * 2^-15, with zeros between.
std::vector<float> ReferenceRows(const std::vector<int16_t>& interleaved, int channels, int factor) {
  const size_t samples = interleaved.size() / static_cast<size_t>(channels);
  std::vector<float> rows(samples * static_cast<size_t>(factor * channels), 0.0f);
  // Inserting factor - 1 zeros after each sample divides the mean level by factor; the
  // multiplication makes up for that. 2^-15 maps the 16-bit range to -1 up to just below 1.
  const float scale = static_cast<float>(factor) * std::ldexp(1.0f, -15);
  for (size_t t = 0; t < samples; ++t) {
    for (int k = 0; k < channels; ++k) {
      // With 2 channels, 2 samples and factor 2, sample 1 of channel 1 is read from 1 * 2 + 1 = 3
      // and written to 1 * 2 * 2 + 1 * 2 = 6.
      rows[static_cast<size_t>(k) * samples * factor + t * factor] = interleaved[t * channels + k] * scale;
    }
  }
  return rows;
}

std::vector<float> Floats(const std::shared_ptr<const AudioProcessingBlock>& block) {
  const float* data = static_cast<const float*>(block->GetData()->Data());
  return std::vector<float>(data, data + block->GetData()->SizeAs<float>());
}

std::vector<int16_t> RandomSamples(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> distribution(-32768, 32767);
  std::vector<int16_t> samples(count);
  for (auto& sample : samples) {
    sample = static_cast<int16_t>(distribution(generator));
  }
  // Both ends of the 16-bit range are always tried at the borders of the data, where a conversion
  // loop is most likely to go wrong. The vector must not be empty; with one sample the second
  // assignment wins and it is 32767.
  samples.front() = -32768;
  samples.back() = 32767;
  return samples;
}

// The timestamp and the Jumped event differ from the defaults, so a test can tell whether a
// conversion carries them over. The last argument counts the values of all channels together, for
// example 74 for 2 channels of 37 samples.
std::shared_ptr<AudioProcessingBlock> Int16Block(const std::vector<int16_t>& samples, int channels) {
  return std::make_shared<AudioProcessingBlock>(ZqTimestamp(1000), StreamEvent{StreamEvent::Jumped}, Int16Data(samples),
                                                AudioProcessingBlock::kAudioDataTypeInt16Interleaved, 48000.0, channels,
                                                static_cast<long long>(samples.size()));
}

TEST(AudioProcessingBlockTest, CountsTimeSamplesByDataType) {
  struct Case {
    std::string name;
    std::shared_ptr<AudioProcessingBlock> block;
    int expected;
  };
  // The cases share this memory, and the count follows from type and channels: 4096 / 4 bytes / 2
  // channels = 512 for floats, 4096 / 2 / 2 = 1024 for 16-bit values.
  auto bytes4096 = ZqHeapDataBlock::Create(4096);
  // Entry 1 stays null and still counts, as the length comes from the samples per block and not
  // from the entries: 3 * (32 * 256 / 32) = 768.
  std::vector<std::shared_ptr<StreamDataBlock>> three(3);
  auto array = MakeArrayBlock(std::make_shared<FakeArrayDecoder>(), MakeArrayConfiguration(32, 256),
                              std::vector<int16_t>(32 * 256));
  three[0] = array;
  three[2] = array;
  const std::vector<Case> cases = {
      {"float",
       std::make_shared<AudioProcessingBlock>(ZqTimestamp(), StreamEvent{}, bytes4096,
                                              AudioProcessingBlock::kAudioDataTypeFloat, 48000.0, 2, 0),
       512},
      {"int16",
       std::make_shared<AudioProcessingBlock>(ZqTimestamp(), StreamEvent{}, bytes4096,
                                              AudioProcessingBlock::kAudioDataTypeInt16Interleaved, 48000.0, 2, 0),
       1024},
      {"stream blocks with a gap",
       std::make_shared<AudioProcessingBlock>(ZqTimestamp(), StreamEvent{}, three,
                                              AudioProcessingBlock::kAudioDataTypeInt16Interleaved, 48000.0, 32,
                                              32 * 256),
       768},
      {"no channels",
       std::make_shared<AudioProcessingBlock>(ZqTimestamp(), StreamEvent{}, bytes4096,
                                              AudioProcessingBlock::kAudioDataTypeFloat, 48000.0, 0, 0),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.block->GetNumberOfTimeSamples(), c.expected);
  }
  AudioProcessingBlock unknown(ZqTimestamp(), StreamEvent{}, bytes4096, "AudioDataTypeInt24", 48000.0, 2, 0);
  // An unknown type is accepted by the constructor and refused, with an empty text, when the count
  // is asked for.
  EXPECT_EQ(ZqThrownText([&] { unknown.GetNumberOfTimeSamples(); }), "runtime_error: ");
}

TEST(AudioProcessingBlockTest, ConvertsInt16DataLikeTheDirectDefinitionOncePerFactor) {
  struct Case {
    int channels;
    int samples;
  };
  for (const Case& c : {Case{1, 1}, Case{2, 37}, Case{3, 64}, Case{32, 9}}) {
    const auto interleaved = RandomSamples(static_cast<size_t>(c.channels * c.samples), c.channels * 100 + c.samples);
    auto block = Int16Block(interleaved, c.channels);
    // The tested factors are 1 to 8. Even ones take the parallel path and odd ones the serial
    // path, and both must give the same rows as the reference.
    for (int factor = 1; factor <= 8; ++factor) {
      SCOPED_TRACE(::testing::Message() << c.channels << " channels, " << c.samples << " samples, factor " << factor);
      const bool parallel = factor % 2 == 0;
      auto converted = block->GetTransposedAndZeroPaddedFloatData(factor, parallel);
      // Exact comparison is possible because a 16-bit sample times a factor up to 8 fits the
      // 24-bit precision of a float, and scaling by a power of two loses nothing.
      EXPECT_EQ(Floats(converted), ReferenceRows(interleaved, c.channels, factor));
      EXPECT_EQ(converted->GetDataType(), AudioProcessingBlock::kAudioDataTypeFloat);
      EXPECT_EQ(converted->GetSampleRate(), 48000.0 * factor);
      EXPECT_EQ(converted->GetNumberOfChannels(), c.channels);
      // After the conversion this value counts the samples of one channel, unlike the total over
      // all channels that Int16Block passes in.
      EXPECT_EQ(converted->GetSamplesPerStreamBlock(), static_cast<long long>(c.samples) * factor);
      EXPECT_EQ(converted->GetNumberOfTimeSamples(), c.samples * factor);
      EXPECT_EQ(converted->GetTimestamp(), ZqTimestamp(1000));
      EXPECT_EQ(converted->GetStreamEvent().code, StreamEvent::Jumped);
      // Kept per factor, whatever the parallel flag of the later call.
      EXPECT_EQ(block->GetTransposedAndZeroPaddedFloatData(factor, !parallel).get(), converted.get());
    }
  }
}

TEST(AudioProcessingBlockTest, ConvertsWithFactorTwoAsTheDefinitionShows) {
  auto block = Int16Block({1000, 7, -2000, 9}, 2);
  auto converted = block->GetTransposedAndZeroPaddedFloatData(2, false);
  const float scale = 2.0f / 32768.0f;
  EXPECT_EQ(Floats(converted),
            (std::vector<float>{1000 * scale, 0.0f, -2000 * scale, 0.0f, 7 * scale, 0.0f, 9 * scale, 0.0f}));
  EXPECT_EQ(converted->GetSampleRate(), 96000.0);
  EXPECT_EQ(converted->GetSamplesPerStreamBlock(), 4);
}

// Stream data blocks of 2 channels x 4 samples: array audio, plain audio, a gap, and a kind that
// carries no audio.
TEST(AudioProcessingBlockTest, ConvertsStreamDataBlocksRowByRowWithGapsAndOtherKindsSilent) {
  const int channels = 2;
  const int samplesPerBlock = 4;
  const auto first = RandomSamples(channels * samplesPerBlock, 1);
  const auto second = RandomSamples(channels * samplesPerBlock, 2);
  auto configuration = MakeArrayConfiguration(channels, samplesPerBlock);
  auto arrayBlock = [&](const std::vector<int16_t>& samples) {
    return MakeArrayBlock(std::make_shared<FakeArrayDecoder>(), configuration, samples);
  };
  auto audioConfiguration = std::make_shared<AudioConfiguration>();
  audioConfiguration->channelCount = channels;
  audioConfiguration->samplesInBlock = samplesPerBlock;
  auto audioBlock = StreamDataBlock::Create("Audio", MakeStreamBlock({}, 0, second), StreamEvent{}, nullptr, nullptr,
                                            nullptr, nullptr, false, ZqTimestamp(), audioConfiguration);
  // This block carries the same samples as the plain audio block, so converting it by mistake
  // would show up as sound where silence is expected.
  auto sensorBlock = StreamDataBlock::Create("ArraySensor", MakeStreamBlock({}, 0, second), StreamEvent{}, nullptr,
                                             nullptr, nullptr, nullptr, false, ZqTimestamp(), nullptr);
  const std::vector<int16_t> silence(channels * samplesPerBlock, 0);

  struct Case {
    std::string name;
    std::vector<std::shared_ptr<StreamDataBlock>> entries;
    std::vector<std::vector<int16_t>> expectedSamples;  // per entry
  };
  const std::vector<Case> cases = {
      {"array blocks", {arrayBlock(first), arrayBlock(second)}, {first, second}},
      {"gap between", {arrayBlock(first), nullptr, arrayBlock(second)}, {first, silence, second}},
      {"plain audio", {audioBlock, arrayBlock(first)}, {second, first}},
      {"no audio kind", {arrayBlock(first), sensorBlock}, {first, silence}},
  };
  for (const Case& c : cases) {
    for (int factor : {1, 3, 4}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", factor " << factor);
      // The rows are laid out per block: build the expectation block by block.
      const size_t share = static_cast<size_t>(samplesPerBlock * factor);
      const size_t rowLength = share * c.entries.size();
      std::vector<float> expected(rowLength * channels);
      for (size_t entry = 0; entry < c.entries.size(); ++entry) {
        const auto rows = ReferenceRows(c.expectedSamples[entry], channels, factor);
        for (int k = 0; k < channels; ++k) {
          std::copy_n(rows.begin() + static_cast<long>(k * share), share,
                      expected.begin() + static_cast<long>(k * rowLength + entry * share));
        }
      }
      // Leave garbage where the conversion will allocate, so silence has to be written.
      {
        // The inner scope matters: the buffer is freed before the conversion allocates one of the
        // same size. Whether the allocator hands the same memory back is not guaranteed, so this
        // raises the chance of noticing unwritten silence.
        auto dirty = ZqHeapDataBlock::Create(expected.size() * sizeof(float));
        std::memset(dirty->Data(), 0x7f, dirty->Size());
      }
      AudioProcessingBlock block(ZqTimestamp(5), StreamEvent{}, c.entries,
                                 AudioProcessingBlock::kAudioDataTypeInt16Interleaved, 48000.0, channels,
                                 channels * samplesPerBlock);
      // Factor 4 runs in parallel, 1 and 3 do not.
      auto converted = block.GetTransposedAndZeroPaddedFloatData(factor, factor == 4);
      EXPECT_EQ(Floats(converted), expected);
      EXPECT_EQ(converted->GetNumberOfTimeSamples(), static_cast<int>(rowLength));

      // The entries, each at its own columns (zeros where an entry is missing), are the same
      // rows, and they are the stream data blocks' own conversions rather than copies.
      std::vector<std::shared_ptr<const ZqDataBlock>> entries{nullptr};
      block.GetTransposedAndZeroPaddedFloatEntries(factor, false, entries);
      ASSERT_EQ(entries.size(), c.entries.size());
      std::vector<float> joined(expected.size(), 0.0f);
      for (size_t entry = 0; entry < entries.size(); ++entry) {
        // A missing entry leaves its columns at the zeros that joined started with, which is the
        // silence expected there.
        if (!entries[entry]) {
          continue;
        }
        ASSERT_EQ(entries[entry]->SizeAs<float>(), share * channels);
        const float* rows = static_cast<const float*>(entries[entry]->Data());
        for (int k = 0; k < channels; ++k) {
          std::copy_n(rows + k * share, share, joined.begin() + static_cast<long>(k * rowLength + entry * share));
        }
        if (c.entries[entry]->Is<ArrayDataBlock>()) {
          // These are pointers, so equality means the array block handed out the same converted
          // data both times. The cast applies to array blocks alone, hence the check on the kind.
          EXPECT_EQ(entries[entry], StreamDataBlock::CastDataBlockTo<ArrayDataBlock>(c.entries[entry])
                                        ->GetTransposedAndZeroPaddedFloatData(factor, false));
        }
      }
      EXPECT_EQ(joined, expected);
    }
  }
}

// The same limits are tried through both conversion calls, so neither can let through a factor or
// a type that the other refuses.
TEST(AudioProcessingBlockTest, RefusesFactorsAndTypesItCannotConvert) {
  struct Case {
    std::string dataType;
    int factor;
    std::string expected;
  };
  const std::string int16 = AudioProcessingBlock::kAudioDataTypeInt16Interleaved;
  for (const Case& c : {Case{int16, 0, "invalid_argument: " + kConvertSignature + ": zeroPadFactor must be > 0"},
                        Case{int16, -3, "invalid_argument: " + kConvertSignature + ": zeroPadFactor must be > 0"},
                        Case{int16, 9, "out_of_range"},
                        Case{AudioProcessingBlock::kAudioDataTypeFloat, 1,
                             "runtime_error: " + kConvertSignature + ": not supported for AudioDataTypeFloat"},
                        Case{"AudioDataTypeInt24", 2,
                             "runtime_error: " + kConvertSignature + ": not supported for AudioDataTypeFloat"}}) {
    SCOPED_TRACE(c.dataType + " " + std::to_string(c.factor));
    AudioProcessingBlock block(ZqTimestamp(), StreamEvent{}, Int16Data({1, 2}), c.dataType, 48000.0, 1, 2);
    const std::string thrown = ZqThrownText([&] { block.GetTransposedAndZeroPaddedFloatData(c.factor, false); });
    EXPECT_EQ(thrown.substr(0, c.expected.size()), c.expected);
    std::vector<std::shared_ptr<const ZqDataBlock>> entries;
    const std::string thrownByEntries =
        ZqThrownText([&] { block.GetTransposedAndZeroPaddedFloatEntries(c.factor, false, entries); });
    EXPECT_EQ(thrownByEntries.substr(0, c.expected.size()), c.expected);
  }
}

TEST(AudioProcessingBlockTest, ABlockOverOneDataBlockHasNoEntries) {
  AudioProcessingBlock block(ZqTimestamp(), StreamEvent{}, Int16Data({1, 2, 3, 4}),
                             AudioProcessingBlock::kAudioDataTypeInt16Interleaved, 48000.0, 2, 4);
  // The vector starts with a stale entry, so an empty result proves that the call clears it. A
  // block over one piece of memory has no stream data blocks to return entries for.
  std::vector<std::shared_ptr<const ZqDataBlock>> entries{Int16Data({7})};
  block.GetTransposedAndZeroPaddedFloatEntries(2, false, entries);
  EXPECT_TRUE(entries.empty());
}

TEST(AudioProcessingBlockTest, FailedConversionCachesNothing) {
  // This configuration is built from a description that was never loaded, which makes the
  // conversion throw partway through its work.
  auto configuration = std::make_shared<ArrayConfiguration>(ArrayDescription(), 48000.0, 1);
  auto broken = MakeArrayBlock(std::make_shared<FakeArrayDecoder>(), configuration, {1});
  AudioProcessingBlock block(ZqTimestamp(), StreamEvent{}, {broken},
                             AudioProcessingBlock::kAudioDataTypeInt16Interleaved, 48000.0, 1, 1);
  // The second attempt must fail in the same way. Had the first one left a null or unfinished
  // result behind, it would be returned here without an exception.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(ZqThrownText([&] { block.GetTransposedAndZeroPaddedFloatData(1, false); }),
              "runtime_error: ArrayConfiguration has not loaded ArrayDescription");
  }
}

TEST(AudioProcessingBlockTest, ConcurrentCallersOfOneFactorShareOneConversion) {
  auto block = Int16Block(RandomSamples(8 * 512, 3), 8);
  constexpr int kThreads = 4;
  // The latch releases the threads together, so that they compete for the first conversion. Its
  // count must equal the number of threads, or arrive_and_wait would never return.
  std::latch start(kThreads);
  std::vector<std::shared_ptr<const AudioProcessingBlock>> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Each thread writes its own element of a vector that is already full size, so no lock is
      // needed; the elements are read after all threads have been joined. The mixed parallel flags
      // show that callers share the result regardless of how they asked for it.
      results[i] = block->GetTransposedAndZeroPaddedFloatData(2, i % 2 == 0);
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (const auto& result : results) {
    EXPECT_EQ(result.get(), results.front().get());
  }
}

// The last entry alone decides. A gap or another kind at the end gives null even when an array
// block stands before it, and so do an empty list and a block over plain memory.
TEST(AudioProcessingBlockTest, FindsTheNewestArrayBlock) {
  auto array = MakeArrayBlock(std::make_shared<FakeArrayDecoder>(), MakeArrayConfiguration(1, 1), {1});
  auto sensor = StreamDataBlock::Create("ArraySensor", MakeStreamBlock({}, 0, {1}), StreamEvent{}, nullptr, nullptr,
                                        nullptr, nullptr, false, ZqTimestamp(), nullptr);
  struct Case {
    std::string name;
    std::vector<std::shared_ptr<StreamDataBlock>> entries;
    bool found;
  };
  for (const Case& c : {Case{"array last", {sensor, array}, true}, Case{"gap last", {array, nullptr}, false},
                        Case{"other kind last", {array, sensor}, false}, Case{"none", {}, false}}) {
    SCOPED_TRACE(c.name);
    AudioProcessingBlock block(ZqTimestamp(), StreamEvent{}, c.entries,
                               AudioProcessingBlock::kAudioDataTypeInt16Interleaved, 48000.0, 1, 1);
    EXPECT_EQ(block.GetNewestArrayDataBlock().get(), c.found ? array.get() : nullptr);
  }
  EXPECT_EQ(Int16Block({1}, 1)->GetNewestArrayDataBlock(), nullptr);
}

// A second kind of ProcessingBlock, needed to make a cast fail. The name returned by GetBlockType
// is the one that appears in the error text, and the type is kept in a member because GetDataType
// returns a reference.
class OtherBlock : public ProcessingBlock {
 public:
  OtherBlock() : ProcessingBlock(ZqTimestamp(), StreamEvent{}, nullptr) {}
  std::string GetBlockType() const override { return "OtherBlock"; }
  const std::string& GetDataType() const override { return mType; }

 private:
  std::string mType = "Other";
};

TEST(AudioProcessingBlockTest, CastsOnlyAudioBlocks) {
  std::shared_ptr<ProcessingBlock> audio = Int16Block({1, 2}, 1);
  std::shared_ptr<const ProcessingBlock> constAudio = audio;
  EXPECT_EQ(ProcessingBlock::As<AudioProcessingBlock>(audio).get(), audio.get());
  auto cast = ProcessingBlock::As<AudioProcessingBlock>(constAudio);
  EXPECT_EQ(cast.get(), audio.get());
  // Equal counts show that the cast shares ownership with the original; a pointer with its own
  // count would destroy the block a second time.
  EXPECT_EQ(cast.use_count(), audio.use_count());

  std::shared_ptr<ProcessingBlock> other = std::make_shared<OtherBlock>();
  std::shared_ptr<const ProcessingBlock> constOther = other;
  // The const and the plain overload differ in the signature they report, so the two texts also
  // show which one was called.
  EXPECT_EQ(
      ZqThrownText([&] { ProcessingBlock::As<AudioProcessingBlock>(constOther); }),
      "runtime_error: static std::shared_ptr<const AudioProcessingBlock> ProcessingBlock::As(std::shared_ptr<const "
      "ProcessingBlock>): Can not cast OtherBlock to AudioProcessingBlock.");
  EXPECT_EQ(ZqThrownText([&] { ProcessingBlock::As<AudioProcessingBlock>(other); }),
            "runtime_error: static std::shared_ptr<AudioProcessingBlock> ProcessingBlock::As(std::shared_ptr<"
            "ProcessingBlock>): Can not cast OtherBlock to AudioProcessingBlock.");
}

}  // namespace
