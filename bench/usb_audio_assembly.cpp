// Block assembly of a generation-1 USB array's audio stream: 60 s of 48 kHz packets of 64 and
// 256 channels, searched, checked and cut into blocks of 1024 sample sets by
// ZqUsbAudioBlockAssembler, as the stream's read thread does it (without the ring's locking),
// next to a plain memcpy of the same packet bytes into block-sized buffers. The counter
// "realtime" is seconds of audio per second of work: the multiple of real time.
#include <zqf/array/usb/device/ZqUsbAudioBlockAssembler.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int64_t kSamplePeriodNs = 20833;  // 48 kHz
constexpr int64_t kPacketsPerSecond = 12000;
constexpr int64_t kSeconds = 60;

void Put(uint8_t* at, uint64_t value, int size) {
  for (int i = 0; i < size; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// One second of packets, replayed for a minute: each replay moves the timestamps on by the
// second's worth of sample sets.
class ReplayedRing : public ZqUsbAudioRing {
 public:
  explicit ReplayedRing(int64_t channels) : mPacketSize(8 * channels + 42) {
    mBytes.resize(static_cast<size_t>(mPacketSize * kPacketsPerSecond));
    for (int64_t j = 0; j < kPacketsPerSecond; ++j) {
      uint8_t* packet = mBytes.data() + j * mPacketSize;
      std::memset(packet, 0, static_cast<size_t>(mPacketSize));
      const uint8_t sync[4] = {0x71, 0x53, 0xFF, 0xFF};
      std::memcpy(packet, sync, 4);
      Put(packet + 4, static_cast<uint64_t>(j), 4);
      Put(packet + 16, ZqCryptoUtils::CalculateCRC32_1ByteAtOnce(packet, 16, 0), 4);
      for (int64_t i = 0; i < 8 * channels; ++i) packet[36 + i] = static_cast<uint8_t>(i * 7 + j);
    }
    SetTimestamps(0);
  }

  int64_t ReadFromRingBuffer(uint8_t* destination, int64_t length) override {
    const int64_t end = static_cast<int64_t>(mBytes.size()) * kSeconds;
    if (mPosition + length > end) {
      mRunning = false;
      throw ZqUsbDataReadException("Cancel");
    }
    const int64_t before = mPosition;
    int64_t done = 0;
    while (done < length) {
      const int64_t pass = mPosition / static_cast<int64_t>(mBytes.size());
      if (pass > mPass) SetTimestamps(pass);
      const int64_t at = mPosition % static_cast<int64_t>(mBytes.size());
      const int64_t count = std::min(length - done, static_cast<int64_t>(mBytes.size()) - at);
      std::memcpy(destination + done, mBytes.data() + at, static_cast<size_t>(count));
      done += count;
      mPosition += count;
    }
    return before;
  }
  void SetReadPosition(int64_t position) override { mPosition = position; }
  void EnqueueAudioBlock(ZqTimestamp, std::shared_ptr<ZqDataBlock> block) override {
    benchmark::DoNotOptimize(block->Data());
    ++blocks;
  }
  void ReportPacketLoss(const std::string& reason) override {
    if (losses++ == 0) firstLoss = reason + " at " + std::to_string(mPosition);
  }
  bool IsRunning() const override { return mRunning; }

  int64_t blocks = 0;
  int64_t losses = 0;
  std::string firstLoss;

 private:
  void SetTimestamps(int64_t pass) {
    const int64_t start = kSamplePeriodNs * 65536 * 1245000;
    for (int64_t j = 0; j < kPacketsPerSecond; ++j) {
      const int64_t set = 4 * (pass * kPacketsPerSecond + j);
      Put(mBytes.data() + j * mPacketSize + 24, static_cast<uint64_t>(start + set * kSamplePeriodNs), 8);
    }
    mPass = pass;
  }

  int64_t mPacketSize;
  std::vector<uint8_t> mBytes;
  int64_t mPosition = 0;
  int64_t mPass = 0;
  bool mRunning = true;
};

void BM_AssembleBlocks(benchmark::State& state) {
  const int64_t channels = state.range(0);
  const int64_t samplesPerBlock = state.range(1);
  int64_t blocks = 0;
  ZqPrintSetConsoleLevel(1);  // no line per stream start
  for (auto _ : state) {
    state.PauseTiming();
    ReplayedRing ring(channels);
    ZqUsbAudioSampleSetCounters counters;
    ZqUsbAudioBlockAssembler assembler(ring, channels, samplesPerBlock, 48000.0, counters);
    state.ResumeTiming();
    assembler.Run();
    if (ring.losses != 0) state.SkipWithError(("packets were lost: " + ring.firstLoss).c_str());
    blocks = ring.blocks;
  }
  state.counters["realtime"] =
      benchmark::Counter(static_cast<double>(kSeconds), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["blocks"] = static_cast<double>(blocks);
  state.SetBytesProcessed(state.iterations() * kSeconds * kPacketsPerSecond * (8 * channels + 42));
}

// The same bytes, packet by packet into block-sized buffers, without any check.
void BM_MemcpyPackets(benchmark::State& state) {
  const int64_t channels = state.range(0);
  const int64_t samplesPerBlock = state.range(1);
  const int64_t packetSize = 8 * channels + 42;
  std::vector<uint8_t> source(static_cast<size_t>(packetSize * kPacketsPerSecond), 0x5A);
  std::vector<uint8_t> block(static_cast<size_t>(packetSize + 2 * channels * samplesPerBlock));
  const int64_t packetsPerBlock = samplesPerBlock / 4;
  for (auto _ : state) {
    for (int64_t second = 0; second < kSeconds; ++second) {
      for (int64_t j = 0; j < kPacketsPerSecond; ++j) {
        const int64_t slot = j % packetsPerBlock;
        std::memcpy(block.data() + slot * 8 * channels, source.data() + j * packetSize,
                    static_cast<size_t>(packetSize));
      }
      benchmark::DoNotOptimize(block.data());
      benchmark::ClobberMemory();
    }
  }
  state.counters["realtime"] =
      benchmark::Counter(static_cast<double>(kSeconds), benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(state.iterations() * kSeconds * kPacketsPerSecond * packetSize);
}

}  // namespace

BENCHMARK(BM_AssembleBlocks)->Args({64, 1024})->Args({256, 1024})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyPackets)->Args({64, 1024})->Args({256, 1024})->Unit(benchmark::kMillisecond);
