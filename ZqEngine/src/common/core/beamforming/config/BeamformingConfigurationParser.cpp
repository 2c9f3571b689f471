/*
 * Fills a BeamformingConfiguration from JSON that comes from a file, a stream or a key-value list.
 * The JSON reader calls back into the parser: OnMapKey remembers the current key, and the other
 * callbacks use it to decide what a value means. Large sections are requested as complete values
 * and arrive in OnZqValueComplete. Legacy subarrays and filters are set aside until the document
 * has ended and are then paired by HandleLegacyConfiguration. An exception raised while a value is
 * interpreted is kept in mFailure and thrown again once the reader has returned.
 */
#include <core/beamforming/config/BeamformingConfigurationParser.h>

#include <core/array/ArrayConfiguration.h>
#include <core/dsp/filter/ZqFilter.h>

#include <zqf/crypto/ZqAES128CBCInputStream.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>
#include <zqf/error/ZqException.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "DecimalKeyText.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

constexpr const char* kParseError =
    "BeamformingConfigurationParser::ParseError error parsing beamforming configuration.";

// Sample rates are above 0 and at most this many hertz.
constexpr double kHighestSampleRate = 1e6;
constexpr const char* kSampleRateRange = " is no number above 0 and up to 1000000 Hz";

// NaN fails the comparisons and infinity fails the upper limit. This matters because rates become
// keys of ordered maps, and a NaN key would break their ordering.
bool IsSampleRate(double rate) { return rate > 0.0 && rate <= kHighestSampleRate; }

// A sample-rate key of "beamformerParameters": its leading decimal number.
double SampleRateOf(const std::string& text) {
  // Text after the number is disregarded, so "48000 Hz" gives 48000. A word gives nothing, and a
  // number too large for double comes back as infinity, which the range test refuses.
  const std::optional<double> rate = beamforming_config::LeadingDecimalNumber(text);
  if (!rate || !IsSampleRate(*rate)) {
    throw std::invalid_argument("BeamformingConfigurationParser: the beamformerParameters sample rate \"" + text +
                                "\"" + kSampleRateRange);
  }
  return *rate;
}

// A missing bound is read as -1.0, so an object with only a lowerCutoffFrequency of 100 gives
// {100, -1}.
BeamformingConfig::FrequencyRange BoundsFrom(const ZqKeyValueList& bounds) {
  return {bounds.GetDefault("lowerCutoffFrequency", ZqValue(-1.0)).GetDouble(),
          bounds.GetDefault("upperCutoffFrequency", ZqValue(-1.0)).GetDouble()};
}

ZqVector<float> FloatsFrom(const ZqValueList& numbers) {
  ZqVector<float> result(static_cast<int>(numbers.Size()));
  int i = 0;
  for (const auto& number : numbers) result[i++] = static_cast<float>(number.GetDouble());
  return result;
}

std::shared_ptr<ZqFilter> PassThroughFirFilter() { return ZqFilter::CreateFirFilter(ZqVector<float>{1.0f, 0.0f}, 1); }

// A filter description: "filterName", "parameters" (the declared parameter names), "order" and
// "coefficients" (sets of "b", optionally "a", and one value per declared parameter), given as
// one object or as a list of single-key objects.
class FilterDescription {
 public:
  // Brings both forms into one key-value list before reading it. In the list form a key that
  // occurs twice keeps its last value. Only "parameters" and "coefficients" are used from here on.
  explicit FilterDescription(const ZqValue& description) {
    ZqKeyValueList merged;
    if (description.GetValueType() == ZqValue::ZqValueType::ValueList) {
      for (const auto& part : description.GetValueList()) {
        for (const auto& pair : part.GetKeyValueList()) merged.AddOrOverwrite(pair);
      }
    } else {
      merged = description.GetKeyValueList();
    }
    for (const auto& parameter : merged.Get("parameters").GetValueList()) {
      mParameters.push_back(parameter.GetKeyValueList().Get("name").GetString());
    }
    mSets = merged.Get("coefficients").GetValueList();
  }

  // The filter stored for the parameter values; FIR unless the set carries feedback ("a").
  std::shared_ptr<ZqFilter> CreateFilter(const std::map<std::string, float>& values) const {
    // Each declared parameter needs a value from the caller, which also ensures that values.at
    // below finds its key. Values that the description does not declare are ignored.
    for (const auto& name : mParameters) {
      if (values.find(name) == values.end()) {
        throw std::runtime_error(
            "std::shared_ptr<ZqFilter> FilterDescription::CreateFilter(const std::map<std::string, "
            "float> &) const: Parameter " +
            name + " not found in input parameter map.");
      }
    }
    // The first matching set wins. A description that declares no parameters matches at once, so
    // its first set then serves every subarray.
    for (const auto& entry : mSets) {
      const ZqKeyValueList& set = entry.GetKeyValueList();
      bool matches = true;
      for (const auto& name : mParameters) {
        // The stored number is narrowed to float before the exact comparison, because the caller's
        // values are floats. A stored 0.1 thus equals 0.1f, which it would not do as a double.
        matches = matches && static_cast<float>(set.Get(name).GetDouble()) == values.at(name);
      }
      if (!matches) continue;
      ZqVector<float> b = FloatsFrom(set.Get("b").GetValueList());
      if (set.HasKey("a")) return ZqFilter::CreateIirFilter(std::move(b), FloatsFrom(set.Get("a").GetValueList()), 1);
      return ZqFilter::CreateFirFilter(std::move(b), 1);
    }
    std::string text;
    for (const auto& [name, value] : values) text += " " + name + " " + std::to_string(value);
    throw std::runtime_error(
        "std::shared_ptr<ZqFilter> FilterDescription::CreateFilter(const std::map<std::string, "
        "float> &) const: No filter coefficients available for" +
        text);
  }

 private:
  std::vector<std::string> mParameters;
  ZqValueList mSets;
};

// The position of the subarray is the only parameter supplied, so a description that declares any
// other name fails in CreateFilter.
std::shared_ptr<ZqFilter> SubarrayFilterFrom(const FilterDescription& description, size_t index) {
  return description.CreateFilter({{"subarrayIndex", static_cast<float>(index)}});
}

}  // namespace

BeamformingConfigurationParser::BeamformingConfigurationParser(BeamformingConfiguration& configuration)
    : mConfiguration(configuration) {}

void BeamformingConfigurationParser::ParseConfig(const std::string& path, bool enciphered) {
  std::shared_ptr<ZqInputStream> stream = ZqFileIoStream::Open(path, ZqStream::Mode::Read);
  // The parsed document takes some fifty times its size in memory: a larger file is refused
  // before anything of it is read. An enciphered file is no shorter than its plaintext.
  const int64_t size = stream->Length();
  if (size > kMaxFileBytes) {
    throw ZqException(ZqErrorKind::InvalidInput, "BeamformingConfigurationParser::ParseConfig: the file '" + path +
                                                     "' holds " + std::to_string(size) +
                                                     " bytes, more than a beamforming configuration may have (" +
                                                     std::to_string(kMaxFileBytes) + ")");
  }
  // The cipher stream takes the place of the file stream, so the parsing below is the same for
  // both kinds of file. The size tested above is that of the enciphered bytes.
  if (enciphered) {
    stream = std::make_shared<ZqAES128CBCInputStream>(
        stream, ZqCryptoValueHeapBuffer::FromHex(ZqCryptoUtils::GetCryptoString()),
        ZqCipherStreamLengthEncodingMode::UseLengthHeader);
  }
  ParseConfig(stream);
}

// Writes the list out as JSON and reads it back, so it passes through the same callbacks and
// checks as a file. The limit of kMaxFileBytes is not applied on this way.
void BeamformingConfigurationParser::ParseConfig(const ZqKeyValueList& list) {
  ParseConfig(std::static_pointer_cast<ZqInputStream>(ZqBufferIoStream::Open(ZqValue(list).ToJson(false))));
}

void BeamformingConfigurationParser::ParseConfig(const std::shared_ptr<ZqInputStream>& stream) {
  const bool complete = ZqJsonParser::Parse(*this, stream, -1);
  // The kept exception goes first because it names the actual cause, while kParseError only says
  // that reading failed. The exchange clears mFailure, so it cannot surface again in a later
  // parse.
  if (mFailure) std::rethrow_exception(std::exchange(mFailure, nullptr));
  if (!complete) throw std::runtime_error(kParseError);
  // Runs only after the complete document, since "subarrays" and "subarrayFilters" may come in
  // either order.
  HandleLegacyConfiguration();
}

void BeamformingConfigurationParser::HandleLegacyConfiguration() {
  // Legacy filters without legacy subarrays are disregarded.
  if (mLegacySubarrays.empty()) return;
  auto& map = mConfiguration.mSubarrays;
  if (!mLegacyFilters.empty()) {
    // All rates are checked before the first one is stored, so a mismatch leaves the
    // configuration's subarrays as they were.
    for (const auto& [rate, filters] : mLegacyFilters) {
      if (filters.size() != mLegacySubarrays.size()) {
        throw std::runtime_error("Number of filters does not match number of subarrays");
      }
    }
    // Subarray k is paired with filter k at each rate. Two rates and three subarrays give three
    // pairs under each of the two rates.
    for (const auto& [rate, filters] : mLegacyFilters) {
      auto& list = map[rate];
      for (size_t k = 0; k < filters.size(); ++k) list.emplace_back(mLegacySubarrays[k], filters[k]);
    }
    return;
  }
  // Without filters the subarrays apply at each supported rate, each passing its signal unchanged
  // and limited to its own usable frequency range.
  for (const double rate : ArrayConfiguration::GetSupportedBeamformerSampleRates()) {
    auto& list = map[rate];
    for (const auto& subarray : mLegacySubarrays) {
      list.emplace_back(subarray, BeamformingConfiguration::SubarrayFilter{subarray.GetUsableFrequencyRange(),
                                                                           PassThroughFirFilter()});
    }
  }
}

// The last key read decides where the text goes; a string under any other key is ignored.
void BeamformingConfigurationParser::OnString(ZqJsonParser&, const std::string& value) {
  if (mCurrentKey == "configName") {
    mConfiguration.mName = value;
  } else if (mCurrentKey == "configDescription") {
    mConfiguration.mDescription = value;
  } else if (mCurrentKey == "arrayGeometryHash") {
    mConfiguration.mArrayGeometryHash = value;
  } else if (mCurrentKey == "configMainUse") {
    // The exception is kept for ParseConfig as well as thrown on, so that its own message reaches
    // the caller.
    try {
      mConfiguration.mMainUsage = BeamformingConfiguration::GetConfigMainUsageFromString(value);
    } catch (...) {
      mFailure = std::current_exception();
      throw;
    }
  } else if (mCurrentKey == "beamformerType") {
    // Set before the search, so a type text that matches no entry ends up as DelayAndSum.
    mConfiguration.mBeamformerType = BeamformingConfiguration::DelayAndSum;
    for (const auto& [type, text] : BeamformingConfiguration::BeamformerTypeString()) {
      if (text == value) mConfiguration.mBeamformerType = type;
    }
  }
}

// The key stays in force until the next one, and OnZqValueComplete relies on it still naming the
// section that was requested.
void BeamformingConfigurationParser::OnMapKey(ZqJsonParser&, const std::string& key) { mCurrentKey = key; }

// Asks the reader for the whole map as one value instead of separate callbacks for its contents.
// "subarrays" is a list, so OnArrayStart does the same for it.
void BeamformingConfigurationParser::OnMapStart(ZqJsonParser& parser) {
  if (mCurrentKey == "subarrayFilters" || mCurrentKey == "beamformerParameters") parser.GetAsZqValue();
}

void BeamformingConfigurationParser::OnArrayStart(ZqJsonParser& parser) {
  if (mCurrentKey == "subarrays") parser.GetAsZqValue();
}

void BeamformingConfigurationParser::OnZqValueComplete(ZqJsonParser&, std::shared_ptr<ZqValue> value) {
  try {
    if (mCurrentKey == "subarrays") {
      ReadLegacySubarrays(*value);
    } else if (mCurrentKey == "subarrayFilters") {
      ReadLegacyFilters(*value);
    } else if (mCurrentKey == "beamformerParameters") {
      ReadBeamformerParameters(*value);
    }
  } catch (...) {
    // Kept to be raised again with its own text once the reader has stopped.
    mFailure = std::current_exception();
    throw;
  }
}

void BeamformingConfigurationParser::OnError(ZqJsonParser&, std::string message) {
  // A kept failure is thrown by ParseConfig with its own text, so it is not logged here too.
  if (mFailure) return;
  ZqPrintError("BeamformingConfigurationParser::ParseError error parsing beamforming configuration: %s",
               message.c_str());
}

// The order of the entries is kept, because the position of a subarray is what links it to its
// filter later.
void BeamformingConfigurationParser::ReadLegacySubarrays(const ZqValue& value) {
  for (const auto& entry : value.GetValueList()) mLegacySubarrays.emplace_back(entry.GetKeyValueList());
}

// Combines three lists: one cutoff range per subarray, the sample rates, and one filter
// description per rate. The result for each rate is a list with one filter per subarray.
void BeamformingConfigurationParser::ReadLegacyFilters(const ZqValue& value) {
  const ZqKeyValueList& list = value.GetKeyValueList();
  std::vector<BeamformingConfig::FrequencyRange> ranges;
  for (const auto& entry : list.Get("filterCutoffFrequencies").GetValueList()) {
    const ZqKeyValueList& cutoff = entry.GetKeyValueList();
    const long long index = cutoff.Get("subarrayIndex").GetInt();
    // Indices have to run 0, 1, 2 and so on, because ranges[j] is later taken as the range of
    // subarray j. A gap, a repeat or another order is refused.
    if (index != static_cast<long long>(ranges.size())) {
      throw std::runtime_error(
          "void BeamformingConfigurationParser::ReadLegacyFilters(const ZqValue &) subarrayIndex " +
          std::to_string(index) + " at position " + std::to_string(ranges.size()));
    }
    ranges.push_back(BoundsFrom(cutoff.Get("frequencyRange").GetKeyValueList()));
  }
  const ZqValueList& rates = list.Get("filterSampleRates").GetValueList();
  const ZqValueList& descriptions = list.Get("filters").GetValueList();
  // Description k belongs to rate k, so there must be a rate for each description. Surplus rates
  // are ignored.
  if (rates.Size() < descriptions.Size()) {
    throw std::runtime_error(
        "void BeamformingConfigurationParser::ReadLegacyFilters(const ZqValue &) fewer filterSampleRates than filters");
  }
  // Collected locally and moved to mLegacyFilters at the end, so an exception midway adds nothing
  // to it.
  std::map<double, std::vector<BeamformingConfiguration::SubarrayFilter>> filters;
  for (size_t k = 0; k < descriptions.Size(); ++k) {
    const FilterDescription description(descriptions[k]);
    const double rate = rates[k].GetDouble();
    if (!IsSampleRate(rate)) {
      char shown[32];
      std::snprintf(shown, sizeof shown, "%g", rate);
      throw std::invalid_argument(std::string("BeamformingConfigurationParser: the filterSampleRates rate ") + shown +
                                  kSampleRateRange);
    }
    // Two descriptions for the same rate add to the same list. With three ranges that makes six
    // filters, which HandleLegacyConfiguration refuses if there are three subarrays.
    auto& list = filters[rate];
    for (size_t j = 0; j < ranges.size(); ++j) list.push_back({ranges[j], SubarrayFilterFrom(description, j)});
  }
  for (auto& [rate, read] : filters) {
    auto& list = mLegacyFilters[rate];
    list.insert(list.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
  }
}

void BeamformingConfigurationParser::ReadBeamformerParameters(const ZqValue& value) {
  // Read completely before anything is stored.
  BeamformingConfiguration::SubarrayMap read;
  for (const auto& pair : value.GetKeyValueList()) {
    const double rate = SampleRateOf(pair.Key());
    const ZqValue& entries = pair.Value();
    // Older documents of the filter-and-sum type hold the parameters directly under each rate;
    // the current form (a list of entries) is read as such whatever the type.
    if (mConfiguration.mBeamformerType == BeamformingConfiguration::FilterAndSum &&
        entries.GetValueType() == ZqValue::ZqValueType::KeyValueList) {
      // The older form gives one subarray per rate, and its filter leaves the signal unchanged.
      read[rate].emplace_back(SubarrayConfiguration::CreateFilterAndSumSubarray(
                                  {0.0, -1.0}, {0.0, -1.0}, FilterAndSumConfig::Deserialize(entries.GetKeyValueList())),
                              BeamformingConfiguration::SubarrayFilter{{0.0, -1.0}, PassThroughFirFilter()});
      continue;
    }
    const ZqValueList& list = entries.GetValueList();
    for (size_t index = 0; index < list.Size(); ++index) {
      // An entry is a pair: first the subarray, then an object with its frequency range and
      // filter. The position in the list, counted from 0 under each rate key, is the subarrayIndex
      // that selects the coefficients.
      const ZqValueList& entry = list[index].GetValueList();
      SubarrayConfiguration subarray(entry[0].GetKeyValueList());
      const ZqKeyValueList& filterObject = entry[1].GetKeyValueList();
      const auto range = BoundsFrom(filterObject.Get("frequencyRange").GetKeyValueList());
      const FilterDescription description(filterObject.Get("filter"));
      read[rate].emplace_back(std::move(subarray),
                              BeamformingConfiguration::SubarrayFilter{range, SubarrayFilterFrom(description, index)});
    }
  }
  // Appends to what the configuration already holds for a rate. The keys "48000" and "48000.0" are
  // the same number and therefore share one list.
  for (auto& [rate, subarrays] : read) {
    auto& list = mConfiguration.mSubarrays[rate];
    list.insert(list.end(), std::make_move_iterator(subarrays.begin()), std::make_move_iterator(subarrays.end()));
  }
}
