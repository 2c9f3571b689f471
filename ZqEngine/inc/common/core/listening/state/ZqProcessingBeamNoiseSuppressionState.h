#pragma once

#include <core/scene/ZqSceneStateBase.h>

#include <memory>
#include <string>

class ZqKeyValueList;

// A beam's noise-suppression settings: the scene state "ZqProcessingBeamNoiseSuppressionState".
// Immutable; does not interpolate.
//
// Key-value form, every key required: "enabled" (boolean), "noiseSuppressionFactor" (number from
// 0 to 1), "highpassFrequency" (number, hertz), "highpassFilterEnabled" (boolean).
class ZqProcessingBeamNoiseSuppressionState : public ZqSceneStateBase<ZqProcessingBeamNoiseSuppressionState> {
 public:
  static constexpr const char kTypeName[] = "ZqProcessingBeamNoiseSuppressionState";

  // Takes the values as they are; CheckFactor is for whoever applies them.
  ZqProcessingBeamNoiseSuppressionState(bool enabled, float factor, float highpassFrequencyHz, bool highpassEnabled);
  // A missing key throws as ZqKeyValueList::Get, a value that does not convert as the ZqValue
  // converting getters, a factor outside 0..1 as CheckFactor.
  explicit ZqProcessingBeamNoiseSuppressionState(const ZqKeyValueList& list);

  static std::shared_ptr<ZqSceneState> CreateState(const ZqKeyValueList& list);

  // Throws std::invalid_argument "Value is less than lower bound." below 0, "Value is greater
  // upper bound." above 1 and "Value is not a number." for NaN; 0 and 1 pass.
  static void CheckFactor(double factor);

  bool IsEnabled() const { return mEnabled; }
  float GetFactor() const { return mFactor; }
  float GetHighpassFrequencyHz() const { return mHighpassFrequencyHz; }
  bool IsHighpassEnabled() const { return mHighpassEnabled; }

  std::string GetStateType() const override;
  // "Settings related to Noise Suppression.".
  std::string ToString() const override;
  // Same type name, factor, high-pass frequency and high-pass switch; the enabled flag takes no
  // part.
  bool IsEqual(std::shared_ptr<const ZqSceneState> other) const override;
  ZqKeyValueList AsList() const override;

 private:
  bool mEnabled;
  float mFactor;
  float mHighpassFrequencyHz;
  bool mHighpassEnabled;
};

extern template class ZqSceneStateBase<ZqProcessingBeamNoiseSuppressionState>;
