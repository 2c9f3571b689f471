/*
 * Keeps a bounded log of system events in an LMDB environment, with one database for the events
 * and one for the bookmark up to which they count as cleared. An event is stored as a 12-byte head
 * with logging time and severity, followed by its serialized list, so filters can judge an entry
 * without decoding the list. Adding drops the oldest events when the count limit or the memory map
 * is reached. Reads walk backwards inside one read transaction and hand entries to nested
 * visitors, whose result tells the walk to go on or stop.
 */
#include <core/store/events/LmdbEventLogger.h>

#include <core/store/events/SystemEventSerialization.h>
#include <core/store/lmdb/LmdbConverters.h>
#include <core/store/lmdb/LmdbEnvCheck.h>
#include <core/store/lmdb/LmdbError.h>

#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/serialization/ZqBinaryWriter.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

constexpr uint64_t kHeaderSize = 12;
constexpr std::string_view kClearBookmark = "clearBookmark";

// Must run before the head is read, because the readers copy from fixed offsets. A value of
// exactly 12 bytes passes and has an empty body; one of 11 throws.
void CheckHeader(Lmdb::Entry value) {
  if (value.size < kHeaderSize) {
    throw Lmdb::IllegalValueError("Stored event has " + std::to_string(value.size) +
                                  " bytes, fewer than its 12-byte head");
  }
}

// Logging time, severity, then the binary form of the event's list.
std::vector<uint8_t> SerializeValue(const ZqTimestamp& time, const SystemEvent& event) {
  // The list carries no logging time. An unknown severity makes AsList throw here, before a
  // transaction is opened.
  const ZqHeapDataBlock body = ZqBinaryWriter::WriteKeyValueList(event.AsList());
  std::vector<uint8_t> value(kHeaderSize + body.Size());
  const int64_t nanoseconds = time.GetNanoSeconds();
  const int32_t severity = static_cast<int32_t>(event.severity);
  // Both numbers are copied in the machine's own byte order, to bytes 0-7 and 8-11, where the
  // Deserialize methods read them. A 100-byte body gives a value of 112 bytes.
  std::memcpy(value.data(), &nanoseconds, sizeof nanoseconds);
  std::memcpy(value.data() + 8, &severity, sizeof severity);
  if (body.Size() > 0) std::memcpy(value.data() + kHeaderSize, body.Data(), body.Size());
  return value;
}

Lmdb::Entry ToEntry(const std::vector<uint8_t>& value) { return Lmdb::Entry{value.data(), value.size()}; }

}  // namespace

LmdbEventLogger::LmdbEventLogger(const std::string& name, const std::filesystem::path& folder, Options options)
    : mEnv(CreateEnvironment(folder / (name + ".lmdb"), options.maxCount)),
      mEvents(Lmdb::Db(), 0, {options.maxCount}),
      mTruncationCount(options.truncationCount) {
  // Together the three checks leave 1 <= truncationCount <= maxCount.
  if (options.truncationCount > options.maxCount) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      "Invalid configuration, truncation amount cannot be larger than max count.");
  }
  if (options.maxCount == 0) {
    throw ZqException(ZqErrorKind::InvalidInput, "Invalid configuration, max count must be larger than 0");
  }
  if (options.truncationCount == 0) {
    throw ZqException(ZqErrorKind::InvalidInput, "Invalid configuration, truncation count must be larger than 0");
  }
  Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
  // LMDB keeps a database handle opened inside a transaction only if that transaction commits, so
  // neither member is usable before the commit below.
  mMetadata = Lmdb::Db::Open(txn, "metadata", Lmdb::Db::Options{false});
  mEvents = Lmdb::TimeseriesDatabase::Open(txn, "events", {options.maxCount});
  txn.Commit();
}

Lmdb::Env LmdbEventLogger::CreateEnvironment(const std::filesystem::path& path, uint64_t maxCount) {
  Lmdb::EnvBase::Options options;
  // LMDB needs the number of named databases up front: "metadata" and "events". A further one
  // needs a higher limit here.
  options.maxDbCount = 2;
  options.maxSize = EstimateMapSize(maxCount);
  options.assertHandler = Lmdb::EnvBase::Options::AssertHandler::Delete;
  return Lmdb::Env::Create(path, options);
}

uint64_t LmdbEventLogger::EstimateMapSize(uint64_t maxCount) {
  const SystemEvent sample("SomeTypeUsedForMessage", "SomeSubtypeUsedForMessage", SystemEventSeverity::Message,
                           "Some message describing this event", ZqKeyValueList());
  const uint64_t sampleSize = ZqBinaryWriter::WriteKeyValueList(sample.AsList()).Size();
  const uint64_t size =
      Lmdb::EnvBase::EstimateMapSize(maxCount * Lmdb::TimeseriesDatabase::GetEntrySizeInBytes(sampleSize));
  if (size != 0) {
    ZqPrintMessage("LmdbEventLogger: Using estimated database mapsize of %zu bytes", static_cast<size_t>(size));
  } else {
    ZqPrintMessage("LmdbEventLogger: Using estimated database mapsize set to default value");
  }
  return size;
}

// At the count limit, cuts the log to the limit minus mTruncationCount before adding, so that the
// following appends need no cut. With a limit of 10000 and a truncation of 1000, a log of 10000
// events loses 1000 and ends at 9001.
void LmdbEventLogger::Append(const std::vector<uint8_t>& value) {
  try {
    Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
    mEvents.Append(txn, ToEntry(value));
    txn.Commit();
  } catch (const Lmdb::DatabaseFullError&) {
    // Unwinding has already destroyed the failed transaction. That matters because LMDB allows one
    // write transaction at a time.
    Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
    const uint64_t count = mEvents.GetCount(txn);
    const uint64_t keep = mEvents.GetMaxCount() - std::min(mTruncationCount, mEvents.GetMaxCount());
    if (count > keep) mEvents.Truncate(txn, count - keep);
    // Cut and append share one commit, so if this append throws, the events cut above are still
    // stored.
    mEvents.Append(txn, ToEntry(value));
    txn.Commit();
  }
}

void LmdbEventLogger::DropOldest(uint64_t count) {
  Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
  mEvents.Truncate(txn, count);
  txn.Commit();
}

void LmdbEventLogger::AddEntry(const SystemEvent& event) {
  const std::vector<uint8_t> value = SerializeValue(ZqTimestamp::Now(), event);
  // The memory map can fill before the count limit is reached (large events): make room as a
  // full log does, unless the event alone would take a large share of the map. LMDB reuses the
  // pages a commit frees only from the commit after the next, hence up to two rounds.
  for (int round = 0;; ++round) {
    try {
      Append(value);
      return;
    } catch (const Lmdb::SizeError& error) {
      // Rounds 0 and 1 may drop events and retry; a third failure goes to the caller. If GetInfo
      // returns 1,000,000, a value of 100,001 bytes is rethrown at once, while one of 100,000 gets
      // the retries.
      if (round == 2 || value.size() * 10 > mEnv.GetInfo()) throw;
      ZqPrintWarning("Event log memory map is full (%s); dropping the oldest %llu events", error.what(),
                     static_cast<unsigned long long>(mTruncationCount));
      DropOldest(mTruncationCount);
    }
  }
}

// Removes no event: it only stores the bookmark that reads respect unless includeCleared is set.
// The time is not compared with the stored one, so an earlier time is written as well.
void LmdbEventLogger::ClearEventsUptoTime(const ZqTimestamp& timestamp) {
  const ZqHeapDataBlock bookmark = Lmdb::ZqKvlConverter::Serialize(ZqKeyValueList{{"stamp", timestamp}});
  Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
  mMetadata.Set(txn, Lmdb::Entry::FromString(kClearBookmark), Lmdb::ZqKvlConverter::Convert(bookmark));
  txn.Commit();
}

ZqTimestamp LmdbEventLogger::GetEventClearedTime() const {
  const Lmdb::RdOnlyTxn txn = Lmdb::RdOnlyTxn::Create(mEnv);
  return GetEventClearedTime(txn).value_or(ZqTimestamp::DistantPast());
}

// Reads through the caller's transaction, so that the bookmark and the events come from the same
// LMDB snapshot.
std::optional<ZqTimestamp> LmdbEventLogger::GetEventClearedTime(const Lmdb::RdOnlyTxn& txn) const {
  const std::optional<Lmdb::Entry> stored = mMetadata.Find(txn, Lmdb::Entry::FromString(kClearBookmark));
  if (!stored) {
    return std::nullopt;
  }
  return Lmdb::ZqKvlConverter::Convert(*stored).Get("stamp").GetTimeStamp();
}

// The comparison is strict: with stamps 10, 20 and 30 and a limit of 20, only 10 goes. If a value
// is too short for its head, the exception skips the commit and nothing is removed.
uint64_t LmdbEventLogger::DeleteEntriesBefore(const ZqTimestamp& timestamp) {
  Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
  const uint64_t removed =
      mEvents.RemoveIf(txn, [&timestamp](Lmdb::Entry value) { return DeserializeStamp(value) < timestamp; });
  txn.Commit();
  return removed;
}

std::vector<SystemEvent> LmdbEventLogger::ListLogEntries(const ZqTimeRange& range,
                                                         const ZqEventLoggerQuery& query) const {
  std::vector<SystemEvent> result;
  const Lmdb::RdOnlyTxn txn = Lmdb::RdOnlyTxn::Create(mEnv);
  ZqTimestamp start = range.GetStart();
  // The bookmark can only move the start forward: a range from 100 to 200 with a bookmark at 150
  // is read from 150.
  if (!query.includeCleared) {
    if (const std::optional<ZqTimestamp> cleared = GetEventClearedTime(txn)) start = std::max(start, *cleared);
  }
  // The range check wraps the collector, so events outside the range do not use up maxCount.
  mEvents.BackwardLoad(txn, GetStoreFunction(ZqTimeRange(start, range.GetEnd()), GetStoreFunction(query, result)));
  return result;
}

LmdbEventLogPage LmdbEventLogger::ListLogEntriesPaged(const ZqEventLoggerQuery& query) const {
  return ListLogEntriesPaged(query, std::nullopt, 0);
}

LmdbEventLogPage LmdbEventLogger::ListLogEntriesPaged(const ZqEventLoggerQuery& query, uint64_t startKey) const {
  return ListLogEntriesPaged(query, startKey, startKey);
}

// Both public overloads end here. Without a startKey the walk is given no starting point. When
// BackwardLoad returns no key, nextKey becomes the fallback: 0 for a first page, or the key the
// caller came with.
LmdbEventLogPage LmdbEventLogger::ListLogEntriesPaged(const ZqEventLoggerQuery& query, std::optional<uint64_t> startKey,
                                                      uint64_t fallback) const {
  LmdbEventLogPage page;
  const Lmdb::RdOnlyTxn txn = Lmdb::RdOnlyTxn::Create(mEnv);
  const std::optional<uint64_t> next = mEvents.BackwardLoad(txn, GetStoreFunction(txn, query, page.events), startKey);
  page.nextKey = next.value_or(fallback);
  return page;
}

std::optional<std::string> LmdbEventLogger::CheckReadable() const {
  try {
    const Lmdb::RdOnlyTxn txn = Lmdb::RdOnlyTxn::Create(mEnv);
    if (std::optional<std::string> damage = Lmdb::CheckFreePagesReadable(txn)) return damage;
    try {
      GetEventClearedTime(txn);
    } catch (const std::exception& error) {
      return std::string("Cleared time cannot be read: ") + error.what();
    }
    Lmdb::Cursor cursor = mEvents.GetCursor(txn);
    for (cursor.SeekToFirst(); cursor.Valid(); cursor.Next()) {
      const Lmdb::Entry key = cursor.Key();
      if (key.size != sizeof(uint64_t)) {
        return "Event key of " + std::to_string(key.size) + " bytes where 8 are expected";
      }
      uint64_t number = 0;
      std::memcpy(&number, key.data, sizeof number);
      try {
        const Lmdb::Entry value = cursor.Value();
        // The name is discarded; the call is made because it throws for a number that is no known
        // severity, which the cast in DeserializeSeverityLevel lets through.
        SystemEventSerialization::Serialize(DeserializeSeverityLevel(value));
        SystemEvent::FromList(DeserializeValue(value));
      } catch (const std::exception& error) {
        return "Event " + std::to_string(number) + " cannot be read: " + error.what();
      }
    }
  } catch (const std::exception& error) {
    return std::string("Events cannot be read: ") + error.what();
  }
  return std::nullopt;
}

// Entries below minSeverity are skipped before the count is looked at, so they neither fill the
// page nor end the walk. With maxCount 2, the third matching event returns false and stays out; a
// negative maxCount means no limit. The visitor holds a reference to result, which must outlive
// it.
LmdbEventLogger::Visitor LmdbEventLogger::GetStoreFunction(const ZqEventLoggerQuery& query,
                                                           std::vector<SystemEvent>& result) const {
  return [query, &result](Lmdb::Entry value) {
    if (static_cast<int32_t>(DeserializeSeverityLevel(value)) < static_cast<int32_t>(query.minSeverity)) return true;
    if (query.maxCount >= 0 && result.size() >= static_cast<uint64_t>(query.maxCount)) return false;
    SystemEvent event = SystemEvent::FromList(DeserializeValue(value));
    event.timestamp = DeserializeStamp(value);
    result.push_back(std::move(event));
    return true;
  };
}

// The end is exclusive. Entries outside the range return true, because a backward walk meets the
// ones after the range first and must still reach the older ones.
LmdbEventLogger::Visitor LmdbEventLogger::GetStoreFunction(const ZqTimeRange& range, Visitor inner) const {
  return [range, inner = std::move(inner)](Lmdb::Entry value) {
    const ZqTimestamp stamp = DeserializeStamp(value);
    if (stamp < range.GetStart() || !(stamp < range.GetEnd())) return true;
    return inner(value);
  };
}

// Returns false at the first cleared entry instead of skipping it, which relies on stamps not
// growing as the walk goes back. An entry stamped exactly at clearedTime ends the walk too.
LmdbEventLogger::Visitor LmdbEventLogger::GetStoreFunction(const ZqTimestamp& clearedTime, Visitor inner) const {
  return [clearedTime, inner = std::move(inner)](Lmdb::Entry value) {
    if (DeserializeStamp(value) <= clearedTime) return false;
    return inner(value);
  };
}

LmdbEventLogger::Visitor LmdbEventLogger::GetStoreFunction(const Lmdb::RdOnlyTxn& txn, const ZqEventLoggerQuery& query,
                                                           std::vector<SystemEvent>& result) const {
  Visitor collect = GetStoreFunction(query, result);
  if (query.includeCleared) return collect;
  const std::optional<ZqTimestamp> cleared = GetEventClearedTime(txn);
  if (!cleared) return collect;
  return GetStoreFunction(*cleared, std::move(collect));
}

ZqTimestamp LmdbEventLogger::DeserializeStamp(Lmdb::Entry value) {
  CheckHeader(value);
  int64_t nanoseconds = 0;
  std::memcpy(&nanoseconds, value.data, sizeof nanoseconds);
  return ZqTimestamp(nanoseconds);
}

SystemEventSeverity LmdbEventLogger::DeserializeSeverityLevel(Lmdb::Entry value) {
  CheckHeader(value);
  int32_t severity = 0;
  std::memcpy(&severity, static_cast<const uint8_t*>(value.data) + 8, sizeof severity);
  return static_cast<SystemEventSeverity>(severity);
}

ZqKeyValueList LmdbEventLogger::DeserializeValue(Lmdb::Entry value) {
  CheckHeader(value);
  return Lmdb::ZqKvlConverter::Convert(
      Lmdb::Entry{static_cast<const uint8_t*>(value.data) + kHeaderSize, value.size - kHeaderSize});
}
