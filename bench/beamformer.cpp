// Four listening beams of one array of 256 microphones, one audio period each: every iteration
// publishes one array block of 256 frames at 44.1 kHz (5.805 ms) into the shared beamformer
// buffer, triggers it and pulls four beamformers steered at different points. Each beamformer
// has four delay-and-sum bands over all microphones with a 129-tap band filter each and
// interpolation factor 2, the high-quality form of the listening path; the int16 block is
// converted once per pad factor and shared by all sixteen subarrays.
#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/audio/AudioEndpoint.h>
#include <core/beam/BeamformerBuffer.h>
#include <core/beamformer/Beamformer.h>
#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/beamforming/config/MicrophonePositionId.h>
#include <core/dsp/filter/ZqFilter.h>
#include <core/graph/ZqProcessingSource.h>

#include <zqf/geometry/ZqAffineTransform.h>
#include <zqf/math/ZqVector.h>

#include <benchmark/benchmark.h>

#include "array_period.h"

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kMicrophones = 256;
constexpr int kFrames = 256;
constexpr double kRate = 44100.0;
constexpr int kBands = 4;
constexpr int kBeams = 4;

std::shared_ptr<const BeamformingConfiguration> MakeConfiguration(
    const ArrayGroup& group, const std::vector<ArrayDescription::MicrophoneElementVector>& vectors) {
  const auto transform = BeamformingConfig::MassCentredTransform(group, 0, group.GetArrayGroupMassCenter(vectors));
  DelayAndSumConfig weights;
  for (const auto& element : vectors[0]) {
    weights[BeamformingConfig::MicrophonePositionId(element, transform)] = 1.0 / kMicrophones;
  }
  BeamformingConfiguration::SubarrayMap map;
  for (int band = 0; band < kBands; ++band) {
    ZqVector<float> taps(129);
    for (int i = 0; i < taps.Size(); ++i) {
      taps[i] = static_cast<float>(std::sin(0.1 * (i - 64) * (band + 1)) / (M_PI * (i - 64 == 0 ? 1 : i - 64)));
    }
    map[kRate].emplace_back(SubarrayConfiguration({-1.0, -1.0}, {-1.0, -1.0}, weights),
                            BeamformingConfiguration::SubarrayFilter{
                                {-1.0, -1.0}, std::shared_ptr<ZqFilter>(ZqFilter::CreateFirFilter(taps, 1))});
  }
  return std::make_shared<const BeamformingConfiguration>(BeamformingConfiguration::HighQualityAudio,
                                                          BeamformingConfiguration::Description{"bench", ""}, "",
                                                          BeamformingConfiguration::DelayAndSum, std::move(map));
}

void FourHighQualityBeamsOnePeriod(benchmark::State& state) {
  const auto array = bench::MakeSpiralArray(kMicrophones, kRate, kFrames);
  ZqAffineTransform<float> placement(ZqAffineTransform<float>::Prepend);
  const auto group = std::make_shared<const ArrayGroup>(
      "Bench", std::vector<ArrayGroup::ArrayGroupElement>{{0, "A0", placement, ArrayDescription::ArrayOutline()}},
      std::vector<ArrayGroup::SecondaryVideoSource>{});
  const std::vector<ArrayDescription::MicrophoneElementVector> vectors{array->GetMicrophoneElements()};
  const auto configuration = MakeConfiguration(*group, vectors);
  AudioEndpoint endpoint;
  endpoint.SetProcessingRate(StreamGroupSource::ArrayRate);
  auto buffer = std::make_shared<BeamformerBuffer>(270);
  std::vector<std::unique_ptr<Beamformer>> beams;
  for (int b = 0; b < kBeams; ++b) {
    beams.push_back(std::make_unique<Beamformer>(0, configuration, group, vectors, &endpoint, 343.0, buffer, 2,
                                                 BeamformerType::Focused));
    beams.back()->SetArrayConfiguration(array, BeamformingComplexity::Full);
    beams.back()->SetMultiArrayFocalPoint({0.3f * static_cast<float>(b) - 0.45f, 0.2f, 1.5f});
  }
  bench::ArrayPeriodPublisher publisher(array, buffer, kMicrophones, kFrames, kRate);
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
