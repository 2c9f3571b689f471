// The array health check on the 64-channel demo array ("VRC-Spiral64"), over its synthetic test
// data (0.1 s, every microphone the same band-limited noise), as fast as the machine allows:
//
// - EndpointAlone: the 179 delay-and-sum beams of one sweep on a detached path (its microphone
//   monitors held, as a sweep holds them), run once through the offline endpoint with nothing after
//   them.
// - Sweep: one detached sweeper over the same data (the same beams, with its per-block taps and
//   progress, on its own thread); "x_endpoint" is its time over EndpointAlone's (goal: at most 1.2).
// - Check: the default check, 16 sweeps of 179 beams (two at a time), with every microphone and
//   with a third of one side auto-disabled; "seconds" is its total and
//   "per_sweep_x_endpoint" its time per sweep over EndpointAlone's. With ZQ_ARRAY_HEALTH_SWEEPS
//   set to a file name, the check writes every sweep there (evaluation, sweep, then each angle
//   and level as exact hexadecimal floats), to compare the results of two builds. "cpu_seconds"
//   is the processor time of all the process's threads over the check (a loaded machine inflates
//   it less than the real time), beside the machine's load average ("load1").
//
// Built with the thread sanitizer as well (ZQ_BENCH_OPTIMISED=ON ZQ_BUILD_DIR=build-tsan
// scripts/setup.sh --tsan bench_array_health, run through build-tsan/bin/test-in-fresh-home), the
// check shows what the sanitizer adds. On two processors (taskset -c 5,6) of a machine at a load
// of 30 to 37, a third of one side off, two runs each: with the delay-and-sum kernels reporting
// their exact ranges at every call, 60.6 and 60.8 s (115 processor seconds); with the stretches'
// rows sampled, the sums and the queue reported once per pass and the FIR tiles no longer
// reporting what their driver reported, 43.0 and 40.1 s (83 and 76), the sweeps bit for bit the
// same. Optimised without the sanitizer the check takes 3.9 to 4.5 s (7.1 to 8.1) either way.
// With the sweeps' pulls kept on the sweeper threads (two sweeps, two threads, instead of each
// beam's subarrays handed to the shared workers or queued to the processing pool), the rows'
// pieces reported by their ends and the delay-and-sum set-up cut (weights keyed with the
// group's transform made once, no map of active channels), run back to back on processors 7,8
// at a load of 30 to 40: with the sanitizer 48.4 s (93 processor seconds) before, 33.9 s (67)
// after; optimised 4.5 to 4.8 s (7.8 to 8.6) before, 2.6 to 2.8 s (5.1 to 5.5) after. The
// sweeps stay bit for bit the same. Inside the window test's program, whose live path keeps
// running beside the check, the sanitizer's check went only from 43 to 41 s.
#include <core/graph/node/DetachedTerminatingNode.h>
#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/health/MicrophoneMonitor.h>
#include <core/healthcheck/ArrayHealthCalculator.h>
#include <core/healthcheck/DetachedSweeper.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/listening/beamformer/BeamformingComplexity.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/signalpath/DetachedSignalPath.h>
#include <core/signalpath/OfflineAudioEndpoint.h>

#include <benchmark/benchmark.h>

#include "healthcheck/HealthCheckTestSupport.h"
#include "load_average.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <time.h>

namespace {

using healthcheck_test::DemoArray;

constexpr int kPoints = 179;

struct Fixture {
  Fixture() {
    if (!ZqSpiral64Resources::WriteStore(false)) throw std::runtime_error(ZqSpiral64Resources::kNotWritten);
    demo = std::make_unique<DemoArray>(0.1);
  }
  ZqScopedXdgFolders folders;
  std::unique_ptr<DemoArray> demo;
  double endpointSeconds = 0.0;
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

double Since(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

void EndpointAlone(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  const DetachedSweeper geometry(0, nullptr, ZqTimestamp(0.0), ZqTimestamp(0.1), 4, DetachedSweeper::Horizontal,
                                 ZqAngle<float>::Deg(0.0f), ZqAngle<float>::Deg(0.0f), kPoints,
                                 ZqAngle<float>::Deg(-89.0f), ZqAngle<float>::Deg(89.0f));
  double wall = 0.0;
  for (auto _ : state) {
    const auto source = fixture.demo->generator->GetRandomDataSource();
    const auto begin = std::chrono::steady_clock::now();
    OfflineAudioEndpoint endpoint;
    DetachedTerminatingNode node;
    auto path = std::make_unique<DetachedSignalPath>(&endpoint, true, true, std::nullopt);
    path->SetupGraph(StreamDataSynchronizer::Create({source}), node);
    const auto synced = path->GetDataSynchronizer()->GetSyncedSources().at(0).source;
    // As the sweeper does: the copies' microphone monitors are held during the run.
    for (const auto& group : synced->GetSortedArrayInputStreamGroups()) {
      if (const auto monitor = group->GetArrayConfiguration()->GetManagingMicrophoneMonitor())
        monitor->SetActive(false);
    }
    for (int i = 0; i < kPoints; ++i) {
      const auto beam =
          path->CreateNewBeam("beam" + std::to_string(i), synced->GetUniqueIdentifier(),
                              DefaultBeamformingComplexityForPlatform(), ZqBeamTypes::DAS, 4, nullptr, {});
      beam->GetSpatialController()->GetMainControllable()->SetFocalPoint(
          geometry.FocalPointFor(geometry.SweepAngle(i)));
    }
    source->JumpToPosition(ZqTimestamp(0.0), {});
    endpoint.RunEndpoint(*path, node, ZqTimestamp(0.0), ZqTimestamp(0.1), {});
    path->TerminateGraph();
    path.reset();
    wall += Since(begin);
  }
  fixture.endpointSeconds = wall / static_cast<double>(state.iterations());
  state.counters["seconds"] = fixture.endpointSeconds;
}

void Sweep(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  double wall = 0.0;
  for (auto _ : state) {
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    auto sweeper = std::make_shared<DetachedSweeper>(0, fixture.demo->generator->GetRandomDataSource(),
                                                     ZqTimestamp(0.0), ZqTimestamp(0.1), 4, DetachedSweeper::Horizontal,
                                                     ZqAngle<float>::Deg(0.0f), ZqAngle<float>::Deg(0.0f), kPoints,
                                                     ZqAngle<float>::Deg(-89.0f), ZqAngle<float>::Deg(89.0f));
    const ZqScopedConnection done = sweeper->ConnectToSweeperFinishedSignal([&](DetachedSweeperId) {
      std::lock_guard<std::mutex> lock(mutex);
      finished = true;
      changed.notify_all();
    });
    const auto begin = std::chrono::steady_clock::now();
    sweeper->RunSweep({});
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return finished; });
    }
    sweeper->CancelSweep();
    wall += Since(begin);
  }
  wall /= static_cast<double>(state.iterations());
  state.counters["seconds"] = wall;
  if (fixture.endpointSeconds > 0.0) state.counters["x_endpoint"] = wall / fixture.endpointSeconds;
}

// With third set, the third of the microphones furthest to one side is auto-disabled for the run.
void Check(benchmark::State& state, bool third) {
  Fixture& fixture = TheFixture();
  const auto configuration = fixture.demo->Configuration();
  const auto disabled = configuration->GetAutoDisabledMicrophones();
  if (third) configuration->SetAutoDisabledMicrophones(fixture.demo->LeftThird());
  double wall = 0.0;
  double cpu = 0.0;
  for (auto _ : state) {
    ArrayHealthCalculator calculator("D-1", fixture.demo->live, ArrayHealthCalculator::GetDefaultFrequencyBands(),
                                     ArrayHealthCalculator::GetDefaultEvaluatedDirections());
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    const ZqScopedConnection done =
        ZqScopedConnection::Create(calculator.GetArrayHealthCalculatorFinishedSignal().connect([&] {
          std::lock_guard<std::mutex> lock(mutex);
          finished = true;
          changed.notify_all();
        }));
    std::map<std::pair<unsigned long, unsigned long>, std::string> sweeps;
    const ZqScopedConnection sweep = ZqScopedConnection::Create(calculator.GetSweepFinishedSignal().connect(
        [&](std::vector<ZqAngle<float>> angles, std::vector<float> levels, unsigned long id, unsigned long sweeper) {
          std::string text;
          char line[96];
          for (size_t i = 0; i < angles.size() && i < levels.size(); ++i) {
            std::snprintf(line, sizeof(line), "%lu %lu %a %a\n", id, sweeper, static_cast<double>(angles[i].Deg()),
                          static_cast<double>(levels[i]));
            text += line;
          }
          std::lock_guard<std::mutex> lock(mutex);
          sweeps[{id, sweeper}] = std::move(text);
        }));
    const auto begin = std::chrono::steady_clock::now();
    const double cpuBegin = ProcessCpuSeconds();
    calculator.CalculateArrayHealth();
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return finished; });
    }
    wall += Since(begin);
    cpu += ProcessCpuSeconds() - cpuBegin;
    if (const char* file = std::getenv("ZQ_ARRAY_HEALTH_SWEEPS")) {
      std::lock_guard<std::mutex> lock(mutex);
      if (std::FILE* out = std::fopen((std::string(file) + (third ? ".third" : "")).c_str(), "w")) {
        for (const auto& [key, text] : sweeps) std::fputs(text.c_str(), out);
        std::fclose(out);
      }
    }
  }
  wall /= static_cast<double>(state.iterations());
  state.counters["seconds"] = wall;
  state.counters["cpu_seconds"] = cpu / static_cast<double>(state.iterations());
  ReportLoadAverage(state);
  if (fixture.endpointSeconds > 0.0) state.counters["per_sweep_x_endpoint"] = wall / 16.0 / fixture.endpointSeconds;
  configuration->SetAutoDisabledMicrophones(disabled);
}

BENCHMARK(EndpointAlone)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(Sweep)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(Check, AllMicrophones, false)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(Check, AThirdOfOneSideOff, true)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
