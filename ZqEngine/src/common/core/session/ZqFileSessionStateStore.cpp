/*
 * Stores session states in an LMDB database, with the file path as key and the state's serialised
 * list as value. Every read or write runs in its own transaction on the environment held by Impl,
 * and a write lasts only once it is committed.
 */
#include <core/session/ZqFileSessionStateStore.h>

#include <core/store/lmdb/LmdbConverters.h>
#include <core/store/lmdb/LmdbCursor.h>
#include <core/store/lmdb/LmdbDb.h>
#include <core/store/lmdb/LmdbEnv.h>
#include <core/store/lmdb/LmdbTxn.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <utility>

// The database is opened from the environment, so env must be declared first: it is then built
// first and destroyed last.
struct ZqFileSessionStateStore::Impl {
  explicit Impl(const std::filesystem::path& folder)
      : env(Lmdb::Env::Create(folder, Lmdb::Env::Options{1, 1'000'000'000, Lmdb::Env::Options::AssertHandler::None})),
        db(Lmdb::Db::Open(env, kDatabaseName, Lmdb::Db::Options{})) {}

  Lmdb::Env env;
  Lmdb::Db db;
};

// An exception thrown while opening leaves no store object behind; the manager catches it and
// decides what to do with the folder.
ZqFileSessionStateStore::ZqFileSessionStateStore(const std::filesystem::path& folder)
    : mImpl(std::make_unique<Impl>(folder)) {}

ZqFileSessionStateStore::~ZqFileSessionStateStore() = default;

std::optional<ZqFileSessionState> ZqFileSessionStateStore::Get(const std::string& filePath) const {
  Lmdb::RdOnlyTxn txn = Lmdb::RdOnlyTxn::Create(mImpl->env);
  const std::optional<Lmdb::Entry> value = mImpl->db.Find(txn, Lmdb::Entry::FromString(filePath));
  if (!value) {
    return std::nullopt;
  }
  // Converted while txn is still open, because LMDB's data pointers are valid only within their
  // transaction. The path comes from the argument, not from the stored value.
  return ZqFileSessionState(filePath, Lmdb::ZqKvlConverter::Convert(*value));
}

void ZqFileSessionStateStore::Set(const ZqFileSessionState& state) {
  const std::string path = state.FilePath();
  // Serialised before the transaction starts: LMDB allows one writer at a time, so the write is
  // kept short.
  const ZqHeapDataBlock value = Lmdb::ZqKvlConverter::Serialize(state.AsList());
  Lmdb::Txn txn = Lmdb::Txn::Create(mImpl->env);
  mImpl->db.Set(txn, Lmdb::Entry::FromString(path), Lmdb::ZqKvlConverter::Convert(value));
  txn.Commit();
}

void ZqFileSessionStateStore::Remove(const std::string& filePath) {
  Lmdb::Txn txn = Lmdb::Txn::Create(mImpl->env);
  mImpl->db.Delete(txn, Lmdb::Entry::FromString(filePath));
  txn.Commit();
}

std::vector<std::string> ZqFileSessionStateStore::ListFilePaths() const {
  std::vector<std::string> paths;
  Lmdb::RdOnlyTxn txn = Lmdb::RdOnlyTxn::Create(mImpl->env);
  Lmdb::Cursor cursor = mImpl->db.GetCursor(txn);
  for (cursor.SeekToFirst(); cursor.Valid(); cursor.Next()) {
    // Copies each key into a string of its own, since the view must not outlive the transaction.
    paths.emplace_back(cursor.Key().AsStringView());
  }
  return paths;
}
