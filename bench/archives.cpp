// Sliced-file writing and reading next to plain file streams, and buffered reading of a file
// served by nginx on the loopback interface with random 64 KiB seeks. Figures in MB/s
// (bytes_per_second); the remote benchmark also counts the bytes fetched from the server.
#include "support/ZqTestHttpsServers.h"
#include "support/ZqTestTempFolder.h"

#include <zqf/io/ZqBufferedFetchInputStream.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqHttpsChunkedDataFetcher.h>
#include <zqf/io/ZqSlicedFileIoStream.h>
#include <zqf/memory/ZqDataBlock.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kFileSize = 128 * kMiB;
constexpr int64_t kPiece = kMiB;
constexpr int64_t kSliceSize = 16 * kMiB;

// A folder under the system's temporary folder, removed at exit.
const fs::path& Folder() {
  static const ZqTestTempFolder folder;
  return folder.Path();
}

const std::vector<char>& Piece() {
  static const std::vector<char> piece = [] {
    std::vector<char> bytes(kPiece);
    std::mt19937 random(1);
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
  }();
  return piece;
}

void WriteAll(ZqOutputStream& stream) {
  for (int64_t written = 0; written < kFileSize; written += kPiece) {
    stream.Write(Piece().data(), kPiece);
  }
}

void ReadAll(ZqInputStream& stream) {
  std::vector<char> buffer(kPiece);
  for (int64_t done = 0; done < kFileSize; done += kPiece) {
    stream.Read(buffer.data(), kPiece);
  }
  benchmark::DoNotOptimize(buffer.data());
}

void BM_PlainFileWrite(benchmark::State& state) {
  const bool synced = state.range(0) != 0;
  for (auto _ : state) {
    ZqFileIoStream stream(Folder() / "plain.bin", ZqStream::Mode::WriteTruncate);
    WriteAll(stream);
    if (synced) stream.Sync();
    stream.Close();
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
  state.SetLabel(synced ? "synced at the end" : "page cache");
}

// Every full slice is synced as the stream moves on; the last one when the stream closes.
void BM_SlicedFileWrite(benchmark::State& state) {
  for (auto _ : state) {
    auto stream = ZqSlicedFileIoStream::Open(Folder() / "sliced", ZqStream::Mode::ReadWriteTruncate, kSliceSize);
    WriteAll(*stream);
    stream->Close();
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_PlainFileRead(benchmark::State& state) {
  {
    ZqFileIoStream stream(Folder() / "plain-read.bin", ZqStream::Mode::WriteTruncate);
    WriteAll(stream);
  }
  for (auto _ : state) {
    ZqFileIoStream stream(Folder() / "plain-read.bin", ZqStream::Mode::Read);
    ReadAll(stream);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_SlicedFileRead(benchmark::State& state) {
  {
    auto stream = ZqSlicedFileIoStream::Open(Folder() / "sliced-read", ZqStream::Mode::ReadWriteTruncate, kSliceSize);
    WriteAll(*stream);
  }
  for (auto _ : state) {
    auto stream = ZqSlicedFileIoStream::Open(Folder() / "sliced-read", ZqStream::Mode::Read);
    ReadAll(*stream);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

// Counts the bytes the stream asks the server for.
class CountingFetcher : public ZqChunkedDataFetcher {
 public:
  explicit CountingFetcher(std::shared_ptr<ZqChunkedDataFetcher> inner) : mInner(std::move(inner)) {}
  std::string GetId() const override { return mInner->GetId(); }
  std::future<int64_t> FetchLength() override { return mInner->FetchLength(); }
  std::shared_future<std::shared_ptr<const ZqDataBlock>> FetchChunk(int64_t offset, int64_t size) override {
    fetched += size;
    return mInner->FetchChunk(offset, size);
  }
  void Cancel() override { mInner->Cancel(); }
  std::atomic<int64_t> fetched{0};

 private:
  std::shared_ptr<ZqChunkedDataFetcher> mInner;
};

// Random 64 KiB reads of a 64 MiB file through chunks of range(0) KiB, range(1) of them cached.
void BM_BufferedRemoteRandomRead(benchmark::State& state) {
  zqtest::LoopbackHttpsServers& servers = zqtest::LoopbackHttpsServers::Get();
  if (!servers.Available() || !zqtest::TestNginx::Available()) {
    state.SkipWithError("nginx, python3 or openssl is not installed");
    return;
  }
  constexpr int64_t kRemoteSize = 64 * kMiB;
  constexpr int64_t kRead = 64 * 1024;
  if (!fs::exists(servers.Root() / "large.bin")) {
    std::ofstream file(servers.Root() / "large.bin", std::ios::binary);
    for (int64_t written = 0; written < kRemoteSize; written += kPiece) file.write(Piece().data(), kPiece);
  }
  const int port = servers.NginxPort();
  auto fetcher = std::make_shared<CountingFetcher>(std::make_shared<ZqHttpsChunkedDataFetcher>(
      "https://localhost:" + std::to_string(port) + "/large.bin", std::nullopt));
  ZqBufferedFetchInputStream stream(fetcher, {state.range(0) * 1024, state.range(1)});
  std::mt19937_64 random(7);
  std::vector<char> buffer(kRead);
  for (auto _ : state) {
    stream.SetReadPosition(static_cast<int64_t>(random() % static_cast<uint64_t>(kRemoteSize - kRead)));
    stream.Read(buffer.data(), kRead);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * kRead);
  state.counters["fetched_MB_per_s"] =
      benchmark::Counter(static_cast<double>(fetcher->fetched.load()) / 1e6, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_PlainFileWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_SlicedFileWrite)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_PlainFileRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SlicedFileRead)->Unit(benchmark::kMillisecond)->UseRealTime();
// The storage tools' configuration (5 MiB chunks, 50 kept: the whole file ends up in memory,
// so this shows the cache at work), and smaller chunks with a cache far smaller than the file
// (fetch-bound).
BENCHMARK(BM_BufferedRemoteRandomRead)->Args({5120, 50})->Args({256, 16})->Args({64, 16})->MinTime(2.0)->UseRealTime();
