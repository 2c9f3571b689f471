#include <modules/diagnostics/ZqAudioImageParameters.h>

#include <zqf/value/ZqValue.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace ZqAudioImageCalculator {
namespace {

constexpr const char* kReader =
    "auto ZqAudioImageCalculator::AudioImageParameters::AudioImageParameters(ZqKeyValueList &)::(anonymous "
    "class)::operator()() const";
constexpr const char* kWriter =
    "auto ZqAudioImageCalculator::AudioImageParameters::operator ZqKeyValueList()::(anonymous "
    "class)::operator()() const";

template <typename E>
using Texts = std::vector<std::pair<E, const char*>>;

const Texts<ZqSoundVisualization::VisualizationMode> kModes = {
    {ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum, "broadband"},
    {ZqSoundVisualization::VisualizationModeNarrowbandCapon, "narrowband"}};
const Texts<ZqWeightings::SoundWeighting> kWeightings = {
    {ZqWeightings::NoWeighting, "db"}, {ZqWeightings::AWeighting, "dba"}, {ZqWeightings::CWeighting, "dbc"}};
const Texts<ZqWeightings::SoundPowerAverage> kAverages = {
    {ZqWeightings::Fast, "fast"}, {ZqWeightings::Slow, "slow"}, {ZqWeightings::Impulse, "impulse"}};

template <typename E>
E FromText(const Texts<E>& texts, const std::string& text, const char* what) {
  for (const auto& [value, name] : texts) {
    if (text == name) return value;
  }
  throw std::runtime_error(std::string(what) + text + " at " + kReader);
}

template <typename E>
std::string ToText(const Texts<E>& texts, E value, const char* what) {
  for (const auto& [known, name] : texts) {
    if (known == value) return name;
  }
  throw std::runtime_error(std::string(what) + std::to_string(static_cast<int32_t>(value)) + " at " + kWriter);
}

constexpr const char* kModeError = "Unknown visualization mode type ";
constexpr const char* kWeightingError = "Unknown sound weighting type ";
constexpr const char* kAveragingError = "Unknown sound averaging type ";

}  // namespace

AudioImageParameters::AudioImageParameters(const ZqKeyValueList& list) {
  width = static_cast<int32_t>(list.Get("width").GetInt());
  height = static_cast<int32_t>(list.Get("height").GetInt());
  interpolationFactor = static_cast<int32_t>(list.GetDefault("interpolationFactor", ZqValue(1)).GetInt());
  imageQuad = ZqQuad3<float>(list.Get("imageQuad").GetKeyValueList());
  visMode = FromText(kModes, list.GetDefault("visMode", ZqValue("broadband")).GetString(), kModeError);
  highResolution = list.GetDefault("highResolution", ZqValue(true)).GetBoolean();
  selectedNarrowbandFrequency =
      static_cast<float>(list.GetDefault("selectedNarrowbandFrequency", ZqValue(-1.0)).GetDouble());
  soundWeighting = FromText(kWeightings, list.GetDefault("soundWeighting", ZqValue("db")).GetString(), kWeightingError);
  soundAveraging = FromText(kAverages, list.GetDefault("soundAveraging", ZqValue("fast")).GetString(), kAveragingError);
  eraserPointEnabled = list.GetDefault("eraserPointEnabled", ZqValue(false)).GetBoolean();
  eraserPointIndex =
      ZqPoint2<float>(list.GetDefault("eraserPointIndex", ZqValue(ZqPoint2<float>(0, 0).AsList())).GetKeyValueList());
  lowerCutoffFrequency = static_cast<float>(list.GetDefault("lowerCutoffFrequency", ZqValue(-1.0)).GetDouble());
  upperCutoffFrequency = static_cast<float>(list.GetDefault("upperCutoffFrequency", ZqValue(-1.0)).GetDouble());
  useDifferentInternalConfig = list.GetDefault("useDifferentInternalConfig", ZqValue(false)).GetBoolean();
  beamformerConfigMainUsage = BeamformingConfiguration::GetConfigMainUsageFromString(
      list.GetDefault("beamformerConfigMainUsage",
                      ZqValue(BeamformingConfiguration::GetConfigMainUsageString(beamformerConfigMainUsage)))
          .GetString());
  beamformerConfigName = list.GetDefault("beamformerConfigName", ZqValue("bespoke")).GetString();
  // The list form writes "dumpPlots": read it back too, so that a written record reads the same.
  dumpImages = list.HasKey("dumpImages") ? list.Get("dumpImages").GetBoolean()
                                         : list.GetDefault("dumpPlots", ZqValue(false)).GetBoolean();
  dumpFolder = list.GetDefault("dumpFolder", ZqValue("")).GetString();
  useCustomConfig = list.GetDefault("useCustomConfig", ZqValue(false)).GetBoolean();
  customConfigPath = list.GetDefault("customConfigPath", ZqValue("")).GetString();
  enableMicrophoneMonitor = list.GetDefault("enableMicrophoneMonitor", ZqValue(true)).GetBoolean();
}

AudioImageParameters::operator ZqKeyValueList() const {
  return ZqKeyValueList{
      {"width", ZqValue(width)},
      {"height", ZqValue(height)},
      {"interpolationFactor", ZqValue(interpolationFactor)},
      {"imageQuad", ZqValue(imageQuad.AsList())},
      {"visMode", ZqValue(ToText(kModes, visMode, kModeError))},
      {"highResolution", ZqValue(highResolution)},
      {"selectedNarrowbandFrequency", ZqValue(selectedNarrowbandFrequency)},
      {"soundWeighting", ZqValue(ToText(kWeightings, soundWeighting, kWeightingError))},
      {"soundAveraging", ZqValue(ToText(kAverages, soundAveraging, kAveragingError))},
      {"eraserPointEnabled", ZqValue(eraserPointEnabled)},
      {"eraserPointIndex", ZqValue(eraserPointIndex.AsList())},
      {"lowerCutoffFrequency", ZqValue(lowerCutoffFrequency)},
      {"upperCutoffFrequency", ZqValue(upperCutoffFrequency)},
      {"useDifferentInternalConfig", ZqValue(useDifferentInternalConfig)},
      {"beamformerConfigMainUsage",
       ZqValue(BeamformingConfiguration::GetConfigMainUsageString(beamformerConfigMainUsage))},
      {"beamformerConfigName", ZqValue(beamformerConfigName)},
      {"dumpPlots", ZqValue(dumpImages)},
      {"dumpFolder", ZqValue(dumpFolder)},
      {"useCustomConfig", ZqValue(useCustomConfig)},
      {"customConfigPath", ZqValue(customConfigPath)},
      {"enableMicrophoneMonitor", ZqValue(enableMicrophoneMonitor)},
  };
}

}  // namespace ZqAudioImageCalculator
