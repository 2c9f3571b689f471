/*
 * Keeps values in order of arrival under increasing 64-bit integer keys. Opening a series finds
 * the next key and trims the oldest entries down to maxCount; Append then takes keys from the
 * atomic counter mNextKey, reconciled with the last stored key. Loading walks the entries in
 * either direction and returns a key from which a later call can resume. Keys may have gaps, since
 * a key taken by a failed or dropped write is not handed out again by the same object.
 */
#include <core/store/lmdb/LmdbTimeseriesDatabase.h>

#include <core/store/lmdb/LmdbEnv.h>

#include <zqf/log/ZqLog.h>

#include <algorithm>
#include <cstring>

namespace Lmdb {
namespace {

uint64_t ReadKey(Entry key) {
  if (key.size != sizeof(uint64_t)) {
    throw IllegalValueError("Time series key has " + std::to_string(key.size) + " bytes where 8 are expected");
  }
  uint64_t value = 0;
  // Copied bytewise because LMDB does not promise the alignment a uint64_t needs.
  std::memcpy(&value, key.data, sizeof value);
  return value;
}

// The entry points at the caller's variable, which must stay alive while the entry is in use.
Entry KeyEntry(const uint64_t& key) { return Entry{&key, sizeof key}; }

}  // namespace

void ReportSkippedValue(const std::exception& error) {
  ZqPrintWarning("Skipping unreadable time series entry: %s", error.what());
}

TimeseriesDatabase TimeseriesDatabase::Open(Txn& txn, Options options) {
  return Finish(txn, Db::Open(txn, Db::Options{true}), options);
}

TimeseriesDatabase TimeseriesDatabase::Open(Txn& txn, const std::string& name, Options options) {
  return Finish(txn, Db::Open(txn, name, Db::Options{true}), options);
}

TimeseriesDatabase TimeseriesDatabase::Finish(Txn& txn, Db db, Options options) {
  // Read before trimming: with a maxCount of 0 the trim empties the database, and numbering would
  // otherwise restart at 0.
  const uint64_t nextKey = GetNextKey(txn, db);
  TimeseriesDatabase series(db, nextKey, options);
  const uint64_t count = series.GetCount(txn);
  // With 12 entries and a maxCount of 10, the 2 oldest go. A series exactly at the limit is left
  // full, so Append(Txn&, Entry) throws until entries are removed.
  if (count >= options.maxCount) series.Truncate(txn, count - options.maxCount);
  return series;
}

TimeseriesDatabase::TimeseriesDatabase(Db db, uint64_t nextKey, Options options)
    : mDb(db), mMaxCount(options.maxCount), mNextKey(nextKey) {}

// An atomic cannot be moved, so its value is copied; keys taken from other afterwards are not
// noticed here.
TimeseriesDatabase::TimeseriesDatabase(TimeseriesDatabase&& other) noexcept
    : mDb(other.mDb), mMaxCount(other.mMaxCount), mNextKey(other.mNextKey.load()) {}

TimeseriesDatabase& TimeseriesDatabase::operator=(TimeseriesDatabase&& other) noexcept {
  mDb = other.mDb;
  mMaxCount = other.mMaxCount;
  mNextKey = other.mNextKey.load();
  return *this;
}

uint64_t TimeseriesDatabase::GetNextKey(const TxnBase& txn, const Db& db) {
  // A cursor of a write transaction is closed by LMDB; one of a read-only transaction by us.
  Cursor cursor(txn, db.Handle(), dynamic_cast<const RdOnlyTxn*>(&txn) != nullptr);
  cursor.SeekToLast();
  if (!cursor.Valid()) return 0;
  return ReadKey(cursor.Key()) + 1;
}

void TimeseriesDatabase::Append(Txn& txn, Entry value) {
  if (GetCount(txn) >= mMaxCount) {
    throw DatabaseFullError("Cannot append to time series database. Max entry count limit reached.");
  }
  const uint64_t key = TakeKey(GetNextKey(txn, mDb));
  mDb.Set(txn, KeyEntry(key), value);
}

// Moves the caller's cursor to the last entry and does not check mMaxCount. TakeKey returns at
// least the last key plus one, which meets the order MDB_APPEND demands. The caller must check the
// returned LMDB code.
int TimeseriesDatabase::Append(Cursor& cursor, Entry value) {
  cursor.SeekToLast();
  const uint64_t key = TakeKey(cursor.Valid() ? ReadKey(cursor.Key()) + 1 : 0);
  return cursor.Append(KeyEntry(key), value);
}

uint64_t TimeseriesDatabase::TakeKey(uint64_t afterStored) {
  // Write transactions follow one another, in this process and in others that have the
  // environment open: the stored keys of this one are the newest, and keys dropped here stay
  // unused here.
  uint64_t next = mNextKey.load();
  // A failed exchange reloads next, so the maximum is computed afresh. With a counter of 7 and
  // afterStored 10, key 10 is returned and the counter becomes 11; with a counter of 12, key 12 is
  // returned.
  while (!mNextKey.compare_exchange_weak(next, std::max(next, afterStored) + 1)) {
  }
  return std::max(next, afterStored);
}

uint64_t TimeseriesDatabase::GetCount(const TxnBase& txn) const { return mDb.GetStat(txn); }

Cursor TimeseriesDatabase::GetCursor(Txn& txn) { return mDb.GetCursor(txn); }

Cursor TimeseriesDatabase::GetCursor(const RdOnlyTxn& txn) const { return mDb.GetCursor(txn); }

void TimeseriesDatabase::ForwardLoad(const RdOnlyTxn& txn, const Callback& callback) const {
  ForwardLoad(txn, callback, std::nullopt);
}

void TimeseriesDatabase::BackwardLoad(const RdOnlyTxn& txn, const Callback& callback) const {
  BackwardLoad(txn, callback, std::nullopt);
}

std::optional<uint64_t> TimeseriesDatabase::ForwardLoad(const RdOnlyTxn& txn, const Callback& callback,
                                                        std::optional<uint64_t> startKey) const {
  return Visit(txn, callback, startKey, true);
}

std::optional<uint64_t> TimeseriesDatabase::BackwardLoad(const RdOnlyTxn& txn, const Callback& callback,
                                                         std::optional<uint64_t> startKey) const {
  return Visit(txn, callback, startKey, false);
}

// Hands values to callback until it returns false, and then returns the key of that refused value,
// so resuming there offers it again. With keys 3, 4, 5, a full forward run returns 6 and a full
// backward run 2; an empty series gives nullopt.
std::optional<uint64_t> TimeseriesDatabase::Visit(const RdOnlyTxn& txn, const Callback& callback,
                                                  std::optional<uint64_t> startKey, bool forward) const {
  Cursor cursor = GetCursor(txn);
  if (startKey) {
    // Forward accepts the next higher key, as the start may have been trimmed or not yet written.
    // Backward needs an exact match: seeking at or past the 2 of a finished run would land on 3
    // and visit it again.
    forward ? cursor.SeekToOrPast(KeyEntry(*startKey)) : cursor.SeekTo(KeyEntry(*startKey));
  } else {
    forward ? cursor.SeekToFirst() : cursor.SeekToLast();
  }
  while (cursor.Valid()) {
    if (!callback(cursor.Value())) return ReadKey(cursor.Key());
    forward ? cursor.Next() : cursor.Prev();
  }
  // Past the end: the key after the last entry, or (backward) the one before the first.
  forward ? cursor.SeekToLast() : cursor.SeekToFirst();
  if (!cursor.Valid()) return std::nullopt;
  return forward ? ReadKey(cursor.Key()) + 1 : ReadKey(cursor.Key()) - 1;
}

// mNextKey is left alone, so later entries continue the numbering.
void TimeseriesDatabase::Clear(Txn& txn) { mDb.Drop(txn); }

uint64_t TimeseriesDatabase::Truncate(Txn& txn, uint64_t count) { return TruncateDatabase(txn, mDb, count); }

uint64_t TimeseriesDatabase::RemoveIf(Txn& txn, const Predicate& predicate) {
  Cursor cursor = GetCursor(txn);
  cursor.SeekToFirst();
  uint64_t removed = 0;
  while (cursor.Valid()) {
    if (predicate(cursor.Value())) {
      cursor.DeleteCurrent();
      ++removed;
    }
    // Correct in both cases: after a deletion this reaches the entry that followed the deleted
    // one, so none is passed over.
    cursor.Next();
  }
  return removed;
}

// Trims to exactly limit within the caller's transaction, unlike LimitDatabaseSize, which commits
// in chunks.
uint64_t TimeseriesDatabase::LimitSize(Txn& txn, TimeseriesDatabase& series, uint64_t limit) {
  const uint64_t count = series.GetCount(txn);
  if (count <= limit) return 0;
  return series.Truncate(txn, count - limit);
}

void TimeseriesDatabase::DeleteDatabase(Txn& txn, const std::string& name) {
  // Opening through a write transaction creates a missing database, so an unknown name raises no
  // KeyError.
  Db::Delete(txn, Db::Open(txn, name, Db::Options{true}));
}

}  // namespace Lmdb
