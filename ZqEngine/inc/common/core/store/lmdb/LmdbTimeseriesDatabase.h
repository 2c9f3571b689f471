#pragma once

#include <core/store/lmdb/LmdbCursor.h>
#include <core/store/lmdb/LmdbDb.h>
#include <core/store/lmdb/LmdbError.h>
#include <core/store/lmdb/LmdbTxn.h>
#include <core/store/lmdb/ZqMessageError.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace Lmdb {

// A checked append to a series that holds its maximum count (not an LmdbError).
class DatabaseFullError : public ZqMessageError {
 public:
  using ZqMessageError::ZqMessageError;
};

// An append-only series of opaque values in one database, keyed by a 64-bit sequence number it
// assigns itself (8 bytes, host byte order, integer keys), bounded by a maximum count.
// Operations taking a Txn run inside the caller's write transaction and leave commit or abort
// to the caller. Sequence numbers come from an atomic counter; they increase and may have gaps.
class TimeseriesDatabase {
 public:
  struct Options {
    uint64_t maxCount = 0;
  };
  // Called with each visited value; returns whether to go on.
  using Callback = std::function<bool(Entry value)>;
  using Predicate = std::function<bool(Entry value)>;

  // Opens (the named form creates) the database, finds the next key and removes the oldest
  // entries beyond the maximum count.
  static TimeseriesDatabase Open(Txn& txn, Options options);
  static TimeseriesDatabase Open(Txn& txn, const std::string& name, Options options);

  TimeseriesDatabase(Db db, uint64_t nextKey, Options options);
  TimeseriesDatabase(TimeseriesDatabase&& other) noexcept;
  TimeseriesDatabase& operator=(TimeseriesDatabase&& other) noexcept;

  // Last key + 1, or 0 for an empty database. Throws IllegalValueError for a key that is not
  // 8 bytes long.
  static uint64_t GetNextKey(const TxnBase& txn, const Db& db);

  // Throws DatabaseFullError "Cannot append to time series database. Max entry count limit
  // reached." when the series holds its maximum count (the next key is not taken). The key
  // follows the last one stored, also when another process appended since this one opened the
  // series, and every key this one took before.
  void Append(Txn& txn, Entry value);
  // MDB_APPEND at the next key, taken as above from the cursor's transaction (the cursor moves):
  // no count check, LMDB's return code, no exception.
  int Append(Cursor& cursor, Entry value);

  uint64_t GetCount(const TxnBase& txn) const;
  uint64_t GetMaxCount() const { return mMaxCount; }
  uint64_t PeekNextKey() const { return mNextKey.load(); }
  Cursor GetCursor(Txn& txn);
  Cursor GetCursor(const RdOnlyTxn& txn) const;
  const Db& GetDb() const { return mDb; }

  // Visit values oldest (Forward) or newest (Backward) first until the callback says stop.
  void ForwardLoad(const RdOnlyTxn& txn, const Callback& callback) const;
  void BackwardLoad(const RdOnlyTxn& txn, const Callback& callback) const;
  // Resumable visits. Forward starts at the first key not below `startKey`, backward at exactly
  // `startKey` (nothing when it is absent); without it at the first or last entry. Returns the
  // key of the entry where the callback stopped (it is visited again when resuming from it),
  // else last key + 1 (forward) or first key - 1 (backward, wrapping below 0), or nothing for an
  // empty series.
  std::optional<uint64_t> ForwardLoad(const RdOnlyTxn& txn, const Callback& callback,
                                      std::optional<uint64_t> startKey) const;
  std::optional<uint64_t> BackwardLoad(const RdOnlyTxn& txn, const Callback& callback,
                                       std::optional<uint64_t> startKey) const;

  // Removes every entry; the numbering goes on.
  void Clear(Txn& txn);
  // Removes up to `count` oldest entries; returns how many.
  uint64_t Truncate(Txn& txn, uint64_t count);
  // Removes every entry whose value satisfies the predicate; returns how many.
  uint64_t RemoveIf(Txn& txn, const Predicate& predicate);
  // Removes the oldest entries beyond `limit`; returns how many.
  static uint64_t LimitSize(Txn& txn, TimeseriesDatabase& series, uint64_t limit);
  // Opens (creating when missing) and deletes the named series from the environment.
  static void DeleteDatabase(Txn& txn, const std::string& name);
  // Stored bytes of one entry, key included.
  static uint64_t GetEntrySizeInBytes(uint64_t valueSize) { return valueSize + 8; }

 private:
  static TimeseriesDatabase Finish(Txn& txn, Db db, Options options);
  std::optional<uint64_t> Visit(const RdOnlyTxn& txn, const Callback& callback, std::optional<uint64_t> startKey,
                                bool forward) const;
  // The key of an append whose stored keys end below `afterStored`.
  uint64_t TakeKey(uint64_t afterStored);

  Db mDb;
  uint64_t mMaxCount = 0;
  std::atomic<uint64_t> mNextKey{0};
};

// Logs the warning of a typed load that skips a value its converter refused.
void ReportSkippedValue(const std::exception& error);

// A series whose values pass through a converter (PodConverter for fixed-size records,
// ZqKvlConverter for key-value lists). Typed loads skip, with a logged warning, a stored value
// the converter refuses.
template <typename T, typename Converter>
class TypedTimeseriesDatabase : public TimeseriesDatabase {
 public:
  using TypedCallback = std::function<bool(const T& value)>;

  explicit TypedTimeseriesDatabase(TimeseriesDatabase&& series) : TimeseriesDatabase(std::move(series)) {}
  static TypedTimeseriesDatabase Open(Txn& txn, const std::string& name, Options options) {
    return TypedTimeseriesDatabase(TimeseriesDatabase::Open(txn, name, options));
  }

  // Converts the value with the converter and appends it (checked append).
  template <typename In>
  void AppendValue(Txn& txn, const In& value) {
    TimeseriesDatabase::Append(txn, Converter::Convert(value));
  }

  void ForwardLoad(const RdOnlyTxn& txn, const TypedCallback& callback) const {
    TimeseriesDatabase::ForwardLoad(txn, Adapt(callback));
  }
  void BackwardLoad(const RdOnlyTxn& txn, const TypedCallback& callback) const {
    TimeseriesDatabase::BackwardLoad(txn, Adapt(callback));
  }
  std::optional<uint64_t> ForwardLoad(const RdOnlyTxn& txn, const TypedCallback& callback,
                                      std::optional<uint64_t> startKey) const {
    return TimeseriesDatabase::ForwardLoad(txn, Adapt(callback), startKey);
  }
  std::optional<uint64_t> BackwardLoad(const RdOnlyTxn& txn, const TypedCallback& callback,
                                       std::optional<uint64_t> startKey) const {
    return TimeseriesDatabase::BackwardLoad(txn, Adapt(callback), startKey);
  }

 private:
  static Callback Adapt(const TypedCallback& callback) {
    return [&callback](Entry raw) {
      std::optional<T> value;
      try {
        value.emplace(Converter::Convert(raw));
      } catch (const std::exception& error) {
        ReportSkippedValue(error);
        return true;
      }
      return callback(*value);
    };
  }
};

}  // namespace Lmdb
