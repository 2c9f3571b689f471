// Four listening beams of one array of 256 microphones, one audio period each: every iteration
// publishes one array block of 256 frames at 44.1 kHz (5.805 ms) into the shared beamformer
// buffer, triggers it and pulls four beamformers steered at different points. Each beamformer
// has four delay-and-sum bands over all microphones with a 129-tap band filter each and
// interpolation factor 2, the high-quality form of the listening path; the int16 block is
// converted once per pad factor and shared by all sixteen subarrays. Besides the time, the
// benchmark reports the share of the period ("share_pct"), the processor time of all threads
// per period ("cpu_ms") and the machine's load average ("load1"). The parallel pulls of the
// beamformers go to the long-lived "BF PullSources" workers and the calling thread; pin the
// threads with taskset (taskset -c 0-7 for eight cores).
#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/graph/node/ZqProcessingSource.h>
#include <core/listening/beamformer/Beamformer.h>

#include <benchmark/benchmark.h>

#include "array_period.h"

#include <memory>
#include <vector>

namespace {

constexpr int kMicrophones = 256;
constexpr int kFrames = 256;
constexpr double kRate = 44100.0;
constexpr int kBands = 4;
constexpr int kBeams = 4;

std::shared_ptr<const BeamformingConfiguration> MakeConfiguration(const bench::SingleArrayRig& rig) {
  DelayAndSumConfig weights;
  for (const auto& id : rig.PositionIds()) {
    weights[id] = 1.0 / kMicrophones;
  }
  BeamformingConfiguration::SubarrayMap map;
  for (int band = 0; band < kBands; ++band) {
    map[kRate].emplace_back(SubarrayConfiguration({-1.0, -1.0}, {-1.0, -1.0}, weights),
                            BeamformingConfiguration::SubarrayFilter{{-1.0, -1.0}, bench::BandFilter(band + 1)});
  }
  return std::make_shared<const BeamformingConfiguration>(BeamformingConfiguration::HighQualityAudio,
                                                          BeamformingConfiguration::Description{"bench", ""}, "",
                                                          BeamformingConfiguration::DelayAndSum, std::move(map));
}

void FourHighQualityBeamsOnePeriod(benchmark::State& state) {
  bench::SingleArrayRig rig(kMicrophones, kRate, kFrames);
  const auto configuration = MakeConfiguration(rig);
  std::vector<std::unique_ptr<Beamformer>> beams;
  for (int b = 0; b < kBeams; ++b) {
    beams.push_back(std::make_unique<Beamformer>(0, configuration, rig.group, rig.vectors, &rig.endpoint, 343.0,
                                                 rig.buffer, 2, BeamformerType::Focused));
    beams.back()->SetArrayConfiguration(rig.array, BeamformingComplexity::Full);
    beams.back()->SetMultiArrayFocalPoint({0.3f * static_cast<float>(b) - 0.45f, 0.2f, 1.5f});
  }
  bench::ArrayPeriodPublisher publisher(rig.array, rig.buffer, kMicrophones, kFrames, kRate);
  for (int i = 0; i < 3; ++i) {
    publisher.Publish();
  }
  const bench::PeriodShare share(publisher.PeriodMilliseconds());
  for (auto _ : state) {
    const unsigned long long frame = publisher.Publish();
    for (auto& beam : beams) {
      benchmark::DoNotOptimize(beam->GetProcessingSource("")->PullData(frame));
    }
  }
  share.Report(state);
}
BENCHMARK(FourHighQualityBeamsOnePeriod)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
