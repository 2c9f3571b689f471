// The spatial scanner's grid beamforming of one 0.1 s buffer at 48 kHz over a +-60 degree grid at
// 5 degrees (26 x 26 points) with the 64 microphones of the demo array's spiral, all weighted:
//
// - ScannerCalculation/<threads>: the scanner's own calculation of every point as its work blocks
//   run it (CalculatePoints: the delay-and-sum kernel over one stretch of the buffer for all the
//   block's points at a time, mean power, FFT power spectrum), the points dealt round-robin to
//   <threads> work blocks on the "Processing" pool as the scanner deals them (0: one per
//   hardware thread, the scanner's own count). "GOPS" is the scanner's metric: 2 operations per
//   sample, channel and point over the time of one buffer; "realtime" the seconds of audio
//   scanned per second.
// - ScannerRecord: the whole road of one record: 0.1 s of int16 blocks handed to DataReady of a
//   blocking scanner, converted, beamformed and published.
// - ReferenceSaxpyAndFft: the same sums as a plain loop of OpenBLAS cblas_saxpy over the same
//   rows and an FFTW r2c of the same length per point, single-threaded: the goal is a
//   single-threaded scanner GOPS of at least 0.7 of this row's.
//
// After the scanner, the middle of a detector's pipeline, per scan:
//
// - UpdateCycle/<positions>: one update of a candidate manager holding 20 active candidates
//   (Kalman placement filters) with a scan of 10 or 50 target positions: grouping (average
//   linkage), the gated two-pass assignment, moving and lowering the candidates. The 10 positions
//   lie near 10 of the candidates, the 50 in clusters of two or three around all 20, so the number
//   of candidates stays the same from scan to scan. "solve_us" is the bare ZqHungarian solve of the
//   same groups-by-candidates cost matrix timed in the same run, "x_solve" the cycle's time over
//   it (goal: at most 3).
// - HungarianSolve/<positions>: that bare solve on its own.
// - TargetPositions: one scan of a 676-point grid (5 degrees, +-60 degrees) with 4097-bin spectra
//   through the band-power provider with its five default bands: the moving-average update, the
//   five band powers and heat maps, and the five interpolated peak searches.
// - MovingAverageUpdate: the moving-average update of the same scan alone.
// - DetectionStep: one pipeline step from the positions on (10 positions near 10 of 20 active
//   candidates, the full area): the candidate update, the detection list's refresh, the signal
//   handler and its two providers with one slot on each signal. "update_us" is the bare candidate
//   update of the same scans timed in the same run, "added_percent" what the step adds to it
//   (goal: at most 20).
#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/beamforming/config/MicrophonePositionId.h>
#include <core/beamforming/config/SubarrayConfiguration.h>
#include <core/detection/candidates/TargetCandidateManager.h>
#include <core/detection/candidates/TargetCandidateManagerClustering.h>
#include <core/detection/coverage/ZqCoverageArea.h>
#include <core/detection/detector/DetectionPipeline.h>
#include <core/detection/detector/DetectionSignalHandler.h>
#include <core/detection/targets/TargetPositionProviderBandPowerChange.h>
#include <core/detection/targets/TargetPositionsMap.h>
#include <core/dsp/filter/ZqFilter.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/spatialscanner/DelayAndProcessingData.h>
#include <core/spatialscanner/ScanGrid.h>
#include <core/spatialscanner/ScanGridBeamformedData.h>
#include <core/spatialscanner/ScanGridBeamformedDataMovingAverage.h>
#include <core/spatialscanner/SpatialAudioScanner.h>

#include <zqf/math/geometry/ZqHungarian.h>
#include <zqf/math/linear/ZqMatrix.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/thread/WorkBlockGroup.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/value/ZqValue.h>

#include <benchmark/benchmark.h>
#include <cblas.h>
#include <fftw3.h>

#include "stream/block/StreamGroupTestFakes.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kRateHz = 48000.0;
constexpr int kMicrophones = 64;
constexpr double kBufferSeconds = 0.1;

const bool gSingleThreadedBlas = [] {
  openblas_set_num_threads(1);
  return true;
}();

// The demo array's Fermat spiral of radius 0.3 m at 48 kHz.
std::shared_ptr<ArrayConfiguration> SpiralArray() {
  ArrayDescription description;
  description.SetElementCount(kMicrophones);
  for (int i = 0; i < kMicrophones; ++i) {
    const double radius = 0.3 * std::sqrt((i + 0.5) / kMicrophones);
    const double angle = i * 2.399963229728653;
    description.InitiateElement(i, ArrayDescription::MicrophoneName("Mic" + std::to_string(i)),
                                static_cast<float>(radius * std::cos(angle)),
                                static_cast<float>(radius * std::sin(angle)), 0.0f, {});
  }
  description.SetSampleSize(2);
  description.SetGood(true);
  return std::make_shared<ArrayConfiguration>(description, kRateHz, 256);
}

// The process's engine, the source of one spiral array, a uniform delay-and-sum configuration at
// 48 kHz in a file and a blocking scanner over them; the 5-degree grid and its delay data.
struct Fixture {
  Fixture() {
    engine = std::make_unique<ZqEngine>(nullptr, false);
    configuration = SpiralArray();
    source = std::make_shared<FakeStreamGroupSource>();
    source->AddInputStreamGroup(std::make_shared<FakeArrayStreamGroup>("SPIRAL-1", configuration));
    source->SetArrayGroup(MakeArrayGroup({FakeElement{"SPIRAL-1"}}));

    const auto vectors = ArrayConfiguration::ExtractMicrophoneElementVectors({configuration});
    const ArrayGroup& group = *source->GetArrayGroup();
    ZqAffineTransform<float> transform = group.GetArrayGroupElementWithIndex(0).GetTransform();
    transform.Translate(group.GetArrayGroupMassCenter(vectors) * -1.0f);
    DelayAndSumConfig weights;
    for (const auto& element : vectors[0]) {
      weights[BeamformingConfig::MicrophonePositionId(element, transform)] = 1.0f / kMicrophones;
    }
    BeamformingConfiguration::SubarrayMap map;
    map[kRateHz].emplace_back(
        SubarrayConfiguration({-1.0, -1.0}, {-1.0, -1.0}, weights),
        BeamformingConfiguration::SubarrayFilter{
            {-1.0, -1.0}, std::shared_ptr<ZqFilter>(ZqFilter::CreateFirFilter(ZqVector<float>{1.0f}, 1))});
    const BeamformingConfiguration config(BeamformingConfiguration::BroadbandPlottingLowResolution,
                                          BeamformingConfiguration::Description{"bench", ""}, "",
                                          BeamformingConfiguration::DelayAndSum, std::move(map));
    const std::filesystem::path path = folder / "config.json";
    ZqTestTempFolder::WriteFile(path, ZqValue(config.Serialize()).ToJson(false));
    scanner =
        std::make_unique<SpatialAudioScanner>(source, ZqTimeInterval::Seconds(kBufferSeconds), true, path.string());

    const ZqAngle<float> step = ZqAngle<float>::Deg(5.0f);
    const ZqAngle<double> limit = ZqAngle<double>::Deg(60.0);
    grid = std::make_shared<const ScanGrid>(ZqAzimuthElevation<float>(step, step), ScanGrid::GridRadius{50.0},
                                            ScanGrid::GridBounds{-limit, -limit, limit, limit});
    data = scanner->UpdateDelayAndProcessingData(grid);
    rowLength = static_cast<size_t>(scanner->GetSegmentSamples() + 2 * scanner->GetDelayMargin());
    buffer = std::make_shared<ZqHeapDataBlock>(kMicrophones * rowLength * sizeof(float), std::nullopt);
    float* samples = static_cast<float*>(buffer->Data());
    for (size_t i = 0; i < kMicrophones * rowLength; ++i) {
      samples[i] = static_cast<float>((i * 2654435761u) % 2001u) / 1000.0f - 1.0f;
    }
  }

  double OperationsPerBuffer() const {
    return static_cast<double>(grid->GetNumberOfGridPoints()) * 2.0 *
           static_cast<double>(scanner->GetSegmentSamples()) * kMicrophones;
  }

  ZqScopedXdgFolders xdg;
  ZqTestTempFolder folder;
  std::unique_ptr<ZqEngine> engine;
  std::shared_ptr<ArrayConfiguration> configuration;
  std::shared_ptr<FakeStreamGroupSource> source;
  std::unique_ptr<SpatialAudioScanner> scanner;
  std::shared_ptr<const ScanGrid> grid;
  std::shared_ptr<DelayAndProcessingData> data;
  size_t rowLength = 0;
  std::shared_ptr<ZqHeapDataBlock> buffer;
};

Fixture& TheFixture() {
  static Fixture& fixture = *new Fixture();
  return fixture;
}

void SetCounters(benchmark::State& state, double operationsPerIteration) {
  state.counters["GOPS"] = benchmark::Counter(operationsPerIteration * 1e-9 * static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
  state.counters["realtime"] =
      benchmark::Counter(kBufferSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ScannerCalculation(benchmark::State& state) {
  Fixture& f = TheFixture();
  const unsigned blocks =
      state.range(0) > 0 ? static_cast<unsigned>(state.range(0)) : SpatialAudioScanner::GetNumberOfWorkBlocks();
  const auto& points = f.grid->GetScanGridPoints();
  std::vector<std::vector<std::shared_ptr<const ScanGridPoint>>> lists(blocks);
  for (size_t n = 0; n < points.size(); ++n) lists[n % blocks].push_back(points[n]);
  const std::shared_ptr<const ZqDataBlock> buffer = f.buffer;
  ZqSharedThreadPool& pool = ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Processing);
  for (auto _ : state) {
    std::unique_ptr<WorkBlockGroup> group = pool.CreateGroup();
    for (const auto& list : lists) {
      group->QueueFunction(
          [&f, &list, &buffer] { benchmark::DoNotOptimize(f.scanner->CalculatePoints(list, buffer, f.data)); });
    }
    group->CommitAndWait({}, "Grid BF Calc");
  }
  state.counters["threads"] = blocks;
  SetCounters(state, f.OperationsPerBuffer());
}
BENCHMARK(BM_ScannerCalculation)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScannerRecord(benchmark::State& state) {
  Fixture& f = TheFixture();
  auto decoder = std::make_shared<FakeArrayDecoder>();
  std::vector<int16_t> samples(256 * kMicrophones);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 40503u) % 20001u) - 10000;
  int64_t frame = 0;
  size_t records = 0;
  ZqScopedConnection counting(f.scanner->SubscribeToSpatialAudioScanData([&records](const auto&) { ++records; }));
  const int64_t framesPerRecord = f.scanner->GetSegmentSamples();
  for (auto _ : state) {
    for (int64_t fed = 0; fed < framesPerRecord; fed += 256, frame += 256) {
      const long long time = 1000000000000LL + std::llround(static_cast<double>(frame) * 1e9 / kRateHz);
      f.scanner->DataReady(MakeArrayBlock(decoder, f.configuration, samples, StreamIdentifier{0, 0}, time));
    }
  }
  const double points = static_cast<double>(f.scanner->GetScanGrid()->GetNumberOfGridPoints());
  state.counters["points"] = points;
  state.counters["records"] = static_cast<double>(records);
  SetCounters(state, points * 2.0 * static_cast<double>(framesPerRecord) * kMicrophones);
}
BENCHMARK(BM_ScannerRecord)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReferenceSaxpyAndFft(benchmark::State& state) {
  Fixture& f = TheFixture();
  const int length = f.scanner->GetSegmentSamples();
  const size_t fftLength = f.data->fftSize.Value();
  float* input = static_cast<float*>(fftwf_malloc(sizeof(float) * fftLength));
  fftwf_complex* spectrum = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (fftLength / 2 + 1)));
  const fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(fftLength), input, spectrum, FFTW_MEASURE);
  const float* samples = static_cast<const float*>(f.buffer->Data());
  std::vector<float> beam(static_cast<size_t>(length));
  for (auto _ : state) {
    for (const auto& point : f.grid->GetScanGridPoints()) {
      std::fill(beam.begin(), beam.end(), 0.0f);
      const auto& offsets = f.data->sampleOffsets.at(point)[0];
      const auto& weights = f.data->elementWeights[0];
      for (size_t k = 0; k < weights.size(); ++k) {
        cblas_saxpy(length, weights[k].second, samples + offsets[k], 1, beam.data(), 1);
      }
      std::copy(beam.begin(), beam.end(), input);
      std::fill(input + length, input + fftLength, 0.0f);
      fftwf_execute(plan);
      benchmark::DoNotOptimize(spectrum[1][0]);
    }
  }
  fftwf_destroy_plan(plan);
  fftwf_free(spectrum);
  fftwf_free(input);
  SetCounters(state, f.OperationsPerBuffer());
}
BENCHMARK(BM_ReferenceSaxpyAndFft)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace detection_bench {

constexpr int kCandidates = 20;
constexpr long long kScanNs = 100000000;

ZqPoint3<float> Direction(float azimuthDegrees, float elevationDegrees) {
  return ZqPoint3<float>::FromAzimuthElevationAndDistance(ZqAngle<float>::Deg(azimuthDegrees),
                                                          ZqAngle<float>::Deg(elevationDegrees), 50.0f);
}

// The candidates' directions: a 5 x 4 lattice 20 degrees apart.
ZqPoint3<float> CandidateDirection(int k) { return Direction(-40.0f + 20.0f * (k % 5), -30.0f + 20.0f * (k / 5)); }

// Scores that rise to 1 and never fall, so that every candidate stays active.
ScoreConfig SteadyScores() {
  ScoreConfig config;
  config.timePerScore = ZqTimeInterval(kScanNs);
  config.scoreIncrement = 0.5f;
  config.scoreDecrement = 0.0f;
  config.scoreIsActiveLimit = 0.3f;
  config.scoreIsGoneLimit = -1.0f;
  return config;
}

// A scan of `count` positions: 10 near every other candidate, or 50 in clusters around all.
TargetPositionsMap Scan(int count, long long scan, std::mt19937& random) {
  std::uniform_real_distribution<float> jitter(-1.0f, 1.0f);
  TargetPositionsMap map{ZqTimestamp(scan * kScanNs), {}};
  for (int k = 0; k < count; ++k) {
    const int candidate = count <= 10 ? 2 * k : k % kCandidates;
    const float az = -40.0f + 20.0f * (candidate % 5) + jitter(random);
    const float el = -30.0f + 20.0f * (candidate / 5) + jitter(random);
    map.positions.push_back({Direction(az, el), 1.0f + 0.1f * static_cast<float>(k % 3)});
  }
  return map;
}

TargetCandidateManager ManagerWithCandidates(std::mt19937& random) {
  TargetCandidateManager manager("bench", SteadyScores());
  TargetPositionsMap first{ZqTimestamp(0), {}};
  for (int k = 0; k < kCandidates; ++k) first.positions.push_back({CandidateDirection(k), 1.0f});
  manager.HungarianUpdateTargetCandidates(first);
  for (long long scan = 1; scan < 4; ++scan) manager.HungarianUpdateTargetCandidates(Scan(50, scan, random));
  return manager;
}

// The cost matrix that the manager's assignment solves for a scan: groups by candidates.
ZqMatrix<double> CostsFor(const TargetCandidateManager& manager, const TargetPositionsMap& map) {
  std::vector<TargetCandidateManagerDetection> detections;
  for (const TargetPosition& p : map.positions) detections.push_back({p.position, map.timestamp, p.strength});
  const auto groups = TargetCandidateManagerClustering::GroupDetections(map.timestamp, detections,
                                                                        TargetCandidateManager::kClusteringAngle);
  TargetCandidateManagerClustering::GatedCandidates candidates;
  for (const ZqTargetCandidate& candidate : manager.GetCandidates()) {
    candidates.emplace_back(candidate.GetPosition(), TargetCandidateManager::GateOf(candidate));
  }
  return TargetCandidateManagerClustering::GatedCosts(candidates, groups.positions);
}

double SolveMicroseconds(const ZqMatrix<double>& costs) {
  constexpr int kRepeats = 2000;
  ZqMatrix<double> input = costs;
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < kRepeats; ++k) {
    ZqHungarian<double> solver(input);
    benchmark::DoNotOptimize(solver.MinimalCostAssignment());
  }
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kRepeats;
}

void UpdateCycle(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::mt19937 random(7);
  TargetCandidateManager manager = ManagerWithCandidates(random);
  std::vector<TargetPositionsMap> scans;
  for (long long scan = 0; scan < 64; ++scan) scans.push_back(Scan(count, 10 + scan, random));
  long long next = 0;
  long long time = 100;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    TargetPositionsMap map = scans[static_cast<size_t>(next++ % 64)];
    map.timestamp = ZqTimestamp(++time * kScanNs);
    manager.HungarianUpdateTargetCandidates(map);
  }
  const double cycle = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
                       static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  if (manager.GetCandidates().size() != kCandidates) state.SkipWithError("the number of candidates changed");
  const double solve = SolveMicroseconds(CostsFor(manager, scans.front()));
  state.counters["solve_us"] = solve;
  state.counters["cycle_us"] = cycle;
  state.counters["x_solve"] = cycle / solve;
  state.counters["candidates"] = static_cast<double>(manager.GetCandidates().size());
}
BENCHMARK(UpdateCycle)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

void HungarianSolve(benchmark::State& state) {
  std::mt19937 random(7);
  const TargetCandidateManager manager = ManagerWithCandidates(random);
  ZqMatrix<double> costs = CostsFor(manager, Scan(static_cast<int>(state.range(0)), 10, random));
  for (auto _ : state) {
    ZqHungarian<double> solver(costs);
    benchmark::DoNotOptimize(solver.MinimalCostAssignment());
  }
  state.counters["rows"] = costs.GetNumberOfRows();
}
BENCHMARK(HungarianSolve)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

std::shared_ptr<const ScanGrid> Grid676() {
  const ZqAngle<double> limit = ZqAngle<double>::Deg(60.0);
  return std::make_shared<const ScanGrid>(
      ZqAzimuthElevation<float>(ZqAngle<float>::Deg(5.0f), ZqAngle<float>::Deg(5.0f)), ScanGrid::GridRadius{50.0},
      ScanGrid::GridBounds{-limit, -limit, limit, limit});
}

// A 0.1 s scan at 44.1 kHz: 4410 samples, an 8192-point spectrum, a source at (20, 10) degrees.
ScanGridBeamformedData Scan676(const std::shared_ptr<const ScanGrid>& grid, std::mt19937& random) {
  std::uniform_real_distribution<float> floor(0.5e-9f, 1.5e-9f);
  ScanGridBeamformedData data;
  data.timestamp = ZqTimestamp(kScanNs);
  data.fftLength = 8192;
  data.sampleRate = 44100.0;
  data.segmentDuration = ZqTimeInterval(kScanNs);
  data.scanGrid = grid;
  const ZqPoint3<float> source = Direction(20.0f, 10.0f);
  for (const auto& point : grid->GetScanGridPoints()) {
    ScanGridPointBeamformedData record;
    record.signal.assign(4410, 0.0f);
    record.powerSpectrum.resize(4097);
    const float gain = 1.0f + 100.0f * std::exp(-std::pow(point->GetPosition().Angle(source).Deg() / 6.0f, 2.0f));
    for (float& bin : record.powerSpectrum) bin = floor(random) * gain;
    record.meanPower = 1e-6f * gain;
    data.points.push_back(std::move(record));
  }
  return data;
}

void TargetPositions(benchmark::State& state) {
  std::mt19937 random(3);
  const auto grid = Grid676();
  const ScanGridBeamformedData data = Scan676(grid, random);
  TargetPositionProviderBandPowerChange provider(*grid, 0, {});
  size_t positions = 0;
  for (auto _ : state) {
    positions = provider.Calculate(data).positions.size();
    benchmark::DoNotOptimize(positions);
  }
  state.counters["positions"] = static_cast<double>(positions);
}
BENCHMARK(TargetPositions)->Unit(benchmark::kMillisecond);

void MovingAverageUpdate(benchmark::State& state) {
  std::mt19937 random(3);
  const auto grid = Grid676();
  const ScanGridBeamformedData data = Scan676(grid, random);
  ScanGridBeamformedDataMovingAverage average(ZqTimeInterval::Seconds(1.0), 0.1f);
  for (auto _ : state) {
    average.UpdateAverage(data);
  }
}
BENCHMARK(MovingAverageUpdate)->Unit(benchmark::kMillisecond);

// A pipeline whose candidate manager holds the 20 active candidates, and its signal handler.
struct Detector {
  std::mt19937 random{7};
  std::shared_ptr<const ScanGrid> grid = Grid676();
  DetectionPipeline pipeline{TargetPositionProviderBandPowerChange(*grid, 0, {}), ManagerWithCandidates(random),
                             [](std::vector<DetectionList::Detection>&) {}};
  DetectionSignalHandler handler;
  std::vector<ZqScopedConnection> slots;
  long long announcements = 0;

  Detector() {
    for (InternalDetectionProvider* provider : {&handler.GetUnfilteredProvider(), &handler.GetFilteredProvider()}) {
      const auto moved = [this](const CandidateIdentifier&, const ClassifierSet&, const TrackPoint&) {
        ++announcements;
      };
      slots.emplace_back(provider->ConnectToCandidateAdded(moved));
      slots.emplace_back(provider->ConnectToCandidateUpdated(moved));
      slots.emplace_back(provider->ConnectToCandidateRemoved(
          [this](const CandidateIdentifier&, const TrackPoint&) { ++announcements; }));
    }
  }
};

void DetectionStep(benchmark::State& state) {
  Detector detector;
  std::mt19937 twinRandom(7);
  TargetCandidateManager bare = ManagerWithCandidates(twinRandom);
  std::vector<TargetPositionsMap> scans;
  for (long long scan = 0; scan < 64; ++scan) scans.push_back(Scan(10, 10 + scan, detector.random));
  const ZqCoverageArea area({{ZqAngle<double>::Deg(-90.0), ZqAngle<double>::Deg(-90.0)},
                             {ZqAngle<double>::Deg(-90.0), ZqAngle<double>::Deg(90.0)},
                             {ZqAngle<double>::Deg(90.0), ZqAngle<double>::Deg(90.0)},
                             {ZqAngle<double>::Deg(90.0), ZqAngle<double>::Deg(-90.0)}});
  long long next = 0;
  long long time = 100;
  double stepSeconds = 0.0;
  double bareSeconds = 0.0;
  // The two alternate scan by scan, so that both see the same load.
  for (auto _ : state) {
    TargetPositionsMap map = scans[static_cast<size_t>(next++ % 64)];
    map.timestamp = ZqTimestamp(++time * kScanNs);
    const TargetPositionsMap twin = map;
    const auto start = std::chrono::steady_clock::now();
    detector.pipeline.ProcessPositions(std::move(map), area);
    detector.handler.Update(detector.pipeline.GetDetectionList().GetDetections());
    const auto middle = std::chrono::steady_clock::now();
    bare.HungarianUpdateTargetCandidates(twin);
    const auto end = std::chrono::steady_clock::now();
    stepSeconds += std::chrono::duration<double>(middle - start).count();
    bareSeconds += std::chrono::duration<double>(end - middle).count();
  }
  const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  if (detector.pipeline.GetDetectionList().GetDetections().size() != kCandidates) {
    state.SkipWithError("the number of detections changed");
  }
  state.counters["step_us"] = 1e6 * stepSeconds / iterations;
  state.counters["update_us"] = 1e6 * bareSeconds / iterations;
  state.counters["added_percent"] = 100.0 * (stepSeconds - bareSeconds) / bareSeconds;
  state.counters["announcements"] = static_cast<double>(detector.announcements) / iterations;
}
BENCHMARK(DetectionStep)->Unit(benchmark::kMicrosecond);

}  // namespace detection_bench
