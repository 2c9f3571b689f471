/*
 * Records which sound visualization runs and with which beamforming configuration, named by usage
 * and name, and converts that to and from a key-value list. AsList writes the usage as text and
 * the mode as a number. CreateState fills in what a list leaves out, depending on the mode.
 * ToString describes the mode alone, while IsEqual compares mode, usage and name.
 */
#include <core/visualization/controller/ZqSoundVisualizationPlotterState.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <stdexcept>
#include <utility>

// Registers the kind as the library loads.
template class ZqSceneStateBase<ZqSoundVisualizationPlotterState>;

namespace {

const char* const kPlotterModeKey = "visualizationMode";
const char* const kUsageKey = "configMainUsage";
const char* const kNameKey = "configName";
// Given to a list that has no name key; a name that is present but empty stays empty.
const char* const kDefaultName = "bespoke";

}  // namespace

ZqSoundVisualizationPlotterState::ZqSoundVisualizationPlotterState(ZqSoundVisualization::VisualizationMode mode,
                                                                   BeamformingConfiguration::ConfigMainUsage usage,
                                                                   std::string name)
    : mMode(mode), mUsage(usage), mName(std::move(name)) {}

// Takes a plain character string and hands it on as std::string, so name must not be null.
ZqSoundVisualizationPlotterState::ZqSoundVisualizationPlotterState(ZqSoundVisualization::VisualizationMode mode,
                                                                   BeamformingConfiguration::ConfigMainUsage usage,
                                                                   const char* name)
    : ZqSoundVisualizationPlotterState(mode, usage, std::string(name)) {}

std::shared_ptr<ZqSceneState> ZqSoundVisualizationPlotterState::CreateState(const ZqKeyValueList& list) {
  const auto mode = static_cast<ZqSoundVisualization::VisualizationMode>(list.Get(kPlotterModeKey).ConvertToInt());
  // The usage is read for the two plotting modes alone. With another mode it stays Unknown even if
  // the list has one, so a usage held together with such a mode does not survive AsList followed
  // by CreateState.
  BeamformingConfiguration::ConfigMainUsage usage = BeamformingConfiguration::Unknown;
  if (mode == ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum ||
      mode == ZqSoundVisualization::VisualizationModeNarrowbandCapon) {
    // Stands in when the usage key is absent: a list with just the broadband mode gives
    // BroadbandPlottingHighResolution, one with just the narrowband mode gives NarrowbandPlotting.
    const BeamformingConfiguration::ConfigMainUsage fallback =
        mode == ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum
            ? BeamformingConfiguration::BroadbandPlottingHighResolution
            : BeamformingConfiguration::NarrowbandPlotting;
    usage = list.HasKey(kUsageKey)
                ? BeamformingConfiguration::GetConfigMainUsageFromString(list.Get(kUsageKey).ConvertToString())
                : fallback;
  }
  std::string name = list.HasKey(kNameKey) ? list.Get(kNameKey).ConvertToString() : std::string(kDefaultName);
  return std::make_shared<ZqSoundVisualizationPlotterState>(mode, usage, std::move(name));
}

std::string ZqSoundVisualizationPlotterState::GetStateType() const { return kTypeName; }

// Usage and name do not appear in the text, so states that IsEqual tells apart can read the same.
std::string ZqSoundVisualizationPlotterState::ToString() const {
  switch (mMode) {
    case ZqSoundVisualization::VisualizationModeOff:
      return "No sound visualization";
    case ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum:
      return "Broadband sound visualization";
    case ZqSoundVisualization::VisualizationModeNarrowbandCapon:
      return "Single frequency sound visualization";
    default:
      return "Unknown sound visualization";
  }
}

bool ZqSoundVisualizationPlotterState::IsEqual(std::shared_ptr<const ZqSceneState> other) const {
  if (!other) {
    return false;
  }
  if (other->GetStateType() != kTypeName) {
    return false;
  }
  const auto* state = dynamic_cast<const ZqSoundVisualizationPlotterState*>(other.get());
  return state != nullptr && state->mMode == mMode && state->mUsage == mUsage && state->mName == mName;
}

ZqKeyValueList ZqSoundVisualizationPlotterState::AsList() const {
  return ZqKeyValueList{{kPlotterModeKey, ZqValue(static_cast<long long>(mMode))},
                        {kUsageKey, ZqValue(BeamformingConfiguration::GetConfigMainUsageString(mUsage))},
                        {kNameKey, ZqValue(mName)}};
}
