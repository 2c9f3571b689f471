// The playback clock's trigger against a slow disk: a storage synchroniser over a reader whose
// every block read takes 20 ms (64 microphones at 44.1 kHz, 2048 samples per block, so the disk
// delivers 2.3 times faster than real time on average), triggered in real time by an audio
// thread every 256 samples (5.8 ms). Reported: the trigger's duration (p50, p99, p99.9, max, in
// microseconds, against the goals p99 < 580 us and p99.9 < 2900 us) and the triggers that found
// a block of their range missing from the FIFO ("dry"), which must be 0.
#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/storage/sync/StreamsStorageSynchronizer.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/MultiplexedStreamBlockConsumer.h>

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr double kSampleRateHz = 44100.0;
constexpr int kMicrophones = 64;
constexpr int kBlockSamples = 2048;
constexpr int kPeriodSamples = 256;
constexpr auto kReadDelay = std::chrono::milliseconds(20);
constexpr double kPlaySeconds = 20.0;

long long SamplesToNanoseconds(long long samples) {
  return static_cast<long long>(static_cast<double>(samples) * 1e9 / kSampleRateHz);
}

// One array audio stream, a block every 2048 samples for a minute; each block read sleeps 20 ms.
class SlowReader : public MultiplexedInputStreams {
 public:
  SlowReader() : mPayload(ZqHeapDataBlock::Create(kMicrophones * kBlockSamples * 2)) {}

  void Open(const std::string&) override {}
  void Close() override {}
  uint64_t GetStreamGroupCount() override { return 1; }
  uint64_t GetStreamCount(uint64_t) override { return 1; }
  ZqKeyValueList GetSourceAttributes() override { return ZqKeyValueList(); }
  ZqKeyValueList GetGroupAttributes(uint64_t) override { return ZqKeyValueList{{"Type", ZqValue("MicrophoneArray")}}; }
  ZqKeyValueList GetStreamAttributes(StreamIdentifier) override {
    return ZqKeyValueList{{"Type", ZqValue("ArrayAudio")}};
  }
  std::shared_ptr<const MultiplexedStreamBlock> ReadNextBlock() override {
    const BlockIdentifier identifier = GetIdentifierForNextBlock();
    std::this_thread::sleep_for(kReadDelay);
    ++mNext;
    return std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{identifier, mPayload});
  }
  BlockIdentifier GetIdentifierForNextBlock() override {
    if (mNext >= kBlocks) {
      const ZqBufferIoStream empty(ZqStream::Mode::Read);
      throw ZqEndOfStreamException(empty, 0);
    }
    return BlockIdentifier{StreamIdentifier{0, 0}, Time(mNext)};
  }
  void SkipNextBlock() override { ++mNext; }
  void SetReadPosition(const ZqTimestamp& timestamp) override {
    mNext = 0;
    while (mNext < kBlocks && Time(mNext) < timestamp) {
      ++mNext;
    }
  }
  ZqTimestamp GetStartTimestamp() override { return Time(0); }
  ZqTimestamp GetEndTimestamp() override { return Time(kBlocks - 1); }
  ZqTimestamp GetCurrentTimestamp() override { return Time(std::min(mNext, kBlocks - 1)); }

  static ZqTimestamp Time(long long block) { return ZqTimestamp(SamplesToNanoseconds(block * kBlockSamples)); }
  static constexpr long long kBlocks = static_cast<long long>(60 * kSampleRateHz / kBlockSamples);

 private:
  std::shared_ptr<const ZqDataBlock> mPayload;
  long long mNext = 0;
};

class Counter : public MultiplexedStreamBlockConsumer {
 public:
  void MultiplexedStreamBlockReady(std::shared_ptr<const MultiplexedStreamBlock>, StreamEvent) override {
    mBlocks.fetch_add(1, std::memory_order_relaxed);
  }
  long long Blocks() const { return mBlocks.load(std::memory_order_relaxed); }

 private:
  std::atomic<long long> mBlocks{0};
};

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
  return values[index];
}

void BM_TriggerAgainstSlowDisk(benchmark::State& state) {
  for (auto _ : state) {
    auto synchronizer = StreamsStorageSynchronizer::Create(std::make_shared<SlowReader>(), {});
    auto counter = std::make_shared<Counter>();
    synchronizer->AddMultiplexedStreamConsumer(counter, StreamIdentifier{0, 0});
    // The playback group waits for a first second before it starts the clock.
    synchronizer->AwaitData(1.0, false);

    const long long periods = static_cast<long long>(kPlaySeconds * kSampleRateHz / kPeriodSamples);
    std::vector<double> microseconds;
    microseconds.reserve(static_cast<size_t>(periods));
    long long dry = 0;
    std::thread audio([&] {
      auto deadline = std::chrono::steady_clock::now();
      for (long long p = 0; p < periods; ++p) {
        deadline += std::chrono::nanoseconds(SamplesToNanoseconds(kPeriodSamples));
        std::this_thread::sleep_until(deadline);
        const ZqTimestamp from(SamplesToNanoseconds(p * kPeriodSamples));
        const ZqTimestamp to(SamplesToNanoseconds((p + 1) * kPeriodSamples) - 1);
        const auto started = std::chrono::steady_clock::now();
        synchronizer->TriggerNextBlock(ZqTimeRange(from, to), StreamEvent{StreamEvent::Continuing});
        const auto took = std::chrono::steady_clock::now() - started;
        microseconds.push_back(std::chrono::duration<double, std::micro>(took).count());
        // Every block up to the range's end must have been handed out by now.
        const long long due =
            (p + 1) * kPeriodSamples / kBlockSamples + ((p + 1) * kPeriodSamples % kBlockSamples != 0);
        if (counter->Blocks() < due) {
          ++dry;
        }
      }
    });
    audio.join();
    synchronizer->Teardown();
    state.counters["p50_us"] = Percentile(microseconds, 0.50);
    state.counters["p99_us"] = Percentile(microseconds, 0.99);
    state.counters["p999_us"] = Percentile(microseconds, 0.999);
    state.counters["max_us"] = Percentile(microseconds, 1.0);
    state.counters["dry_triggers"] = static_cast<double>(dry);
    state.counters["triggers"] = static_cast<double>(microseconds.size());
    state.counters["goal_p99_us"] = 1e6 * kPeriodSamples / kSampleRateHz / 10.0;
    state.counters["goal_p999_us"] = 1e6 * kPeriodSamples / kSampleRateHz / 2.0;
  }
}
BENCHMARK(BM_TriggerAgainstSlowDisk)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
