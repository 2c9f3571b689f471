#pragma once

#include <core/recordingschedule/RecordingSchedule.h>
#include <zqf/api/framework/ExternalApi.h>

#include <memory>

class ScheduledRecordingManager;

// The handlers and JSON schemas of the recording-schedule commands: every reply and stream message
// is the schedules of the requested source in their source form ({"sourceIdentifier", "schedules":
// [{"schedule", "scheduleIdentifier"}, ...]} in identifier order, times as "ZqTimestamp:" texts).
// Shared by the registered handlers; all work is the manager's, on its worker thread. New
// schedule identifiers are 8 lower-case hexadecimal digits from a generator seeded from the
// system's random source, drawn again while the source already has one of them or an add still
// running drew it.
class ScheduledRecordingCommandConfig {
 public:
  // Throws std::invalid_argument "ScheduledRecordingManager is nullptr" for an empty manager.
  explicit ScheduledRecordingCommandConfig(std::shared_ptr<ScheduledRecordingManager> manager);

  // Each waits for the manager's listing that follows its change.
  ZqKeyValueList ListSchedules(const ZqKeyValueList& request);
  // Keeps a schedule of any source, live or not (one that is not live records once it is).
  // Refuses, before anything is stored, an empty source (the store's "... No source identifier
  // provided"), a time given as a plain text (the typed reader's "ZqValue trying to get String as
  // TimeStamp", then what the key held and what a time looks like), and an end not after the
  // start (std::invalid_argument "The schedule's "endTime" <end> is not after its "startTime"
  // <start>", both in ISO 8601 UTC).
  ZqKeyValueList AddSchedule(const ZqKeyValueList& request);
  ZqKeyValueList SetRecordingScheduleEnabled(const ZqKeyValueList& request);
  ZqKeyValueList RemoveSchedule(const ZqKeyValueList& request);
  // Sends the source's schedules after each change the manager announces; nothing at the start.
  std::unique_ptr<Api::ExternalApiStreamSubscription> InitSubscription(
      const ZqKeyValueList& request, const std::shared_ptr<Api::ExternalApiStreamWriterInstance>& writer);

  // A new identifier, none of the stored ones nor of those that adds still running drew. Any
  // thread.
  static RecordingScheduleIdentifier DrawScheduleIdentifier(const RecordingScheduleMap& stored);

  // Built anew on every call.
  ZqKeyValueList GetSchedulesSetSchema() const;
  ZqKeyValueList GetSchedulesResSchema() const;
  ZqKeyValueList AddScheduleSetSchema() const;
  ZqKeyValueList SetRecordingScheduleEnabledSetSchema() const;
  ZqKeyValueList RemoveScheduleSetSchema() const;

 private:
  std::shared_ptr<ScheduledRecordingManager> mManager;
};

namespace Api::ScheduledRecordingApi {

// "ListRecordingSchedules", "AddRecordingSchedule", "SetRecordingScheduleEnabled",
// "RemoveRecordingSchedule" and the stream "RecordingSchedulesChanged", at level 100 in the
// category. An empty manager throws before anything is registered.
void RegisterCommands(CommandCategory category, ExternalApi& api, std::shared_ptr<ScheduledRecordingManager> manager);

}  // namespace Api::ScheduledRecordingApi
