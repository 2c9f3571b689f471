#pragma once

#include <core/source/live/LiveStreamGroupSourceProvider.h>

#include <memory>
#include <vector>

class ArrayGroup;
class BeamformingConfigurationCache;

// Combines live input stream groups into live sources: the arrays of a known array group that
// are all connected, with the group's cameras, form one source with that group (earlier known
// groups win an array or camera both need); on a platform with a permanently attached array the
// arrays and cameras left over form one combined source around one array; every array and camera
// still left over becomes a source of its own. A group is identified by its "ArraySerial", else
// its "CameraName"; a group with neither takes part in no source. A new source whose unique
// identifier equals that of a current source is replaced by the current source object.
//
// Immutable: SetupSources keeps no state and takes no lock. Sources get the engine's main module
// as their event handler when an engine exists, and the configuration cache given here, with
// which they pre-calculate their beamforming configurations (none without one).
class SystemSourceSetup : public LiveStreamGroupSourceProvider {
 public:
  explicit SystemSourceSetup(std::vector<std::shared_ptr<const ArrayGroup>> knownArrayGroups,
                             std::shared_ptr<BeamformingConfigurationCache> configurationCache = nullptr);

  // Group sources in known-group order, then the combined source, then single sources in
  // ascending identifier order.
  std::vector<std::shared_ptr<LiveStreamGroupSource>> SetupSources(
      const std::vector<std::shared_ptr<InputStreamGroup>>& groups,
      const std::vector<std::shared_ptr<LiveStreamGroupSource>>& currentSources) const override;

 private:
  std::vector<std::shared_ptr<const ArrayGroup>> mKnownArrayGroups;
  std::shared_ptr<BeamformingConfigurationCache> mConfigurationCache;
};
