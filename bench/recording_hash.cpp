// Digests of a 2 GB recording file (set ZQ_BENCH_HASH_BYTES for another size) as the archive
// computes them (ZqCryptoUtils over a ZqFileIoStream in 1 MiB chunks), each beside Debian's
// sha256sum or md5sum of the same file, measured in the same run from the page cache. The
// counter "of_tool" is the tool's time divided by ours (goal: at least 0.9); "GB_per_s" our rate.
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/io/ZqFileIoStream.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

namespace {

uint64_t FileBytes() {
  const char* text = std::getenv("ZQ_BENCH_HASH_BYTES");
  return text != nullptr ? std::strtoull(text, nullptr, 10) : 2'000'000'000ULL;
}

// The file, written once per run with bytes that differ throughout.
const std::filesystem::path& RecordingFile() {
  static ZqTestTempFolder folder;
  static const std::filesystem::path path = [] {
    const std::filesystem::path file = folder.Path() / "recording.vel";
    std::ofstream out(file, std::ios::binary);
    std::vector<uint64_t> chunk(1 << 17);
    uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (uint64_t written = 0; written < FileBytes(); written += chunk.size() * sizeof(uint64_t)) {
      for (auto& word : chunk) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        word = state;
      }
      const uint64_t bytes = std::min<uint64_t>(chunk.size() * sizeof(uint64_t), FileBytes() - written);
      out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(bytes));
    }
    out.close();
    // Into the page cache before anything is measured.
    zqtest::Run("cat " + zqtest::Quoted(file.string()) + " > /dev/null");
    return file;
  }();
  return path;
}

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Compare(benchmark::State& state, const std::string& tool, ZqHashTypes type) {
  const std::filesystem::path& file = RecordingFile();
  if (!zqtest::HasTool(tool)) {
    state.SkipWithError((tool + " (Debian package coreutils) is not installed").c_str());
    return;
  }
  double ours = 0;
  double theirs = 0;
  std::string ourHex;
  std::string toolOutput;
  for (auto _ : state) {
    theirs = Seconds([&] { toolOutput = zqtest::RunForOutput(tool + " " + zqtest::Quoted(file.string())).output; });
    ours = Seconds([&] {
      const auto stream = ZqFileIoStream::Open(file, ZqStream::Mode::Read);
      const auto noProgress = [](double) {};
      const auto digest = type == ZqHashTypes::SHA256 ? ZqCryptoUtils::CalculateSHA256(stream, noProgress, 0, 1)
                                                      : ZqCryptoUtils::CalculateMd5(stream, noProgress, 0, 1);
      ourHex = digest->HexValue();
    });
    state.SetIterationTime(ours);
  }
  if (toolOutput.rfind(ourHex, 0) != 0) state.SkipWithError("the digests differ");
  state.counters["of_tool"] = theirs / ours;
  state.counters["GB_per_s"] = static_cast<double>(FileBytes()) / ours * 1e-9;
  state.counters["tool_GB_per_s"] = static_cast<double>(FileBytes()) / theirs * 1e-9;
}

void BM_RecordingDigest_Sha256_vs_sha256sum(benchmark::State& state) {
  Compare(state, "sha256sum", ZqHashTypes::SHA256);
}
BENCHMARK(BM_RecordingDigest_Sha256_vs_sha256sum)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_RecordingDigest_Md5_vs_md5sum(benchmark::State& state) { Compare(state, "md5sum", ZqHashTypes::MD5); }
BENCHMARK(BM_RecordingDigest_Md5_vs_md5sum)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
