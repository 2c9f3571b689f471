/*
 * Converts the parameters of an audio image calculation from a key value list and back.
 * Enumerations travel as short texts, and both directions use the same tables, so a text that was
 * written can be read again. Reading needs the map's size and its quad, while the other entries
 * have defaults. Values that have no text, and sizes out of range, end in an exception.
 */
#include <modules/diagnostics/ZqAudioImageParameters.h>

#include <zqf/value/ZqValue.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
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

// Two modes have a text. Any other mode can be set in code but cannot be named in a list, and
// converting it to a list throws.
const Texts<ZqSoundVisualization::VisualizationMode> kModes = {
    {ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum, "broadband"},
    {ZqSoundVisualization::VisualizationModeNarrowbandCapon, "narrowband"}};
const Texts<ZqWeightings::SoundWeighting> kWeightings = {
    {ZqWeightings::NoWeighting, "db"}, {ZqWeightings::AWeighting, "dba"}, {ZqWeightings::CWeighting, "dbc"}};
const Texts<ZqWeightings::SoundPowerAverage> kAverages = {
    {ZqWeightings::Fast, "fast"}, {ZqWeightings::Slow, "slow"}, {ZqWeightings::Impulse, "impulse"}};

// Compares the texts exactly, so "dBA" is refused although "dba" is known.
template <typename E>
E FromText(const Texts<E>& texts, const std::string& text, const char* what) {
  for (const auto& [value, name] : texts) {
    if (text == name) return value;
  }
  throw std::runtime_error(std::string(what) + text + " at " + kReader);
}

// A value without a text is reported by its number, which is the one thing known about it here.
template <typename E>
std::string ToText(const Texts<E>& texts, E value, const char* what) {
  for (const auto& [known, name] : texts) {
    if (known == value) return name;
  }
  throw std::runtime_error(std::string(what) + std::to_string(static_cast<int32_t>(value)) + " at " + kWriter);
}

// A whole number of the list under `key` (its default when absent), refused outside [low, high]:
// a map of millions of points a side cannot be made, and a size beyond 32 bits was cut short.
int32_t WholeNumberIn(const ZqKeyValueList& list, const char* key, std::optional<int32_t> fallback, int32_t low,
                      int32_t high) {
  // The fallback is returned without a range check, so a caller has to pass one that lies within
  // its own bounds.
  if (!list.HasKey(key) && fallback) return *fallback;
  const ZqValue& value = list.Get(key);
  const bool number = value.GetValueType() == ZqValue::ZqValueType::Number;
  // The order matters: the type is tested before the value is read as a double, and the range
  // before it is read as an integer. The range test is negated as a whole because comparisons with
  // NaN are false, so NaN is refused too. The last comparison refuses fractions: 2.5 differs from
  // any integer it could be turned into.
  if (!number || !(value.GetDouble() >= low && value.GetDouble() <= high) ||
      static_cast<double>(value.GetInt()) != value.GetDouble()) {
    // Filled just for numbers. Ten significant digits with sign, point and exponent fit easily
    // into 32 characters. Values of other types are shown as JSON instead.
    char shown[32];
    if (number) std::snprintf(shown, sizeof shown, "%.10g", value.GetDouble());
    throw std::invalid_argument(std::string("AudioImageParameters: \"") + key + "\" " +
                                (number ? std::string(shown) : value.ToJson(false)) + " is no whole number from " +
                                std::to_string(low) + " to " + std::to_string(high));
  }
  return static_cast<int32_t>(value.GetInt());
}

// Limits each side by itself, so the largest map has 4096 x 4096 = 16777216 points before
// interpolation.
constexpr int32_t kLargestMapSide = 4096;
constexpr int32_t kLargestInterpolation = 16;

constexpr const char* kModeError = "Unknown visualization mode type ";
constexpr const char* kWeightingError = "Unknown sound weighting type ";
constexpr const char* kAveragingError = "Unknown sound averaging type ";

}  // namespace

// Reads the entries one by one and throws at the first bad one, in which case no object comes into
// being. Unknown keys are not looked at.
AudioImageParameters::AudioImageParameters(const ZqKeyValueList& list) {
  // No fallback is given for the two sides, so both have to be in the list, and each needs at
  // least 2 points.
  width = WholeNumberIn(list, "width", std::nullopt, 2, kLargestMapSide);
  height = WholeNumberIn(list, "height", std::nullopt, 2, kLargestMapSide);
  // The default of 1 leaves the maps as they are, since the calculator interpolates for factors
  // above 1.
  interpolationFactor = WholeNumberIn(list, "interpolationFactor", 1, 1, kLargestInterpolation);
  // Read without a default, as there is no sensible area to assume.
  imageQuad = ZqQuad3<float>(list.Get("imageQuad").GetKeyValueList());
  visMode = FromText(kModes, list.GetDefault("visMode", ZqValue("broadband")).GetString(), kModeError);
  highResolution = list.GetDefault("highResolution", ZqValue(true)).GetBoolean();
  // The default of -1 lies outside the range the calculator accepts for narrowband modes, so a
  // narrowband request has to name its frequency. Broadband modes do not read it.
  selectedNarrowbandFrequency =
      static_cast<float>(list.GetDefault("selectedNarrowbandFrequency", ZqValue(-1.0)).GetDouble());
  soundWeighting = FromText(kWeightings, list.GetDefault("soundWeighting", ZqValue("db")).GetString(), kWeightingError);
  soundAveraging = FromText(kAverages, list.GetDefault("soundAveraging", ZqValue("fast")).GetString(), kAveragingError);
  eraserPointEnabled = list.GetDefault("eraserPointEnabled", ZqValue(false)).GetBoolean();
  eraserPointIndex =
      ZqPoint2<float>(list.GetDefault("eraserPointIndex", ZqValue(ZqPoint2<float>(0, 0).AsList())).GetKeyValueList());
  // Negative cutoffs mean not set: with both left at -1 the calculator uses the whole band up to
  // half the sample rate.
  lowerCutoffFrequency = static_cast<float>(list.GetDefault("lowerCutoffFrequency", ZqValue(-1.0)).GetDouble());
  upperCutoffFrequency = static_cast<float>(list.GetDefault("upperCutoffFrequency", ZqValue(-1.0)).GetDouble());
  useDifferentInternalConfig = list.GetDefault("useDifferentInternalConfig", ZqValue(false)).GetBoolean();
  // The default is the value the member already holds, turned into text and parsed again. It is
  // therefore defined in one place, where the member is initialised.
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

// Writes every entry, including those still at their defaults, so the list is a full record of a
// calculation. It throws when the mode, weighting or averaging has no text in the tables above.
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
