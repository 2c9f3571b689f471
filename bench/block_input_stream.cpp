// Blocks per second through a block input stream with 1 and 8 consumers: direct consumers
// (called on the publishing thread), lossy consumers (called on the stream's delivery thread;
// the time includes draining the queue at the end), and beside them the creation of the blocks
// alone and a plain loop calling the same number of functions.
#include <core/array/ArrayConfiguration.h>
#include <core/stream/block/BlockDecoder.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

// 1 ms of sample time per block: the lossy queue trims only when it lags by 500 blocks.
constexpr long long kBlockNanoseconds = 1'000'000;

// Hands back the very block it is given, with no copy, so decoding adds no cost that grows with
// the payload. The base class is told the payload already is signed 16-bit PCM, which is why
// nothing needs converting.
class PassthroughDecoder : public ArrayAudioBlockDecoder {
 public:
  PassthroughDecoder() : ArrayAudioBlockDecoder(BlockSourceFormat::ArrayAudio::PcmSignedInt16) {}
  std::shared_ptr<const ZqDataBlock> DecodeToPcmSignedInt16(const ZqTimestamp&,
                                                            std::shared_ptr<const ZqDataBlock> block,
                                                            StreamEvent) override {
    return block;
  }
};

// All blocks of one source share a single payload, decoder and array configuration, so a new block
// costs its wrapper objects and not fresh sample memory. The block counter is a plain integer:
// call NextBlock from one thread only, as the benchmarks here do.
class BenchSource : public BlockInputStream {
 public:
  BenchSource() : BlockInputStream({0, 0}) {}
  ZqKeyValueList GetBlockInputStreamAttributes() const override {
    ZqKeyValueList attributes;
    attributes.Add(ZqKeyValuePair("Type", ZqValue(std::string("ArrayAudio"))));
    return attributes;
  }

  // Stamps the blocks 0 ns, 1,000,000 ns, 2,000,000 ns and so on. The lossy benchmark computes the
  // timestamp of its newest block from this rule, so both must change together.
  std::shared_ptr<StreamDataBlock> NextBlock() {
    auto streamBlock = std::make_shared<const MultiplexedStreamBlock>(
        MultiplexedStreamBlock{BlockIdentifier{{0, 0}, ZqTimestamp(next_ * kBlockNanoseconds)}, payload_});
    ++next_;
    return StreamDataBlock::Create("ArrayAudio", std::move(streamBlock), StreamEvent{}, decoder_, nullptr, nullptr,
                                   configuration_, false, ZqTimestamp(), nullptr);
  }

 private:
  long long next_ = 0;
  // 65,536 bytes, allocated once per source; each block only takes another reference.
  std::shared_ptr<const ZqDataBlock> payload_ = ZqHeapDataBlock::Create(64 * 512 * 2);
  std::shared_ptr<PassthroughDecoder> decoder_ = std::make_shared<PassthroughDecoder>();
  std::shared_ptr<ArrayConfiguration> configuration_ =
      std::make_shared<ArrayConfiguration>(ArrayDescription(), 48000.0, 512);
};

void BM_CreateBlocksOnly(benchmark::State& state) {
  BenchSource source;
  for (auto _ : state) {
    benchmark::DoNotOptimize(source.NextBlock());
  }
  state.SetItemsProcessed(state.iterations());
}

// The floor for direct delivery: the same consumer signature and atomic count, but no stream. The
// block is passed by value, so each call also pays for a shared pointer copy.
void BM_PlainCallsOfConsumers(benchmark::State& state) {
  BenchSource source;
  std::atomic<long long> received{0};
  std::vector<std::function<void(std::shared_ptr<StreamDataBlock>)>> consumers(
      static_cast<size_t>(state.range(0)), [&](std::shared_ptr<StreamDataBlock>) { ++received; });
  for (auto _ : state) {
    auto block = source.NextBlock();
    for (auto& consumer : consumers) {
      consumer(block);
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PublishToDirectConsumers(benchmark::State& state) {
  BenchSource source;
  std::atomic<long long> received{0};
  for (int64_t i = 0; i < state.range(0); ++i) {
    source.Subscribe(
        "direct" + std::to_string(i), [&](std::shared_ptr<StreamDataBlock>) { ++received; }, BlockInputStream::Direct);
  }
  for (auto _ : state) {
    source.PublishBlock(source.NextBlock());
  }
  state.SetItemsProcessed(state.iterations());
  // Needs no wait before reading, because direct consumers have run by the time PublishBlock
  // returns. Items count blocks, while this counts calls: 1,000 blocks to 8 consumers give 8,000.
  state.counters["deliveries"] = double(received.load());
}

void BM_PublishToLossyConsumers(benchmark::State& state) {
  BenchSource source;
  std::atomic<long long> received{0};
  // No block carries -1, as timestamps start at 0, so the wait below cannot end before a delivery
  // even if a single block was published.
  std::atomic<long long> lastTimestamp{-1};
  for (int64_t i = 0; i < state.range(0); ++i) {
    source.Subscribe(
        "lossy" + std::to_string(i),
        [&](std::shared_ptr<StreamDataBlock> block) {
          ++received;
          // Stored after the count, so whoever sees this timestamp also sees that this consumer
          // has counted the block.
          lastTimestamp = block->GetSampleTimestamp().GetNanoSeconds();
        },
        BlockInputStream::Lossy);
  }
  long long published = 0;
  for (auto _ : state) {
    source.PublishBlock(source.NextBlock());
    ++published;
  }
  // The newest block is never trimmed: wait until it has reached the consumers.
  while (lastTimestamp.load() != (published - 1) * kBlockNanoseconds) {
    std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations());
  // Mean share of the published blocks that a consumer received: 6,000 calls for 8 consumers and
  // 1,000 blocks give 0.75, and 1 means that nothing was trimmed.
  state.counters["delivered"] =
      benchmark::Counter(double(received.load()) / double(state.range(0)) / double(published));
}

BENCHMARK(BM_CreateBlocksOnly);
BENCHMARK(BM_PlainCallsOfConsumers)->Arg(1)->Arg(8);
BENCHMARK(BM_PublishToDirectConsumers)->Arg(1)->Arg(8);
// Real time, because the consumers run on the delivery thread, whose processor time the benchmark
// thread's own clock leaves out.
BENCHMARK(BM_PublishToLossyConsumers)->Arg(1)->Arg(8)->UseRealTime();

}  // namespace
