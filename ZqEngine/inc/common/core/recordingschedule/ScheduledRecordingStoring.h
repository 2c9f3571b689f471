#pragma once

#include <core/recordingschedule/RecordingSchedule.h>
#include <zqf/value/ZqKeyValueList.h>

#include <map>
#include <string>

// The key-value forms of recording schedules and their storage, all schedules of all sources in
// one document of the key-value atomic store:
//   schedule form  {"schedule": {"enabled", "name", "startTime", "endTime", "repeatedWeekdays"}}
//   source form    {"sourceIdentifier": text, "schedules": [{"schedule": ..., "scheduleIdentifier": text}, ...]}
//   document       {"configs": [source form, ...]}
// Missing keys throw the key-value list's std::invalid_argument, values of another type its
// std::runtime_error. No state, no locks: the scheduled recording manager stores from its one
// thread.
namespace ScheduledRecording {

namespace Deserializer {
StreamGroupSourceIdentifier SourceIdentifier(const ZqKeyValueList& list);
RecordingScheduleIdentifier ScheduleIdentifier(const ZqKeyValueList& list);
// Weekday texts that match no weekday exactly are skipped; a repeated one changes nothing.
RecordingSchedule SingleSchedule(const ZqKeyValueList& list);
// Of two elements with one identifier the first wins.
RecordingScheduleMap SchedulesWithIdentifiers(const ZqKeyValueList& list);
}  // namespace Deserializer

namespace Serializer {
ZqKeyValueList KvlFromSchedule(const RecordingSchedule& schedule);
ZqKeyValueList KvlFromAllSchedulesForSource(const StreamGroupSourceIdentifier& source,
                                            const RecordingScheduleMap& schedules);
}  // namespace Serializer

namespace Storing {
// The schedules of the first element of the source; empty when none. Writes nothing.
RecordingScheduleMap LoadRecordingSchedulesForSource(const StreamGroupSourceIdentifier& source, const std::string& key);
// Rewrites the document with the source's element replaced in place (left out for an empty map),
// or appended when the source had none (also for an empty map). An empty source identifier
// throws std::runtime_error "void ScheduledRecording::Storing::StoreRecordingSchedulesForSource(
// const StreamGroupSourceIdentifier &, const std::map<RecordingScheduleIdentifier,
// RecordingSchedule> &, const std::string &)No source identifier provided"; an element without
// "sourceIdentifier" (or a document without "configs") fails with the invalid-key error and leaves
// the document. A document that cannot be read otherwise (a value of another type, a damaged
// file) logs the warning "Error in recording schedules config file - recreating file", keeps a
// copy of the file beside it ("<key>.damaged") and is rewritten with the readable elements of the
// other sources and the source's element; with none readable it holds the source alone.
void StoreRecordingSchedulesForSource(const StreamGroupSourceIdentifier& source, const RecordingScheduleMap& schedules,
                                      const std::string& key);
// The same for several sources in one write: each given source as the one above, those not stored
// yet appended in identifier order. An empty source identifier among them is refused before
// anything is read or written. Nothing is written for no source.
void StoreRecordingSchedulesForSources(const std::map<StreamGroupSourceIdentifier, RecordingScheduleMap>& sources,
                                       const std::string& key);
// Throws the refusal of an empty source identifier that the stores throw.
void RequireSourceIdentifier(const StreamGroupSourceIdentifier& source);
}  // namespace Storing

}  // namespace ScheduledRecording
