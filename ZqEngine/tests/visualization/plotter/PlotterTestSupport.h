#pragma once

// Small arrays, delay-and-sum configurations and a broadband plotter that is set up without a
// stream source, for the sound-map tests and benchmarks.

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/beamforming/config/MicrophonePositionId.h>
#include <core/beamforming/config/SubarrayConfiguration.h>
#include <core/dsp/kernels/ZqDsp.h>
#include <core/visualization/plotter/BroadbandDelayAndSumPlotter.h>
#include <core/visualization/plotter/IntensityPlot.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/geometry/ZqAffineTransform.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plotter_test {

constexpr double kSampleRateHz = 48000.0;
constexpr double kSoundSpeedMps = 343.0;

// count x count microphones in the x-y plane, spacing metres apart, centred on the origin.
inline std::shared_ptr<ArrayConfiguration> MakeGridArray(int count, float spacing, const std::string& prefix = "M",
                                                         double sampleRateHz = kSampleRateHz) {
  ArrayDescription description;
  description.SetElementCount(count * count);
  const float half = 0.5f * spacing * static_cast<float>(count - 1);
  for (int row = 0; row < count; ++row) {
    for (int column = 0; column < count; ++column) {
      const int64_t index = row * count + column;
      std::string name = prefix;
      name.append(std::to_string(index));
      description.InitiateElement(index, ArrayDescription::MicrophoneName(name),
                                  spacing * static_cast<float>(column) - half, spacing * static_cast<float>(row) - half,
                                  0.0f, {});
    }
  }
  description.SetSampleSize(2);
  description.SetGood(true);
  return std::make_shared<ArrayConfiguration>(description, sampleRateHz, 256);
}

// A group whose element i is offset by offsets[i] metres.
inline std::shared_ptr<const ArrayGroup> MakeGroup(const std::vector<ZqPoint3<float>>& offsets) {
  std::vector<ArrayGroup::ArrayGroupElement> elements;
  for (const auto& offset : offsets) {
    ZqAffineTransform<float> transform(ZqAffineTransform<float>::Prepend);
    transform.Translate(offset);
    std::string serial("A");
    serial.append(std::to_string(elements.size()));
    elements.emplace_back(static_cast<int>(elements.size()), serial, transform, ArrayDescription::ArrayOutline());
  }
  return std::make_shared<const ArrayGroup>("Test", std::move(elements),
                                            std::vector<ArrayGroup::SecondaryVideoSource>{});
}

// One delay-and-sum subarray at kSampleRateHz with the weight weightOf(array, microphone).
inline std::shared_ptr<const BeamformingConfiguration> MakeDelayAndSum(
    const ArrayGroup& group, const std::vector<ArrayDescription::MicrophoneElementVector>& vectors,
    const std::function<float(size_t, size_t)>& weightOf) {
  DelayAndSumConfig weights;
  const ZqPoint3<float> massCenter = group.GetArrayGroupMassCenter(vectors);
  for (size_t a = 0; a < vectors.size(); ++a) {
    ZqAffineTransform<float> transform = group.GetArrayGroupElementWithIndex(a).GetTransform();
    transform.Translate(massCenter * -1.0f);
    for (size_t m = 0; m < vectors[a].size(); ++m) {
      weights[BeamformingConfig::MicrophonePositionId(vectors[a][m], transform)] = weightOf(a, m);
    }
  }
  BeamformingConfiguration::SubarrayMap map;
  map[kSampleRateHz].emplace_back(SubarrayConfiguration({-1.0, -1.0}, {-1.0, -1.0}, std::move(weights)),
                                  BeamformingConfiguration::SubarrayFilter{{-1.0, -1.0}, nullptr});
  return std::make_shared<const BeamformingConfiguration>(BeamformingConfiguration::BroadbandPlottingHighResolution,
                                                          BeamformingConfiguration::Description{"test", ""}, "",
                                                          BeamformingConfiguration::DelayAndSum, std::move(map));
}

// A broadband plotter set up over the given arrays without a source; the configuration gives
// every microphone of every array the weight weightOf(array, microphone).
class TestBroadbandPlotter : public BroadbandDelayAndSumPlotter {
 public:
  using BroadbandDelayAndSumPlotter::BroadbandDelayAndSumPlotter;
  using IntensityPlotter::TakeParameterSnapshot;

  void Prepare(std::vector<std::shared_ptr<const ArrayConfiguration>> arrays, std::shared_ptr<const ArrayGroup> group,
               std::function<float(size_t, size_t)> weightOf, double soundSpeedMps = kSoundSpeedMps) {
    mWeightOf = std::move(weightOf);
    mArrayConfigurations = std::move(arrays);
    mArrayGroup = std::move(group);
    mChannelsPerStream.clear();
    for (size_t i = 0; i < mArrayConfigurations.size(); ++i) {
      mChannelsPerStream[StreamIdentifier{i, 0}] = mArrayConfigurations[i]->GetNumberOfChannels();
    }
    mSamplesPerInterval = SamplesPerInterval(mArrayConfigurations.front()->GetArraySampleRate(), mInterval);
    SetSoundSpeed(soundSpeedMps);
    MethodSpecificSetup(ZqSize2<int>());
  }

  // The weights of the configuration that MethodSpecificSetup makes.
  void UseWeights(std::function<float(size_t, size_t)> weightOf) { mWeightOf = std::move(weightOf); }

  int Channels() const {
    int channels = 0;
    for (const auto& [stream, count] : mChannelsPerStream) {
      channels += static_cast<int>(count);
    }
    return channels;
  }
  int SamplesPerWindow() { return GetNumberOfSamplesToAccumulate(); }
  int BeamSamples() const { return mSamplesPerInterval; }
  const std::vector<std::shared_ptr<const ArrayConfiguration>>& Arrays() const { return mArrayConfigurations; }
  const ArrayGroup& Group() const { return *mArrayGroup; }

 protected:
  std::shared_ptr<const BeamformingConfiguration> CreateBeamformingConfiguration(
      BeamformingConfiguration::ConfigMainUsage,
      const std::vector<ArrayDescription::MicrophoneElementVector>& elements) override {
    return MakeDelayAndSum(*mArrayGroup, elements, mWeightOf);
  }

 private:
  std::function<float(size_t, size_t)> mWeightOf;
};

// Deterministic noise in -1..1.
class Noise {
 public:
  explicit Noise(uint32_t seed) : mState(seed) {}
  float Next() {
    mState = mState * 1664525u + 1013904223u;
    return static_cast<float>(mState >> 8) / static_cast<float>(1u << 23) - 1.0f;
  }

 private:
  uint32_t mState;
};

// A window (one row per channel of A samples) holding the noise of a source at roomPoint as
// every microphone hears it, delayed by its whole-sample delay (clamped to +-D).
inline std::shared_ptr<ZqDataBlock> MakeSourceWindow(TestBroadbandPlotter& plotter, ZqPoint3<float> roomPoint,
                                                     uint32_t seed, float amplitude = 1.0f) {
  const int rowLength = plotter.SamplesPerWindow();
  const int maximumDelay = plotter.GetMaximumDelay();
  Noise noise(seed);
  std::vector<float> source(static_cast<size_t>(rowLength + 2 * maximumDelay));
  for (float& s : source) {
    s = amplitude * noise.Next();
  }
  auto window = std::make_shared<ZqHeapDataBlock>(sizeof(float) * plotter.Channels() * rowLength, std::nullopt);
  float* data = static_cast<float*>(window->Data());
  int row = 0;
  for (size_t a = 0; a < plotter.Arrays().size(); ++a) {
    const auto& elements = plotter.Arrays()[a]->GetMicrophoneElements();
    const std::vector<int> delays = ZqDsp::CalculateIndexDelays(
        elements, static_cast<float>(kSampleRateHz), static_cast<float>(kSampleRateHz), roomPoint,
        plotter.Group().GetArrayGroupElementWithIndex(a).GetTransform(), static_cast<float>(kSoundSpeedMps), 1);
    for (size_t m = 0; m < elements.size(); ++m, ++row) {
      const int delay = std::clamp(delays[m], -maximumDelay, maximumDelay);
      for (int s = 0; s < rowLength; ++s) {
        data[row * rowLength + s] = source[static_cast<size_t>(s - delay + maximumDelay)];
      }
    }
  }
  return window;
}

// Independent noise on every channel.
inline std::shared_ptr<ZqDataBlock> MakeNoiseWindow(TestBroadbandPlotter& plotter, uint32_t seed) {
  const size_t count = static_cast<size_t>(plotter.Channels()) * plotter.SamplesPerWindow();
  auto window = std::make_shared<ZqHeapDataBlock>(sizeof(float) * count, std::nullopt);
  float* data = static_cast<float*>(window->Data());
  Noise noise(seed);
  for (size_t i = 0; i < count; ++i) {
    data[i] = noise.Next();
  }
  return window;
}

// A quad at z metres in front of the arrays, from (-halfWidth, -halfHeight) to (+, +).
inline ZqQuad3<float> FrontQuad(float halfWidth, float halfHeight, float z) {
  return ZqQuad3<float>(ZqPoint3<float>(-halfWidth, -halfHeight, z), ZqPoint3<float>(halfWidth, -halfHeight, z),
                        ZqPoint3<float>(halfWidth, halfHeight, z), ZqPoint3<float>(-halfWidth, halfHeight, z));
}

// The plotter with uniform delay-and-sum weights over the microphones of the first array, at
// that array's own rate: the sound map of a recorded or simulated array.
class UniformArrayPlotter : public TestBroadbandPlotter {
 public:
  UniformArrayPlotter(double rateHz, size_t channels)
      : TestBroadbandPlotter(ZqTimeInterval(35000000), BroadbandDelayAndSumPlotter::HighResolution),
        mRateHz(rateHz),
        mWeight(1.0f / static_cast<float>(channels)) {}

 protected:
  std::shared_ptr<const BeamformingConfiguration> CreateBeamformingConfiguration(
      BeamformingConfiguration::ConfigMainUsage,
      const std::vector<ArrayDescription::MicrophoneElementVector>& vectors) override {
    DelayAndSumConfig weights;
    // Positions relative to the group's mass centre, as the plotter looks them up.
    ZqAffineTransform<float> transform = Group().GetArrayGroupElementWithIndex(0).GetTransform();
    transform.Translate(Group().GetArrayGroupMassCenter(vectors) * -1.0f);
    for (const auto& element : vectors.at(0)) {
      weights[BeamformingConfig::MicrophonePositionId(element, transform)] = mWeight;
    }
    BeamformingConfiguration::SubarrayMap map;
    map[mRateHz].emplace_back(SubarrayConfiguration({-1.0, -1.0}, {-1.0, -1.0}, std::move(weights)),
                              BeamformingConfiguration::SubarrayFilter{{-1.0, -1.0}, nullptr});
    return std::make_shared<const BeamformingConfiguration>(BeamformingConfiguration::BroadbandPlottingHighResolution,
                                                            BeamformingConfiguration::Description{"test", ""}, "",
                                                            BeamformingConfiguration::DelayAndSum, std::move(map));
  }

 private:
  double mRateHz;
  float mWeight;
};

// A window of the plotter (one row per channel, full scale 1) filled from interleaved 16-bit
// blocks of its channels, each asked from next() in turn.
inline std::shared_ptr<ZqDataBlock> WindowOfBlocks(TestBroadbandPlotter& plotter,
                                                   const std::function<std::vector<int16_t>()>& next) {
  const size_t channels = static_cast<size_t>(plotter.Channels());
  const size_t rowLength = static_cast<size_t>(plotter.SamplesPerWindow());
  auto window = std::make_shared<ZqHeapDataBlock>(sizeof(float) * channels * rowLength, std::nullopt);
  float* rows = static_cast<float*>(window->Data());
  for (size_t filled = 0; filled < rowLength;) {
    const std::vector<int16_t> block = next();
    for (size_t s = 0; s < block.size() / channels && filled < rowLength; ++s, ++filled) {
      for (size_t ch = 0; ch < channels; ++ch) {
        rows[ch * rowLength + filled] = static_cast<float>(block[s * channels + ch]) / 32767.0f;
      }
    }
  }
  return window;
}

// The room point of a plot's largest value over the quad it was computed for.
inline ZqPoint3<float> PeakRoomPoint(const IntensityPlot& plot, const ZqQuad3<float>& quad) {
  int best = 0;
  for (int k = 1; k < plot.NumberOfPlotPoints(); ++k) {
    if (plot.At(k) > plot.At(best)) best = k;
  }
  IntensityPlot grid(plot.Width(), plot.Height(), quad);
  return grid.PlotRoomCoordinates()->At(best / grid.Width(), best % grid.Width());
}

}  // namespace plotter_test
