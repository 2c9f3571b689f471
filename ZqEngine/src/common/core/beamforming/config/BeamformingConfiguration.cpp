/*
 * Holds a beamforming configuration as lists of subarrays with their band filters, keyed by sample
 * rate, and converts it to and from key-value lists. Objects are filled from parts or by the
 * parser; Serialize produces the list form, which goes both into the cache and into custom
 * configuration files. Saving and deleting a custom file build its path with the same helper, so
 * equal name, hash and usage reach the same file. The lookups by rate and index serve the code
 * that calculates weights and filter responses.
 */
#include <core/beamforming/config/BeamformingConfiguration.h>

#include <core/beamforming/config/BeamformingConfigurationParser.h>
#include <core/dsp/filter/ZqFilter.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/io/ZqOutputStream.h>
#include <zqf/json/ZqJsonWriter.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace {

// One row of the table that is searched in both directions, by usage for writing and by text for
// reading.
struct UsageText {
  BeamformingConfiguration::ConfigMainUsage usage;
  const char* text;
};

// The first text of each usage is the one written; the others are older spellings still read.
constexpr UsageText kUsageTexts[] = {
    {BeamformingConfiguration::Unknown, "unknown"},
    {BeamformingConfiguration::HighQualityAudio, "high-quality-audio"},
    {BeamformingConfiguration::BroadbandPlottingLowResolution, "broadband-plotting-low-resolution"},
    {BeamformingConfiguration::BroadbandPlottingHighResolution, "broadband-plotting-high-resolution"},
    {BeamformingConfiguration::NarrowbandPlotting, "narrowband-plotting"},
    {BeamformingConfiguration::SimpleLiveAudio, "simple-live-audio"},
    {BeamformingConfiguration::HighQualityAudio, "highQualityAudio"},
    {BeamformingConfiguration::HighQualityAudio, "audio"},
    {BeamformingConfiguration::BroadbandPlottingLowResolution, "broadbandPlottingLowRes"},
    {BeamformingConfiguration::BroadbandPlottingHighResolution, "broadbandPlottingHighRes"},
    {BeamformingConfiguration::NarrowbandPlotting, "narrowbandPlotting"},
};

// A checked lookup with the system's text for a missing key.
const BeamformingConfiguration::SubarrayMap::mapped_type& SubarraysAt(const BeamformingConfiguration::SubarrayMap& map,
                                                                      double sampleRate) {
  // The rate has to be present as a key; no neighbouring rate is used in its place.
  const auto found = map.find(sampleRate);
  if (found == map.end()) {
    throw std::out_of_range("map::at:  key not found");
  }
  return found->second;
}

// Writes six decimals, so 48000 becomes "48000.000000". This text is the key of the rate in the
// serialized parameters and also part of the filter names.
std::string SampleRateText(double sampleRate) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%f", sampleRate);
  return buffer;
}

ZqValueList NumbersFrom(const ZqVector<float>& values) {
  ZqValueList numbers;
  for (int i = 0; i < values.Size(); ++i) numbers.push_back(ZqValue(values[i]));
  return numbers;
}

// The filter description of one subarray filter: name, the one parameter "subarrayIndex", order
// and the coefficient set for that index ("a" only for a filter with feedback).
ZqValueList DescribeFilter(const ZqFilter& filter, const std::string& rateText, size_t index) {
  // A filter with b = {0.2, 0.3, 0.2} at 48000 Hz and index 1 is named
  // "subarray-filter-48000.000000-1" and gets order 2, one less than its number of coefficients.
  const ZqVector<float> b = filter.GetFeedforwardCoefficients();
  ZqKeyValueList set{{"b", ZqValue(NumbersFrom(b))}, {"subarrayIndex", ZqValue(static_cast<long long>(index))}};
  if (filter.GetFilterType() == 1) set.Add({"a", ZqValue(NumbersFrom(filter.GetFeedbackCoefficients()))});
  ZqKeyValueList parameter{{"name", ZqValue("subarrayIndex")}, {"type", ZqValue("float")}, {"unit", ZqValue("")}};
  return ZqValueList{
      ZqValue(ZqKeyValueList("filterName", ZqValue("subarray-filter-" + rateText + "-" + std::to_string(index)))),
      ZqValue(ZqKeyValueList("parameters", ZqValue(ZqValueList{ZqValue(std::move(parameter))}))),
      ZqValue(ZqKeyValueList("order", ZqValue(static_cast<long long>(b.Size()) - 1))),
      ZqValue(ZqKeyValueList("coefficients", ZqValue(ZqValueList{ZqValue(std::move(set))})))};
}

// Names and hashes become parts of one file name in the custom folder.
void CheckFileNamePart(const std::string& text, const char* what, bool mayBeEmpty) {
  // Two dots are refused anywhere in the text, so "a..b" fails as well. Only the hash may be
  // empty, since a configuration need not carry one.
  const bool bad = (!mayBeEmpty && text.empty()) || text.find('/') != std::string::npos ||
                   text.find("..") != std::string::npos || text.find('\0') != std::string::npos;
  if (bad) {
    std::string shown;
    // Spells a null character out as \0, because it would otherwise end the message early for
    // readers of what().
    for (const char c : text) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    throw std::invalid_argument(std::string("Invalid custom configuration ") + what + ": \"" + shown + "\"");
  }
}

// Hash "abc", name "desk" and narrowband plotting give "abc_desk_narrowband-plotting.json"; with
// an empty hash the file name starts with the underscore. Throws std::invalid_argument before any
// file is touched if a part is not acceptable.
std::filesystem::path CustomConfigPath(const std::string& name, const std::string& hash,
                                       BeamformingConfiguration::ConfigMainUsage usage) {
  CheckFileNamePart(name, "name", false);
  CheckFileNamePart(hash, "array geometry hash", true);
  return BeamformingConfiguration::GetCustomConfigFolder() /
         (hash + "_" + name + "_" + BeamformingConfiguration::GetConfigMainUsageString(usage) + ".json");
}

}  // namespace

// Built on the first call, so it can also be used while other static objects are being
// initialised.
const std::map<BeamformingConfiguration::BeamformerType, std::string>&
BeamformingConfiguration::BeamformerTypeString() {
  static const std::map<BeamformerType, std::string> texts{{DelayAndSum, "DelayAndSum"},
                                                           {FilterAndSum, "FilterAndSum"}};
  return texts;
}

// The parsing constructors delegate to this one, so usage and type have defined values before the
// parser starts.
BeamformingConfiguration::BeamformingConfiguration() : mMainUsage(Unknown), mBeamformerType(DelayAndSum) {}

// Takes the parts as they are. A subarray without a filter is accepted here and only reported when
// Serialize or the response calculation needs the filter.
BeamformingConfiguration::BeamformingConfiguration(ConfigMainUsage usage, Description description,
                                                   BeamformingConfig::ArrayGeometryHash hash, BeamformerType type,
                                                   SubarrayMap subarrays)
    : mName(std::move(description.first)),
      mDescription(std::move(description.second)),
      mArrayGeometryHash(std::move(hash)),
      mMainUsage(usage),
      mBeamformerType(type),
      mSubarrays(std::move(subarrays)) {}

BeamformingConfiguration::BeamformingConfiguration(const std::string& path, bool encrypted)
    : BeamformingConfiguration() {
  // An exception from the parser leaves the constructor, so no half-filled configuration reaches
  // the caller.
  BeamformingConfigurationParser(*this).ParseConfig(path, encrypted);
}

// Reads the list form directly; the cache uses this for the entries it stored from Serialize.
BeamformingConfiguration::BeamformingConfiguration(const ZqKeyValueList& list) : BeamformingConfiguration() {
  BeamformingConfigurationParser(*this).ParseConfig(list);
}

// Each rate becomes a key whose value lists its subarrays in index order, each as a pair of the
// subarray's own list and an object with range and filter. Position in the list is what identifies
// a subarray, so the order must be kept.
ZqKeyValueList BeamformingConfiguration::Serialize() const {
  ZqKeyValueList parameters;
  for (const auto& [rate, subarrays] : mSubarrays) {
    const std::string rateText = SampleRateText(rate);
    ZqValueList entries;
    for (size_t index = 0; index < subarrays.size(); ++index) {
      const auto& [subarray, filter] = subarrays[index];
      // Refuses the whole configuration, since a dropped entry would shift the index of each
      // subarray after it.
      if (!filter.filter) {
        throw std::invalid_argument("ZqKeyValueList BeamformingConfiguration::Serialize() const Subarray " +
                                    std::to_string(index) + " at " + rateText + " Hz has no filter");
      }
      ZqKeyValueList bounds;
      // A negative bound means open and is left out: a range of {0.0, -1.0} is written with a
      // lower cutoff of 0 and no upper one.
      if (filter.frequencyRange.first >= 0.0)
        bounds.Add({"lowerCutoffFrequency", ZqValue(filter.frequencyRange.first)});
      if (filter.frequencyRange.second >= 0.0)
        bounds.Add({"upperCutoffFrequency", ZqValue(filter.frequencyRange.second)});
      ZqKeyValueList filterObject{{"frequencyRange", ZqValue(std::move(bounds))},
                                  {"filter", ZqValue(DescribeFilter(*filter.filter, rateText, index))}};
      entries.push_back(ZqValue(ZqValueList{ZqValue(subarray.AsList()), ZqValue(std::move(filterObject))}));
    }
    parameters.Add({rateText, ZqValue(std::move(entries))});
  }
  return ZqKeyValueList{{"configName", ZqValue(mName)},
                        {"configDescription", ZqValue(mDescription)},
                        {"arrayGeometryHash", ZqValue(mArrayGeometryHash)},
                        {"configMainUse", ZqValue(GetConfigMainUsageString(mMainUsage))},
                        {"beamformerType", ZqValue(BeamformerTypeString().at(mBeamformerType))},
                        {"beamformerParameters", ZqValue(std::move(parameters))}};
}

std::filesystem::path BeamformingConfiguration::GetCustomConfigFolder() {
  return ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings) / "additional_configs";
}

// Stores a copy under the given name; the name held by this object does not change. A file with
// the same name, hash and usage is replaced.
void BeamformingConfiguration::SaveAsCustomConfig(const std::string& name) const {
  // Path check and serialization both come first, so a bad name or a missing filter throws before
  // the folder or an existing file is changed.
  const std::filesystem::path path = CustomConfigPath(name, mArrayGeometryHash, mMainUsage);
  ZqKeyValueList list = Serialize();
  // Serialize has already written the object's own name under this key, so it has to be
  // overwritten and not added a second time.
  list.AddOrOverwrite({"configName", ZqValue(name)});
  const std::filesystem::path folder = path.parent_path();
  if (!ZqFileSystemUtils::IsFolder(folder)) ZqFileSystemUtils::CreateFolder(folder, false);
  // A save cut short leaves a configuration saved before under the name whole.
  ZqIoUtils::ReplaceFile(path, [&list](const std::shared_ptr<ZqOutputStream>& stream) {
    ZqJsonWriter::WriteKeyValueList(list, stream, ZqJsonWriter::Pretty, ZqJsonWriter::None);
  });
}

// Returns false if there is no such file, but throws std::invalid_argument for a name or hash that
// could not have been saved.
bool BeamformingConfiguration::DeleteCustomConfig(const std::string& name,
                                                  const BeamformingConfig::ArrayGeometryHash& hash,
                                                  ConfigMainUsage usage) {
  const std::filesystem::path path = CustomConfigPath(name, hash, usage);
  if (!ZqFileSystemUtils::IsFile(path)) return false;
  return ZqFileSystemUtils::DeleteFile(path);
}

// An unknown rate counts as zero subarrays, whereas the lookups below throw for it. Callers can
// therefore use this to ask whether a rate is supported.
size_t BeamformingConfiguration::GetNumberOfSubarrays(double sampleRate) const {
  const auto found = mSubarrays.find(sampleRate);
  return found == mSubarrays.end() ? 0 : found->second.size();
}

// Throws std::out_of_range for an unknown rate as well as for an index past the end. The reference
// points into this object and must not outlive it.
const SubarrayConfiguration& BeamformingConfiguration::GetSubarrayConfiguration(double sampleRate, size_t index) const {
  const auto& subarrays = SubarraysAt(mSubarrays, sampleRate);
  if (index >= subarrays.size()) {
    throw std::out_of_range(
        "const SubarrayConfiguration &BeamformingConfiguration::GetSubarrayConfiguration(double, size_t) const No "
        "subarray configuration exists for index " +
        std::to_string(index));
  }
  return subarrays[index].first;
}

// Takes the same index as GetSubarrayConfiguration, as both halves are stored in one pair. The
// filter pointer inside may be null, which callers have to check.
const BeamformingConfiguration::SubarrayFilter& BeamformingConfiguration::GetSubarrayFilter(double sampleRate,
                                                                                            size_t index) const {
  const auto& subarrays = SubarraysAt(mSubarrays, sampleRate);
  if (index >= subarrays.size()) {
    throw std::out_of_range("vector");
  }
  return subarrays[index].second;
}

// Picks the first subarray whose usable range contains the frequency. Both ends belong to the
// range, so with 0 to 1000 Hz and 1000 to 4000 Hz a frequency of 1000 Hz gives index 0.
size_t BeamformingConfiguration::GetSubarrayIndexForFrequency(double sampleRate, float frequency) const {
  const auto& subarrays = SubarraysAt(mSubarrays, sampleRate);
  // A single subarray is chosen for any frequency, even one outside its usable range.
  if (subarrays.size() == 1) {
    return 0;
  }
  const double frequencyHz = frequency;
  for (size_t i = 0; i < subarrays.size(); ++i) {
    const auto& [lower, upper] = subarrays[i].first.GetUsableFrequencyRange();
    // A subarray with neither bound set ends the search with the exception below, even if a later
    // one would match.
    if (lower == -1.0 && upper == -1.0) {
      break;
    }
    // A bound of -1 is open: below it becomes 0 and above the largest double, so {-1, 500} covers
    // 0 to 500 Hz.
    const double lowerHz = std::max(lower, 0.0);
    const double upperHz = upper == -1.0 ? std::numeric_limits<double>::max() : upper;
    if (lowerHz <= frequencyHz && frequencyHz <= upperHz) {
      return i;
    }
  }
  throw std::runtime_error(
      "size_t BeamformingConfiguration::GetSubarrayIndexForFrequency(double, float) const could not determine which "
      "subarray to choose for given frequency. When having multiple subarrays, and using this api, a continous usable "
      "frequency range is required");
}

// Stops at the first row for the usage, so the order of the table decides the spelling: high
// quality audio gives "high-quality-audio", not "audio". The text is also part of custom file
// names, so changing it would make saved files unreachable for deletion.
std::string BeamformingConfiguration::GetConfigMainUsageString(ConfigMainUsage usage) {
  for (const auto& entry : kUsageTexts) {
    if (entry.usage == usage) {
      return entry.text;
    }
  }
  throw std::invalid_argument(
      "static std::string BeamformingConfiguration::GetConfigMainUsageString(ConfigMainUsage) Invalid beamformer "
      "config main usage type " +
      std::to_string(static_cast<int32_t>(usage)));
}

// The comparison is exact, including case. Older spellings are accepted but not kept: "audio" is
// read as HighQualityAudio and written back as "high-quality-audio".
BeamformingConfiguration::ConfigMainUsage BeamformingConfiguration::GetConfigMainUsageFromString(std::string text) {
  for (const auto& entry : kUsageTexts) {
    if (text == entry.text) {
      return entry.usage;
    }
  }
  throw std::invalid_argument(
      "static BeamformingConfiguration::ConfigMainUsage BeamformingConfiguration::GetConfigMainUsageFromString(std::"
      "string) Invalid beamformer config main usage " +
      text);
}

// Unknown is left out of this list, although both conversions above accept it. A new usage needs
// an entry here and a row in the table.
std::vector<BeamformingConfiguration::ConfigMainUsage> BeamformingConfiguration::ListConfigMainUsages() {
  return {HighQualityAudio, BroadbandPlottingLowResolution, BroadbandPlottingHighResolution, NarrowbandPlotting,
          SimpleLiveAudio};
}
