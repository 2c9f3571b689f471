// FLAC encoding and decoding of array audio: 64 channels at 48 kHz in blocks of 2048 samples per
// channel, all channels interleaved and coded as one 16-bit channel at compression level 0. The
// "realtime" counter is seconds of array audio handled per second: the multiple of real time.
// The signal is a tone per microphone under low noise, as a quiet scene gives.
// Compare with the command-line tool on the same samples (one interleaved mono channel):
//   flac -f -0 --blocksize=4096 --force-raw-format --endian=little --sign=signed --channels=1
//        --bps=16 --sample-rate=48000 -o array.flac array.raw
//   flac -f -d --force-raw-format --endian=little --sign=signed -o array.out.raw array.flac
#include <core/stream/flac/ZqFlacAudioArrayDecoder.h>
#include <core/stream/flac/ZqFlacAudioArrayEncoder.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <vector>

namespace {

constexpr int kChannels = 64;
constexpr int kSamplesPerChannel = 2048;
constexpr double kSampleRateHz = 48000.0;
constexpr int kBlocks = 64;  // about 2.7 s of audio

ZqArrayAudioLayout Layout() {
  ZqArrayAudioLayout layout;
  layout.channels = kChannels;
  layout.samplesPerChannel = kSamplesPerChannel;
  layout.sampleRateHz = kSampleRateHz;
  return layout;
}

std::vector<std::shared_ptr<const ZqDataBlock>> ArrayBlocks() {
  std::mt19937 random(3);
  std::normal_distribution<double> noise(0.0, 40.0);
  std::vector<std::shared_ptr<const ZqDataBlock>> blocks;
  for (int b = 0; b < kBlocks; ++b) {
    auto block = ZqHeapDataBlock::Create(kChannels * kSamplesPerChannel * 2);
    auto* samples = static_cast<int16_t*>(block->Data());
    for (int s = 0; s < kSamplesPerChannel; ++s) {
      const double t = (b * kSamplesPerChannel + s) / kSampleRateHz;
      for (int c = 0; c < kChannels; ++c) {
        const double tone = 3000.0 * std::sin(2.0 * M_PI * 1000.0 * (t - c * 2.0e-5));
        samples[s * kChannels + c] = static_cast<int16_t>(std::lround(tone + noise(random)));
      }
    }
    blocks.push_back(block);
  }
  // For the command-line comparison: ZQ_FLAC_BENCH_RAW=<path> writes the samples.
  if (const char* raw = std::getenv("ZQ_FLAC_BENCH_RAW")) {
    std::ofstream out(raw, std::ios::binary);
    for (const auto& block : blocks) out.write(static_cast<const char*>(block->Data()), block->Size());
  }
  return blocks;
}

const std::vector<std::shared_ptr<const ZqDataBlock>>& Blocks() {
  static const auto blocks = ArrayBlocks();
  return blocks;
}

std::vector<ZqBlockStreamEncoder::EncodedBlock> Encode() {
  ZqFlacAudioArrayEncoder encoder;
  encoder.Initialize(Layout());
  std::vector<ZqBlockStreamEncoder::EncodedBlock> encoded;
  for (size_t i = 0; i < Blocks().size(); ++i) {
    if (auto block = encoder.EncodeBlock(ZqTimestamp(static_cast<long long>(i)), Blocks()[i]))
      encoded.push_back(*block);
  }
  if (auto last = encoder.Close()) encoded.push_back(*last);
  return encoded;
}

void SetCounters(benchmark::State& state) {
  const double audioSeconds = kBlocks * kSamplesPerChannel / kSampleRateHz;
  state.counters["realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlocks * kChannels * kSamplesPerChannel * 2);
}

void BM_FlacArrayEncode64Channels(benchmark::State& state) {
  Blocks();
  size_t encodedBytes = 0;
  for (auto _ : state) {
    const auto encoded = Encode();
    encodedBytes = 0;
    for (const auto& block : encoded) encodedBytes += block.bytes->Size();
    benchmark::DoNotOptimize(encodedBytes);
  }
  SetCounters(state);
  state.counters["ratio"] = static_cast<double>(kBlocks) * kChannels * kSamplesPerChannel * 2 / encodedBytes;
}
BENCHMARK(BM_FlacArrayEncode64Channels)->Unit(benchmark::kMillisecond);

void BM_FlacArrayDecode64Channels(benchmark::State& state) {
  const auto encoded = Encode();
  ZqFlacAudioArrayDecoder decoder;
  decoder.Initialize(Layout());
  size_t delivered = 0;
  decoder.SetOutputHandler([&delivered](const ZqTimestamp&, std::shared_ptr<const ZqDataBlock>) { ++delivered; });
  for (auto _ : state) {
    for (const auto& block : encoded) decoder.DecodeBlock(block.timestamp, block.bytes);
  }
  if (delivered != state.iterations() * encoded.size()) state.SkipWithError("blocks were lost");
  SetCounters(state);
}
BENCHMARK(BM_FlacArrayDecode64Channels)->Unit(benchmark::kMillisecond);

}  // namespace
