#include <core/store/lmdb/LmdbEnvCheck.h>

#include <core/store/lmdb/LmdbDb.h>
#include <core/store/lmdb/LmdbEnv.h>
#include <core/store/lmdb/LmdbTxn.h>

#include <lmdb.h>

#include <cstdint>
#include <exception>
#include <vector>

namespace Lmdb {
namespace {

// Enough handles for the named databases of any environment of this system.
constexpr uint64_t kMaxNamedDatabases = 4096;

// Touches every byte, so that pages holding large values are read as well.
uint8_t Fold(Entry entry, uint8_t sum) {
  const auto* bytes = static_cast<const uint8_t*>(entry.data);
  for (uint64_t i = 0; i < entry.size; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}

// The keys of the database, each entry read whole.
std::vector<std::string> Walk(const RdOnlyTxn& txn, const Db& db, volatile uint8_t& sum) {
  std::vector<std::string> keys;
  Cursor cursor = db.GetCursor(txn);
  for (cursor.SeekToFirst(); cursor.Valid(); cursor.Next()) {
    const Entry key = cursor.Key();
    sum = Fold(cursor.Value(), Fold(key, sum));
    keys.emplace_back(key.AsStringView());
  }
  return keys;
}

}  // namespace

std::optional<std::string> CheckFreePagesReadable(const TxnBase& txn) {
  // Database handle 0 is LMDB's own list of free pages; read-only transactions may walk it.
  MDB_cursor* cursor = nullptr;
  int rc = mdb_cursor_open(txn.Handle(), 0, &cursor);
  if (rc != MDB_SUCCESS) return std::string("Free pages cannot be read: ") + mdb_strerror(rc);
  volatile uint8_t sum = 0;
  MDB_val key{};
  MDB_val value{};
  for (rc = mdb_cursor_get(cursor, &key, &value, MDB_FIRST); rc == MDB_SUCCESS;
       rc = mdb_cursor_get(cursor, &key, &value, MDB_NEXT)) {
    sum = Fold(Entry{value.mv_data, value.mv_size}, Fold(Entry{key.mv_data, key.mv_size}, sum));
  }
  mdb_cursor_close(cursor);
  if (rc != MDB_NOTFOUND) return std::string("Free pages cannot be read: ") + mdb_strerror(rc);
  return std::nullopt;
}

std::optional<std::string> CheckEnvironmentReadable(const std::filesystem::path& path, bool namedDatabases) {
  volatile uint8_t sum = 0;
  std::string database = "the unnamed database";
  try {
    EnvBase::Options options;
    options.maxDbCount = namedDatabases ? kMaxNamedDatabases : 0;
    const RdOnlyEnv env = RdOnlyEnv::Create(path, options);
    const RdOnlyTxn txn = RdOnlyTxn::Create(env);
    if (std::optional<std::string> damage = CheckFreePagesReadable(txn)) return path.string() + ": " + *damage;
    const std::vector<std::string> names = Walk(txn, Db(txn, 0, nullptr), sum);
    if (!namedDatabases) return std::nullopt;
    for (const std::string& name : names) {
      database = "database " + name;
      Walk(txn, Db(txn, 0, name.c_str()), sum);
    }
  } catch (const std::exception& error) {
    return path.string() + ": " + database + " cannot be read: " + error.what();
  }
  return std::nullopt;
}

}  // namespace Lmdb
