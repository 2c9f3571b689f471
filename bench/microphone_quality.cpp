// Microphone quality assurance: one pass of the monitor's complex instance (0.5 s at 48 kHz, the
// dead, level, noise and correlation tests) on 64 and 256 microphones, beside the bare FFTW
// transforms such a pass needs (per microphone one noise transform of length L1 and three
// correlation transforms of length L2); and the monitor's block intake, with and without the
// blocks that fill a buffer, beside a consumer that does nothing. The share of the 10 s interval
// is the pass time over 10 s.
#include <core/array/ArrayConfiguration.h>
#include <core/health/MicrophoneMonitor.h>
#include <core/quality/ArrayQualityAssuranceCalculator.h>
#include <core/stream/block/BlockDecoder.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr size_t kSamples = 24000;  // 0.5 s
constexpr size_t kNoiseLength = 4096;
constexpr size_t kCorrelationLength = 65536;

// Channels of one common low-pass signal with a white floor of their own, channel-major.
std::shared_ptr<ZqDataBlock> Buffer(size_t channels) {
  std::mt19937 random(1);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> common(kSamples);
  float state = 0.0f;
  for (float& value : common) value = state = 0.95f * state + 0.01f * normal(random);
  std::vector<float> floats(channels * kSamples);
  for (size_t c = 0; c < channels; ++c) {
    for (size_t i = 0; i < kSamples; ++i) {
      floats[c * kSamples + i] = (1.0f + 0.002f * static_cast<float>(c)) * common[i] + 0.001f * normal(random);
    }
  }
  return ZqHeapDataBlock::CreateByCopyingData(floats.data(), floats.size() * sizeof(float));
}

void BM_ComplexPass(benchmark::State& state) {
  const auto channels = static_cast<size_t>(state.range(0));
  ArrayQualityAssuranceCalculator calculator(ArrayQualityAssuranceCalculatorSelectedTests::NoisyOnlyVersion(),
                                             static_cast<int32_t>(channels),
                                             {{StreamIdentifier{}, static_cast<int64_t>(channels)}},
                                             ZqTimeInterval::Seconds(0.5), kRate, ZqTimeInterval::Seconds(10.0), true);
  calculator.Start();
  const std::shared_ptr<ZqDataBlock> buffer = Buffer(channels);
  // The first pass plans the transforms (measured plans take seconds): not timed.
  calculator.PerformMicrophoneClassification(buffer, ZqTimestamp());
  for (auto _ : state) {
    calculator.PerformMicrophoneClassification(buffer, ZqTimestamp());
  }
  calculator.Stop();
}
BENCHMARK(BM_ComplexPass)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

// The transforms alone: per microphone one r2c of L1 and, of L2, two r2c and one c2r.
void BM_BareTransforms(benchmark::State& state) {
  const auto channels = static_cast<size_t>(state.range(0));
  float* noiseIn = fftwf_alloc_real(kNoiseLength);
  fftwf_complex* noiseOut = fftwf_alloc_complex(kNoiseLength / 2 + 1);
  float* real = fftwf_alloc_real(kCorrelationLength);
  fftwf_complex* spectrum = fftwf_alloc_complex(kCorrelationLength / 2 + 1);
  // Estimated plans, as the pass makes them.
  const fftwf_plan noise = fftwf_plan_dft_r2c_1d(kNoiseLength, noiseIn, noiseOut, FFTW_ESTIMATE);
  const fftwf_plan forward = fftwf_plan_dft_r2c_1d(kCorrelationLength, real, spectrum, FFTW_ESTIMATE);
  const fftwf_plan inverse = fftwf_plan_dft_c2r_1d(kCorrelationLength, spectrum, real, FFTW_ESTIMATE);
  const std::shared_ptr<ZqDataBlock> buffer = Buffer(channels);
  const auto* samples = static_cast<const float*>(buffer->Data());
  for (auto _ : state) {
    for (size_t c = 0; c < channels; ++c) {
      std::copy(samples + c * kSamples, samples + c * kSamples + kNoiseLength, noiseIn);
      fftwf_execute(noise);
      for (int t = 0; t < 2; ++t) {
        std::fill(real + kSamples, real + kCorrelationLength, 0.0f);
        std::copy(samples + c * kSamples, samples + (c + 1) * kSamples, real);
        fftwf_execute(forward);
      }
      fftwf_execute(inverse);
    }
    benchmark::DoNotOptimize(real[0]);
  }
  fftwf_destroy_plan(noise);
  fftwf_destroy_plan(forward);
  fftwf_destroy_plan(inverse);
  fftwf_free(noiseIn);
  fftwf_free(noiseOut);
  fftwf_free(real);
  fftwf_free(spectrum);
}
BENCHMARK(BM_BareTransforms)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

class PassthroughDecoder : public ArrayAudioBlockDecoder {
 public:
  PassthroughDecoder() : ArrayAudioBlockDecoder(BlockSourceFormat::ArrayAudio::PcmSignedInt16) {}
  std::shared_ptr<const ZqDataBlock> DecodeToPcmSignedInt16(const ZqTimestamp&,
                                                            std::shared_ptr<const ZqDataBlock> block,
                                                            StreamEvent) override {
    return block;
  }
};

class NullConsumer : public BlockInputStream::StreamBlockConsumer {
 public:
  void DataReady(std::shared_ptr<StreamDataBlock> block) override { benchmark::DoNotOptimize(block.get()); }
};

// The 64-channel array the blocks come from, at 44.1 kHz with blocks of 256 samples.
std::shared_ptr<ArrayConfiguration> Configuration() {
  ArrayDescription description;
  description.SetElementCount(64);
  description.SetGood(true);
  for (int i = 0; i < 64; ++i) {
    std::string name = std::to_string(i);
    name.insert(0, 1, 'M');
    description.InitiateElement(i, ArrayDescription::MicrophoneName(name), 0.01f * i, 0, 0, {});
  }
  return std::make_shared<ArrayConfiguration>(description, 44100.0, 256);
}

// 10 s of blocks of the configuration, made before the timing.
std::vector<std::shared_ptr<StreamDataBlock>> Blocks(const std::shared_ptr<ArrayConfiguration>& configuration,
                                                     long long firstBlock) {
  std::mt19937 random(2);
  std::uniform_int_distribution<int> uniform(-2000, 2000);
  std::vector<int16_t> samples(64 * 256);
  for (int16_t& sample : samples) sample = static_cast<int16_t>(uniform(random));
  const std::shared_ptr<const ZqDataBlock> payload =
      ZqHeapDataBlock::CreateByCopyingData(samples.data(), samples.size() * sizeof(int16_t));
  const auto decoder = std::make_shared<PassthroughDecoder>();
  std::vector<std::shared_ptr<StreamDataBlock>> blocks;
  for (long long b = firstBlock; b < firstBlock + 1723; ++b) {
    const long long timeNs = b * 5804989;
    auto block = std::make_shared<const MultiplexedStreamBlock>(
        MultiplexedStreamBlock{BlockIdentifier{{0, 0}, ZqTimestamp(timeNs)}, payload});
    blocks.push_back(StreamDataBlock::Create("ArrayAudio", std::move(block), StreamEvent{}, decoder, nullptr, nullptr,
                                             configuration, false, ZqTimestamp(timeNs), nullptr));
  }
  return blocks;
}

// With 256 samples a block, one block fills the simple instance's buffer; it then lets 2 s pass
// (345 blocks) and takes the 346th.
constexpr long long kBlocksPerSimpleCycle = 346;

// arg 0: a consumer that does nothing; 1: the simple monitor analysing on its worker thread, every
// block timed (buffer collection included); 2: the simple monitor in the blocking context with the
// blocks that fill a buffer (and run the pass) left out of the timing: the intake between passes.
void BM_MonitorIntake(benchmark::State& state) {
  const std::shared_ptr<ArrayConfiguration> configuration = Configuration();
  long long first = 0;
  std::vector<std::shared_ptr<StreamDataBlock>> blocks = Blocks(configuration, first);
  std::unique_ptr<BlockInputStream::StreamBlockConsumer> consumer;
  long long results = 0;
  ZqScopedConnection resultConnection;
  if (state.range(0) == 0) {
    consumer = std::make_unique<NullConsumer>();
  } else {
    const int32_t context = state.range(0) == 2 ? 1 : 0;
    auto monitor = std::make_unique<MicrophoneMonitor>(
        MicrophoneMonitorOptions{context, MicrophoneMonitorComplexity::Simple}, false, "bench", nullptr);
    resultConnection = monitor->ConnectToMonitorStatusChangedSignal([&results] { ++results; });
    consumer = std::move(monitor);
  }
  const bool untimedPasses = state.range(0) == 2;
  long long untimed = 0;
  size_t next = 0;
  for (auto _ : state) {
    if (untimedPasses && (first + static_cast<long long>(next)) % kBlocksPerSimpleCycle == 0) {
      state.PauseTiming();
      consumer->DataReady(blocks[next]);
      ++untimed;
      state.ResumeTiming();
    } else {
      consumer->DataReady(blocks[next]);
    }
    if (++next == blocks.size()) {
      // The next 10 s, later in time.
      state.PauseTiming();
      first += static_cast<long long>(blocks.size());
      blocks = Blocks(configuration, first);
      next = 0;
      state.ResumeTiming();
    }
  }
  // In the blocking context every result comes inside its block's DataReady.
  if (untimedPasses && results != untimed) state.SkipWithError("the untimed blocks are not those that ran a pass");
}
BENCHMARK(BM_MonitorIntake)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
