// One listening beam of a filter-and-sum subarray, one audio period each: every iteration
// publishes one array block of 256 frames at 44.1 kHz (5.805 ms) into the beamformer buffer,
// triggers it and pulls the beamformer. The subarray uses every microphone with filters of 512
// bins x 2 (a window of 512 samples and transforms of 512), so each period transforms every
// microphone once on the "Processing" pool and transforms the sum back once.
#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/beamforming/config/FilterAndSumConfig.h>
#include <core/graph/node/ZqProcessingSource.h>
#include <core/listening/beamformer/Beamformer.h>

#include <benchmark/benchmark.h>

#include "array_period.h"

#include <memory>
#include <vector>

namespace {

constexpr int kFrames = 256;
constexpr double kRate = 44100.0;
constexpr int kEntries = 257;  // filter length 512

std::shared_ptr<const BeamformingConfiguration> MakeConfiguration(const bench::SingleArrayRig& rig) {
  FilterAndSumConfig config;
  config.filterSize = 2 * (kEntries - 1);
  for (int i = 0; i < kEntries; ++i) {
    config.phasemodeOrderMapping[static_cast<float>(i)] = {{0, 1.0f}};
  }
  for (const auto& id : rig.PositionIds()) {
    config.broadsideElementWeighting[id] = std::vector<float>(kEntries, 1.0f);
  }
  BeamformingConfiguration::SubarrayMap map;
  map[kRate].emplace_back(SubarrayConfiguration({-1.0, -1.0}, {-1.0, -1.0}, config),
                          BeamformingConfiguration::SubarrayFilter{{-1.0, -1.0}, bench::BandFilter(1)});
  return std::make_shared<const BeamformingConfiguration>(BeamformingConfiguration::HighQualityAudio,
                                                          BeamformingConfiguration::Description{"bench", ""}, "",
                                                          BeamformingConfiguration::FilterAndSum, std::move(map));
}

void FilterAndSumBeamOnePeriod(benchmark::State& state) {
  const int microphones = static_cast<int>(state.range(0));
  bench::SingleArrayRig rig(microphones, kRate, kFrames);
  Beamformer beam(0, MakeConfiguration(rig), rig.group, rig.vectors, &rig.endpoint, 343.0, rig.buffer, 1,
                  BeamformerType::Focused);
  beam.SetArrayConfiguration(rig.array, BeamformingComplexity::Full);
  beam.SetMultiArrayFocalPoint({0.3f, 0.2f, 1.5f});
  bench::ArrayPeriodPublisher publisher(rig.array, rig.buffer, microphones, kFrames, kRate);
  for (int i = 0; i < 3; ++i) {
    publisher.Publish();
  }
  const bench::PeriodShare share(publisher.PeriodMilliseconds());
  for (auto _ : state) {
    benchmark::DoNotOptimize(beam.GetProcessingSource("")->PullData(publisher.Publish()));
  }
  share.Report(state);
}
BENCHMARK(FilterAndSumBeamOnePeriod)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
