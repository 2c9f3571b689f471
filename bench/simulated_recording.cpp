// Synthesising the program's demo simulation (64 microphones at 44100 Hz, three point sources,
// one moving, ambient noise, 1280 x 720 video at 5 frames per second): audio blocks alone, and
// audio with the video frames. "realtime" is simulated seconds per second of work; the simulated
// array plays live only while it stays above 1.
#include <core/engine/DefaultMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/platform/ZqPlatform.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "support/ZqScopedEnvironment.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"

namespace {

void PlayDemo(benchmark::State& state, bool withVideo) {
  const ZqScopedXdgFolders xdg;
  ZqEngine engine(nullptr, false);
  if (!ZqSpiral64Resources::WriteStore(true)) {
    state.SkipWithError(ZqSpiral64Resources::kNotWritten);
    return;
  }
  ZqTestTempFolder folder;
  const std::filesystem::path demo = folder / "Demo.zqsimulation";
  std::filesystem::create_directory(demo);
  std::filesystem::copy_file(std::filesystem::path(ZQ_SOURCE_DIR) / "app/resources/Demo.zqsimulation/config.json",
                             demo / "config.json");
  SimulatedMultiplexedInputStreams reader;
  reader.Open(demo.string());
  const StreamIdentifier audio{0, 0};
  int64_t audioBlocks = 0;
  int64_t frames = 0;
  ZqTimestamp first = reader.GetCurrentTimestamp();
  ZqTimestamp last = first;
  for (auto _ : state) {
    std::shared_ptr<const MultiplexedStreamBlock> block;
    try {
      block = withVideo ? reader.ReadNextBlock() : reader.ReadNextBlockOfStream(audio);
    } catch (const ZqEndOfStreamException&) {
      state.PauseTiming();
      reader.SetReadPosition(reader.GetStartTimestamp());
      state.ResumeTiming();
      continue;
    }
    if (block->blockIdentifier.streamIdentifier == audio) {
      ++audioBlocks;
      last = block->blockIdentifier.sampleTimestamp;
    } else {
      ++frames;
    }
  }
  // Simulated time from the audio blocks: the block length times their number.
  const double blockSeconds = audioBlocks > 1 ? (last - first).GetSeconds() / double(audioBlocks - 1) : 0.0;
  state.counters["realtime"] = benchmark::Counter(double(audioBlocks) * blockSeconds, benchmark::Counter::kIsRate);
  state.counters["frames"] = double(frames);
}

void BM_DemoSimulationAudio(benchmark::State& state) { PlayDemo(state, false); }
BENCHMARK(BM_DemoSimulationAudio)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_DemoSimulationAudioAndVideo(benchmark::State& state) { PlayDemo(state, true); }
BENCHMARK(BM_DemoSimulationAudioAndVideo)->Unit(benchmark::kMillisecond)->Iterations(220);

}  // namespace
