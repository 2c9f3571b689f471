#include <core/recordingschedule/ScheduledRecordingStoring.h>

#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <array>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace {

constexpr const char* kStoreSignature =
    "void ScheduledRecording::Storing::StoreRecordingSchedulesForSource(const StreamGroupSourceIdentifier &, const "
    "std::map<RecordingScheduleIdentifier, RecordingSchedule> &, const std::string &)";

constexpr std::array<std::pair<ScheduledRecording::Weekday, const char*>, 7> kWeekdays = {{
    {ScheduledRecording::Weekday::Monday, "Monday"},
    {ScheduledRecording::Weekday::Tuesday, "Tuesday"},
    {ScheduledRecording::Weekday::Wednesday, "Wednesday"},
    {ScheduledRecording::Weekday::Thursday, "Thursday"},
    {ScheduledRecording::Weekday::Friday, "Friday"},
    {ScheduledRecording::Weekday::Saturday, "Saturday"},
    {ScheduledRecording::Weekday::Sunday, "Sunday"},
}};

ZqKeyValueList DefaultSchedulesDocument() { return ZqKeyValueList{{"configs", ZqValueList()}}; }

ZqKeyValueList ReadSchedulesDocument(const std::string& key) {
  return ZqKeyValueAtomicStore().LoadWithDefault(key, DefaultSchedulesDocument());
}

void WriteSchedulesDocument(ZqValueList configs, const std::string& key) {
  ZqKeyValueAtomicStore().Store(key, ZqKeyValueList{{"configs", std::move(configs)}});
}

// The elements of the sources not given that can be read as far as storing reads them, in
// order; none when the document itself cannot be read.
ZqValueList ReadableElementsOfOtherSources(const std::map<StreamGroupSourceIdentifier, RecordingScheduleMap>& given,
                                           const std::string& key) {
  ZqValueList kept;
  try {
    const ZqKeyValueList document = ReadSchedulesDocument(key);
    if (!document.HasKey("configs")) return kept;
    const ZqValue& configs = document.Get("configs");
    if (configs.GetValueType() != ZqValue::ZqValueType::ValueList) return kept;
    for (const ZqValue& element : configs.GetValueList()) {
      if (element.GetValueType() != ZqValue::ZqValueType::KeyValueList) continue;
      const ZqKeyValueList& list = element.GetKeyValueList();
      if (!list.HasKey("sourceIdentifier")) continue;
      const ZqValue& identifier = list.Get("sourceIdentifier");
      if (identifier.GetValueType() != ZqValue::ZqValueType::String || given.count(identifier.GetString()) != 0) {
        continue;
      }
      kept.push_back(element);
    }
  } catch (const std::exception&) {
    // Nothing of it can be read.
  }
  return kept;
}

}  // namespace

namespace ScheduledRecording {

std::string WeekdayToString(Weekday day) {
  for (const auto& [weekday, text] : kWeekdays) {
    if (weekday == day) return text;
  }
  throw std::invalid_argument("ScheduledRecording::WeekdayToString: no weekday " +
                              std::to_string(static_cast<int>(day)));
}

std::optional<Weekday> WeekdayFromString(const std::string& text) {
  for (const auto& [weekday, name] : kWeekdays) {
    if (text == name) return weekday;
  }
  return std::nullopt;
}

namespace Deserializer {

StreamGroupSourceIdentifier SourceIdentifier(const ZqKeyValueList& list) {
  return list.Get("sourceIdentifier").GetString();
}

RecordingScheduleIdentifier ScheduleIdentifier(const ZqKeyValueList& list) {
  return RecordingScheduleIdentifier(list.Get("scheduleIdentifier").GetString());
}

RecordingSchedule SingleSchedule(const ZqKeyValueList& list) {
  const ZqKeyValueList& inner = list.Get("schedule").GetKeyValueList();
  RecordingSchedule schedule;
  schedule.enabled = inner.Get("enabled").GetBoolean();
  schedule.name = inner.Get("name").GetString();
  schedule.startTime = inner.Get("startTime").GetTimeStamp();
  schedule.endTime = inner.Get("endTime").GetTimeStamp();
  for (const ZqValue& day : inner.Get("repeatedWeekdays").GetValueList()) {
    if (const std::optional<Weekday> weekday = WeekdayFromString(day.GetString())) {
      schedule.repeatedWeekdays.insert(*weekday);
    }
  }
  return schedule;
}

RecordingScheduleMap SchedulesWithIdentifiers(const ZqKeyValueList& list) {
  RecordingScheduleMap schedules;
  for (const ZqValue& element : list.Get("schedules").GetValueList()) {
    const ZqKeyValueList& entry = element.GetKeyValueList();
    RecordingScheduleIdentifier identifier = ScheduleIdentifier(entry);
    RecordingSchedule schedule = SingleSchedule(entry);
    schedules.emplace(std::move(identifier), std::move(schedule));
  }
  return schedules;
}

}  // namespace Deserializer

namespace Serializer {

ZqKeyValueList KvlFromSchedule(const RecordingSchedule& schedule) {
  ZqValueList weekdays;
  for (const Weekday day : schedule.repeatedWeekdays) weekdays.push_back(ZqValue(WeekdayToString(day)));
  return ZqKeyValueList{{"schedule", ZqKeyValueList{{"enabled", schedule.enabled},
                                                    {"name", schedule.name},
                                                    {"startTime", schedule.startTime},
                                                    {"endTime", schedule.endTime},
                                                    {"repeatedWeekdays", std::move(weekdays)}}}};
}

ZqKeyValueList KvlFromAllSchedulesForSource(const StreamGroupSourceIdentifier& source,
                                            const RecordingScheduleMap& schedules) {
  ZqValueList list;
  for (const auto& [identifier, schedule] : schedules) {
    ZqKeyValueList element = KvlFromSchedule(schedule);
    element.Add({"scheduleIdentifier", identifier.value});
    list.push_back(ZqValue(std::move(element)));
  }
  return ZqKeyValueList{{"sourceIdentifier", source}, {"schedules", std::move(list)}};
}

}  // namespace Serializer

namespace Storing {

RecordingScheduleMap LoadRecordingSchedulesForSource(const StreamGroupSourceIdentifier& source,
                                                     const std::string& key) {
  const ZqValueList configs = ReadSchedulesDocument(key).Get("configs").GetValueList();
  for (const ZqValue& element : configs) {
    const ZqKeyValueList& list = element.GetKeyValueList();
    if (Deserializer::SourceIdentifier(list) == source) return Deserializer::SchedulesWithIdentifiers(list);
  }
  return {};
}

void RequireSourceIdentifier(const StreamGroupSourceIdentifier& source) {
  if (source.empty()) throw std::runtime_error(std::string(kStoreSignature) + "No source identifier provided");
}

void StoreRecordingSchedulesForSource(const StreamGroupSourceIdentifier& source, const RecordingScheduleMap& schedules,
                                      const std::string& key) {
  StoreRecordingSchedulesForSources({{source, schedules}}, key);
}

void StoreRecordingSchedulesForSources(const std::map<StreamGroupSourceIdentifier, RecordingScheduleMap>& sources,
                                       const std::string& key) {
  for (const auto& [source, schedules] : sources) RequireSourceIdentifier(source);
  if (sources.empty()) return;
  std::map<StreamGroupSourceIdentifier, ZqKeyValueList> forms;
  for (const auto& [source, schedules] : sources) {
    forms.emplace(source, Serializer::KvlFromAllSchedulesForSource(source, schedules));
  }
  try {
    const ZqKeyValueList document = ReadSchedulesDocument(key);
    ZqValueList configs;
    std::set<StreamGroupSourceIdentifier> matched;
    for (const ZqValue& element : document.Get("configs").GetValueList()) {
      const StreamGroupSourceIdentifier source = Deserializer::SourceIdentifier(element.GetKeyValueList());
      const auto given = sources.find(source);
      if (given == sources.end()) {
        configs.push_back(element);
        continue;
      }
      matched.insert(source);
      if (!given->second.empty()) configs.push_back(ZqValue(forms.at(source)));
    }
    for (const auto& [source, form] : forms) {
      if (matched.count(source) == 0) configs.push_back(ZqValue(form));
    }
    WriteSchedulesDocument(std::move(configs), key);
  } catch (const std::runtime_error&) {
    ZqPrintWarning("%s", "Error in recording schedules config file - recreating file");
    const std::string file = ZqKeyValueAtomicStore().GetFolder() + key;
    std::error_code error;
    if (std::filesystem::is_regular_file(file, error)) {
      std::filesystem::copy_file(file, file + ".damaged", std::filesystem::copy_options::overwrite_existing, error);
    }
    ZqValueList configs = ReadableElementsOfOtherSources(sources, key);
    for (const auto& [source, form] : forms) configs.push_back(ZqValue(form));
    WriteSchedulesDocument(std::move(configs), key);
  }
}

}  // namespace Storing

}  // namespace ScheduledRecording
