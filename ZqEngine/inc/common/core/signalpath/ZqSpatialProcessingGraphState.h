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
  static const std::string kTypeName;  // "ZqSpatialProcessingGraphState"

  explicit ZqSpatialProcessingGraphState(double speedupFactor) : mSpeedupFactor(speedupFactor) {}
  // A value that does not convert throws as the ZqValue converting getters.
  static std::shared_ptr<ZqSceneState> CreateState(const ZqKeyValueList& list);

  double GetSpeedupFactor() const { return mSpeedupFactor; }

  const std::string& GetTypeName() const override;
  // "Speedup factor: " and the factor as a stream writes a double by default ("1.5").
  std::string ToShortString() const override;
  // Same type name and the same factor.
  bool IsEqual(const ZqSceneState& other) const override;
  // Always throws std::runtime_error "ZqSpatialProcessingGraphState instance cannot be interpolated."
  std::shared_ptr<const ZqSceneState> Interpolate(std::shared_ptr<const ZqSceneState> target,
                                                  double factor) const override;
  bool CanInterpolate() const override { return false; }
  ZqKeyValueList AsList() const override;

 private:
  double mSpeedupFactor;
};
