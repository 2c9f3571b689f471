#pragma once

// Small arrays, their audio and the beamformers over them for the beamformer tests.

#include "array/PositionedArray.h"
#include "beamforming/beampattern/BeampatternTestFakes.h"
#include "stream/block/StreamTestFakes.h"

#include <core/array/ArrayConfiguration.h>
#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/listening/beamformer/Beamformer.h>
#include <core/listening/buffer/BeamformerBuffer.h>

#include <zqf/time/ZqTimeRange.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// N microphones on a sunflower spiral of the radius in the x-y plane: an irregular layout with
// low sidelobes.
inline std::vector<ZqPoint3<float>> SunflowerPositions(int count, float radius) {
  std::vector<ZqPoint3<float>> positions;
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  for (int k = 0; k < count; ++k) {
    const double r = radius * std::sqrt((k + 0.5) / count);
    const double t = (k + 0.5) * golden;
    positions.emplace_back(static_cast<float>(r * std::cos(t)), static_cast<float>(r * std::sin(t)), 0.0f);
  }
  return positions;
}

// Interleaved int16 frames of an array: sample(channel, frame).
inline std::vector<int16_t> Interleaved(int channels, int frames, int firstFrame,
                                        const std::function<double(int, int)>& sample) {
  std::vector<int16_t> data(static_cast<size_t>(channels) * frames);
  for (int f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c) {
      data[static_cast<size_t>(f) * channels + c] = static_cast<int16_t>(std::lround(sample(c, firstFrame + f)));
    }
  }
  return data;
}

inline ZqTimeRange AnyRange() { return ZqTimeRange(ZqTimestamp(0LL), ZqTimestamp(0LL)); }

// One array at the origin of a one-element group, a delay-and-sum configuration with every
// microphone at the given weight, an endpoint at the array rate and a buffer.
struct SingleArrayRig {
  std::shared_ptr<ArrayConfiguration> array;
  std::shared_ptr<const ArrayGroup> group = MakeGroup({ZqPoint3<float>(0.0f, 0.0f, 0.0f)});
  std::vector<ArrayDescription::MicrophoneElementVector> vectors;
  AudioEndpoint endpoint;
  std::shared_ptr<BeamformerBuffer> buffer = std::make_shared<BeamformerBuffer>(270);
  std::shared_ptr<FakeArrayDecoder> decoder = std::make_shared<FakeArrayDecoder>();
  int frame = 0;  // next frame to publish
  long long block = 0;

  SingleArrayRig(const std::vector<ZqPoint3<float>>& positions, double rate, int blockSize)
      : array(MakeArray(positions, rate, blockSize)), vectors{array->GetMicrophoneElements()} {
    endpoint.SetProcessingRate(StreamGroupSource::ArrayRate);
  }

  std::shared_ptr<const BeamformingConfiguration> Configuration(float weight,
                                                                std::shared_ptr<ZqFilter> filter = nullptr) const {
    auto configuration = MakeDelayAndSum(array->GetBeamformerSampleRate(),
                                         {WeightsFor(*group, vectors, [&](size_t, size_t) { return weight; })}, {1.0f});
    if (!filter) {
      return configuration;
    }
    auto map = configuration->GetSubarrayMap();
    map.begin()->second.front().second.filter = std::move(filter);
    return std::make_shared<const BeamformingConfiguration>(BeamformingConfiguration::HighQualityAudio,
                                                            BeamformingConfiguration::Description{"test", ""}, "",
                                                            BeamformingConfiguration::DelayAndSum, std::move(map));
  }

  // Publishes the next period of sample(channel, frame) into the buffer and loads it.
  void Feed(const std::function<double(int, int)>& sample) {
    const int channels = array->GetNumberOfChannels();
    const int frames = array->GetSamplesPerChannel();
    const long long timestamp = static_cast<long long>(block * frames * 1e9 / array->GetArraySampleRate());
    buffer->DataReady(
        MakeArrayBlock(decoder, array, Interleaved(channels, frames, frame, sample), StreamIdentifier{}, timestamp));
    buffer->TriggerData(AnyRange(), BeamformerBuffer::Sequential);
    frame += frames;
    ++block;
  }
};
