// The spatial scanner's grid beamforming of one 0.1 s buffer at 48 kHz over a +-60 degree grid at
// 5 degrees (26 x 26 points) with the 64 microphones of the demo array's spiral, all weighted:
//
// - ScannerCalculation/<threads>: the scanner's own Calculate of every point (delay-and-sum by
//   the dispatched Axpy, mean power, FFT power spectrum), the points dealt round-robin to
//   <threads> work blocks on the "Processing" pool as the scanner deals them (0: one per
//   hardware thread, the scanner's own count). "GOPS" is the scanner's metric: 2 operations per
//   sample, channel and point over the time of one buffer; "realtime" the seconds of audio
//   scanned per second.
// - ScannerRecord: the whole road of one record: 0.1 s of int16 blocks handed to DataReady of a
//   blocking scanner, converted, beamformed and published.
// - ReferenceSaxpyAndFft: the same sums as a plain loop of OpenBLAS cblas_saxpy over the same
//   rows and an FFTW r2c of the same length per point, single-threaded: the goal is a
//   single-threaded scanner GOPS of at least 0.7 of this row's.
#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/beamforming/config/MicrophonePositionId.h>
#include <core/beamforming/config/SubarrayConfiguration.h>
#include <core/dsp/filter/ZqFilter.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/spatialscanner/DelayAndProcessingData.h>
#include <core/spatialscanner/ScanGrid.h>
#include <core/spatialscanner/SpatialAudioScanner.h>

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

#include <cmath>
#include <memory>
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
      group->QueueFunction([&f, &list, &buffer] {
        for (const auto& point : list) benchmark::DoNotOptimize(f.scanner->Calculate(point, buffer, f.data));
      });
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
