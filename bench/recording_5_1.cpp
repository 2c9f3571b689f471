// Writing 64-microphone 48 kHz array audio (1024 samples per block, 128 KiB) as a 5.1 recording
// into the page cache: plain, with SHA-256, and with SHA-256 and AES-128-CBC. The last is set
// against the serial floor 1 / (1/A + 1/S) of `openssl speed -evp aes-128-cbc` (A) and
// `-evp sha256` (S) at 16 KiB, measured beside it; the counter "of_floor" is the ratio (goal:
// at least 0.8 on one processor, where the writer hashes, seals and writes in turn on its own
// thread, and more with helper threads on several), and "processors" the processors the
// process may use (run it under `taskset -c`). On one processor, "openssl:1" hashes and then
// enciphers each stretch through OpenSSL, as a processor without the SHA and AES instructions
// does, where "openssl:0" lets the processor's own path run (interleaved where it has them).
// Then opening: a recording with a 100 MB
// unfinished tail, and a 10-hour recording (one small block every 100 ms): the time to open and
// the time of the first positioning.
#include <core/recording/format/StreamsStorageReader_5_1.h>
#include <core/recording/format/StreamsStorageWriter_5_1.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/numeric/ZqCpuFeatures.h>
#include <zqf/thread/ZqThisThread.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/ZqTestTempFolder.h"

namespace {

constexpr int kChannels = 64;
constexpr int kSamples = 1024;
constexpr size_t kBlockBytes = kChannels * kSamples * sizeof(int16_t);
constexpr int64_t kBlockNanoseconds = 1000000000LL * kSamples / 48000;
constexpr int kBlocks = 470;  // about 10 s of audio
constexpr int64_t kBase = 1700000000LL * 1000000000LL;

const ZqCryptoUtils::StoredRsaKey& Key() {
  static const ZqCryptoUtils::StoredRsaKey key = [] {
    ZqTestTempFolder folder;
    ZqCryptoUtils::GenerateRsaPemKeyPair({"bench-password", folder / "key"});
    return *ZqCryptoUtils::GetStoredRsaKey(folder / "key");
  }();
  return key;
}

// Bytes per second of `openssl speed -evp <cipher>` at 16 KiB; 0 when it cannot run.
double OpensslSpeed(const char* cipher) {
  const std::string command = std::string("openssl speed -evp ") + cipher + " -bytes 16384 -seconds 2 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  char line[512];
  double value = 0;
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    char name[128];
    double thousands = 0;
    if (std::sscanf(line, "%127s %lfk", name, &thousands) == 2) value = thousands * 1000.0;
  }
  pclose(pipe);
  return value;
}

std::shared_ptr<MultiplexedStreamBlock> AudioBlock() {
  auto data = std::make_shared<ZqHeapDataBlock>(kBlockBytes, std::nullopt);
  std::mt19937 random(7);
  auto* bytes = static_cast<uint8_t*>(data->Data());
  for (size_t index = 0; index < kBlockBytes; ++index) bytes[index] = static_cast<uint8_t>(random());
  auto block = std::make_shared<MultiplexedStreamBlock>();
  block->data = data;
  return block;
}

void WriteAudio(const std::string& path, HashingScheme hashing, bool encrypted, MultiplexedStreamBlock& block,
                const std::shared_ptr<MultiplexedStreamBlock>& shared) {
  StreamsStorageWriter_5_1 writer;
  writer.Open(path);
  writer.SetHashingScheme(hashing);
  if (encrypted) writer.SetEncryptionScheme(EncryptionScheme::RSA4096_AES128, Key());
  writer.SetStreamGroupCount(1);
  writer.SetStreamCount(0, 1);
  writer.SetFixedBlockSizeForStream({0, 0}, static_cast<long long>(kBlockBytes));
  for (int index = 0; index < kBlocks; ++index) {
    block.blockIdentifier = BlockIdentifier{{0, 0}, ZqTimestamp(kBase + index * kBlockNanoseconds)};
    writer.AppendBlock(shared);
  }
  writer.Close();
}

void BM_Write64MicrophoneAudio(benchmark::State& state) {
  const auto hashing = static_cast<HashingScheme>(state.range(0));
  const bool encrypted = state.range(1) != 0;
  std::optional<ZqScopedCpuFeaturesOverride> openssl;
  if (state.range(2) != 0) openssl.emplace(CpuFeatures{});
  if (encrypted) Key();
  ZqTestTempFolder folder;
  const std::string path = (folder / "audio.vel").string();
  const auto block = AudioBlock();
  double seconds = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    WriteAudio(path, hashing, encrypted, *block, block);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
  const int64_t bytes = state.iterations() * kBlocks * static_cast<int64_t>(kBlockBytes);
  state.SetBytesProcessed(bytes);
  if (hashing == HashingScheme::Sha256 && encrypted) {
    const double a = OpensslSpeed("aes-128-cbc");
    const double s = OpensslSpeed("sha256");
    if (a > 0 && s > 0) {
      const double floor = 1.0 / (1.0 / a + 1.0 / s);
      state.counters["floor_MBps"] = floor / 1e6;
      state.counters["of_floor"] = static_cast<double>(bytes) / seconds / floor;
      state.counters["processors"] = ZqThisThread::UsableProcessorCount();
    } else {
      state.SetLabel("openssl speed did not run: no floor");
    }
  }
}
BENCHMARK(BM_Write64MicrophoneAudio)
    ->ArgNames({"hashing", "aes", "openssl"})
    ->Args({0, 0, 0})
    ->Args({2, 0, 0})
    ->Args({2, 1, 0})
    ->Args({2, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A recording of `seconds` with one 64-byte block every 100 ms, then `tail` bytes of an
// unfinished slice.
void WriteLong(const std::string& path, int64_t seconds, int64_t tail) {
  {
    StreamsStorageWriter_5_1 writer;
    writer.Open(path);
    writer.SetHashingScheme(HashingScheme::Sha256);
    writer.SetStreamGroupCount(1);
    writer.SetStreamCount(0, 1);
    writer.SetFixedBlockSizeForStream({0, 0}, 64);
    auto data = std::make_shared<ZqHeapDataBlock>(64, std::nullopt);
    std::memset(data->Data(), 0x5a, 64);
    auto block = std::make_shared<MultiplexedStreamBlock>();
    block->data = data;
    for (int64_t index = 0; index < seconds * 10; ++index) {
      block->blockIdentifier = BlockIdentifier{{0, 0}, ZqTimestamp(kBase + index * 100000000LL)};
      writer.AppendBlock(block);
    }
    writer.Close();
  }
  if (tail > 0) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    std::mt19937_64 random(11);
    std::vector<uint64_t> chunk(1 << 17);
    for (int64_t written = 0; written < tail; written += static_cast<int64_t>(chunk.size() * 8)) {
      for (auto& word : chunk) word = random();
      out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 8));
    }
  }
}

void BM_OpenAndFirstSeek(benchmark::State& state) {
  const int64_t seconds = state.range(0);
  const int64_t tail = state.range(1);
  ZqTestTempFolder folder;
  const std::string path = (folder / "long.vel").string();
  WriteLong(path, seconds, tail);
  double openSeconds = 0;
  double seekSeconds = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    StreamsStorageReader_5_1 reader;
    reader.Open(path);
    const auto opened = std::chrono::steady_clock::now();
    reader.SetReadPosition(ZqTimestamp(kBase + seconds * 500000000LL));
    benchmark::DoNotOptimize(reader.ReadNextBlock());
    const auto sought = std::chrono::steady_clock::now();
    openSeconds += std::chrono::duration<double>(opened - begin).count();
    seekSeconds += std::chrono::duration<double>(sought - opened).count();
  }
  state.counters["open_ms"] = 1000.0 * openSeconds / static_cast<double>(state.iterations());
  state.counters["first_seek_ms"] = 1000.0 * seekSeconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OpenAndFirstSeek)
    ->ArgNames({"seconds", "tail"})
    ->Args({60, 100000000})
    ->Args({36000, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
