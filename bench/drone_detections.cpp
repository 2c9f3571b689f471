// The drone pipeline's work per detection, from scan results of the demo array's grid (a
// rotor-like sawtooth in every direction, 0.1 s segments at 44100 Hz) on the calling thread:
//
// - OneBeamAlone: one target beam of the scan results, its blocks handed to nothing.
// - OneClassifierAlone: one synchronous classifier of the level's configuration fed the same
//   second of audio in blocks of 256.
// - TenDetections: the drone pipeline at alert level 14 (synchronous classifiers) following ten
//   target positions 12 degrees apart: candidates, a beam and a classifier each.
//
// "core_share" is processor seconds per second of audio (per detection in the last row);
// "ratio_to_sum" of the last row is its share over the sum of the two others of the same run
// (goal: at most 1.10). "beams" counts the pipeline's beams at the end (ten).
#include <core/classifier/ZqClassifierFactory.h>
#include <core/classifierconfig/ZqClassifierFactoryFactory.h>
#include <core/detection/classification/DetectionPipelineFactories.h>
#include <core/detection/classification/ScanGridTargetBeamFactory.h>
#include <core/detection/detector/DetectionPipeline.h>
#include <core/detection/detector/SpatialAudioScannerController.h>
#include <core/graph/node/AudioProcessingBlock.h>
#include <core/spatialscanner/ScanGrid.h>
#include <core/spatialscanner/ScanGridBeamformedData.h>
#include <core/spatialscanner/SpatialAudioScanner.h>

#include <benchmark/benchmark.h>

#include "classifierconfig/ClassifierConfigResources.h"
#include "spatialscanner/ScannerTestSources.h"

#include <cmath>
#include <ctime>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace {

using namespace scanner_test;

constexpr double kRateHz = 44100.0;
constexpr size_t kSegmentSamples = 4410;
constexpr int kSegmentsPerSecond = 10;
constexpr int kDetections = 10;
const ZqTimeInterval kSegment = ZqTimeInterval::Seconds(0.1);
const DetectorAlertLevel kLevel{14};

// Processor seconds of all the process's threads so far.
double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The world, the demo array's scan grid and one segment of scan results, made once.
struct Fixture {
  Fixture() : world(false) {
    if (!world.ResourcesWritten()) throw std::runtime_error(ZqSpiral64Resources::kNotWritten);
    if (!ClassifierConfigResources::WriteBuiltInStore(
            ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing))) {
      throw std::runtime_error(ClassifierConfigResources::kNotWritten);
    }
    SimulatedSource source(kRateHz, {{ZqPoint3<float>(0, 0, 0), "BENCH-D"}}, FarSource{}, 0.2);
    SpatialAudioScanner scanner(source.Source(), kSegment, true);
    grid = scanner.GetScanGrid();
    // A sawtooth of 220 Hz: 22 whole periods a segment, so the segments follow on.
    std::vector<float> saw(kSegmentSamples);
    for (size_t i = 0; i < saw.size(); ++i) {
      const double phase = std::fmod(220.0 * static_cast<double>(i) / kRateHz, 1.0);
      saw[i] = static_cast<float>(0.2 * (2.0 * phase - 1.0));
    }
    data.sourceIdentifier = "bench";
    data.fftLength = 8192;
    data.sampleRate = kRateHz;
    data.segmentDuration = kSegment;
    data.scanGrid = grid;
    data.points.resize(grid->GetNumberOfGridPoints());
    for (ScanGridPointBeamformedData& point : data.points) point.signal = saw;
    for (int d = 0; d < kDetections; ++d) {
      positions.push_back(TargetPosition{SourceAt(-54.0f + 12.0f * static_cast<float>(d), 10.0f), 2.0f});
    }
  }
  // The next segment's results.
  const ScanGridBeamformedData& Next() {
    data.timestamp = ZqTimestamp(1000000000LL) + kSegment * static_cast<double>(segments++);
    return data;
  }

  ScannerWorld world;
  std::shared_ptr<const ScanGrid> grid;
  ScanGridBeamformedData data;
  std::vector<TargetPosition> positions;
  long long segments = 0;
  double beamShare = 0.0;
  double classifierShare = 0.0;
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

void OneBeamAlone(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  ScanGridTargetBeamFactory beams;
  size_t blocks = 0;
  const auto beam = beams.Create(fixture.positions[0].position, [&](const std::shared_ptr<const ProcessingBlock>& b) {
    benchmark::DoNotOptimize(b.get());
    ++blocks;
  });
  const double cpu = ProcessCpuSeconds();
  for (auto _ : state) {
    for (int s = 0; s < kSegmentsPerSecond; ++s) beams.Deliver(fixture.Next());
  }
  fixture.beamShare = (ProcessCpuSeconds() - cpu) / static_cast<double>(state.iterations());
  state.counters["core_share"] = fixture.beamShare;
  state.counters["blocks"] = benchmark::Counter(static_cast<double>(blocks), benchmark::Counter::kAvgIterations);
}

void OneClassifierAlone(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  const ZqClassifierFactoryFactory factories;
  const auto factory =
      factories.Create(ZqClassifierConfigName(GetDetectorAlertLevelSettings(kLevel).configuration), 256, kRateHz, true);
  if (!factory) {
    state.SkipWithError("no classifier factory");
    return;
  }
  auto classifier = factory->CreateClassifier({}, {});
  size_t records = 0;
  auto connection = classifier->GetResultSignal().connect([&](const ZqClassifier::Classification&) { ++records; });
  const std::vector<float>& segment = fixture.data.points[0].signal;
  long long at = 0;
  const double cpu = ProcessCpuSeconds();
  for (auto _ : state) {
    for (int s = 0; s < kSegmentsPerSecond; ++s) {
      // The beam hands on whole blocks; the last partial one waits for the next segment.
      static thread_local std::vector<float> pending;
      pending.insert(pending.end(), segment.begin(), segment.end());
      size_t used = 0;
      for (; used + 256 <= pending.size(); used += 256) {
        classifier->Classify(ZqTimestamp(at), std::span<const float>(pending.data() + used, 256));
        at += static_cast<long long>(256 * 1e9 / kRateHz);
      }
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
    }
  }
  fixture.classifierShare = (ProcessCpuSeconds() - cpu) / static_cast<double>(state.iterations());
  state.counters["core_share"] = fixture.classifierShare;
  state.counters["records"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kAvgIterations);
}

void TenDetections(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  ScanGridTargetBeamFactory beams;
  // The pipeline's beams come from the factory the bench delivers to.
  class Forwarding : public TargetBeamFactory {
   public:
    explicit Forwarding(const ScanGridTargetBeamFactory& inner) : mInner(inner) {}
    std::unique_ptr<TargetBeam> Create(const ZqPoint3<float>& position,
                                       TargetBeam::OnBeamData callback) const override {
      return mInner.Create(position, std::move(callback));
    }

   private:
    const ScanGridTargetBeamFactory& mInner;
  };
  DroneDetectionPipelineFactory factory("bench", std::make_unique<Forwarding>(beams), ZqClassifierFactoryFactory(),
                                        true);
  DetectionPipeline pipeline = factory(kLevel, kSegment, *fixture.grid);
  const ZqCoverageArea area = SpatialAudioScannerController::GetFullCoverageArea();
  const auto segment = [&] {
    const ScanGridBeamformedData& data = fixture.Next();
    pipeline.ProcessPositions(TargetPositionsMap{data.timestamp, fixture.positions}, area);
    beams.Deliver(data);
  };
  // Untimed: the candidates become active and get their beams and classifiers.
  for (int s = 0; s < 3 * kSegmentsPerSecond; ++s) segment();
  const double cpu = ProcessCpuSeconds();
  for (auto _ : state) {
    for (int s = 0; s < kSegmentsPerSecond; ++s) segment();
  }
  const double share = (ProcessCpuSeconds() - cpu) / static_cast<double>(state.iterations()) / kDetections;
  state.counters["core_share"] = share;
  state.counters["beams"] = static_cast<double>(beams.BeamCount());
  if (fixture.beamShare > 0.0 && fixture.classifierShare > 0.0) {
    state.counters["ratio_to_sum"] = share / (fixture.beamShare + fixture.classifierShare);
  }
}

BENCHMARK(OneBeamAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(OneClassifierAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(TenDetections)->Unit(benchmark::kMillisecond);

}  // namespace
