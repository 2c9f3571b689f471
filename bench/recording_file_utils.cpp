// The recording-file utilities beside command-line tools on the same data, in a folder of the
// build disk ($ZQ_BENCH_STORAGE_DIR, else "file-utils-bench" in the current folder):
// - ConvertFile of a 5.1 recording of about 2 GB ($ZQ_BENCH_CONVERT_MB, default 2000) into 5.1
//   sliced, beside cp of the same file: MB/s of each and their ratio (goal: at least 0.7). cp
//   copies in the kernel (copy_file_range); the conversion reads and writes every block, so dd
//   with 256 KiB blocks (read and write through user space) is measured beside it too.
// - SplitFile of 30 s of the demo array's int16 array audio into FLAC, beside flac -5 over the
//   same samples as one raw interleaved 16-bit channel: MB/s of samples and the ratio (goal: at
//   least 0.8).
// - FindStorageVersion over a folder of 10,000 recordings, beside head -c 8 of each (one head
//   for all of them through find -exec ... +): microseconds per file of each.
// Both sides read files the page cache holds: each input is read once before it is timed.
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/recording/format/MultiplexedOutputStreams.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/simulation/recording/SimulationFolder.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/stream/BlockSourceFormat.h>

#include <benchmark/benchmark.h>

#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTools.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path BenchFolder() {
  const char* given = std::getenv("ZQ_BENCH_STORAGE_DIR");
  fs::path folder = given != nullptr ? fs::path(given) : fs::current_path() / "file-utils-bench";
  fs::create_directories(folder);
  return folder;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double Run(const std::string& command) {
  const auto start = Clock::now();
  const zqtest::CommandResult result = zqtest::Run(command);
  if (result.exitCode != 0) return -1.0;
  return Seconds(start);
}

// A 5.1 recording of one array-audio stream as an array of 64 microphones at 48 kHz records it:
// int16 blocks of 2048 samples per channel (256 KiB) every 42.7 ms, here of noise.
void WriteLargeRecording(const fs::path& path, uint64_t bytes) {
  const auto writer =
      ZqlFileUtils::GetCorrectOutputStreamForVersion(path.string(), FileVersion::Storage_Version_5_1, {});
  writer->SetSourceAttributes(ZqKeyValueList{{"Name", "bench"}});
  writer->SetStreamGroupCount(1);
  writer->SetStreamCount(0, 1);
  writer->SetGroupAttributes(0, ZqKeyValueList{{"Type", "MicrophoneArray"}});
  writer->SetStreamAttributes({0, 0}, ZqKeyValueList{{"Type", "ArrayAudio"}, {"ArrayAudioFormat", "Int16Interleaved"}});
  std::mt19937_64 random(7);
  const size_t blockSize = 64 * 2048 * 2;
  const int64_t blockNanoseconds = 2048LL * 1000000000LL / 48000;
  const int64_t base = 1700000000LL * 1000000000LL;
  for (uint64_t written = 0, index = 0; written < bytes; written += blockSize, ++index) {
    auto data = std::make_shared<ZqHeapDataBlock>(blockSize, std::nullopt);
    auto* words = static_cast<uint64_t*>(data->Data());
    for (size_t i = 0; i < blockSize / 8; ++i) words[i] = random();
    auto block = std::make_shared<MultiplexedStreamBlock>();
    block->blockIdentifier =
        BlockIdentifier{{0, 0}, ZqTimestamp(base + static_cast<int64_t>(index) * blockNanoseconds)};
    block->data = std::move(data);
    writer->AppendBlock(block);
  }
  writer->Close();
}

void BM_ConvertFileBesideCp(benchmark::State& state) {
  ZqPrintSetConsoleLevel(0);
  ZqScopedXdgFolders folders;
  const fs::path folder = BenchFolder();
  const char* megabytes = std::getenv("ZQ_BENCH_CONVERT_MB");
  const uint64_t bytes = static_cast<uint64_t>(megabytes != nullptr ? std::atof(megabytes) : 2000.0) * 1'000'000ULL;
  // $ZQ_BENCH_CONVERT_INPUT: a recording made before (kept), for profiling the conversion alone.
  const char* given = std::getenv("ZQ_BENCH_CONVERT_INPUT");
  const fs::path input = given != nullptr ? fs::path(given) : folder / "large.vel";
  if (!fs::exists(input)) WriteLargeRecording(input, bytes);
  const double size = static_cast<double>(fs::file_size(input));
  Run("cat " + zqtest::Quoted(input.string()) + " > /dev/null");
  double convert = 0.0, copy = 0.0, userCopy = 0.0;
  for (auto _ : state) {
    const fs::path output = folder / "large.vels";
    const auto start = Clock::now();
    ZqlFileUtils::ConvertFile(input.string(), output.string(), FileVersion::Storage_Version_5_1_Sliced, {}, {},
                              [] { return false; });
    convert += Seconds(start);
    fs::remove_all(output);
    copy += Run("cp " + zqtest::Quoted(input.string()) + " " + zqtest::Quoted((folder / "copy.vel").string()));
    fs::remove(folder / "copy.vel");
    userCopy += Run("dd status=none bs=256K if=" + zqtest::Quoted(input.string()) +
                    " of=" + zqtest::Quoted((folder / "copy.vel").string()));
    fs::remove(folder / "copy.vel");
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["input_MB"] = size * 1e-6;
  state.counters["convert_MB_per_s"] = size * 1e-6 / (convert / runs);
  state.counters["cp_MB_per_s"] = size * 1e-6 / (copy / runs);
  state.counters["convert_vs_cp"] = copy / convert;
  state.counters["dd_MB_per_s"] = size * 1e-6 / (userCopy / runs);
  state.counters["convert_vs_dd"] = userCopy / convert;
  fs::remove_all(folder);
}
BENCHMARK(BM_ConvertFileBesideCp)->Iterations(2)->Unit(benchmark::kSecond);

// The demo array's samples as int16 array audio in a 5.1 recording.
fs::path DemoRecording(const fs::path& folder) {
  const fs::path demo = folder / "Demo.zqsimulation";
  fs::remove_all(demo);
  fs::copy(fs::path(ZQ_SOURCE_DIR) / "app" / "resources" / "Demo.zqsimulation", demo, fs::copy_options::recursive);
  const fs::path output = folder / "demo.vel";
  fs::remove_all(output);
  auto reader = std::make_shared<SimulatedMultiplexedInputStreams>();
  reader->Open(demo.string());
  ZqlFileUtils::SplitFile(reader, output.string(), FileVersion::Storage_Version_5_1, ZqTimestamp(), ZqTimestamp(), {},
                          [] { return false; }, BlockSourceFormat::Unknown, BlockSourceFormat::Unknown, {});
  return output;
}

void BM_SplitFileToFlacBesideFlac(benchmark::State& state) {
  ZqPrintSetConsoleLevel(0);
  ZqScopedXdgFolders folders;
  if (!ZqSpiral64Resources::WriteStore(false)) {
    state.SkipWithError(ZqSpiral64Resources::kNotWritten);
    return;
  }
  const fs::path folder = BenchFolder();
  const fs::path input = DemoRecording(folder);
  // The array audio's samples, for flac.
  const fs::path raw = folder / "array.raw";
  double sampleBytes = 0.0;
  {
    const auto reader = ZqlFileUtils::GetCorrectInputStreamForFile(input.string(), {}, {});
    std::ofstream out(raw, std::ios::binary);
    while (true) {
      std::shared_ptr<const MultiplexedStreamBlock> block;
      try {
        block = reader->ReadNextBlock();
      } catch (const ZqIoException&) {
        break;
      }
      if (block->blockIdentifier.streamIdentifier != StreamIdentifier{0, 0} || !block->data) continue;
      out.write(static_cast<const char*>(block->data->Data()), static_cast<std::streamsize>(block->data->Size()));
      sampleBytes += static_cast<double>(block->data->Size());
    }
    reader->Close();
  }
  Run("cat " + zqtest::Quoted(input.string()) + " > /dev/null");
  double split = 0.0, tool = 0.0;
  for (auto _ : state) {
    const fs::path output = folder / "flac.vel";
    const auto start = Clock::now();
    ZqlFileUtils::SplitFile(input.string(), output.string(), FileVersion::Storage_Version_5_1, ZqTimestamp(),
                            ZqTimestamp(), {}, {}, [] { return false; }, BlockSourceFormat::ArrayAudio::FLAC,
                            BlockSourceFormat::Unknown, {});
    split += Seconds(start);
    fs::remove_all(output);
    tool +=
        Run("flac -s -f -5 --force-raw-format --endian=little --sign=signed --channels=1 --bps=16 "
            "--sample-rate=44100 -o " +
            zqtest::Quoted((folder / "array.flac").string()) + " " + zqtest::Quoted(raw.string()));
    fs::remove(folder / "array.flac");
  }
  const double runs = static_cast<double>(state.iterations());
  if (tool < 0.0) state.SetLabel("flac is needed for the comparison: apt-get install flac");
  state.counters["samples_MB"] = sampleBytes * 1e-6;
  state.counters["split_MB_per_s"] = sampleBytes * 1e-6 / (split / runs);
  state.counters["flac_MB_per_s"] = sampleBytes * 1e-6 / (tool / runs);
  state.counters["split_vs_flac"] = tool / split;
  fs::remove_all(folder);
}
BENCHMARK(BM_SplitFileToFlacBesideFlac)->Iterations(2)->Unit(benchmark::kSecond);

fs::path Numbered(const fs::path& folder, int i) {
  char name[32];
  std::snprintf(name, sizeof name, "r%d.vel", i);
  return folder / name;
}

void BM_FindStorageVersionBesideHead(benchmark::State& state) {
  ZqPrintSetConsoleLevel(0);
  const fs::path folder = BenchFolder() / "versions";
  fs::create_directories(folder);
  constexpr int kFiles = 10000;
  std::string prefix("ZQLF\x05\x00\x01\x00\x10\x00\x00\x00\x01\x00", 14);
  prefix.append(64, '\0');
  for (int i = 0; i < kFiles; ++i) {
    std::ofstream(Numbered(folder, i), std::ios::binary) << prefix;
  }
  Run("cat " + zqtest::Quoted(folder.string()) + "/* > /dev/null");
  double find = 0.0, head = 0.0;
  for (auto _ : state) {
    const auto start = Clock::now();
    int found = 0;
    for (int i = 0; i < kFiles; ++i) {
      found += ZqlFileUtils::FindStorageVersion(Numbered(folder, i).string()) == FileVersion::Storage_Version_5_1;
    }
    find += Seconds(start);
    benchmark::DoNotOptimize(found);
    head += Run("find " + zqtest::Quoted(folder.string()) + " -name '*.vel' -exec head -q -c 8 {} + > /dev/null");
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["find_us_per_file"] = find / runs / kFiles * 1e6;
  state.counters["head_us_per_file"] = head / runs / kFiles * 1e6;
  state.counters["find_vs_head"] = head / find;
  fs::remove_all(BenchFolder());
}
BENCHMARK(BM_FindStorageVersionBesideHead)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
