#pragma once

// A source of one simulated array for the super beamformer and the beams that listen through
// it: the source, its synchroniser, an endpoint at the array rate, and a point source to feed.

#include "listening/beamformer/BeamformerTestFakes.h"
#include "stream/block/StreamGroupTestFakes.h"

#include <core/graph/node/ProcessingBlock.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>

#include <zqf/memory/ZqDataBlock.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

constexpr double kBeamRigRate = 44100.0;

// Tones between 1 and 6 kHz from a point, heard at each microphone with its exact propagation
// delay. The amplitude of each tone keeps the peaks of the sum inside int16.
struct PointSourceSignal {
  ZqPoint3<float> position;
  std::vector<ZqPoint3<float>> microphones;
  double soundSpeed = 343.0;
  int tones = 30;
  double amplitude = 500.0;

  double operator()(int channel, int frame) const {
    const auto d = position - microphones[static_cast<size_t>(channel)];
    const double delay = std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z) / soundSpeed;
    const double t = frame / kBeamRigRate - delay;
    double value = 0.0;
    for (int k = 0; k < tones; ++k) {
      const double frequency = 1000.0 + 5000.0 * k / (tones - 1) + 37.0;
      value += std::sin(2.0 * M_PI * frequency * t + std::fmod(k * 2.399963, 2.0 * M_PI));
    }
    return amplitude * value;
  }
};

struct BeamRig {
  std::vector<ZqPoint3<float>> microphones;
  std::shared_ptr<ArrayConfiguration> array;
  std::shared_ptr<FakeStreamGroupSource> source = std::make_shared<FakeStreamGroupSource>("rig");
  std::shared_ptr<FakeArrayStreamGroup> group;
  std::shared_ptr<FakeBlockSource> stream;
  std::shared_ptr<StreamDataSynchronizer> synchronizer;
  std::shared_ptr<FakeArrayDecoder> decoder = std::make_shared<FakeArrayDecoder>();
  AudioEndpoint endpoint{kBeamRigRate};
  int frame = 0;
  long long block = 0;

  // With more array-group elements than the one array, the group names "array1", "array2", ...
  // that have no stream group.
  explicit BeamRig(std::vector<ZqPoint3<float>> positions, int blockSize = 64, int arrayGroupElements = 1)
      : microphones(std::move(positions)),
        array(MakeArray(microphones, kBeamRigRate, blockSize)),
        group(std::make_shared<FakeArrayStreamGroup>("array", array)) {
    group->SetGroupIndex(0);
    stream = group->AddStream("ArrayAudio");
    source->AddInputStreamGroup(group);
    std::vector<FakeElement> elements{FakeElement{"array"}};
    for (int i = 1; i < arrayGroupElements; ++i) {
      elements.push_back(FakeElement{"array" + std::to_string(i)});
    }
    source->SetArrayGroup(MakeArrayGroup(elements));
    synchronizer = StreamDataSynchronizer::Create({source});
    endpoint.SetProcessingRate(StreamGroupSource::ArrayRate);
  }

  SyncedSource Synced() const { return synchronizer->GetSyncedSources().at(0); }

  // Delay-and-sum over every microphone with equal weights.
  std::shared_ptr<const BeamformingConfiguration> Configuration() const {
    const std::vector<ArrayDescription::MicrophoneElementVector> vectors{array->GetMicrophoneElements()};
    const float weight = 1.0f / static_cast<float>(vectors[0].size());
    return MakeDelayAndSum(
        kBeamRigRate, {WeightsFor(*source->GetArrayGroup(), vectors, [&](size_t, size_t) { return weight; })}, {1.0f});
  }

  // Publishes the next period of sample(channel, frame) and triggers the synchroniser.
  void Feed(const std::function<double(int, int)>& sample) {
    const int channels = array->GetNumberOfChannels();
    const int frames = array->GetSamplesPerChannel();
    const long long timestamp = static_cast<long long>(block * frames * 1e9 / kBeamRigRate);
    stream->PublishBlock(MakeArrayBlock(decoder, array, Interleaved(channels, frames, frame, sample),
                                        stream->GetStreamIdentifier(), timestamp));
    synchronizer->TriggerTimerange(AnyRange(), BeamformerBuffer::Sequential);
    frame += frames;
    ++block;
  }
};

// RMS of the float samples of the blocks.
inline double BlocksRms(const std::vector<std::shared_ptr<const ProcessingBlock>>& blocks) {
  double sum = 0.0;
  size_t count = 0;
  for (const auto& block : blocks) {
    const auto* data = static_cast<const float*>(block->GetData()->Data());
    const size_t n = block->GetData()->Size() / sizeof(float);
    for (size_t i = 0; i < n; ++i) sum += double(data[i]) * data[i];
    count += n;
  }
  return count ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
}
