#pragma once

#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/listening/state/ZqBeamTypes.h>
#include <core/scene/ZqSceneStateBase.h>

#include <memory>
#include <string>

class ZqKeyValueList;

// A beam's listening method and the beamforming configuration it uses, by name and main usage:
// the scene state "ZqProcessingBeamConfigState". Immutable; does not interpolate.
//
// Key-value form: "type" ("DAS", "ANC", "AEB", "SM", "STEREO", "OB"; required),
// "beamformerConfigName" (default "highQualityListening"), "beamformerConfigMainUsage" (a
// main-usage text, default "audio", written in its canonical form).
class ZqProcessingBeamConfigState : public ZqSceneStateBase<ZqProcessingBeamConfigState> {
 public:
  static constexpr const char kTypeName[] = "ZqProcessingBeamConfigState";

  ZqProcessingBeamConfigState(ZqBeamTypes::BeamformerType type, std::string configName,
                              BeamformingConfiguration::ConfigMainUsage mainUsage);
  // Throws as ZqKeyValueList::Get for a missing "type", std::runtime_error for a "type" that is
  // not a string, std::invalid_argument "ZqProcessingBeamConfigState::ZqProcessingBeamConfigState(
  // const ZqKeyValueList &) Invalid beam type <text>" for an unknown type text, and as
  // BeamformingConfiguration::GetConfigMainUsageFromString for an unknown main usage.
  explicit ZqProcessingBeamConfigState(const ZqKeyValueList& list);

  static std::shared_ptr<ZqSceneState> CreateState(const ZqKeyValueList& list);

  ZqBeamTypes::BeamformerType GetBeamformerType() const { return mType; }
  const std::string& GetConfigName() const { return mConfigName; }
  BeamformingConfiguration::ConfigMainUsage GetConfigMainUsage() const { return mMainUsage; }

  std::string GetStateType() const override;
  // "Spatial processing type: <type description>, Configuration: <main-usage text>".
  std::string ToString() const override;
  // Same type name, beamformer type, configuration name and main usage.
  bool IsEqual(std::shared_ptr<const ZqSceneState> other) const override;
  // Throws std::invalid_argument "virtual ZqKeyValueList ZqProcessingBeamConfigState::AsList()
  // const Invalid beam type <number>" for a type outside 0..5.
  ZqKeyValueList AsList() const override;

 private:
  ZqBeamTypes::BeamformerType mType;
  std::string mConfigName;
  BeamformingConfiguration::ConfigMainUsage mMainUsage;
};

extern template class ZqSceneStateBase<ZqProcessingBeamConfigState>;
