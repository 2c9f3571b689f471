// Resampling 64 channels of 44100 Hz array audio (blocks of 256 samples per channel) to 22050 and
// 16537.5 Hz: the manipulator's polyphase form, the zero-insertion chain it replaces (zeros
// inserted, the whole FIR run at the upsampled rate, every D-th sample kept) and libsamplerate's
// src_process at medium and best quality. "items" are input samples, all channels counted.
// The zero-insertion chain is checked bit for bit against the polyphase form before it runs.
// Beside it, the array data injector adding 4 point sources to the same 64 channels, in multiples
// of real time ("x_realtime": seconds of array audio per second).
#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/dsp/antialiasing/ZqAntialiasingFirFilter.h>
#include <core/manipulators/StreamBlockManipulators.h>
#include <core/simulation/sound/PointSourceSimulator.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <zqf/array/description/ArrayDescription.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/value/ZqValue.h>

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
// One pass over the material is 256 * 64 = 16384 samples per channel, about 0.37 s at 44100 Hz, or
// 1048576 items with 64 channels.
constexpr size_t kBlocks = 64;

// The manipulator with its block step callable from here.
class Resampler : public M::ResampleArrayAudio {
 public:
  using M::ResampleArrayAudio::ResampleArrayAudio;
  // Forwards to the inherited block step with a null group and a fresh default offset, so no
  // block's place in time is passed on this way. Blocks must therefore arrive in recording order
  // on one object.
  std::shared_ptr<const MultiplexedStreamBlock> Run(std::shared_ptr<const MultiplexedStreamBlock> block,
                                                    const std::shared_ptr<const ArrayConfiguration>& configuration) {
    ZqTimeInterval offset;
    return ManipulateArrayData(std::move(block), configuration, nullptr, offset);
  }
};

// Input shared by all benchmarks here. A failed filter script does not stop the construction: it
// only leaves ready false, and the configuration and blocks are built all the same.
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
    // Taken from the configuration rather than written as 64, since the buffer sizes, strides and
    // item counts below all follow from it.
    channels = static_cast<size_t>(configuration->GetNumberOfChannels());
    for (size_t b = 0; b < kBlocks; ++b) {
      std::vector<int16_t> samples(kSamples * channels);
      // Channel c carries a sine of 0.01 * (c + 1) radians per sample, about 70 Hz for channel 0
      // and 4.5 kHz for channel 63, plus an offset of at most 6 * 37 = 222. The peak of 12222 fits
      // 16 bits. The phase runs on b * kSamples + i, so the signal continues without a jump from
      // one block to the next.
      for (size_t i = 0; i < kSamples; ++i)
        for (size_t c = 0; c < channels; ++c)
          samples[i * channels + c] = static_cast<int16_t>(
              12000.0 * std::sin(0.01 * static_cast<double>((c + 1) * (b * kSamples + i))) + 37.0 * double(c % 7));
      auto block = std::make_shared<MultiplexedStreamBlock>();
      block->blockIdentifier.streamIdentifier = {0, 0};
      // The size is in bytes, 2 per sample: 256 * 64 * 2 = 32768 for 64 channels. The data has to
      // be copied because the vector ends with this loop pass.
      block->data = ZqHeapDataBlock::CreateByCopyingData(samples.data(), samples.size() * 2);
      blocks.push_back(std::move(block));
    }
  }
  // Declared first, so it is constructed before the constructor's body asks the platform for the
  // folder the filters are written to, and destroyed after all the other members.
  ZqScopedXdgFolders folders;
  bool ready = false;
  std::shared_ptr<ArrayConfiguration> configuration;
  size_t channels = 0;
  // Pointers to const: the polyphase form and the zero-insertion chain must read the same samples,
  // or their comparison would mean nothing.
  std::vector<std::shared_ptr<const MultiplexedStreamBlock>> blocks;
};

// The material is built on the first call and kept until the process ends. The benchmarks call
// this before their timed loop, so neither the script nor the signal generation is counted.
Material& Shared() {
  static Material material;
  return material;
}

// Argument 0 asks for 1/2 of the input rate and argument 1 for 3/8 of it (44100 * 3 / 8 =
// 16537.5), so one case needs no upsampling and the other a real fraction.
double Target(const benchmark::State& state) { return state.range(0) == 0 ? 22050.0 : 16537.5; }

// The zero-insertion chain over all blocks, channel 0 first: interleaved 16-bit output.
std::vector<int16_t> ZeroInsertion(const Material& material, const std::vector<float>& taps, long long L, long long D) {
  const size_t channels = material.channels;
  const size_t total = kSamples * kBlocks;
  // Counts the indices 0, D, 2D and so on below total * L, which is the quotient rounded up. With
  // L = 3 and D = 8 that is (49152 - 1) / 8 + 1 = 6144 samples per channel, the last read from
  // index 49144, still inside the filtered signal.
  const auto outputs = static_cast<size_t>((static_cast<long long>(total) * L - 1) / D + 1);
  std::vector<int16_t> out(outputs * channels);
  std::vector<float> upsampled(total * static_cast<size_t>(L));
  std::vector<float> filtered(upsampled.size());
  for (size_t c = 0; c < channels; ++c) {
    std::fill(upsampled.begin(), upsampled.end(), 0.0f);
    for (size_t b = 0; b < kBlocks; ++b) {
      const auto* in = static_cast<const int16_t*>(material.blocks[b]->data->Data());
      // Only multiples of L are written; the L - 1 places after each stay zero. The factor L makes
      // up for the level these zeros cost: with L = 3 the mean of the signal would otherwise drop
      // to a third. 1/32768 brings 16-bit values to the range of -1 to 1.
      for (size_t i = 0; i < kSamples; ++i)
        upsampled[(b * kSamples + i) * static_cast<size_t>(L)] =
            static_cast<float>(in[i * channels + c]) * (1.0f / 32768.0f) * static_cast<float>(L);
    }
    // The whole FIR at the upsampled rate, then every D-th sample kept.
    for (size_t m = 0; m < filtered.size(); ++m) {
      // The sum is kept in float and the taps are added in rising order. Float addition depends on
      // order and precision, so a double or a reordered loop could change the last bit and fail
      // the comparison with the polyphase form.
      float sum = 0.0f;
      // The bound k <= m treats everything before the first sample as silence.
      for (size_t k = 0; k < taps.size() && k <= m; ++k) sum += taps[k] * upsampled[m - k];
      filtered[m] = sum;
    }
    for (size_t j = 0; j < outputs; ++j) {
      const float sum = filtered[j * static_cast<size_t>(D)];
      // Clamping comes before the cast because converting an out-of-range value to int16_t is
      // undefined. A sum of 1.0 gives 32768 and is stored as 32767.
      out[j * channels + c] =
          static_cast<int16_t>(std::clamp(std::round(static_cast<double>(sum) * 32768.0), -32768.0, 32767.0));
    }
  }
  return out;
}

std::vector<int16_t> Polyphase(const Material& material, double target) {
  // A new resampler for each pass starts without history, as the zero-insertion chain does. The
  // same object then takes all blocks: the output can only equal one uninterrupted FIR run if the
  // filter's past is carried over the block borders.
  Resampler resampler(target);
  std::vector<int16_t> out;
  for (const auto& block : material.blocks) {
    const auto result = resampler.Run(block, material.configuration);
    const auto* data = static_cast<const int16_t*>(result->data->Data());
    // Size() counts bytes, hence the halving to get 16-bit values.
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
  // The larger factor sets the filter: at the upsampled rate the band to keep is the narrower of
  // the input's and the output's. For 3 up and 8 down the argument is 8.
  const ZqVector<float> generated =
      ZqDsp::GenerateAntialiasingFirFilter(static_cast<size_t>(std::max(factors.up, factors.down)));
  const std::vector<float> taps(generated.Data(), generated.Data() + generated.Size());
  // Done once, ahead of the timed loop. Comparing the vectors covers their lengths as well as each
  // sample, and the "bit-identical" label is reached only when this passes.
  if (ZeroInsertion(material, taps, factors.up, factors.down) != Polyphase(material, Target(state)))
    return state.SkipWithError("the polyphase form differs from the zero-insertion chain");
  for (auto _ : state) benchmark::DoNotOptimize(ZeroInsertion(material, taps, factors.up, factors.down));
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(kSamples * kBlocks * material.channels));
  state.SetLabel("bit-identical, " + std::to_string(taps.size()) + " taps");
}

// Does not look at ready, since libsamplerate brings its own filters and needs only the blocks.
void BM_Libsamplerate(benchmark::State& state) {
  Material& material = Shared();
  const int channels = static_cast<int>(material.channels);
  const double ratio = Target(state) / 44100.0;
  std::vector<float> input(kSamples * material.channels);
  // As large as the input, which leaves ample room: at ratios of 0.5 and 0.375 a block of 256
  // frames yields about 128 or 96.
  std::vector<float> output(input.size());
  std::vector<int16_t> shorts(output.size());
  for (auto _ : state) {
    int error = 0;
    // One converter serves all blocks of a pass, keeping its history between them, and a new one
    // begins the next pass. Its creation and deletion are part of the measured time, like the
    // resampler's construction in Polyphase.
    SRC_STATE* converter = src_new(static_cast<int>(state.range(1)), channels, &error);
    for (const auto& block : material.blocks) {
      src_short_to_float_array(static_cast<const short*>(block->data->Data()), input.data(),
                               static_cast<int>(input.size()));
      // Zeroing the struct leaves end_of_input at 0, which tells the library that more input
      // follows. It stays so for the last block too, so the tail held in the filter is not
      // flushed.
      SRC_DATA data{};
      data.data_in = input.data();
      data.data_out = output.data();
      // Lengths are in frames, one sample of every channel each, whereas the conversions between
      // short and float count single samples.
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

// The injector with its stream preparation and block step callable from here.
class Injector : public M::ArrayDataInjector {
 public:
  // Prepares the stream once, before any Run. The pair 0, 0 and the 16-bit format match the
  // identifier and data that Material gives its blocks.
  explicit Injector(const ZqKeyValueList& parameters) : M::ArrayDataInjector(parameters) {
    mSoundSpeed = 343.5;
    mTemperature = 20.0;
    ManipulateStreamAttr(0, 0, ZqKeyValueList(), BlockSourceFormat::ArrayAudio::PcmSignedInt16);
  }
  std::shared_ptr<const MultiplexedStreamBlock> Run(std::shared_ptr<const MultiplexedStreamBlock> block,
                                                    const std::shared_ptr<const ArrayConfiguration>& configuration,
                                                    const std::shared_ptr<const ArrayGroup>& group,
                                                    ZqTimeInterval offset) {
    return ManipulateArrayData(std::move(block), configuration, group, offset);
  }
};

// Starts from the simulator's default parameters and replaces only position and sound, so whatever
// a caller does not name keeps its default.
ZqKeyValueList PointSource(ZqKeyValueList position, ZqKeyValueList sound) {
  ZqKeyValueList simulator = ZqSimulation::PointSourceSimulator::DefaultParameters();
  simulator.AddOrOverwrite({"position", std::move(position)});
  simulator.AddOrOverwrite({"soundSource", std::move(sound)});
  return {{"type", "AudioPointSource"}, {"params", ZqKeyValueList{{"insertPoint", 0.0}, {"simulator", simulator}}}};
}

ZqValueList Point(double x, double y, double z) { return {ZqValue(x), ZqValue(y), ZqValue(z)}; }

// Four sources of the kinds a user injects: two tones, band noise and noise moving on a track.
ZqKeyValueList FourSources() {
  ZqValueList sources;
  sources.push_back(
      PointSource({{"point", Point(0.0, 0.0, 10.0)}}, {{"type", "sin"}, {"spl", 80.0}, {"frequency", 1000.0}}));
  sources.push_back(
      PointSource({{"point", Point(2.0, -1.0, 6.0)}}, {{"type", "sawtooth"}, {"spl", 70.0}, {"frequency", 3000.0}}));
  sources.push_back(
      PointSource({{"point", Point(-1.5, 0.5, 5.0)}},
                  {{"type", "noise"}, {"spl", 75.0}, {"frequencyBand", ZqValueList{ZqValue(500.0), ZqValue(4000.0)}}}));
  // Each entry pairs a time with a point: from x = -2 at 0 s to x = 2 at 30 s. A pass covers about
  // 0.37 s, so the end of the track is reached after some 81 passes.
  ZqValueList track;
  track.push_back(ZqValueList{ZqValue(0.0), Point(-2.0, 0.0, 4.0)});
  track.push_back(ZqValueList{ZqValue(30.0), Point(2.0, 0.0, 4.0)});
  sources.push_back(
      PointSource({{"track", track}, {"trackResolutionInSeconds", 0.1}},
                  {{"type", "noise"}, {"spl", 70.0}, {"frequencyBand", ZqValueList{ZqValue(200.0), ZqValue(8000.0)}}}));
  return {{"sources", sources}, {"originalSignalGain", -6.0}};
}

void BM_Injector(benchmark::State& state) {
  Material& material = Shared();
  const ZqKeyValueList parameters = FourSources();
  M::Create(M::ArrayDataInjector::Id(), parameters);  // refused here if the schema does not take them
  // The group names the array by the serial of the very configuration handed to Run, so that both
  // refer to the same array.
  const std::string serial = material.configuration->GetArrayDescription().GetArraySerial();
  const auto group = std::make_shared<const ArrayGroup>(
      "bench",
      std::vector<ArrayGroup::ArrayGroupElement>{
          {0, serial, ZqAffineTransform<float>(ZqAffineTransform<float>::Prepend), ArrayDescription::ArrayOutline()}},
      std::vector<ArrayGroup::SecondaryVideoSource>{});
  Injector injector(parameters);
  const double blockSeconds = static_cast<double>(kSamples) / 44100.0;
  // Counts on across passes and is not reset: the second pass begins at block 64, about 0.37 s,
  // although it reads the recorded blocks from the start again. The injector also lives through
  // all passes, so its time never jumps back.
  size_t block = 0;
  for (auto _ : state) {
    // The simulations run on from block to block, as in a split.
    for (const auto& recorded : material.blocks) {
      benchmark::DoNotOptimize(injector.Run(recorded, material.configuration, group,
                                            ZqTimeInterval::Seconds(static_cast<double>(block++) * blockSeconds)));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(kSamples * kBlocks * material.channels));
  // The value is the seconds of audio processed in all passes; kIsRate divides it by the measured
  // time. If a pass of 0.37 s took 10 ms, the counter would show about 37.
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(kBlocks) * blockSeconds,
                         benchmark::Counter::kIsRate);
  state.SetLabel("4 point sources, " + std::to_string(material.channels) + " microphones");
}

}  // namespace

BENCHMARK(BM_Polyphase)->ArgName("to16537")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZeroInsertion)->ArgName("to16537")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// Four runs, each rate with each converter. The order of the lists matters: Target reads range(0),
// and src_new takes range(1) as the converter type.
BENCHMARK(BM_Libsamplerate)
    ->ArgNames({"to16537", "converter"})
    ->ArgsProduct({{0, 1}, {SRC_SINC_MEDIUM_QUALITY, SRC_SINC_BEST_QUALITY}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Injector)->Unit(benchmark::kMillisecond);
