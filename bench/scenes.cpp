// Scenes. LoadScenesInformation over a folder of 1000 scene files of about 200 KiB each (the
// list must appear at once: only each file's information is read), next to reading the first
// 4 KiB of each file with plain reads in the same run; goal at most 2 times the plain reads.
// GetStateUpdateForTime of a kind with 10 000 transitions (blends of the beam output), per call,
// at instants spread over the scene.
#include <core/listening/state/ZqProcessingBeamOutputState.h>
#include <core/scene/ZqSceneStateTransitions.h>
#include <core/scenemodel/SceneManager.h>
#include <core/scenemodel/ZqScene.h>
#include <core/signalpath/ZqTemperatureState.h>

#include <zqf/io/ZqFileIoStream.h>

#include "support/ZqTestTempFolder.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kSceneFiles = 1000;
constexpr long long kSecond = 1'000'000'000LL;

// The recording whose scenes folder holds the files; made once per run.
const std::string& Recording() {
  static const ZqTestTempFolder folder;
  static const std::string recording = [] {
    const std::string path = (folder / "hall.zql").string();
    const std::filesystem::path scenes = folder / "hall.velscenes";
    std::filesystem::create_directories(scenes);
    auto scene = ZqScene::CreateEmpty();
    scene->SetName("a long scene");
    scene->CreateAndAddSource({ZqSourceIdentifier::MicrophoneArray, "demo-1"}, ZqTimestamp(0LL),
                              ZqTimestamp(3600 * kSecond));
    scene->AddState(std::make_shared<ZqTemperatureState>(20.0));
    // About 200 KiB of transitions.
    for (int i = 1; i <= 1650; ++i) {
      scene->AddStateTransition(std::make_shared<ZqTemperatureState>(20.0 + i * 0.01), ZqTimestamp(i * kSecond),
                                ZqTimeInterval(0));
    }
    const std::filesystem::path first = scenes / "0000000000000000.zqscene";
    scene->StoreToStream(ZqFileIoStream::Open(first, ZqStream::Mode::ReadWriteTruncate));
    for (int i = 1; i < kSceneFiles; ++i) {
      char name[40];
      std::snprintf(name, sizeof name, "%016x.zqscene", i);
      std::filesystem::copy_file(first, scenes / name);
    }
    return path;
  }();
  return recording;
}

void BM_LoadScenesInformation(benchmark::State& state) {
  SceneManager manager(Recording(), ".velscenes");
  for (auto _ : state) {
    manager.LoadScenesInformation();
    if (manager.Scenes().size() != kSceneFiles) {
      state.SkipWithError("not every scene was listed");
      return;
    }
  }
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(
      std::filesystem::path(Recording()).replace_extension(".velscenes") / "0000000000000000.zqscene"));
}
BENCHMARK(BM_LoadScenesInformation)->Unit(benchmark::kMillisecond);

void BM_ReadFirst4KiBOfEachFile(benchmark::State& state) {
  const std::filesystem::path scenes = std::filesystem::path(Recording()).replace_extension(".velscenes");
  std::vector<char> buffer(4096);
  for (auto _ : state) {
    for (const auto& entry : std::filesystem::directory_iterator(scenes)) {
      const int file = ::open(entry.path().c_str(), O_RDONLY);
      benchmark::DoNotOptimize(::read(file, buffer.data(), buffer.size()));
      ::close(file);
    }
  }
}
BENCHMARK(BM_ReadFirst4KiBOfEachFile)->Unit(benchmark::kMillisecond);

void BM_StateUpdateForTime(benchmark::State& state) {
  ZqSceneStateTransitions schedule(std::make_shared<ZqProcessingBeamOutputState>(0.0f, 0.0f, false, false, false));
  for (int i = 1; i <= 10000; ++i) {
    // One-second blends with a gap of one second between them.
    schedule.AddSceneStateTransition(
        std::make_shared<ZqProcessingBeamOutputState>(0.0f, (i % 2) ? 0.5f : -0.5f, false, false, false),
        ZqTimestamp(2LL * i * kSecond), ZqTimeInterval(kSecond));
  }
  long long step = 0;
  for (auto _ : state) {
    const ZqTimestamp t((step * 7919 % 20000) * kSecond + kSecond / 2);
    benchmark::DoNotOptimize(schedule.GetStateUpdateForTime(t, ZqTimestamp(t.GetNanoSeconds() - kSecond / 25)));
    ++step;
  }
}
BENCHMARK(BM_StateUpdateForTime);

}  // namespace
