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
  static constexpr const char kTypeName[] = "ZqProcessingBeamEqualizerState";

  // Keeps a clone of config. Throws std::invalid_argument for an empty pointer.
  explicit ZqProcessingBeamEqualizerState(std::shared_ptr<const ParametricEqualizerConfig> config);

  // Reads the configuration with ParametricEqualizerConfig::Create, whose errors pass through.
  static std::shared_ptr<ZqSceneState> CreateState(const ZqKeyValueList& list);

  std::shared_ptr<const ParametricEqualizerConfig> GetConfig() const { return mConfig; }

  std::string GetStateType() const override;
  // The configuration's description.
  std::string ToString() const override;
  // Same type name and the same hash value of the two configurations.
  bool IsEqual(std::shared_ptr<const ZqSceneState> other) const override;
  ZqKeyValueList AsList() const override;

 private:
  std::shared_ptr<const ParametricEqualizerConfig> mConfig;
};

extern template class ZqSceneStateBase<ZqProcessingBeamEqualizerState>;
