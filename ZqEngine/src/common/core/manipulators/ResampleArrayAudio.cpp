/*
 * Converts 16-bit array audio between four fixed sample rates by a rational factor, using a
 * low-pass filter on the upsampled signal. ManipulateGroupAttr enters the new rate into the
 * attributes and records the block lengths before and after, which ManipulateStreamAttr uses to
 * refuse FLAC streams whose blocks do not convert into whole blocks. ManipulateArrayData resamples
 * block by block. A Chain per stream carries the filter's past input and the stream's position, so
 * the blocks of a stream have to arrive in order and without gaps.
 */
#include <core/array/ArrayConfiguration.h>
#include <core/dsp/antialiasing/ZqAntialiasingFirFilter.h>
#include <core/manipulators/StreamBlockManipulators.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace ZqDsp::StreamBlockManipulators {

using Json::Schema::Object;

namespace {

// The lower rates are 3/4, 1/2 and 3/8 of 44100. All four are exact in binary floating point, so
// RateIndex can compare for equality.
constexpr std::array<double, 4> kRates{44100.0, 33075.0, 22050.0, 16537.5};
// By target (rows) and input (columns), in the order of kRates.
constexpr ResampleArrayAudio::Factors kFactors[4][4] = {
    {{1, 1}, {4, 3}, {2, 1}, {8, 3}},
    {{3, 4}, {1, 1}, {3, 2}, {2, 1}},
    {{1, 2}, {4, 6}, {1, 1}, {8, 6}},
    {{3, 8}, {1, 2}, {3, 4}, {1, 1}},
};

// There is no tolerance: a rate that is off by a fraction of a hertz throws.
size_t RateIndex(double rate) {
  const auto found = std::find(kRates.begin(), kRates.end(), rate);
  if (found == kRates.end())
    throw std::invalid_argument("ResampleArrayAudio: the sample rate " + std::to_string(rate) +
                                " Hz is none of 44100, 33075, 22050 and 16537.5 Hz");
  return static_cast<size_t>(found - kRates.begin());
}

}  // namespace

// The state of one stream: per channel the last input samples the filter still reaches, and the
// stream's position in input samples and output samples.
struct ResampleArrayAudio::Chain {
  Factors factors;
  size_t channels = 0;
  size_t history = 0;         // input samples kept per channel
  std::vector<float> input;   // interleaved: history, then the block
  long long inputCount = 0;   // input samples per channel before this block
  long long outputCount = 0;  // output samples per channel before this block
  // Output timestamps are counted from here, not taken from later input blocks.
  ZqTimestamp firstTimestamp;
};

ResampleArrayAudio::ResampleArrayAudio(double targetSampleRate)
    : ArrayAudioDataManipulator(BlockSourceFormat::ArrayAudio::PcmSignedInt16), mTargetSampleRate(targetSampleRate) {
  // Called for its exception alone, so that an unsupported target rate fails on construction.
  RateIndex(targetSampleRate);
}

ResampleArrayAudio::ResampleArrayAudio(const ZqKeyValueList& parameters)
    : ResampleArrayAudio(parameters.Get("sampleRate").GetDouble()) {}

ResampleArrayAudio::~ResampleArrayAudio() = default;

std::string ResampleArrayAudio::Id() { return "Resample array audio data"; }

ZqKeyValueList ResampleArrayAudio::DefaultParameters() { return {{"sampleRate", 16537.5}}; }

Json::Schema::RootSchema<Object> ResampleArrayAudio::ParameterSchema() {
  Json::Schema::RootSchema<Object> root(kParameterMetaSchema, "");
  root.AddNumberProperty("sampleRate", true)
      .SetEnum(ZqValueList{44100.0, 33075.0, 22050.0, 16537.5})
      .SetDescription("Selected output sample rate for array audio data");
  return root;
}

// The target selects the row: 44100 to 16537.5 Hz gives {3, 8}, and 44100 * 3 / 8 = 16537.5. Some
// pairs are not in lowest terms, such as {4, 6} for 33075 to 22050 Hz. Reducing them would keep
// the rate but request a different filter, since the larger factor selects the taps.
ResampleArrayAudio::Factors ResampleArrayAudio::FactorsFor(double inputRate, double targetRate) {
  return kFactors[RateIndex(targetRate)][RateIndex(inputRate)];
}

// Generates the filter for a factor on first use and takes it from mTaps afterwards.
const std::vector<float>& ResampleArrayAudio::Taps(int factor) {
  auto found = mTaps.find(factor);
  if (found == mTaps.end()) {
    const ZqVector<float> taps = ZqDsp::GenerateAntialiasingFirFilter(static_cast<size_t>(factor));
    found = mTaps.emplace(factor, std::vector<float>(taps.Data(), taps.Data() + taps.Size())).first;
  }
  return found->second;
}

// Groups without "ArraySampleRate" pass unchanged and get no entry in mBlockLengths, by which
// ManipulateStreamAttr recognises them.
std::optional<ZqKeyValueList> ResampleArrayAudio::ManipulateGroupAttr(uint64_t groupIndex,
                                                                      std::optional<ZqKeyValueList> attributes) {
  if (!attributes || !attributes->HasKey("ArraySampleRate")) return attributes;
  // A conversion the filters cannot do is refused here, before any block is written.
  const Factors factors = FactorsFor(attributes->Get("ArraySampleRate").ConvertToDouble(), mTargetSampleRate);
  // The result is not needed yet; the call fills the cache that ManipulateArrayData reads.
  if (factors.up > 1 || factors.down > 1) Taps(std::max(factors.up, factors.down));
  // Rate and input configuration have to be read before the attribute is overwritten below.
  const double inputRate = attributes->Get("ArraySampleRate").ConvertToDouble();
  const auto input = ArrayConfiguration::Create(*attributes);
  char text[64];
  std::snprintf(text, sizeof(text), "%.6f", mTargetSampleRate);
  attributes->AddOrOverwrite({"ArraySampleRate", std::string(text)});
  // Created from the changed attributes, so it yields the block length at the target rate.
  const auto output = ArrayConfiguration::Create(*attributes);
  mBlockLengths[groupIndex] = {input->GetSamplesPerChannel(), output->GetSamplesPerChannel(), inputRate};
  return attributes;
}

// Acts only if the target format is Unknown and the stream's own attributes say FLAC; any other
// stream passes unchanged.
std::optional<ZqKeyValueList> ResampleArrayAudio::ManipulateStreamAttr(uint64_t groupIndex, uint64_t,
                                                                       std::optional<ZqKeyValueList> attributes,
                                                                       const BlockSourceFormat::FormatType& target) {
  const auto lengths = mBlockLengths.find(groupIndex);
  if (!attributes || lengths == mBlockLengths.end() || target != BlockSourceFormat::Unknown ||
      ZqlFileUtils::FormatFromStreamAttributes(*attributes) != BlockSourceFormat::ArrayAudio::FLAC)
    return attributes;
  const Factors factors = FactorsFor(lengths->second.inputRate, mTargetSampleRate);
  // With 1024 samples and {3, 8}, 3072 / 8 gives 384 whole samples, which must also be the output
  // configuration's length. With {4, 6}, 4096 / 6 leaves a remainder and the stream is refused.
  const long long upsampled = lengths->second.input * factors.up;
  if (upsampled % factors.down == 0 && upsampled / factors.down == lengths->second.output) return attributes;
  char text[400];
  std::snprintf(text, sizeof(text),
                ": FLAC array audio of %lld samples per channel and block at %g Hz does not resample into whole "
                "blocks of %lld samples per channel at %g Hz; split the recording with PCM array audio first",
                lengths->second.input, lengths->second.inputRate, lengths->second.output, mTargetSampleRate);
  throw std::runtime_error(std::string(__PRETTY_FUNCTION__) + text);
}

// Computes the output samples that the input received so far allows and leaves the rest to the
// next block. Output blocks can therefore differ in length.
std::shared_ptr<const MultiplexedStreamBlock> ResampleArrayAudio::ManipulateArrayData(
    std::shared_ptr<const MultiplexedStreamBlock> block, std::shared_ptr<const ArrayConfiguration> configuration,
    std::shared_ptr<const ArrayGroup>, ZqTimeInterval&) {
  const auto channels = static_cast<size_t>(configuration->GetNumberOfChannels());
  const double inputRate = configuration->GetArraySampleRate();
  const Factors factors = FactorsFor(inputRate, mTargetSampleRate);
  // At equal rates the block itself is returned and no chain is created.
  if ((factors.up == 1 && factors.down == 1) || !block->data || channels == 0) return block;
  const std::vector<float>& taps = Taps(std::max(factors.up, factors.down));
  const auto L = static_cast<long long>(factors.up);
  const auto D = static_cast<long long>(factors.down);

  // A reference to the map entry, so the chain created below for a new stream is stored there.
  std::shared_ptr<Chain>& chain = mChains[block->blockIdentifier.streamIdentifier];
  if (!chain) {
    chain = std::make_shared<Chain>();
    chain->factors = factors;
    chain->channels = channels;
    // Rounded up: an output sample uses every L-th tap, so 100 taps with L = 3 reach back over at
    // most 34 input samples.
    chain->history = (taps.size() + static_cast<size_t>(L) - 1) / static_cast<size_t>(L);
    // The stream starts with silence as its past, so the filter can run from the first sample.
    chain->input.assign(chain->history * channels, 0.0f);
    chain->firstTimestamp = block->blockIdentifier.sampleTimestamp;
  }
  // The history is interleaved by channel, so another channel count would misread it.
  if (channels != chain->channels)
    throw std::runtime_error(std::string(__PRETTY_FUNCTION__) + ": the stream changed its number of channels");

  const size_t samples = block->data->Size() / 2 / channels;
  const auto* in = static_cast<const int16_t*>(block->data->Data());
  // Output j is the filtered upsampled signal at m = j * D; it exists once the input reaches m / L.
  const long long end = (chain->inputCount + static_cast<long long>(samples)) * L;  // upsampled samples so far
  const long long firstOutput = chain->outputCount;
  // With {3, 8} and blocks of 100 samples, the first ends at 299 / 8 = 37 and yields outputs 0 to
  // 37, the second ends at 599 / 8 = 74 and yields 38 to 74: 38 samples, then 37.
  const long long lastOutput = (end - 1) / D;  // inclusive
  const long long count = std::max(0LL, lastOutput - firstOutput + 1);
  auto output = ZqHeapDataBlock::Create(static_cast<unsigned long>(count * static_cast<long long>(channels) * 2));
  auto* out = static_cast<int16_t*>(output->Data());
  const auto history = static_cast<long long>(chain->history);
  const auto tapCount = static_cast<long long>(taps.size());
  // Upsampling puts L - 1 zeros between input samples, which lowers the level by L; this factor
  // restores it.
  const float gain = static_cast<float>(L);

  // Interleaved as the block: each tap runs over all channels at once, and each channel's sum
  // still adds its taps in order.
  std::vector<float>& x = chain->input;
  const size_t kept = chain->history * channels;
  // Growing the vector leaves the history at its front, and the new block is written behind it.
  x.resize(kept + samples * channels);
  for (size_t i = 0; i < samples * channels; ++i) x[kept + i] = static_cast<float>(in[i]) * (1.0f / 32768.0f) * gain;
  // x[(history + i) * channels + c] holds input sample inputCount + i of channel c.
  std::vector<float> sums(channels);
  for (long long j = firstOutput; j <= lastOutput; ++j) {
    const long long m = j * D;
    std::fill(sums.begin(), sums.end(), 0.0f);
    // The other taps would meet inserted zeros and are skipped. For m = 8 and L = 3, taps 2, 5 and
    // 8 meet input samples 2, 1 and 0, and tap 11 meets sample -1, which comes from the history. m
    // - k is a multiple of L, so the division is exact.
    for (long long k = m % L; k < tapCount; k += L) {
      const long long n = (m - k) / L - chain->inputCount + history;  // sample position in x
      // n falls as k grows, so no later tap could reach a stored sample either.
      if (n < 0) break;
      const float tap = taps[static_cast<size_t>(k)];
      const float* row = x.data() + static_cast<size_t>(n) * channels;
      for (size_t c = 0; c < channels; ++c) sums[c] += tap * row[c];
    }
    int16_t* target = out + static_cast<size_t>(j - firstOutput) * channels;
    // Rounded and limited before the cast, because the filter can overshoot: a sum of 1.0 would be
    // 32768, one more than int16_t holds.
    for (size_t c = 0; c < channels; ++c)
      target[c] =
          static_cast<int16_t>(std::clamp(std::round(static_cast<double>(sums[c]) * 32768.0), -32768.0, 32767.0));
  }
  // Keep the newest samples as the next block's history.
  std::copy(x.end() - static_cast<long>(kept), x.end(), x.begin());
  // Only the history stays. A block shorter than the history keeps some older samples: with a
  // history of 34 and a block of 10, 24 old and 10 new ones remain.
  x.resize(kept);
  // Advanced last, since the loops above still need the positions from before this block.
  chain->inputCount += static_cast<long long>(samples);
  chain->outputCount += count;

  auto resampled = std::make_shared<MultiplexedStreamBlock>();
  resampled->blockIdentifier.streamIdentifier = block->blockIdentifier.streamIdentifier;
  // Computed from the start of the stream, so rounding errors do not add up: output sample 384 at
  // 16537.5 Hz lies 23219955 ns after the first timestamp.
  resampled->blockIdentifier.sampleTimestamp =
      chain->firstTimestamp +
      ZqTimeInterval(static_cast<long long>(std::llround(static_cast<double>(firstOutput) * 1e9 / mTargetSampleRate)));
  resampled->data = std::move(output);
  return resampled;
}

}  // namespace ZqDsp::StreamBlockManipulators
