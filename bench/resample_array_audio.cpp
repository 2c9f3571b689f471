// Resampling 64 channels of 44100 Hz array audio (blocks of 256 samples per channel) to 22050 and
// 16537.5 Hz: the manipulator's polyphase form, the zero-insertion chain it replaces (zeros
// inserted, the whole FIR run at the upsampled rate, every D-th sample kept) and libsamplerate's
// src_process at medium and best quality. "items" are input samples, all channels counted.
// The zero-insertion chain is checked bit for bit against the polyphase form before it runs.
#include <core/array/ArrayConfiguration.h>
#include <core/dsp/antialiasing/ZqAntialiasingFirFilter.h>
#include <core/manipulators/StreamBlockManipulators.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/platform/ZqPlatform.h>

#include <benchmark/benchmark.h>
#include <samplerate.h>

#include "support/ZqScopedEnvironment.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTools.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

namespace M = ZqDsp::StreamBlockManipulators;

constexpr size_t kSamples = 256;  // per channel and block
constexpr size_t kBlocks = 64;

// The manipulator with its block step callable from here.
class Resampler : public M::ResampleArrayAudio {
 public:
  using M::ResampleArrayAudio::ResampleArrayAudio;
  std::shared_ptr<const MultiplexedStreamBlock> Run(std::shared_ptr<const MultiplexedStreamBlock> block,
                                                    const std::shared_ptr<const ArrayConfiguration>& configuration) {
    ZqTimeInterval offset;
    return ManipulateArrayData(std::move(block), configuration, nullptr, offset);
  }
};

struct Material {
  Material() {
    const std::string folder =
        ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing).string();
    const ZqScopedEnvironment key("ZQ_PROTECTED_RESOURCE_KEY", ZqCryptoUtils::GetCryptoString());
    ready = zqtest::Run(std::string("/usr/bin/python3 ") + ZQ_SOURCE_DIR +
                        "/scripts/make-antialiasing-filters.py --enciphered " + zqtest::Quoted(folder))
                .exitCode == 0;
    configuration = std::make_shared<ArrayConfiguration>(ZqSpiral64Resources::MakeBinaryForm(), 44100.0, "bench",
                                                         ZqVersion(), nullptr);
    channels = static_cast<size_t>(configuration->GetNumberOfChannels());
    for (size_t b = 0; b < kBlocks; ++b) {
      std::vector<int16_t> samples(kSamples * channels);
      for (size_t i = 0; i < kSamples; ++i)
        for (size_t c = 0; c < channels; ++c)
          samples[i * channels + c] = static_cast<int16_t>(
              12000.0 * std::sin(0.01 * static_cast<double>((c + 1) * (b * kSamples + i))) + 37.0 * double(c % 7));
      auto block = std::make_shared<MultiplexedStreamBlock>();
      block->blockIdentifier.streamIdentifier = {0, 0};
      block->data = ZqHeapDataBlock::CreateByCopyingData(samples.data(), samples.size() * 2);
      blocks.push_back(std::move(block));
    }
  }
  ZqScopedXdgFolders folders;
  bool ready = false;
  std::shared_ptr<ArrayConfiguration> configuration;
  size_t channels = 0;
  std::vector<std::shared_ptr<const MultiplexedStreamBlock>> blocks;
};

Material& Shared() {
  static Material material;
  return material;
}

double Target(const benchmark::State& state) { return state.range(0) == 0 ? 22050.0 : 16537.5; }

// The zero-insertion chain over all blocks, channel 0 first: interleaved 16-bit output.
std::vector<int16_t> ZeroInsertion(const Material& material, const std::vector<float>& taps, long long L, long long D) {
  const size_t channels = material.channels;
  const size_t total = kSamples * kBlocks;
  const auto outputs = static_cast<size_t>((static_cast<long long>(total) * L - 1) / D + 1);
  std::vector<int16_t> out(outputs * channels);
  std::vector<float> upsampled(total * static_cast<size_t>(L));
  std::vector<float> filtered(upsampled.size());
  for (size_t c = 0; c < channels; ++c) {
    std::fill(upsampled.begin(), upsampled.end(), 0.0f);
    for (size_t b = 0; b < kBlocks; ++b) {
      const auto* in = static_cast<const int16_t*>(material.blocks[b]->data->Data());
      for (size_t i = 0; i < kSamples; ++i)
        upsampled[(b * kSamples + i) * static_cast<size_t>(L)] =
            static_cast<float>(in[i * channels + c]) * (1.0f / 32768.0f) * static_cast<float>(L);
    }
    // The whole FIR at the upsampled rate, then every D-th sample kept.
    for (size_t m = 0; m < filtered.size(); ++m) {
      float sum = 0.0f;
      for (size_t k = 0; k < taps.size() && k <= m; ++k) sum += taps[k] * upsampled[m - k];
      filtered[m] = sum;
    }
    for (size_t j = 0; j < outputs; ++j) {
      const float sum = filtered[j * static_cast<size_t>(D)];
      out[j * channels + c] =
          static_cast<int16_t>(std::clamp(std::round(static_cast<double>(sum) * 32768.0), -32768.0, 32767.0));
    }
  }
  return out;
}

std::vector<int16_t> Polyphase(const Material& material, double target) {
  Resampler resampler(target);
  std::vector<int16_t> out;
  for (const auto& block : material.blocks) {
    const auto result = resampler.Run(block, material.configuration);
    const auto* data = static_cast<const int16_t*>(result->data->Data());
    out.insert(out.end(), data, data + result->data->Size() / 2);
  }
  return out;
}

void BM_Polyphase(benchmark::State& state) {
  Material& material = Shared();
  if (!material.ready) return state.SkipWithError("the antialiasing filters could not be written");
  for (auto _ : state) benchmark::DoNotOptimize(Polyphase(material, Target(state)));
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(kSamples * kBlocks * material.channels));
}

void BM_ZeroInsertion(benchmark::State& state) {
  Material& material = Shared();
  if (!material.ready) return state.SkipWithError("the antialiasing filters could not be written");
  const auto factors = M::ResampleArrayAudio::FactorsFor(44100.0, Target(state));
  const ZqVector<float> generated =
      ZqDsp::GenerateAntialiasingFirFilter(static_cast<size_t>(std::max(factors.up, factors.down)));
  const std::vector<float> taps(generated.Data(), generated.Data() + generated.Size());
  if (ZeroInsertion(material, taps, factors.up, factors.down) != Polyphase(material, Target(state)))
    return state.SkipWithError("the polyphase form differs from the zero-insertion chain");
  for (auto _ : state) benchmark::DoNotOptimize(ZeroInsertion(material, taps, factors.up, factors.down));
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(kSamples * kBlocks * material.channels));
  state.SetLabel("bit-identical, " + std::to_string(taps.size()) + " taps");
}

void BM_Libsamplerate(benchmark::State& state) {
  Material& material = Shared();
  const int channels = static_cast<int>(material.channels);
  const double ratio = Target(state) / 44100.0;
  std::vector<float> input(kSamples * material.channels);
  std::vector<float> output(input.size());
  std::vector<int16_t> shorts(output.size());
  for (auto _ : state) {
    int error = 0;
    SRC_STATE* converter = src_new(static_cast<int>(state.range(1)), channels, &error);
    for (const auto& block : material.blocks) {
      src_short_to_float_array(static_cast<const short*>(block->data->Data()), input.data(),
                               static_cast<int>(input.size()));
      SRC_DATA data{};
      data.data_in = input.data();
      data.data_out = output.data();
      data.input_frames = static_cast<long>(kSamples);
      data.output_frames = static_cast<long>(kSamples);
      data.src_ratio = ratio;
      src_process(converter, &data);
      src_float_to_short_array(output.data(), shorts.data(), static_cast<int>(data.output_frames_gen) * channels);
      benchmark::DoNotOptimize(shorts.data());
    }
    src_delete(converter);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(kSamples * kBlocks * material.channels));
  state.SetLabel(state.range(1) == SRC_SINC_BEST_QUALITY ? "best quality" : "medium quality");
}

}  // namespace

BENCHMARK(BM_Polyphase)->ArgName("to16537")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZeroInsertion)->ArgName("to16537")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libsamplerate)
    ->ArgNames({"to16537", "converter"})
    ->ArgsProduct({{0, 1}, {SRC_SINC_MEDIUM_QUALITY, SRC_SINC_BEST_QUALITY}})
    ->Unit(benchmark::kMillisecond);
