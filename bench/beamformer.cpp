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
#include <core/stream/MultiplexedStreamBlock.h>
#include <core/stream/PassthroughArrayAudioBlockDecoder.h>
#include <core/stream/StreamDataBlock.h>

#include <zqf/geometry/ZqAffineTransform.h>
#include <zqf/math/ZqVector.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kMicrophones = 256;
constexpr int kFrames = 256;
constexpr double kRate = 44100.0;
constexpr int kBands = 4;
constexpr int kBeams = 4;

std::shared_ptr<ArrayConfiguration> MakeArray() {
  ArrayDescription description;
  description.SetElementCount(kMicrophones);
  description.SetGood(true);
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  for (int k = 0; k < kMicrophones; ++k) {
    const double r = 0.5 * std::sqrt((k + 0.5) / kMicrophones);
    std::string name = "M";
    name += std::to_string(k);
    description.InitiateElement(k, ArrayDescription::MicrophoneName(name),
                                static_cast<float>(r * std::cos(k * golden)), static_cast<float>(r * std::sin(k * golden)),
                                0.0f, {});
  }
  return std::make_shared<ArrayConfiguration>(description, kRate, kFrames);
}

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
  const auto array = MakeArray();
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
  std::vector<int16_t> samples(static_cast<size_t>(kMicrophones) * kFrames);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>((i * 7919) % 20000 - 10000);
  }
  const auto decoder = std::make_shared<PassthroughArrayAudioBlockDecoder>();
  const auto data = ZqHeapDataBlock::CreateByCopyingData(samples.data(), samples.size() * sizeof(int16_t));
  unsigned long long frame = 0;
  auto publish = [&] {
    const ZqTimestamp timestamp(static_cast<long long>(frame * kFrames * 1e9 / kRate));
    auto block = StreamDataBlock::Create(
        "ArrayAudio",
        std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{BlockIdentifier{{}, timestamp}, data}),
        StreamEvent{}, decoder, nullptr, nullptr, array, false, timestamp, nullptr);
    buffer->DataReady(std::move(block));
    buffer->TriggerData(ZqTimeRange(timestamp, timestamp), BeamformerBuffer::Sequential);
    ++frame;
  };
  for (int i = 0; i < 3; ++i) {
    publish();
  }
  for (auto _ : state) {
    publish();
    for (auto& beam : beams) {
      benchmark::DoNotOptimize(beam->GetProcessingSource("")->PullData(frame));
    }
  }
  state.counters["period_ms"] = kFrames / kRate * 1e3;
}
BENCHMARK(FourHighQualityBeamsOnePeriod)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
