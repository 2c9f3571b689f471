#pragma once

#include <core/stream/block/StreamGroupSource.h>
#include <zqf/time/ZqTimestamp.h>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

// The identifier of one schedule among the schedules of its source. Ordered by plain byte-wise
// comparison of the text (a prefix before the longer text).
struct RecordingScheduleIdentifier {
  std::string value;

  RecordingScheduleIdentifier() = default;
  RecordingScheduleIdentifier(std::string text) : value(std::move(text)) {}  // NOLINT: implicit on purpose
  RecordingScheduleIdentifier(const char* text) : value(text) {}             // NOLINT

  const std::string& GetString() const { return value; }
  bool operator==(const RecordingScheduleIdentifier& other) const { return value == other.value; }
  bool operator!=(const RecordingScheduleIdentifier& other) const { return value != other.value; }
  // std::string compares its chars as unsigned bytes (char_traits<char>::compare is memcmp).
  bool operator<(const RecordingScheduleIdentifier& other) const { return value < other.value; }
};

namespace ScheduledRecording {

// The days of a week; there is no 0. Sets iterate Monday first and Sunday last.
enum class Weekday : int {
  Monday = 1,
  Tuesday = 2,
  Wednesday = 3,
  Thursday = 4,
  Friday = 5,
  Saturday = 6,
  Sunday = 7,
};

// "Monday" ... "Sunday".
std::string WeekdayToString(Weekday day);
// The weekday of the exact (case-sensitive) text, none for any other text.
std::optional<Weekday> WeekdayFromString(const std::string& text);

}  // namespace ScheduledRecording

using RecordingScheduleWeekdays = std::set<ScheduledRecording::Weekday>;

// One schedule: a named window, once (no weekdays) or on the given weekdays, switched on or off.
struct RecordingSchedule {
  bool enabled = false;
  std::string name;
  ZqTimestamp startTime;
  ZqTimestamp endTime;
  RecordingScheduleWeekdays repeatedWeekdays;
};

// The schedules of one source by identifier.
using RecordingScheduleMap = std::map<RecordingScheduleIdentifier, RecordingSchedule>;

// One schedule as a schedule queue holds it: recurring exactly when it has weekdays.
struct QueuedRecordingSchedule {
  RecordingScheduleIdentifier scheduleIdentifier;
  ZqTimestamp startTime;
  ZqTimestamp endTime;
  RecordingScheduleWeekdays repeatedWeekdays;
};

// One schedule with its source and identifier.
struct RecordingScheduleForSource {
  StreamGroupSourceIdentifier sourceIdentifier;
  RecordingScheduleIdentifier scheduleIdentifier;
  RecordingSchedule schedule;
};

template <>
struct std::hash<RecordingScheduleIdentifier> {
  size_t operator()(const RecordingScheduleIdentifier& identifier) const noexcept {
    return std::hash<std::string>()(identifier.value);
  }
};
