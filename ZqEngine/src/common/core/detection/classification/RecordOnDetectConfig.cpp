#include <core/detection/classification/RecordOnDetectConfig.h>

#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>

#include <zqf/log/ZqLog.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace {

constexpr const char* kConfig = "config";
constexpr const char* kSource = "sourceIdentifier";
constexpr const char* kHoldTime = "postTriggerHoldTimeInSeconds";

// Hold times are whole seconds from 0 to a day.
constexpr long long kLongestHoldSeconds = 86400;

ZqKeyValueList EmptyConfig() { return ZqKeyValueList{{kConfig, ZqValue(ZqValueList())}}; }

// A value as the refusal shows it: numbers as printf's %g with ten digits, others as JSON.
std::string Shown(const ZqValue& value) {
  if (value.GetValueType() != ZqValue::ZqValueType::Number) return value.ToJson(false);
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value.GetDouble());
  return text;
}

[[noreturn]] void RefuseHoldTime(const std::string& source, const ZqValue& seconds) {
  throw std::invalid_argument(std::string(kHoldTime) + " " + Shown(seconds) + " of source " + source +
                              " is no number of seconds from 0 to " + std::to_string(kLongestHoldSeconds));
}

// Steps 2 to 5 of a store: the new element list from the stored one.
void StoreOnce(ZqKeyValueAtomicStore& store, const StreamGroupSourceIdentifier& source,
               const std::optional<ZqTimeInterval>& holdTime, const std::string& key) {
  ZqKeyValueList stored;
  try {
    stored = store.LoadWithDefault(key, EmptyConfig());
  } catch (const std::exception& error) {
    // Whatever the parser throws, the document cannot be read.
    throw std::runtime_error(error.what());
  }
  ZqValueList elements;
  bool matched = false;
  for (const ZqValue& element : stored.Get(kConfig).GetValueList()) {
    if (GetSourceIdentifierFromRecordOnDetectConfigElement(element) != source) {
      elements.Add(element);
      continue;
    }
    matched = true;
    if (holdTime) elements.Add(ZqValue(RecordOnDetectConfigForSourceToKvl(source, *holdTime)));
  }
  if (!matched && holdTime) elements.Add(ZqValue(RecordOnDetectConfigForSourceToKvl(source, *holdTime)));
  store.Store(key, ZqKeyValueList{{kConfig, ZqValue(std::move(elements))}});
}

// Moves a document that is still under the key aside (the store moves the ones it cannot parse
// itself) and returns where the unreadable document now is; empty when none is found.
std::string KeepDocumentAside(const ZqKeyValueAtomicStore& store, const std::string& key) {
  const std::filesystem::path folder(store.GetFolder());
  const std::string prefix = key + ".damaged-";
  std::error_code error;
  if (std::filesystem::is_regular_file(folder / key, error)) {
    const std::string stem = (folder / (prefix + ZqTimestamp::Now().ToFileNameFriendlyUtcString(0))).string();
    std::string aside = stem;
    for (int n = 2; std::filesystem::exists(aside, error); ++n) aside = stem + "-" + std::to_string(n);
    std::filesystem::rename(folder / key, aside, error);
    return error ? std::string() : aside;
  }
  std::string newest;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name > std::filesystem::path(newest).filename().string())
      newest = entry.path().string();
  }
  return newest;
}

}  // namespace

ZqKeyValueList RecordOnDetectConfigForSourceToKvl(const StreamGroupSourceIdentifier& source,
                                                  const ZqTimeInterval& holdTime) {
  return ZqKeyValueList{{kSource, ZqValue(std::string(source))},
                        {kHoldTime, ZqValue(static_cast<double>(holdTime.GetNanoSeconds()) * 1e-9)}};
}

ZqKeyValueList RecordOnDetectConfigToKvl(const RecordOnDetectConfig& config) {
  ZqValueList elements;
  for (const auto& [source, holdTime] : config)
    elements.Add(ZqValue(RecordOnDetectConfigForSourceToKvl(source, holdTime)));
  return ZqKeyValueList{{kConfig, ZqValue(std::move(elements))}};
}

StreamGroupSourceIdentifier GetSourceIdentifierFromRecordOnDetectConfigElement(const ZqValue& element) {
  return element.GetKeyValueList().Get(kSource).GetString();
}

ZqTimeInterval GetPostTriggerHoldTimeFromRecordOnDetectConfigElement(const ZqValue& element) {
  const ZqKeyValueList& list = element.GetKeyValueList();
  const ZqValue& value = list.Get(kHoldTime);
  const std::string source = list.HasKey(kSource) ? list.Get(kSource).ConvertToString() : std::string("(none)");
  if (value.GetValueType() != ZqValue::ZqValueType::Number) RefuseHoldTime(source, value);
  const double seconds = value.GetDouble();
  if (!(seconds > -0.5 && seconds < static_cast<double>(kLongestHoldSeconds) + 0.5)) RefuseHoldTime(source, value);
  return ZqTimeInterval::Seconds(static_cast<double>(value.GetInt()));
}

RecordOnDetectConfigForSource KvlToRecordOnDetectConfigForSource(const ZqKeyValueList& list) {
  const ZqValue element(list);
  RecordOnDetectConfigForSource result{GetSourceIdentifierFromRecordOnDetectConfigElement(element), std::nullopt};
  if (list.HasKey(kHoldTime)) result.second = GetPostTriggerHoldTimeFromRecordOnDetectConfigElement(element);
  return result;
}

RecordOnDetectConfig KvlToRecordOnDetectConfig(const ZqKeyValueList& list) {
  RecordOnDetectConfig config;
  for (const ZqValue& element : list.Get(kConfig).GetValueList()) {
    const RecordOnDetectConfigForSource entry = KvlToRecordOnDetectConfigForSource(element.GetKeyValueList());
    if (entry.second) config.emplace(entry.first, *entry.second);
  }
  return config;
}

void StoreRecordOnDetectConfigForSource(const StreamGroupSourceIdentifier& source,
                                        std::optional<ZqTimeInterval> holdTime, const std::string& key) {
  if (source.empty()) {
    throw std::runtime_error(
        "void StoreRecordOnDetectConfigForSource(const StreamGroupSourceIdentifier &, const "
        "std::optional<ZqTimeInterval>, const std::string &)No source identifier provided");
  }
  // Stored, a hold time reads back as whole seconds: only those that read back are stored.
  if (holdTime && !(holdTime->GetNanoSeconds() >= 0 &&
                    static_cast<double>(holdTime->GetNanoSeconds()) * 1e-9 < kLongestHoldSeconds + 0.5)) {
    RefuseHoldTime(source, ZqValue(static_cast<double>(holdTime->GetNanoSeconds()) * 1e-9));
  }
  ZqKeyValueAtomicStore store;
  try {
    StoreOnce(store, source, holdTime, key);
    return;
  } catch (const std::invalid_argument&) {
    throw;  // a missing key is no damaged document
  } catch (const std::runtime_error& error) {
    const std::string aside = KeepDocumentAside(store, key);
    ZqPrintWarning("Recreating file because of error in config - %s (the unreadable document is kept as %s)",
                   error.what(), aside.empty() ? "nothing" : aside.c_str());
  }
  store.Store(key, EmptyConfig());
  if (holdTime) StoreOnce(store, source, holdTime, key);
}

RecordOnDetectConfig LoadRecordOnDetectConfig(const std::string& key) {
  return KvlToRecordOnDetectConfig(ZqKeyValueAtomicStore().LoadWithDefault(key, EmptyConfig()));
}

std::optional<ZqTimeInterval> LoadPostTriggerHoldTimeForSourceIfExist(const StreamGroupSourceIdentifier& source,
                                                                      const std::string& key) {
  const RecordOnDetectConfig config = LoadRecordOnDetectConfig(key);
  const auto found = config.find(source);
  if (found == config.end()) return std::nullopt;
  return found->second;
}
