/*
 * Opens LMDB databases and reads, writes and trims them through a small handle, mDbi, while the
 * transaction passed to each call decides what is seen and when changes last. LMDB return codes
 * become typed exceptions, except that Find and DeleteIfPresent report a missing key as a normal
 * result. The free functions at the end shrink a database from its lowest key upwards, within one
 * transaction or in committed chunks.
 */
#include <core/store/lmdb/LmdbDb.h>

#include <core/store/lmdb/LmdbEnv.h>
#include <core/store/lmdb/LmdbError.h>
#include <core/store/lmdb/LmdbTxn.h>

#include <lmdb.h>

#include <optional>
#include <string>

namespace Lmdb {
namespace {

MDB_val ToVal(Entry entry) { return MDB_val{entry.size, const_cast<void*>(entry.data)}; }

unsigned int Flags(Db::Options options, unsigned int flags) {
  return options.integerKey ? (flags | MDB_INTEGERKEY) : flags;
}

}  // namespace

Db::Db(const TxnBase& txn, unsigned int flags, const char* name) {
  MDB_dbi dbi = 0;
  const int rc = mdb_dbi_open(txn.Handle(), name, flags, &dbi);
  if (rc == MDB_NOTFOUND) throw KeyError("Unable to open database. Key not found", rc);
  if (rc == MDB_DBS_FULL)
    throw SizeError("Unable to open database. Database count exceeds max limit for environment", rc);
  if (rc != MDB_SUCCESS) {
    if (name == nullptr) throw LmdbError("Unable to open database", rc);
    throw LmdbError(std::string("Unable to open named database: ") + name, rc);
  }
  mDbi = dbi;
}

Db Db::Open(TxnBase& txn, Options options) { return Db(txn, Flags(options, 0), nullptr); }

Db Db::Open(Txn& txn, const std::string& name, Options options) {
  return Db(txn, Flags(options, MDB_CREATE), name.c_str());
}

// A read-only transaction cannot create a database, so MDB_CREATE is left out and an unknown name
// ends in KeyError.
Db Db::Open(RdOnlyTxn& txn, const std::string& name, Options options) {
  return Db(txn, Flags(options, 0), name.c_str());
}

Db Db::Open(Env& env, Options options) {
  Txn txn = Txn::Create(env);
  Db db = Open(static_cast<TxnBase&>(txn), options);
  // A newly opened handle belongs to its transaction until the commit; without it, the returned Db
  // would hold a handle that is closed again.
  txn.Commit();
  return db;
}

Db Db::Open(Env& env, const std::string& name, Options options) {
  Txn txn = Txn::Create(env);
  Db db = Open(txn, name, options);
  txn.Commit();
  return db;
}

// The comparison function is not stored in the environment, so it has to be set after opening and
// before the first access to data. Another order would search the tree wrongly.
Db Db::OpenInternal(TxnBase& txn, CompareFunction compare) {
  Db db(txn, 0, nullptr);
  db.SetCmp(txn, compare);
  return db;
}

Db Db::OpenInternal(Txn& txn, const std::string& name, CompareFunction compare) {
  Db db(txn, MDB_CREATE, name.c_str());
  db.SetCmp(txn, compare);
  return db;
}

Db Db::OpenInternal(RdOnlyTxn& txn, const std::string& name, CompareFunction compare) {
  Db db(txn, 0, name.c_str());
  db.SetCmp(txn, compare);
  return db;
}

void Db::SetCmp(const TxnBase& txn, CompareFunction compare) const {
  const int rc = mdb_set_compare(txn.Handle(), mDbi, compare);
  if (rc != MDB_SUCCESS) throw LmdbError("Unable to set compare function", rc);
}

// Returns the number of entries, which LMDB keeps with the database, so nothing is walked.
uint64_t Db::GetStat(const TxnBase& txn) const {
  MDB_stat stat{};
  const int rc = mdb_stat(txn.Handle(), mDbi, &stat);
  if (rc != MDB_SUCCESS) throw LmdbError("Unable to get database statistics", rc);
  return stat.ms_entries;
}

// An existing value under the key is overwritten. When the map is full the caller's transaction
// has been aborted by the time SizeError arrives, so it cannot be continued or committed.
void Db::Set(Txn& txn, Entry key, Entry value) {
  MDB_val k = ToVal(key);
  MDB_val v = ToVal(value);
  const int rc = mdb_put(txn.Handle(), mDbi, &k, &v, 0);
  if (rc == MDB_SUCCESS) return;
  if (rc == MDB_MAP_FULL) {
    // LMDB leaves the transaction unusable.
    txn.Abort();
    throw SizeError("Unable to add database entry. Database is full", rc);
  }
  if (rc == MDB_BAD_VALSIZE) {
    throw IllegalValueError(
        "Illegal size of key (" + std::to_string(key.size) + ") or value (" + std::to_string(value.size) + ")", rc);
  }
  throw LmdbError("Unable to add database entry", rc);
}

Entry Db::Get(const TxnBase& txn, Entry key) const {
  if (const std::optional<Entry> value = Find(txn, key)) return *value;
  throw KeyError("Unable to get database entry. Key not found", MDB_NOTFOUND);
}

// The entry found points into LMDB's memory, not to a copy: it holds until the transaction ends or
// writes again.
std::optional<Entry> Db::Find(const TxnBase& txn, Entry key) const {
  MDB_val k = ToVal(key);
  MDB_val v{};
  const int rc = mdb_get(txn.Handle(), mDbi, &k, &v);
  if (rc == MDB_SUCCESS) return Entry{v.mv_data, v.mv_size};
  if (rc == MDB_NOTFOUND) return std::nullopt;
  if (rc == MDB_BAD_VALSIZE) throw IllegalValueError("Illegal key size: " + std::to_string(key.size), rc);
  throw LmdbError("Unable to get database entry", rc);
}

void Db::Delete(Txn& txn, Entry key) {
  if (!DeleteIfPresent(txn, key)) throw KeyError("Unable to delete database entry. Key not found", MDB_NOTFOUND);
}

bool Db::DeleteIfPresent(Txn& txn, Entry key) {
  MDB_val k = ToVal(key);
  const int rc = mdb_del(txn.Handle(), mDbi, &k, nullptr);
  if (rc == MDB_SUCCESS) return true;
  if (rc == MDB_NOTFOUND) return false;
  if (rc == MDB_BAD_VALSIZE) throw IllegalValueError("Illegal key size: " + std::to_string(key.size), rc);
  throw LmdbError("Unable to delete database entry", rc);
}

// Removes the entries but keeps the database and its handle usable; the Delete overload taking a
// Db removes both.
void Db::Drop(Txn& txn) {
  const int rc = mdb_drop(txn.Handle(), mDbi, 0);
  if (rc != MDB_SUCCESS) throw LmdbError("Unable to empty database", rc);
}

void Db::Delete(Txn& txn, Db&& db) {
  const int rc = mdb_drop(txn.Handle(), db.mDbi, 1);
  db.mDbi = kNoHandle;
  if (rc != MDB_SUCCESS) throw LmdbError("Unable to delete database", rc);
}

Cursor Db::GetCursor(Txn& txn) { return Cursor(txn, mDbi, false); }

Cursor Db::GetCursor(const RdOnlyTxn& txn) const { return Cursor(txn, mDbi, true); }

// Deletes up to count entries in key order and stops early when none are left. With keys 5, 6, 7
// and count 2, it removes 5 and 6 and returns 2.
uint64_t TruncateDatabase(Txn& txn, Db& db, uint64_t count) {
  Cursor cursor = db.GetCursor(txn);
  cursor.SeekToFirst();
  uint64_t deleted = 0;
  while (deleted < count && cursor.Valid()) {
    cursor.DeleteCurrent();
    ++deleted;
    cursor.Next();
  }
  return deleted;
}

uint64_t LimitDatabaseSize(Env& env, Db& db, TruncateOpts opts) {
  if (opts.chunkSize == 0) throw LmdbError("Chunk size is zero");
  // A round starts above sizeLimit and removes at most chunkSize, so this bound keeps a round from
  // emptying the database.
  if (opts.chunkSize > opts.sizeLimit) throw LmdbError("Chunk size cannot exceed size limit");
  uint64_t count = 0;
  {
    // The read transaction ends with this block; left open, it would keep LMDB from reusing pages
    // that the rounds below free.
    RdOnlyTxn txn = RdOnlyTxn::Create(env);
    count = db.GetStat(txn);
  }
  if (count <= opts.sizeLimit) return 0;
  // Rounds up: 250 entries, limit 100 and chunks of 40 give (150 + 39) / 40 = 4 rounds, which
  // leave 90. The result can thus fall below the limit by less than one chunk.
  const uint64_t rounds = (count - opts.sizeLimit + opts.chunkSize - 1) / opts.chunkSize;
  uint64_t total = 0;
  for (uint64_t round = 0; round < rounds; ++round) {
    Txn txn = Txn::Create(env);
    // Counted again because other writers may have changed the database between rounds. Rounds
    // already committed stay in effect if a later one throws.
    if (db.GetStat(txn) <= opts.sizeLimit) break;
    const uint64_t deleted = TruncateDatabase(txn, db, opts.chunkSize);
    txn.Commit();
    total += deleted;
  }
  return total;
}

}  // namespace Lmdb
