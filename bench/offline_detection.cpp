// Offline detection over a simulated recording of the 64-channel demo array (a rotor-like source,
// 5 minutes by default; ZQ_BENCH_OFFLINE_SECONDS sets another length), played through an offline
// endpoint as fast as the machine allows:
//
// - ScannerAlone: the spatial scanner of a detached path over the recording, nothing after it.
// - Calculator/0 and Calculator/1: the detection calculator with the drone (0) and the sustained
//   (1) pipeline over the same recording.
//
// "x_realtime" is recorded seconds per second of wall time; "added_percent" of a calculator row
// is what the pipeline and its classifiers add to the scanner-alone row of the same run (goal: at
// most 30). On a shared machine the wall times follow the load; "cpu_s" (processor seconds of
// all the process's threads during the pass) and "added_cpu_percent" show the work itself.
#include <core/classifierconfig/ZqClassifierFactoryFactory.h>
#include <core/detection/detector/SpatialAudioScannerController.h>
#include <core/detection/offline/ZqDetectionCalculator.h>
#include <core/graph/node/DetachedTerminatingNode.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/signalpath/DetachedSignalPath.h>
#include <core/signalpath/OfflineAudioEndpoint.h>
#include <core/spatialscanner/SpatialAudioScanner.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/BlockInputStream.h>

#include <benchmark/benchmark.h>

#include "classifierconfig/ClassifierConfigResources.h"
#include "spatialscanner/ScannerTestSources.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace scanner_test;

const ZqTimeInterval kSegment = ZqTimeInterval::Seconds(0.1);

// Processor seconds of all the process's threads so far.
double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Wall and processor seconds of one pass.
struct PassTimes {
  double wall = 0.0;
  double cpu = 0.0;
  PassTimes& operator+=(const PassTimes& other) {
    wall += other.wall;
    cpu += other.cpu;
    return *this;
  }
};

class PassTimer {
 public:
  PassTimes Elapsed() const {
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - mWall).count(),
            ProcessCpuSeconds() - mCpu};
  }

 private:
  std::chrono::steady_clock::time_point mWall = std::chrono::steady_clock::now();
  double mCpu = ProcessCpuSeconds();
};

double RecordedSeconds() {
  const char* text = std::getenv("ZQ_BENCH_OFFLINE_SECONDS");
  return text != nullptr ? std::atof(text) : 300.0;
}

// The world and the recording, made once for every row.
struct Fixture {
  Fixture() : world(false) {
    ClassifierConfigResources::WriteBuiltInStore(
        ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing));
    seconds = RecordedSeconds();
    std::vector<RecordedSound> sounds;
    for (int harmonic = 1; harmonic <= 5; ++harmonic) {
      FarSource source{20.0f, 5.0f, false, 220.0 * harmonic, 62.0};
      sounds.push_back({SoundSourceObject(source), 0.0, seconds});
    }
    recording = WriteRecording(folder.Path(), 44100.0, {{ZqPoint3<float>(0, 0, 0), "BENCH-1"}}, sounds, seconds);
  }
  // The first pass of the process plans the FFTs of its lengths (measured plans, kept for the
  // process): an untimed second of the recording takes that from whichever row runs first.
  void WarmUp();
  std::shared_ptr<PlaybackStreamGroup> Open() const {
    return PlaybackStreamGroup::Open(recording.string(), NoPassword(), {}, {}, std::nullopt);
  }
  ScannerWorld world;
  ZqTestTempFolder folder;
  std::filesystem::path recording;
  double seconds = 0.0;
  PassTimes scannerAlone;
};

PassTimes RunScannerAlone(const Fixture& fixture, std::optional<ZqTimestamp> until);

void Fixture::WarmUp() {
  const auto group = Open();
  RunScannerAlone(*this, group->GetStartPosition() + ZqTimeInterval::Seconds(std::min(1.0, seconds)));
}

Fixture& TheFixture() {
  static Fixture fixture;
  static const bool warm = (fixture.WarmUp(), true);
  static_cast<void>(warm);
  return fixture;
}

// One pass of the scanner alone from the recording's start to until.
PassTimes RunScannerAlone(const Fixture& fixture, std::optional<ZqTimestamp> until) {
  const auto group = fixture.Open();
  OfflineAudioEndpoint endpoint;
  DetachedTerminatingNode node;
  auto path = std::make_shared<DetachedSignalPath>(&endpoint, true, true, std::nullopt);
  path->SetupGraph(StreamDataSynchronizer::Create({group}), node);
  const std::shared_ptr<StreamGroupSource> scanned = path->GetDataSynchronizer()->GetSyncedSources().at(0).source;
  SpatialAudioScanner scanner(scanned, kSegment, true);
  std::vector<std::pair<std::shared_ptr<BlockInputStream>, std::string>> subscriptions;
  for (const auto& array : scanned->GetSortedArrayInputStreamGroups()) {
    const auto stream = array->GetFirstBlockInputStreamOfType("ArrayAudio");
    if (!stream) continue;
    stream->Subscribe(
        "bench", [&scanner](std::shared_ptr<StreamDataBlock> block) { scanner.DataReady(std::move(block)); },
        BlockInputStream::Direct);
    subscriptions.emplace_back(stream, "bench");
  }
  const PassTimer timer;
  endpoint.RunEndpoint(*path, node, group->GetStartPosition(), until.value_or(group->GetEndPosition()), {});
  const PassTimes times = timer.Elapsed();
  for (auto& [stream, id] : subscriptions) stream->UnSubscribe(id);
  path->TerminateGraph();
  return times;
}

void ScannerAlone(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  PassTimes total;
  for (auto _ : state) total += RunScannerAlone(fixture, std::nullopt);
  const double iterations = static_cast<double>(state.iterations());
  fixture.scannerAlone = {total.wall / iterations, total.cpu / iterations};
  state.counters["x_realtime"] = fixture.seconds / fixture.scannerAlone.wall;
  state.counters["cpu_s"] = fixture.scannerAlone.cpu;
}

void Calculator(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  const ZqDetectionCalculator::Parameters parameters{static_cast<uint32_t>(state.range(0)),
                                                     DetectorAlertLevel{14},
                                                     SpatialAudioScannerController::GetFullCoverageArea(),
                                                     std::nullopt,
                                                     std::nullopt,
                                                     std::nullopt,
                                                     kSegment,
                                                     std::nullopt};
  PassTimes total;
  size_t candidates = 0;
  for (auto _ : state) {
    ZqDetectionCalculator calculator(fixture.Open(), parameters, {});
    const PassTimer timer;
    candidates = calculator.Run({}, CancellationToken{}).size();
    total += timer.Elapsed();
  }
  const double iterations = static_cast<double>(state.iterations());
  const PassTimes pass{total.wall / iterations, total.cpu / iterations};
  state.counters["x_realtime"] = fixture.seconds / pass.wall;
  state.counters["cpu_s"] = pass.cpu;
  state.counters["candidates"] = static_cast<double>(candidates);
  if (fixture.scannerAlone.wall > 0.0) {
    state.counters["added_percent"] = 100.0 * (pass.wall / fixture.scannerAlone.wall - 1.0);
    state.counters["added_cpu_percent"] = 100.0 * (pass.cpu / fixture.scannerAlone.cpu - 1.0);
  }
}

BENCHMARK(ScannerAlone)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(Calculator)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
