// The spectral measurements of the listening audio and of a source:
// - one frame of the FFT calculator effect (125 ms at 48000 Hz: 6000 samples, FFT length 8192):
//   windowing, the power spectral density and the hand-over to its queue, beside the plain
//   transform of the same frame;
// - adding one live pull block (256 samples at 44100 Hz) to the calculator while its frames are
//   being computed: the percentiles of the adding thread's call;
// - one sound-level window of a 64-microphone array (35 ms, 1680 frames), published as seven
//   blocks of 240 frames to a blocking estimator: conversion, 20 spectra, weighting, one level.
#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/audio/effects/FFTCalculatorEffect.h>
#include <core/dsp/fft/ZqRealFourierTransform.h>
#include <core/dsp/fft/ZqSpectrum.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/graph/node/AudioProcessingBlock.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/BlockDecoder.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/visualization/spectrum/SoundLevelEstimator.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <benchmark/benchmark.h>

#include "load_average.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Times spectral work on a synthetic tone, from a bare transform up to a microphone array feeding
// a level estimator. Sine supplies the samples for the four benchmarks, which build their buffers
// before the timed loop. The two calculator benchmarks first pass in one block, because the effect
// learns its sample rate from it. The array benchmark needs a source, a group and a stream around
// its samples, so the small classes before it supply the least the estimator is set up with, and
// blocks published on the stream then drive the measurement.
constexpr double kRateHz = 48000.0;

// The tone is 1000 Hz only at kRateHz, where a period is 48 samples: 240 samples hold 5 whole
// periods and 6000 hold 125. The peak is 0.5, which leaves headroom when the samples are converted
// to 16 bits.
std::vector<float> Sine(size_t count) {
  std::vector<float> samples(count);
  for (size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / kRateHz));
  }
  return samples;
}

void BM_FftCalculatorFrame(benchmark::State& state) {
  // The same duration and overlap as in the block-adding benchmark below, so the two exercise the
  // calculator with equal settings.
  FFTCalculatorEffect effect(ZqTimeInterval(125'000'000), 0.6, SampleDataProcessorOptions::Ignore);
  // A short first block sets the sample rate and prepares the frame without completing it.
  auto data = ZqHeapDataBlock::Create(16 * sizeof(float));
  effect.ProcessAudioData(std::make_shared<AudioProcessingBlock>(
      ZqTimestamp(1LL), StreamEvent{}, data, AudioProcessingBlock::kAudioDataTypeFloat, kRateHz, 1, 16));
  const std::vector<float> source = Sine(6000);
  std::vector<float> frame(source.size());
  // 125 ms in nanoseconds, the length of 6000 samples at 48000 Hz, starting at the time of the
  // short first block.
  const ZqTimeRange range(ZqTimestamp(1LL), ZqTimestamp(125'000'001LL));
  for (auto _ : state) {
    // Both vectors have 6000 elements, so the assignment reuses the storage and allocates nothing.
    // The copy itself is part of the measured time.
    frame = source;  // windowing works in place
    // Hands over a complete frame directly, so collecting blocks into frames is not measured here.
    effect.DataReady(std::span<float>(frame), range);
  }
}
BENCHMARK(BM_FftCalculatorFrame)->Unit(benchmark::kMicrosecond);

void BM_PlainPowerSpectrumOf6000Samples(benchmark::State& state) {
  // 2 to the power 13 is 8192, the FFT length that the calculator uses for this frame. The
  // transform is made once, outside the timing.
  auto transform = ZqFft::ZqRealFourierTransform::Create(ZqPowerOf2(13), ZqFft::ZqRealFourierTransform::ForwardOnly);
  const std::vector<float> frame = Sine(6000);
  for (auto _ : state) {
    // The result is otherwise unused; DoNotOptimize keeps the compiler from dropping the work. The
    // frame is const, so no fresh copy is needed per iteration.
    benchmark::DoNotOptimize(ZqFft::NormalizedPowerSpectralDensity(*transform, frame, 6000, 0.25f));
  }
}
BENCHMARK(BM_PlainPowerSpectrumOf6000Samples)->Unit(benchmark::kMicrosecond);

// The pulling thread adds 256-sample blocks to the listening calculator (125 ms frames, 0.6
// overlap: a frame every 2205 samples) with a busy gap of range(0) microseconds between blocks,
// so that frames are computed on the framer's worker while blocks arrive. Reports the
// percentiles of one call, in microseconds.
void BM_FftCalculatorAddBlockWhileFramesCompute(benchmark::State& state) {
  constexpr double kListeningRateHz = 44100.0;
  constexpr int kBlock = 256;
  FFTCalculatorEffect effect(ZqTimeInterval(125'000'000), 0.6, SampleDataProcessorOptions::Ignore);
  effect.SetEnabled(true);
  const std::vector<float> source = Sine(kBlock);
  auto data = ZqHeapDataBlock::Create(kBlock * sizeof(float));
  std::copy(source.begin(), source.end(), static_cast<float*>(data->Data()));
  // One block is built up front and passed in again each time, so creating blocks does not enter
  // the measured calls.
  const std::shared_ptr<ProcessingBlock> block = std::make_shared<AudioProcessingBlock>(
      ZqTimestamp(1LL), StreamEvent{}, data, AudioProcessingBlock::kAudioDataTypeFloat, kListeningRateHz, 1, kBlock);
  effect.ProcessAudioData(block);  // sets the rate and makes the FFT
  const auto gap = std::chrono::microseconds(state.range(0));
  std::vector<double> callsUs;
  // Room for 1048576 calls, so that growing the vector does not stretch the gap between blocks
  // until that many are recorded.
  callsUs.reserve(1 << 20);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(effect.ProcessAudioData(block));
    const auto end = std::chrono::steady_clock::now();
    callsUs.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    // Spins instead of sleeping, since a sleep can overshoot a gap of 20 microseconds by far. The
    // gap counts from the end of the call, so storing the result falls inside it. The benchmark's
    // own time includes the gap; the counters hold the calls alone.
    while (std::chrono::steady_clock::now() - end < gap) {
    }
  }
  effect.WaitUntilPublished();
  std::sort(callsUs.begin(), callsUs.end());
  // Needs the sorted vector and rounds the index down: for 1000 calls, p = 0.99 gives 0.99 * 999 =
  // 989.01, so index 989. The empty check comes first because size() - 1 would wrap around at
  // zero.
  const auto percentile = [&](double p) {
    return callsUs.empty() ? 0.0 : callsUs[static_cast<size_t>(p * static_cast<double>(callsUs.size() - 1))];
  };
  state.counters["add_p50_us"] = percentile(0.5);
  state.counters["add_p99_us"] = percentile(0.99);
  state.counters["add_p999_us"] = percentile(0.999);
  state.counters["add_max_us"] = callsUs.empty() ? 0.0 : callsUs.back();
  ReportLoadAverage(state);
}
// A block holds about 5.8 ms of audio, so both gaps feed the calculator far faster than real time.
// A frame falls due about every ninth block (2205 / 256 = 8.6), so the median describes calls that
// complete no frame.
BENCHMARK(BM_FftCalculatorAddBlockWhileFramesCompute)->Arg(0)->Arg(20)->Unit(benchmark::kMicrosecond);

// The payload is already interleaved 16-bit PCM, so decoding hands back the same block and adds no
// cost of its own to the window.
class PassthroughDecoder : public ArrayAudioBlockDecoder {
 public:
  PassthroughDecoder() : ArrayAudioBlockDecoder(BlockSourceFormat::ArrayAudio::PcmSignedInt16) {}
  std::shared_ptr<const ZqDataBlock> DecodeToPcmSignedInt16(const ZqTimestamp&,
                                                            std::shared_ptr<const ZqDataBlock> block,
                                                            StreamEvent) override {
    return block;
  }
};

class AudioStream : public BlockInputStream {
 public:
  AudioStream() : BlockInputStream({0, 0}) {}
  ZqKeyValueList GetBlockInputStreamAttributes() const override {
    return ZqKeyValueList().Add(ZqKeyValuePair("Type", ZqValue(std::string("ArrayAudio"))));
  }
};

// Gives the estimator's source one stream and the configuration that describes its channels. The
// serial "B1" is the one OneArraySource uses for its array group; change both together.
class ArrayGroupOfOneStream : public ArrayInputStreamGroup {
 public:
  ArrayGroupOfOneStream(std::shared_ptr<const ArrayConfiguration> configuration,
                        std::shared_ptr<BlockInputStream> stream)
      : mConfiguration(std::move(configuration)), mStream(std::move(stream)) {}
  ZqKeyValueList GetInputStreamGroupAttributes() const override {
    return ZqKeyValueList()
        .Add(ZqKeyValuePair("Type", ZqValue(std::string("MicrophoneArray"))))
        .Add(ZqKeyValuePair("ArraySerial", ZqValue(std::string("B1"))));
  }
  std::vector<std::shared_ptr<BlockInputStream>> GetBlockInputStreams() const override { return {mStream}; }
  std::shared_ptr<const ArrayConfiguration> GetArrayConfiguration() const override { return mConfiguration; }

 private:
  std::shared_ptr<const ArrayConfiguration> mConfiguration;
  std::shared_ptr<BlockInputStream> mStream;
};

class OneArraySource : public StreamGroupSource {
 public:
  explicit OneArraySource(std::shared_ptr<InputStreamGroup> group) {
    AddInputStreamGroup(std::move(group));
    mArrayGroup = ArrayGroup::CreateSingleArrayGroup("B1", ArrayDescription::ArrayOutline(), {});
  }
  StreamGroupSourceIdentifier GetUniqueIdentifier() const override { return "bench"; }
  ZqKeyValueList GetStreamGroupSourceAttributes() const override {
    return ZqKeyValueList().Add(ZqKeyValuePair("Type", ZqValue(std::string("Bench"))));
  }
  bool IsSeekable() const override { return false; }
};

void BM_SoundLevelWindow64Microphones(benchmark::State& state) {
  // Declared first, so it is destroyed last, after the estimator, source and stream.
  ZqEngine engine(nullptr, false);
  constexpr int kChannels = 64;
  constexpr size_t kFrames = 240;
  ArrayDescription description;
  description.SetElementCount(kChannels);
  description.SetGood(true);
  for (int i = 0; i < kChannels; ++i) {
    std::string name("M");
    name += std::to_string(i);
    description.InitiateElement(i, ArrayDescription::MicrophoneName(name), 0.0f, 0.0f, 0.0f, {});
  }
  auto configuration = std::make_shared<ArrayConfiguration>(description, kRateHz, static_cast<int>(kFrames));
  auto stream = std::make_shared<AudioStream>();
  auto source = std::make_shared<OneArraySource>(std::make_shared<ArrayGroupOfOneStream>(configuration, stream));
  SoundLevelEstimator estimator(true);
  estimator.SetSoundPowerAveraging(ZqWeightings::Fast);
  estimator.SetSoundWeighting(ZqWeightings::AWeighting);
  estimator.SetupSoundLevel(source, nullptr);
  long long levels = 0;
  // The callback writes to levels by reference, so levels is declared before the connection and
  // outlives it.
  const ZqScopedConnection connection = estimator.ConnectValueUpdateSignal([&](float) { ++levels; });

  const std::vector<float> sine = Sine(kFrames);
  std::vector<int16_t> samples(kFrames * kChannels);
  for (size_t f = 0; f < kFrames; ++f) {
    for (size_t c = 0; c < kChannels; ++c) {
      // Interleaved by frame: channel 3 of frame 2 is at 2 * 64 + 3 = 131. The peak is 0.5 * 32767
      // = 16383.5, rounded to 16384, well inside int16_t.
      samples[f * kChannels + c] = static_cast<int16_t>(std::lround(sine[f] * 32767.0f));
    }
  }
  auto payload = ZqHeapDataBlock::CreateByCopyingData(samples.data(), samples.size() * sizeof(int16_t));
  auto decoder = std::make_shared<PassthroughDecoder>();
  long long next = 0;
  for (auto _ : state) {
    for (int block = 0; block < 7; ++block) {
      // A block of 240 frames lasts 5 ms, hence the step of 5'000'000 ns. The counter runs on
      // across iterations, so the second window starts at 35 ms and the stream's time has no gaps
      // or repeats.
      const ZqTimestamp time(1'000'000'000'000LL + next * 5'000'000LL);
      ++next;
      // Only the wrapper is new for each block; the payload is shared, and the identifier ties the
      // block to the stream that publishes it.
      auto streamBlock = std::make_shared<const MultiplexedStreamBlock>(
          MultiplexedStreamBlock{BlockIdentifier{stream->GetStreamIdentifier(), time}, payload});
      stream->PublishBlock(StreamDataBlock::Create("ArrayAudio", std::move(streamBlock), StreamEvent{}, decoder,
                                                   nullptr, nullptr, configuration, false, time, nullptr));
    }
  }
  // A total over the run, not a rate: at one level per window it should be close to the iteration
  // count.
  state.counters["levels"] = static_cast<double>(levels);
  estimator.TeardownSoundLevel();
}
BENCHMARK(BM_SoundLevelWindow64Microphones)->Unit(benchmark::kMicrosecond);

}  // namespace
