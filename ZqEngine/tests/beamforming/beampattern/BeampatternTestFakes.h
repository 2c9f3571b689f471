#pragma once

// A band filter with a known response and builders of small arrays and configurations for the
// beampattern tests.

#include <core/array/ArrayGroup.h>
#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/dsp/filter/ZqFilter.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/geometry/ZqAffineTransform.h>
#include <zqf/math/linear/ZqVector.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

// A filter whose magnitude is gain at every frequency: CalculateSpectrum multiplies gain^cascade
// into the spectrum. Records the last frequency asked and how often the spectrum was asked, per
// object; clean copies share the record of the frequency but count apart.
class FakeBandFilter final : public ZqFilter {
 public:
  explicit FakeBandFilter(float gain, int cascade = 1, std::shared_ptr<std::atomic<float>> lastFrequency = nullptr)
      : gain_(gain),
        cascade_(cascade),
        lastFrequency_(lastFrequency ? std::move(lastFrequency) : std::make_shared<std::atomic<float>>(-1.0f)) {}

  ZqVector<float> ApplyFilter(const ZqVector<float>& data) override { return data.Copy(); }
  void ApplyFilterInplace(ZqVector<float>&) override {}
  int GetOrder() const override { return 0; }
  int GetEffectiveOrder() const override { return 0; }
  void ResetHistory() override {}
  int GetFilterType() const override { return 0; }
  std::unique_ptr<ZqFilter> CleanCopy() const override {
    return std::make_unique<FakeBandFilter>(gain_, cascade_, lastFrequency_);
  }
  std::unique_ptr<ZqFilter> CopyAndUpdateCascadingFactor(int k) const override {
    return std::make_unique<FakeBandFilter>(gain_, k, lastFrequency_);
  }
  ZqVector<float> GetFeedforwardCoefficients() const override { return ZqVector<float>{gain_}; }
  ZqVector<float> GetFeedbackCoefficients() const override { return ZqVector<float>{1.0f}; }
  int GetCascadingFactor() const override { return cascade_; }
  void CalculateSpectrum(ZqVector<float>& spectrum, const ZqVector<float>& frequencies) const override {
    ++spectrumCalls;
    *lastFrequency_ = frequencies[0];
    for (int i = 0; i < spectrum.Size(); ++i) {
      spectrum[i] *= std::pow(gain_, static_cast<float>(cascade_));
    }
  }

  float LastFrequency() const { return *lastFrequency_; }
  mutable std::atomic<int> spectrumCalls{0};

 private:
  float gain_;
  int cascade_;
  std::shared_ptr<std::atomic<float>> lastFrequency_;
};

// Enabled microphones "M0", "M1", ... at the given positions (metres), channel i at index i.
inline ArrayDescription::MicrophoneElementVector MakeMicrophones(const std::vector<ZqPoint3<float>>& positions) {
  ArrayDescription::MicrophoneElementVector elements;
  for (size_t i = 0; i < positions.size(); ++i) {
    ArrayDescription::MicrophoneElement element;
    element.name = ArrayDescription::MicrophoneName("M" + std::to_string(i));
    element.position = positions[i];
    element.index = static_cast<int64_t>(i);
    element.enabled = true;
    elements.push_back(element);
  }
  return elements;
}

// A count x count grid in the x-y plane, spacing metres apart, centred on the origin.
inline std::vector<ZqPoint3<float>> GridPositions(int count, float spacing) {
  std::vector<ZqPoint3<float>> positions;
  const float half = 0.5f * spacing * static_cast<float>(count - 1);
  for (int row = 0; row < count; ++row) {
    for (int column = 0; column < count; ++column) {
      positions.emplace_back(spacing * static_cast<float>(column) - half, spacing * static_cast<float>(row) - half,
                             0.0f);
    }
  }
  return positions;
}

// count microphones on the x axis, spacing metres apart, centred on the origin.
inline std::vector<ZqPoint3<float>> LinePositions(int count, float spacing) {
  std::vector<ZqPoint3<float>> positions;
  const float half = 0.5f * spacing * static_cast<float>(count - 1);
  for (int i = 0; i < count; ++i) {
    positions.emplace_back(spacing * static_cast<float>(i) - half, 0.0f, 0.0f);
  }
  return positions;
}

// A group whose element i is offset by offsets[i] (metres), without rotation.
inline std::shared_ptr<const ArrayGroup> MakeGroup(const std::vector<ZqPoint3<float>>& offsets) {
  std::vector<ArrayGroup::ArrayGroupElement> elements;
  for (const auto& offset : offsets) {
    ZqAffineTransform<float> transform(ZqAffineTransform<float>::Prepend);
    transform.Translate(offset);
    elements.emplace_back(static_cast<int>(elements.size()), "A" + std::to_string(elements.size()), transform,
                          ArrayDescription::ArrayOutline());
  }
  return std::make_shared<const ArrayGroup>("Test", std::move(elements),
                                            std::vector<ArrayGroup::SecondaryVideoSource>{});
}

// The weights of every microphone of the group (keyed by its mass-centred position) given by
// weightOf(array, microphone).
template <typename WeightOf>
DelayAndSumConfig WeightsFor(const ArrayGroup& group,
                             const std::vector<ArrayDescription::MicrophoneElementVector>& vectors, WeightOf weightOf) {
  DelayAndSumConfig weights;
  const ZqPoint3<float> massCenter = group.GetArrayGroupMassCenter(vectors);
  for (size_t a = 0; a < vectors.size(); ++a) {
    ZqAffineTransform<float> transform = group.GetArrayGroupElementWithIndex(a).GetTransform();
    transform.Translate(massCenter * -1.0f);
    for (size_t m = 0; m < vectors[a].size(); ++m) {
      weights[BeamformingConfig::MicrophonePositionId(vectors[a][m], transform)] = weightOf(a, m);
    }
  }
  return weights;
}

// A delay-and-sum configuration at sampleRateHz with one subarray per weight map, each with a
// fake band filter of the given gain.
inline std::shared_ptr<const BeamformingConfiguration> MakeDelayAndSum(double sampleRateHz,
                                                                       std::vector<DelayAndSumConfig> subarrays,
                                                                       std::vector<float> gains) {
  BeamformingConfiguration::SubarrayMap map;
  auto& list = map[sampleRateHz];
  for (size_t s = 0; s < subarrays.size(); ++s) {
    list.emplace_back(
        SubarrayConfiguration({-1.0, -1.0}, {-1.0, -1.0}, std::move(subarrays[s])),
        BeamformingConfiguration::SubarrayFilter{{-1.0, -1.0}, std::make_shared<FakeBandFilter>(gains.at(s))});
  }
  return std::make_shared<const BeamformingConfiguration>(BeamformingConfiguration::BroadbandPlottingLowResolution,
                                                          BeamformingConfiguration::Description{"test", ""}, "",
                                                          BeamformingConfiguration::DelayAndSum, std::move(map));
}

// A filter-and-sum configuration at sampleRateHz with one filter-and-sum subarray.
inline std::shared_ptr<const BeamformingConfiguration> MakeFilterAndSum(double sampleRateHz) {
  BeamformingConfiguration::SubarrayMap map;
  map[sampleRateHz].emplace_back(
      SubarrayConfiguration({-1.0, -1.0}, {-1.0, -1.0}, FilterAndSumConfig{}),
      BeamformingConfiguration::SubarrayFilter{{-1.0, -1.0}, std::make_shared<FakeBandFilter>(0.0f)});
  return std::make_shared<const BeamformingConfiguration>(BeamformingConfiguration::HighQualityAudio,
                                                          BeamformingConfiguration::Description{"fas", ""}, "",
                                                          BeamformingConfiguration::FilterAndSum, std::move(map));
}
