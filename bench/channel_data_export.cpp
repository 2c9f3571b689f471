// The channel-data conversion of the scene export: a raw int16 file of 64 microphones and 60 s
// at 44100 Hz turned into 64 mono WAV files (Mpeg4SceneExporter::WriteChannelFiles, 8192 frames
// at a time), against sox writing the same 64 files from the raw file (one "remix <c>" run per
// microphone, as a user without the system would). seconds is the wall-clock time of one
// conversion. Goal: WriteChannelFiles at most 1.5 times sox's time. cores and load1 tell the
// machine.
#include "load_average.h"

#include <core/export/scene/Mpeg4SceneExporter.h>

#include <zqf/thread/ZqThisThread.h>

#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kChannels = 64;
constexpr int kFrames = 60 * 44100;

// A raw file of random samples, made once.
const ZqTestTempFolder& Folder() {
  static const ZqTestTempFolder folder;
  static const bool made = [] {
    std::vector<int16_t> chunk(static_cast<size_t>(kChannels) * 4410);
    std::mt19937 random(64);
    std::uniform_int_distribution<int> value(-32768, 32767);
    std::ofstream file(folder / "raw.int16", std::ios::binary);
    for (int block = 0; block < kFrames / 4410; ++block) {
      for (int16_t& sample : chunk) sample = static_cast<int16_t>(value(random));
      file.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 2));
    }
    return true;
  }();
  (void)made;
  return folder;
}

void Report(benchmark::State& state, double seconds) {
  state.counters["seconds"] = seconds;
  state.counters["cores"] = ZqThisThread::UsableProcessorCount();
  ReportLoadAverage(state);
}

void WriteChannelFiles(benchmark::State& state) {
  double seconds = 0.0;
  for (auto _ : state) {
    const std::filesystem::path out = Folder() / "ours";
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    const auto begin = std::chrono::steady_clock::now();
    Mpeg4SceneExporter::WriteChannelFiles(Folder() / "raw.int16", out, kChannels, 44100.0);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }
  Report(state, seconds);
}
BENCHMARK(WriteChannelFiles)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void SoxRemix(benchmark::State& state) {
  if (!zqtest::HasTool("sox")) {
    state.SkipWithError("sox is not installed");
    return;
  }
  double seconds = 0.0;
  for (auto _ : state) {
    const std::filesystem::path out = Folder() / "sox";
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    const auto begin = std::chrono::steady_clock::now();
    for (int c = 1; c <= kChannels; ++c) {
      zqtest::Run("sox -t raw -r 44100 -e signed -b 16 -c 64 " + zqtest::Quoted((Folder() / "raw.int16").string()) +
                  " " + zqtest::Quoted((out / ("channel_CH" + std::to_string(c) + ".wav")).string()) + " remix " +
                  std::to_string(c));
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }
  Report(state, seconds);
}
BENCHMARK(SoxRemix)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
