// The sound level tiles of a 5-minute FLAC-coded recording of the demo array (64 microphones at
// 44.1 kHz, a tone per microphone under low noise), one tile of 2.75 minutes (550 points of a
// 5-minute window on 1000 points) per iteration, from a provider without cache, until its points
// are in: BM_SoundLevelTile. Beside it, BM_DecodeTheTilesBlocksAlone reads and decodes only the
// blocks such a tile reduces (at most 256, at least 1/257 of the tile apart), each through a
// selection of its own. Counter "blocks" is the number of blocks reduced or decoded; the goal is a
// tile at most 1.3 times the decoding alone. Needs python3 with python3-cryptography (the demo
// array's description). Qt's offscreen platform.
#include <shell/theme/ZQLRuvodezuCameraTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/timeline/ZQLArrayAudioTrackTileProvider.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/StreamsStorageWriter_5_1.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/stream/block/ArrayDataBlock.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/StreamsSelection.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/stream/BlockSourceFormat.h>

#include <benchmark/benchmark.h>

#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>

namespace {

// Writes one synthetic array recording on first use, then times two ways through it: building a
// level tile on the Qt event loop, and decoding a matching choice of blocks one at a time.
// TheRecording keeps the engine, the folders and the file for the whole process, and each
// benchmark opens its own playback group from it. Its constructor sets up the Qt application
// first, so that exists before a tile is requested. If the array description cannot be written, ok
// stays false and both benchmarks skip themselves.
constexpr double kRateHz = 44100.0;
constexpr double kRecordingSeconds = 300.0;
constexpr int64_t kStartNs = 1'700'000'000'000'000'000;
// 550 of 1000 points over 300 s are 165 s.
constexpr int64_t kTileNs = 165'000'000'000;

QApplication& Application() {
  // Created once and never deleted, so no Qt teardown runs among the static destructors. The
  // platform variable has to be set before the constructor, which chooses the platform plugin.
  static QApplication* application = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ZQLThemeManager::setTheme(std::make_unique<ZQLRuvodezuCameraTheme>());
    // QApplication keeps references to argc and argv, so they have to live as long as it does;
    // hence static.
    static int argc = 1;
    static char name[] = "bench-tiles";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *application;
}

// The recording is written without a password, so a request for one is an error and throws.
MultiplexedInputStreams::PasswordOrDecryptionKey NoPassword() {
  return MultiplexedInputStreams::PasswordCallback(
      [](std::string) -> std::variant<std::string, MultiplexedInputStreams::PasswordCallbackCancellation> {
        throw std::runtime_error("no password here");
      });
}

// The recording, written once for both benchmarks.
struct Recording {
  // The members are constructed before this body, so both folder objects are in place when
  // WriteStore runs. An early return leaves ok false and path empty.
  Recording() {
    Application();
    if (!ZqSpiral64Resources::WriteStore(false)) return;
    const ZqKeyValueList group{{"Type", "MicrophoneArray"},
                               {"ArraySampleRate", kRateHz},
                               {"ArraySerial", "bench"},
                               {"ArrayFirmwareVersion", "1.2.0"},
                               {"ArrayType", "VRC-Spiral64"}};
    // Channel count and block length are taken from the configuration, so the blocks written below
    // fit the group attributes stored with them.
    const auto configuration = ArrayConfiguration::Create(group);
    channels = configuration->GetNumberOfChannels();
    samplesPerChannel = configuration->GetSamplesPerChannel();
    // Rounded to whole nanoseconds: a block of 441 samples would last exactly 10,000,000 ns. The
    // same rounded value stamps the blocks here and finds them again in the decoding benchmark.
    blockNs = std::llround(samplesPerChannel * 1e9 / kRateHz);
    const auto& description = configuration->GetArrayDescription();
    ZqKeyValueList source{{"Type", "File"}};
    source.Add({"ArrayGroup", ZqValue(ArrayGroup::CreateSingleArrayGroup(description.GetArraySerial(),
                                                                         description.GetArrayOutline(), {})
                                          ->AsList())});
    path = (folder / "five-minutes.vel").string();
    // The writer is told here to code array audio as FLAC; the loop below hands it plain 16-bit
    // samples.
    const auto writer = ZqlFileUtils::GetCorrectOutputStreamForVersion(
        path, FileVersion::Storage_Version_5_1, {{"ArrayAudio", BlockSourceFormat::ArrayAudio::FLAC}});
    writer->SetStreamGroupCount(1);
    writer->SetSourceAttributes(source);
    writer->SetStreamCount(0, 1);
    writer->SetGroupAttributes(0, group);
    writer->SetStreamAttributes({0, 0},
                                ZqKeyValueList{{"Type", "ArrayAudio"}, {"ArrayAudioFormat", "Int16Interleaved"}});
    // The fixed seed makes the noise repeat from run to run, so the coder gets the same input.
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0.0, 40.0);
    // The cast drops a partial last block, so the recording can end slightly before 300 s.
    const int blocks = static_cast<int>(kRecordingSeconds * kRateHz / samplesPerChannel);
    for (int b = 0; b < blocks; ++b) {
      auto data = ZqHeapDataBlock::Create(static_cast<unsigned long>(channels) * samplesPerChannel * 2);
      auto* samples = static_cast<int16_t*>(data->Data());
      for (int s = 0; s < samplesPerChannel; ++s) {
        // Time runs on across blocks, so the tone has no jump at a block boundary.
        const double t = static_cast<double>(b * samplesPerChannel + s) / kRateHz;
        // The slow factor moves between 0 and 1 about every 21 s, so the level changes along the
        // tile. The peak of 3000 plus noise stays far inside the 16-bit range.
        const double tone = 3000.0 * std::sin(2.0 * M_PI * 1000.0 * t) * (0.5 + 0.5 * std::sin(t * 0.3));
        for (int c = 0; c < channels; ++c) {
          samples[s * channels + c] = static_cast<int16_t>(std::lround(tone + noise(random)));
        }
      }
      auto block = std::make_shared<MultiplexedStreamBlock>();
      block->blockIdentifier = BlockIdentifier{{0, 0}, ZqTimestamp(kStartNs + b * blockNs)};
      block->data = data;
      writer->AppendBlock(block);
    }
    writer->Close();
    // Set only after Close, so a benchmark that sees it true has a finished file to open.
    ok = true;
  }
  std::shared_ptr<PlaybackStreamGroup> Open() const {
    return PlaybackStreamGroup::Open(path, NoPassword(), {}, {}, std::nullopt);
  }

  // The playback's streams find the engine's lifetime manager.
  ZqEngine engine{nullptr, false};
  ZqScopedXdgFolders folders;
  ZqTestTempFolder folder;
  std::string path;
  int channels = 0;
  int samplesPerChannel = 0;
  int64_t blockNs = 0;
  bool ok = false;
};

// The first benchmark to call this pays for writing the recording, before its timed loop starts.
Recording& TheRecording() {
  static Recording recording;
  return recording;
}

void BM_SoundLevelTile(benchmark::State& state) {
  Recording& recording = TheRecording();
  if (!recording.ok) {
    state.SkipWithError(ZqSpiral64Resources::kNotWritten);
    return;
  }
  const auto group = recording.Open();
  int32_t points = 0;
  for (auto _ : state) {
    // A new provider per iteration, so a tile made in an earlier pass cannot be reused; only the
    // opened group is shared.
    const auto provider = std::make_shared<ZQLArrayAudioTrackTileProvider>(group, StreamIdentifier{0, 0});
    // The tile may come back before its points are in. The loop below runs Qt's events on this
    // thread, up to 5 ms per call, until it is ready.
    auto tile = provider->getTrackTileFrom(ZQLStreamTimestamp(kStartNs), ZQLStreamTimestamp(kStartNs + kTileNs));
    while (!tile->isReady()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    points = dynamic_cast<ZQLArrayAudioTrackTile*>(tile.get())->pointCount();
  }
  state.counters["blocks"] = points;
}

void BM_DecodeTheTilesBlocksAlone(benchmark::State& state) {
  Recording& recording = TheRecording();
  if (!recording.ok) {
    state.SkipWithError(ZqSpiral64Resources::kNotWritten);
    return;
  }
  const auto group = recording.Open();
  // The blocks the tile's filter accepts.
  const auto sizes = ZQLArrayAudioTrackTileProvider::sizesFor(kTileNs, kRateHz, recording.samplesPerChannel);
  // 165 s / 257 is about 642 ms.
  const int64_t spacing = kTileNs / 257;
  std::vector<ZqTimestamp> accepted;
  // Zero lies far more than one spacing before kStartNs, so the first block is accepted.
  int64_t last = 0;
  // Steps through the timestamps the recording was written with, so each accepted time is exactly
  // that of a block. It ends at the tile's end or at the block limit, whichever comes first.
  for (int64_t t = kStartNs; t <= kStartNs + kTileNs && static_cast<int>(accepted.size()) < sizes.numberOfBlocks;
       t += recording.blockNs) {
    // With blocks of 10 ms, the one after a block at 0 would be taken at 650 ms, the first beyond
    // 642 ms.
    if (last + spacing < t) {
      accepted.push_back(ZqTimestamp(t));
      last = t;
    }
  }
  int64_t decoded = 0;
  for (auto _ : state) {
    // Reset in each pass, so the counter shows the blocks of one tile and not the sum over all
    // iterations.
    decoded = 0;
    for (const ZqTimestamp& time : accepted) {
      // The range ends 1 ns after the block's own time, so the next block lies outside it.
      const auto selection = group->NewSelection(std::set<StreamIdentifier>{{0, 0}}, time, time + ZqTimeInterval(1LL));
      selection->SetMaxBlockCount(1);
      selection->ProcessBlocks([&decoded](StreamDataBlockPtr block) {
        // DoNotOptimize keeps the compiler from dropping the otherwise unused sample data.
        benchmark::DoNotOptimize(StreamDataBlock::CastDataBlockTo<ArrayDataBlock>(block)->GetSampleData());
        ++decoded;
      });
    }
  }
  state.counters["blocks"] = static_cast<double>(decoded);
}

// With a fixed count the library does not rerun the function to find a suitable number of
// iterations.
BENCHMARK(BM_SoundLevelTile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DecodeTheTilesBlocksAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
