/*
 * Runs float audio blocks through AudioUpsampler and FilterEffect and compares the samples
 * exactly. The two treat their input differently: the upsampler leaves it untouched and returns a
 * longer block at a higher rate, while the filter overwrites the block and hands the same one
 * back. The filter also keeps state between calls, so its steps share one effect and depend on
 * their order. Null blocks, blocks of another kind and bad constructor arguments are covered as
 * well.
 */
#include <core/audio/effects/FilterEffect.h>

#include <core/dsp/filter/ZqFilter.h>
#include <core/graph/node/AudioProcessingBlock.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"

#include <memory>
#include <string>
#include <vector>

namespace filter_and_upsampler_effects_test {

namespace {

// The data block is sized in bytes, hence the sizeof here and the division in Samples. Copying
// lets callers pass temporary vectors.
std::shared_ptr<ProcessingBlock> FloatBlock(const std::vector<float>& samples, double rate = 24000.0,
                                            StreamEvent event = StreamEvent{}) {
  auto data = ZqHeapDataBlock::CreateByCopyingData(samples.data(), samples.size() * sizeof(float));
  return std::make_shared<AudioProcessingBlock>(ZqTimestamp(42), event, data, AudioProcessingBlock::kAudioDataTypeFloat,
                                                rate, 1, 0);
}

std::vector<float> Samples(const ProcessingBlock& block) {
  const auto* data = static_cast<const float*>(block.GetData()->Data());
  return std::vector<float>(data, data + block.GetData()->Size() / sizeof(float));
}

// A block of another kind than audio.
class OtherBlock : public ProcessingBlock {
 public:
  // ProcessingBlock::As names this kind in its error, which is where "Other" in the expected text
  // below comes from.
  OtherBlock() : ProcessingBlock(ZqTimestamp(), StreamEvent{}, ZqHeapDataBlock::Create(8)) {}
  std::string GetBlockType() const override { return "Other"; }
  const std::string& GetDataType() const override { return type; }
  // GetDataType returns a reference, so the string has to live as long as the block.
  std::string type = "Other";
};

}  // namespace

TEST(AudioUpsamplerTest, ScalesEachSampleAndInsertsZeros) {
  struct Case {
    int factor;
    std::vector<float> input;
    std::vector<float> expected;
  };
  // Each sample is multiplied by the factor and followed by factor - 1 zeros: with 2, 0.5 becomes
  // 1.0, 0.0. The inputs are exact in binary, so plain equality works. Factor 1 changes nothing,
  // and an empty block stays empty.
  const std::vector<Case> cases = {
      {2, {0.5f, -0.25f}, {1.0f, 0.0f, -0.5f, 0.0f}},
      {3, {0.5f}, {1.5f, 0.0f, 0.0f}},
      {1, {0.5f, 0.25f}, {0.5f, 0.25f}},
      {4, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.factor);
    AudioUpsampler upsampler(c.factor);
    const auto input = FloatBlock(c.input, 16000.0, StreamEvent{StreamEvent::Jumped});
    const auto output = upsampler.ProcessAudioData(input);
    EXPECT_EQ(Samples(*output), c.expected);
    const auto audio = ProcessingBlock::As<AudioProcessingBlock>(output);
    EXPECT_EQ(audio->GetSampleRate(), 16000.0 * c.factor);
    EXPECT_EQ(audio->GetTimestamp(), ZqTimestamp(42));
    EXPECT_EQ(audio->GetStreamEvent().code, StreamEvent::Jumped);
    EXPECT_EQ(audio->GetDataType(), AudioProcessingBlock::kAudioDataTypeFloat);
    // The input must still hold its old samples, as the output is a separate block.
    EXPECT_EQ(Samples(*input), c.input);
    EXPECT_EQ(upsampler.CalculateOutputSampleCount(5), 5 * c.factor);
    // Integer division rounds down: 9 output samples at factor 2 correspond to 4 whole input
    // samples.
    EXPECT_EQ(upsampler.CalculateInputSampleCount(9), 9 / c.factor);
  }
}

TEST(AudioUpsamplerTest, RefusesWhatItCannotRaise) {
  // A null block passes through as null, while a block of the wrong kind throws.
  EXPECT_EQ(AudioUpsampler(2).ProcessAudioData(nullptr), nullptr);
  EXPECT_EQ(ZqThrownText([] { AudioUpsampler(2).ProcessAudioData(std::make_shared<OtherBlock>()); }),
            std::string("runtime_error: ") + AudioProcessingBlock::kAsSignature +
                ": Can not cast Other to AudioProcessingBlock.");
  EXPECT_EQ(ZqThrownText([] { AudioUpsampler upsampler(0); }),
            "invalid_argument: AudioUpsampler::AudioUpsampler(int): factor must be >= 1, not 0");
  const auto clone = AudioUpsampler(3).Clone();
  // The reference cast throws if the clone is of another type, so the type is checked along with
  // the factor.
  EXPECT_EQ(dynamic_cast<AudioUpsampler&>(*clone).GetFactor(), 3);
}

TEST(FilterEffectTest, FiltersInPlaceCarryingHistory) {
  // y[n] = x[n] + 0.5 y[n-1]
  auto filter = std::shared_ptr<ZqFilter>(ZqFilter::CreateIirFilter({1.0f, 0.0f}, {1.0f, -0.5f}, 1));
  FilterEffect effect(filter);
  struct Step {
    const char* name;
    int32_t event;
    std::vector<float> input;
    std::vector<float> expected;
  };
  // One impulse decays across the blocks: 1, 0.5, then 0.25 and 0.125 from zero input. A jump does
  // not interrupt this; PlaybackStarted does, so the next zero stays 0 and the following 1 comes
  // out as 1.0 with nothing added.
  const std::vector<Step> steps = {
      {"first block", StreamEvent::Continuing, {1.0f, 0.0f}, {1.0f, 0.5f}},
      {"history carried", StreamEvent::Continuing, {0.0f}, {0.25f}},
      {"jump keeps history", StreamEvent::Jumped, {0.0f}, {0.125f}},
      {"playback start clears it", StreamEvent::PlaybackStarted, {0.0f}, {0.0f}},
      {"and goes on from there", StreamEvent::Continuing, {1.0f}, {1.0f}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const auto block = FloatBlock(step.input, 24000.0, StreamEvent{step.event});
    const auto output = effect.ProcessAudioData(block);
    // Pointer equality shows that the filter worked in the given block; callers needing the
    // original samples must copy them beforehand.
    EXPECT_EQ(output, block);
    EXPECT_EQ(Samples(*output), step.expected);
  }
  EXPECT_EQ(effect.ProcessAudioData(nullptr), nullptr);
  // A clone starts without history.
  const auto clone = effect.Clone();
  // The last step left 1.0 as the previous output, so inherited history would give 0.5 here.
  EXPECT_EQ(Samples(*clone->ProcessAudioData(FloatBlock({0.0f}))), std::vector<float>({0.0f}));
  EXPECT_EQ(ZqThrownText([] { FilterEffect empty(nullptr); }),
            "invalid_argument: FilterEffect::FilterEffect(std::shared_ptr<ZqFilter>): filter is empty");
}

}  // namespace filter_and_upsampler_effects_test
