#pragma once

#include <core/scene/ZqSceneStateBase.h>

#include <memory>
#include <string>

class ZqKeyValueList;

// The playback speed-up factor of a listening graph: the scene state
// "ZqSpatialProcessingGraphState". Immutable; does not interpolate.
//
// Key-value form: "speedupFactor" (number), 1.0 when missing.
class ZqSpatialProcessingGraphState : public ZqSceneStateBase<ZqSpatialProcessingGraphState> {
 public:
  static constexpr const char kTypeName[] = "ZqSpatialProcessingGraphState";

  explicit ZqSpatialProcessingGraphState(double speedupFactor) : mSpeedupFactor(speedupFactor) {}
  // A value that does not convert throws as the ZqValue converting getters.
  static std::shared_ptr<ZqSceneState> CreateState(const ZqKeyValueList& list);

  double GetSpeedupFactor() const { return mSpeedupFactor; }

  std::string GetStateType() const override;
  // "Speedup factor: " and the factor as a stream writes a double by default ("1.5").
  std::string ToString() const override;
  // Same type name and the same factor.
  bool IsEqual(std::shared_ptr<const ZqSceneState> other) const override;
  ZqKeyValueList AsList() const override;

 private:
  double mSpeedupFactor;
};

extern template class ZqSceneStateBase<ZqSpatialProcessingGraphState>;
