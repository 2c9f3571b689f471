#pragma once

#include <core/store/lmdb/LmdbCursor.h>
#include <core/store/lmdb/LmdbTypes.h>

#include <cstdint>
#include <optional>
#include <string>

namespace Lmdb {

class Env;
class TxnBase;
class Txn;
class RdOnlyTxn;

// One database handle of an environment. Valid for the environment's lifetime once the
// transaction that opened it has committed; copied freely. A default Db holds no handle.
//
// Failures: KeyError for an absent key or database, SizeError for a full memory map or too many
// databases, IllegalValueError for sizes LMDB refuses, LmdbError otherwise (texts in the source).
class Db {
 public:
  struct Options {
    bool integerKey = false;  // keys are native unsigned integers compared by value
  };

  Db() = default;
  // mdb_dbi_open; a null name is the unnamed database.
  Db(const TxnBase& txn, unsigned int flags, const char* name);

  // The unnamed database.
  static Db Open(TxnBase& txn, Options options);
  // A named database, created when missing.
  static Db Open(Txn& txn, const std::string& name, Options options);
  // A named database that must exist (KeyError otherwise).
  static Db Open(RdOnlyTxn& txn, const std::string& name, Options options);
  // In a write transaction of their own, committed before returning.
  static Db Open(Env& env, Options options);
  static Db Open(Env& env, const std::string& name, Options options);
  // As Open, without integer keys, with a comparison function installed.
  static Db OpenInternal(TxnBase& txn, CompareFunction compare);
  static Db OpenInternal(Txn& txn, const std::string& name, CompareFunction compare);
  static Db OpenInternal(RdOnlyTxn& txn, const std::string& name, CompareFunction compare);

  void SetCmp(const TxnBase& txn, CompareFunction compare) const;
  // Number of entries.
  uint64_t GetStat(const TxnBase& txn) const;
  // Inserts or overwrites. When the memory map is full the transaction is aborted first, then
  // SizeError is thrown.
  void Set(Txn& txn, Entry key, Entry value);
  Entry Get(const TxnBase& txn, Entry key) const;
  // As Get, but an absent key gives nothing instead of KeyError.
  std::optional<Entry> Find(const TxnBase& txn, Entry key) const;
  void Delete(Txn& txn, Entry key);
  // As Delete, but an absent key gives false instead of KeyError.
  bool DeleteIfPresent(Txn& txn, Entry key);
  // Removes every entry; the database stays.
  void Drop(Txn& txn);
  // Deletes the database from the environment and closes its handle.
  static void Delete(Txn& txn, Db&& db);

  Cursor GetCursor(Txn& txn);
  Cursor GetCursor(const RdOnlyTxn& txn) const;

  uint32_t Handle() const { return mDbi; }

 private:
  static constexpr uint32_t kNoHandle = 0xFFFFFFFFu;
  uint32_t mDbi = kNoHandle;
};

struct TruncateOpts {
  uint64_t sizeLimit = 0;  // entries kept at most
  uint64_t chunkSize = 0;  // entries deleted per transaction
};

// Deletes up to `count` entries from the start (the oldest, with increasing keys); returns how
// many.
uint64_t TruncateDatabase(Txn& txn, Db& db, uint64_t count);
// Trims the database to the size limit, one committed transaction per chunk; returns how many
// entries were deleted. Throws LmdbError "Chunk size is zero" and "Chunk size cannot exceed
// size limit".
uint64_t LimitDatabaseSize(Env& env, Db& db, TruncateOpts opts);

}  // namespace Lmdb
