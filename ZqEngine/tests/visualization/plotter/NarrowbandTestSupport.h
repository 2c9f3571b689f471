#pragma once

// Narrowband plotters set up over test arrays without a stream source, and windows holding tones
// from point sources, for the narrowband map tests and benchmarks.

#include <core/visualization/plotter/NarrowbandCaponPlotter.h>
#include <core/visualization/plotter/NarrowbandDeconvolutionPlotter.h>

#include "PlotterTestSupport.h"

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace narrowband_test {

using namespace plotter_test;

// The arrays of a plotter with the group offsets of its arrays.
struct Arrays {
  std::vector<std::shared_ptr<const ArrayConfiguration>> configurations;
  std::vector<ZqPoint3<float>> offsets;
};

// Base with the test seams: set up without a source and take snapshots.
template <typename Base>
class Prepared : public Base {
 public:
  using Base::Base;
  using IntensityPlotter::TakeParameterSnapshot;

  void Prepare(const Arrays& arrays, double soundSpeedMps = kSoundSpeedMps) {
    this->mArrayConfigurations = arrays.configurations;
    this->mArrayGroup = MakeGroup(arrays.offsets);
    this->mChannelsPerStream.clear();
    for (size_t i = 0; i < arrays.configurations.size(); ++i) {
      this->mChannelsPerStream[StreamIdentifier{i, 0}] = arrays.configurations[i]->GetNumberOfChannels();
    }
    this->mSamplesPerInterval =
        IntensityPlotter::SamplesPerInterval(arrays.configurations.front()->GetArraySampleRate(), this->mInterval);
    this->SetSoundSpeed(soundSpeedMps);
    this->MethodSpecificSetup(ZqSize2<int>());
  }

  std::shared_ptr<IntensityPlot> Calculate(std::shared_ptr<ZqDataBlock> window) {
    return this->CalculatePlot(std::move(window), this->TakeParameterSnapshot());
  }
};

// A Capon plotter whose configuration weights microphone m of array a by weightOf(a, m).
class TestCaponPlotter : public Prepared<NarrowbandCaponPlotter> {
 public:
  TestCaponPlotter(bool highResolution, std::function<float(size_t, size_t)> weightOf)
      : Prepared<NarrowbandCaponPlotter>(ZqTimeInterval(35000000), highResolution), mWeightOf(std::move(weightOf)) {}

 protected:
  std::shared_ptr<const BeamformingConfiguration> CreateBeamformingConfiguration(
      BeamformingConfiguration::ConfigMainUsage,
      const std::vector<ArrayDescription::MicrophoneElementVector>& elements) override {
    return MakeDelayAndSum(*mArrayGroup, elements, mWeightOf);
  }

 private:
  std::function<float(size_t, size_t)> mWeightOf;
};

using TestDamasPlotter = Prepared<NarrowbandDamasPlotter>;
using TestCleanPlotter = Prepared<NarrowbandCleanPlotter>;
using TestCleanScPlotter = Prepared<NarrowbandCleanScPlotter>;

struct Source {
  ZqPoint3<float> position;
  float amplitude;
  uint32_t seed;
};

// rowLength samples per channel (the arrays' rows one after the other): every source sends a sum
// of tones of random phase within spreadHz around centreHz, delayed by its distance to each
// microphone.
inline std::shared_ptr<ZqDataBlock> MakeToneWindow(const Arrays& arrays, int rowLength,
                                                   const std::vector<Source>& sources, float centreHz, float spreadHz) {
  constexpr int kTones = 12;
  int channels = 0;
  for (const auto& array : arrays.configurations) {
    channels += array->GetNumberOfChannels();
  }
  auto window = std::make_shared<ZqHeapDataBlock>(sizeof(float) * channels * rowLength, std::nullopt);
  float* data = static_cast<float*>(window->Data());
  std::fill(data, data + static_cast<size_t>(channels) * rowLength, 0.0f);
  for (const Source& source : sources) {
    Noise noise(source.seed);
    std::vector<double> frequencies, phases;
    for (int t = 0; t < kTones; ++t) {
      frequencies.push_back(centreHz + 0.5 * spreadHz * noise.Next());
      phases.push_back(std::numbers::pi * noise.Next());
    }
    int row = 0;
    for (size_t a = 0; a < arrays.configurations.size(); ++a) {
      const auto& elements = arrays.configurations[a]->GetMicrophoneElements();
      for (const auto& element : elements) {
        const ZqPoint3<float> mic = element.position + arrays.offsets[a];
        const ZqPoint3<float> d = source.position - mic;
        const double delaySeconds = std::sqrt(static_cast<double>(d.x * d.x + d.y * d.y + d.z * d.z)) / kSoundSpeedMps;
        float* out = data + static_cast<size_t>(row + element.index) * rowLength;
        for (int s = 0; s < rowLength; ++s) {
          const double t = s / kSampleRateHz - delaySeconds;
          double value = 0.0;
          for (int k = 0; k < kTones; ++k) {
            value += std::cos(2.0 * std::numbers::pi * frequencies[k] * t + phases[k]);
          }
          out[s] += static_cast<float>(source.amplitude * value / kTones);
        }
      }
      row += arrays.configurations[a]->GetNumberOfChannels();
    }
  }
  return window;
}

// The room point of plot column x, row y of a width x height plot over quad.
inline ZqPoint3<float> PlotPoint(const ZqQuad3<float>& quad, int width, int height, int x, int y) {
  return quad.DivideInPoints(width, height).At(y, x);
}

}  // namespace narrowband_test
