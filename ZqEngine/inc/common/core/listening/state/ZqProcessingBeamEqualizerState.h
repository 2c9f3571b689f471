#pragma once

#include <core/scene/ZqSceneStateBase.h>

#include <memory>
#include <string>

class ParametricEqualizerConfig;
class ZqKeyValueList;

// A beam's equaliser settings: the scene state "ZqProcessingBeamEqualizerState". It owns its own
// copy of the configuration, which nobody changes afterwards; does not interpolate.
//
// Key-value form: the configuration's own list (ParametricEqualizerConfig::AsList) at the top
// level.
class ZqProcessingBeamEqualizerState : public ZqSceneStateBase<ZqProcessingBeamEqualizerState> {
 public:
  static const std::string kTypeName;  // "ZqProcessingBeamEqualizerState"

  // Keeps a clone of config. Throws std::invalid_argument for an empty pointer.
  explicit ZqProcessingBeamEqualizerState(std::shared_ptr<const ParametricEqualizerConfig> config);

  // Reads the configuration with ParametricEqualizerConfig::Create, whose errors pass through.
  static std::shared_ptr<ZqSceneState> CreateState(const ZqKeyValueList& list);

  std::shared_ptr<const ParametricEqualizerConfig> GetConfig() const { return mConfig; }

  const std::string& GetTypeName() const override;
  // The configuration's description.
  std::string ToShortString() const override;
  // Same type name and the same hash value of the two configurations.
  bool IsEqual(const ZqSceneState& other) const override;
  // Throws std::runtime_error "ZqProcessingBeamEqualizerState instance cannot be interpolated.".
  std::shared_ptr<const ZqSceneState> Interpolate(std::shared_ptr<const ZqSceneState> target,
                                                  double factor) const override;
  bool CanInterpolate() const override { return false; }
  ZqKeyValueList AsList() const override;

 private:
  std::shared_ptr<const ParametricEqualizerConfig> mConfig;
};
