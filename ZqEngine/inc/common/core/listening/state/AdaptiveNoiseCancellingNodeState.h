#pragma once

#include <core/scene/ZqSceneStateBase.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <memory>
#include <string>

// The settings of an adaptive noise-cancelling beam: how it combines its signal and reference
// beams (filter type), the adaptive filter's update algorithm and its parameters. The scene state
// "AdaptiveNoiseCancellingNodeState"; immutable; does not interpolate.
class AdaptiveNoiseCancellingNodeState : public ZqSceneStateBase<AdaptiveNoiseCancellingNodeState> {
 public:
  static constexpr const char kTypeName[] = "AdaptiveNoiseCancellingNodeState";

  // The values the adaptive filter starts with.
  static constexpr uint32_t kDefaultFilterOrder = 441;
  static constexpr float kDefaultStepSize = 0.01f;
  static constexpr uint32_t kDefaultProjectionVectors = 10;
  static constexpr uint32_t kDefaultProjectionDelay = 5;
  static constexpr float kDefaultRegularizationParameter = 1e-10f;

  // Filter type: 0 signal unchanged, 1 signal minus reference, 2 adaptive filter. Update
  // algorithm: 0 NLMS, 1 affine projection, 2 NLMS with the OCF variant. Taken as they are.
  AdaptiveNoiseCancellingNodeState(int32_t filterType, int32_t updateAlgorithm = 0,
                                   uint32_t filterOrder = kDefaultFilterOrder, float stepSize = kDefaultStepSize,
                                   uint32_t projectionVectors = kDefaultProjectionVectors,
                                   uint32_t projectionDelay = kDefaultProjectionDelay,
                                   float regularizationParameter = kDefaultRegularizationParameter);

  // Reads the list with AdaptiveNoiseCancellingNodeStateSerialization::Deserialize.
  static std::shared_ptr<ZqSceneState> CreateState(const ZqKeyValueList& list);

  int32_t GetFilterType() const { return mFilterType; }
  int32_t GetUpdateAlgorithm() const { return mUpdateAlgorithm; }
  uint32_t GetFilterOrder() const { return mFilterOrder; }
  float GetStepSize() const { return mStepSize; }
  uint32_t GetProjectionVectors() const { return mProjectionVectors; }
  uint32_t GetProjectionDelay() const { return mProjectionDelay; }
  float GetRegularizationParameter() const { return mRegularizationParameter; }

  std::string GetStateType() const override;
  // "Normal processing", "Phase Invert processing" or "Adaptive noise cancelling processing" for
  // the filter types 0 to 2; empty for any other.
  std::string ToString() const override;
  // Same type name and all seven values equal; floats are equal when neither is less than the
  // other.
  bool IsEqual(std::shared_ptr<const ZqSceneState> other) const override;
  // AdaptiveNoiseCancellingNodeStateSerialization::Serialize.
  ZqKeyValueList AsList() const override;

 private:
  int32_t mFilterType;
  int32_t mUpdateAlgorithm;
  uint32_t mFilterOrder;
  float mStepSize;
  uint32_t mProjectionVectors;
  uint32_t mProjectionDelay;
  float mRegularizationParameter;
};

// The key-value form of AdaptiveNoiseCancellingNodeState: seven pairs in the order of the keys
// below; integers as numbers, floats as numbers of the float's value.
class AdaptiveNoiseCancellingNodeStateSerialization {
 public:
  static const char* const kFilterType;               // "filterType"
  static const char* const kUpdateAlgorithm;          // "updateAlgorithm"
  static const char* const kFilterOrder;              // "order"
  static const char* const kStepSize;                 // "stepSize"
  static const char* const kProjectionVectors;        // "vectors"
  static const char* const kProjectionDelay;          // "delay"
  static const char* const kRegularizationParameter;  // "regularizationParameter"

  static ZqKeyValueList Serialize(const AdaptiveNoiseCancellingNodeState& state);
  // A missing key throws as ZqKeyValueList::Get, a value that does not convert as the ZqValue
  // converting getters. Throws std::invalid_argument "static AdaptiveNoiseCancellingNodeState
  // AdaptiveNoiseCancellingNodeStateSerialization::Deserialize(ZqKeyValueList) Invalid <key>: <value>"
  // for an integer outside its type's range, or for a parameter the adaptive filter refuses:
  // order, vectors or delay of 0, stepSize outside 0..1, regularizationParameter below 0 (or NaN).
  static AdaptiveNoiseCancellingNodeState Deserialize(ZqKeyValueList list);
};

extern template class ZqSceneStateBase<AdaptiveNoiseCancellingNodeState>;
