// Writing and reading an int16 recording of 64-channel array audio (512 samples per block), each
// beside plain stdio writes and reads of the same bytes in a file of the same folder: the cost of
// the index, the per-block flush and the block objects.
#include <core/recording/format/StreamsStorageReaderInt16.h>
#include <core/recording/format/StreamsStorageWriterInt16.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "support/ZqTestTempFolder.h"

namespace {

constexpr int kChannels = 64;
constexpr int kSamplesPerChannel = 512;
constexpr int kBlocks = 200;
// 64 * 512 * 2 = 65,536 bytes; a pass of 200 blocks moves 13,107,200 bytes, the amount all four
// benchmarks report.
constexpr size_t kBlockBytes = kChannels * kSamplesPerChannel * sizeof(int16_t);

// The identifier is left unset here; WriteRecording fills it in before each append.
std::shared_ptr<MultiplexedStreamBlock> MakeBlock() {
  auto data = std::make_shared<ZqHeapDataBlock>(kBlockBytes, std::nullopt);
  std::memset(data->Data(), 0x12, kBlockBytes);
  auto block = std::make_shared<MultiplexedStreamBlock>();
  block->data = data;
  return block;
}

// Both parameters must refer to the same object: the identifier is changed through the reference,
// and the writer receives the shared pointer. Reusing one block keeps the making of sample data
// out of the measured time.
void WriteRecording(const std::string& path, MultiplexedStreamBlock& block,
                    const std::shared_ptr<MultiplexedStreamBlock>& shared) {
  StreamsStorageWriterInt16 writer;
  writer.Open(path);
  writer.SetStreamGroupCount(1);
  // The group and its single stream are declared before the first append, and match the
  // StreamIdentifier{0, 0} given to each block.
  writer.SetStreamCount(0, 1);
  for (int i = 0; i < kBlocks; ++i) {
    // Times start at zero and rise by a constant step, so no two blocks share one; block 2 gets
    // 23,219,954.
    block.blockIdentifier =
        BlockIdentifier{StreamIdentifier{0, 0}, ZqTimestamp(static_cast<long long>(i) * 11'609'977)};
    writer.AppendBlock(shared);
  }
  writer.Close();
}

void BM_Int16WriterAppend(benchmark::State& state) {
  ZqTestTempFolder folder;
  const auto block = MakeBlock();
  const std::string path = (folder / "w.zqlint16").string();
  for (auto _ : state) {
    WriteRecording(path, *block, block);
    state.PauseTiming();
    // Runs with the clock stopped, after WriteRecording has closed the file, so each pass creates
    // its recording anew and the removal is not counted.
    std::filesystem::remove_all(path);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kBlocks * static_cast<int64_t>(kBlockBytes));
}
BENCHMARK(BM_Int16WriterAppend)->Unit(benchmark::kMillisecond);

void BM_PlainFwriteWithFlush(benchmark::State& state) {
  ZqTestTempFolder folder;
  std::vector<char> bytes(kBlockBytes, 0x12);
  for (auto _ : state) {
    // Opening with "wb" truncates the file, so it stays one pass long. Opening and closing are
    // timed, as they are for the recording.
    std::FILE* file = std::fopen((folder / "plain.dat").c_str(), "wb");
    for (int i = 0; i < kBlocks; ++i) {
      std::fwrite(bytes.data(), 1, bytes.size(), file);
      // Hands the buffered bytes to the operating system after each block; it does not wait for
      // the disk.
      std::fflush(file);
    }
    std::fclose(file);
  }
  state.SetBytesProcessed(state.iterations() * kBlocks * static_cast<int64_t>(kBlockBytes));
}
BENCHMARK(BM_PlainFwriteWithFlush)->Unit(benchmark::kMillisecond);

void BM_Int16ReaderReadAll(benchmark::State& state) {
  ZqTestTempFolder folder;
  const auto block = MakeBlock();
  const std::string path = (folder / "r.zqlint16").string();
  WriteRecording(path, *block, block);
  StreamsStorageReaderInt16 reader;
  reader.Open(path);
  for (auto _ : state) {
    // Goes back to time zero, the first block's time, so every pass can read kBlocks blocks again.
    // The reader stays open, which keeps the cost of opening out of the figure.
    reader.SetReadPosition(ZqTimestamp());
    for (int i = 0; i < kBlocks; ++i) benchmark::DoNotOptimize(reader.ReadNextBlock());
  }
  state.SetBytesProcessed(state.iterations() * kBlocks * static_cast<int64_t>(kBlockBytes));
}
BENCHMARK(BM_Int16ReaderReadAll)->Unit(benchmark::kMillisecond);

void BM_PlainFreadAll(benchmark::State& state) {
  ZqTestTempFolder folder;
  std::vector<char> bytes(kBlockBytes, 0x12);
  {
    std::FILE* file = std::fopen((folder / "plain.dat").c_str(), "wb");
    for (int i = 0; i < kBlocks; ++i) std::fwrite(bytes.data(), 1, bytes.size(), file);
    // Closing flushes what stdio still buffers, so the file is complete before it is opened for
    // reading.
    std::fclose(file);
  }
  std::FILE* file = std::fopen((folder / "plain.dat").c_str(), "rb");
  for (auto _ : state) {
    std::fseek(file, 0, SEEK_SET);
    for (int i = 0; i < kBlocks; ++i) {
      // A new data block for each read puts allocation into the baseline too, instead of reading
      // into one reused buffer.
      auto data = std::make_shared<ZqHeapDataBlock>(kBlockBytes, std::nullopt);
      benchmark::DoNotOptimize(std::fread(data->Data(), 1, kBlockBytes, file));
    }
  }
  std::fclose(file);
  state.SetBytesProcessed(state.iterations() * kBlocks * static_cast<int64_t>(kBlockBytes));
}
BENCHMARK(BM_PlainFreadAll)->Unit(benchmark::kMillisecond);

}  // namespace
