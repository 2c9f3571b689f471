#pragma once

#include <core/store/events/SystemEvent.h>
#include <core/store/events/ZqEventLoggerQuery.h>
#include <core/store/lmdb/LmdbDb.h>
#include <core/store/lmdb/LmdbEnv.h>
#include <core/store/lmdb/LmdbTimeseriesDatabase.h>
#include <core/store/lmdb/LmdbTxn.h>

#include <zqf/time/ZqTimeRange.h>
#include <zqf/time/ZqTimestamp.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// One page of a paged listing: events newest first, and the sequence number to ask for next.
struct LmdbEventLogPage {
  std::vector<SystemEvent> events;
  uint64_t nextKey = 0;
};

// The persistent, bounded log of system events: the LMDB environment <folder>/<name>.lmdb with
// the series "events" (each value: logging time in nanoseconds, 8 bytes; severity, 4 bytes;
// then the event's binary key-value form) and the database "metadata" (the cleared time under
// "clearBookmark"). No lock of its own: LMDB serialises the writes; any thread may add.
class LmdbEventLogger {
 public:
  struct Options {
    uint64_t maxCount = 10000;        // events kept at most
    uint64_t truncationCount = 1000;  // oldest events dropped at once when the log is full
  };
  using Visitor = std::function<bool(Lmdb::Entry value)>;

  // Opens (creating) the environment and its databases; a log holding more than maxCount events
  // is trimmed at once. Throws std::runtime_error for invalid options and the LMDB errors.
  LmdbEventLogger(const std::string& name, const std::filesystem::path& folder, Options options);

  static Lmdb::Env CreateEnvironment(const std::filesystem::path& path, uint64_t maxCount);
  static uint64_t EstimateMapSize(uint64_t maxCount);

  // Stores the event with the current time (its own timestamp is not used). A full log first
  // drops its oldest truncationCount events; so does a full memory map, after which the
  // event is written once more. Other failures reach the caller and leave the log as it was.
  void AddEntry(const SystemEvent& event);
  // Listings without cleared events start after this time; nothing is removed.
  void ClearEventsUptoTime(const ZqTimestamp& timestamp);
  // The cleared time, or 0 when none was stored.
  ZqTimestamp GetEventClearedTime() const;
  std::optional<ZqTimestamp> GetEventClearedTime(const Lmdb::RdOnlyTxn& txn) const;
  // Removes every event logged before the time; returns how many.
  uint64_t DeleteEntriesBefore(const ZqTimestamp& timestamp);

  // Events logged in [start, end) that pass the query, newest first.
  std::vector<SystemEvent> ListLogEntries(const ZqTimeRange& range, const ZqEventLoggerQuery& query) const;
  // Newest first from `startKey` (from the newest event without it); nextKey resumes the
  // listing, or is `fallback` for an empty log.
  LmdbEventLogPage ListLogEntriesPaged(const ZqEventLoggerQuery& query) const;
  LmdbEventLogPage ListLogEntriesPaged(const ZqEventLoggerQuery& query, uint64_t startKey) const;
  LmdbEventLogPage ListLogEntriesPaged(const ZqEventLoggerQuery& query, std::optional<uint64_t> startKey,
                                       uint64_t fallback) const;

  // Walks every stored event and the cleared time in a read-only transaction: nothing when all
  // of them can be read, else why not. For a caller that must decide whether the log is damaged
  // beyond use (a failed write alone is no such proof).
  std::optional<std::string> CheckReadable() const;

  // Visiting callbacks of the listings: collect events that pass the query into `result`;
  // skip events outside [start, end); stop at the first event at or before the cleared time;
  // the query collector with the cleared-time stop unless the query includes cleared events.
  Visitor GetStoreFunction(const ZqEventLoggerQuery& query, std::vector<SystemEvent>& result) const;
  Visitor GetStoreFunction(const ZqTimeRange& range, Visitor inner) const;
  Visitor GetStoreFunction(const ZqTimestamp& clearedTime, Visitor inner) const;
  Visitor GetStoreFunction(const Lmdb::RdOnlyTxn& txn, const ZqEventLoggerQuery& query,
                           std::vector<SystemEvent>& result) const;

  // Parts of a stored value; Lmdb::IllegalValueError for a value shorter than its 12-byte head.
  static ZqTimestamp DeserializeStamp(Lmdb::Entry value);
  static SystemEventSeverity DeserializeSeverityLevel(Lmdb::Entry value);
  static ZqKeyValueList DeserializeValue(Lmdb::Entry value);

 private:
  void Append(const std::vector<uint8_t>& value);
  void DropOldest(uint64_t count);

  Lmdb::Env mEnv;
  Lmdb::TimeseriesDatabase mEvents;
  Lmdb::Db mMetadata;
  uint64_t mTruncationCount;
};
