#pragma once

#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/scene/ZqSceneStateBase.h>
#include <core/visualization/controller/ZqSoundVisualization.h>

#include <memory>
#include <string>

class ZqKeyValueList;

// Which map a view shows and with which beamforming configuration: the scene state
// "ZqSoundVisualizationPlotterState". Does not interpolate.
//
// Key-value form: "visualizationMode" (integer, required), "configMainUsage" (main-usage name;
// read only for modes 1 and 2, default "broadband-plotting-high-resolution" and
// "narrowband-plotting"; other modes read usage 0), "configName" (default "bespoke").
class ZqSoundVisualizationPlotterState : public ZqSceneStateBase<ZqSoundVisualizationPlotterState> {
 public:
  static constexpr const char kTypeName[] = "ZqSoundVisualizationPlotterState";

  ZqSoundVisualizationPlotterState(ZqSoundVisualization::VisualizationMode mode,
                                   BeamformingConfiguration::ConfigMainUsage usage, std::string name);
  ZqSoundVisualizationPlotterState(ZqSoundVisualization::VisualizationMode mode,
                                   BeamformingConfiguration::ConfigMainUsage usage, const char* name);

  // Throws as ZqKeyValueList::Get for a missing "visualizationMode", as
  // BeamformingConfiguration::GetConfigMainUsageFromString for an unknown usage name.
  static std::shared_ptr<ZqSceneState> CreateState(const ZqKeyValueList& list);

  ZqSoundVisualization::VisualizationMode GetVisualizationMode() const { return mMode; }
  BeamformingConfiguration::ConfigMainUsage GetConfigMainUsage() const { return mUsage; }
  const std::string& GetConfigName() const { return mName; }

  std::string GetStateType() const override;
  // "No sound visualization", "Broadband sound visualization", "Single frequency sound
  // visualization" for modes 0, 1, 2; "Unknown sound visualization" otherwise.
  std::string ToString() const override;
  bool IsEqual(std::shared_ptr<const ZqSceneState> other) const override;
  // Throws as BeamformingConfiguration::GetConfigMainUsageString for a usage outside 0 to 5.
  ZqKeyValueList AsList() const override;

 private:
  ZqSoundVisualization::VisualizationMode mMode;
  BeamformingConfiguration::ConfigMainUsage mUsage;
  std::string mName;
};

extern template class ZqSceneStateBase<ZqSoundVisualizationPlotterState>;
