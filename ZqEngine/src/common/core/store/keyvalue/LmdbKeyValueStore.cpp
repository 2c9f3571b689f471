/*
 * Stores key-value lists by name in the unnamed database of an LMDB environment. LmdbKeyValueStore
 * is the outer class: it forwards to LmdbKeyValueStoreImpl, which runs each operation in a
 * transaction of its own, and reports successful stores to an optional log. Opening an existing
 * store first checks it in a child process and deletes it if it cannot be read.
 */
#include <core/store/keyvalue/LmdbKeyValueStore.h>

#include "core/store/keyvalue/LmdbKeyValueStoreImpl.h"

#include <core/store/lmdb/LmdbConverters.h>
#include <core/store/lmdb/LmdbEnvCheck.h>
#include <core/store/lmdb/LmdbError.h>
#include <core/store/lmdb/LmdbTxn.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/platform/ZqChildProcessCheck.h>

namespace {

// LMDB does not accept keys of zero length, so empty names are turned away before a transaction
// starts.
void RefuseEmpty(const std::string& name) {
  if (name.empty()) throw ZqIllegalValueException("Key value store key cannot be empty");
}

Lmdb::Env CreateEnvironment(const std::filesystem::path& path, uint64_t mapSize) {
  Lmdb::EnvBase::Options options;
  // No named databases are used, so none are reserved.
  options.maxDbCount = 0;
  options.maxSize = mapSize;
  options.assertHandler = Lmdb::EnvBase::Options::AssertHandler::Delete;
  // LMDB may end the process that reads a damaged page: a stored environment is read whole in a
  // child process first, and one that cannot be read is deleted, as a failed consistency check
  // of LMDB deletes it.
  if (std::filesystem::exists(path / "data.mdb")) {
    if (const std::optional<std::string> damage =
            ZqChildProcessCheck::Run([&path] { return Lmdb::CheckEnvironmentReadable(path, false); })) {
      ZqPrintError("Deleting the key value store in %s, which cannot be read: %s", path.c_str(), damage->c_str());
      // Removes the whole folder with everything in it, not just LMDB's own files.
      std::filesystem::remove_all(path);
    }
  }
  return Lmdb::Env::Create(path, options);
}

}  // namespace

LmdbKeyValueStoreImpl::LmdbKeyValueStoreImpl(const std::filesystem::path& path, LmdbKeyValueStore::Options options)
    : mEnv(CreateEnvironment(path, options.mapSize)),
      mMaxKeySize(mEnv.GetMaxKeySize()),
      mMaxEntryCount(options.maxEntryCount) {
  Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
  mDb = Lmdb::Db::Open(static_cast<Lmdb::TxnBase&>(txn), Lmdb::Db::Options{false});
  txn.Commit();
}

void LmdbKeyValueStoreImpl::Store(const std::string& name, const ZqKeyValueList& list) {
  RefuseEmpty(name);
  if (name.size() > mMaxKeySize) {
    throw ZqIllegalValueException("Database key size cannot exceed " + std::to_string(mMaxKeySize));
  }
  const ZqHeapDataBlock value = Lmdb::ZqKvlConverter::Serialize(list);
  try {
    Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
    mDb.Set(txn, Lmdb::Entry::FromString(name), Lmdb::ZqKvlConverter::Convert(value));
    // Counted after the write, so that replacing a list still works in a full store. With a
    // maximum of 100, overwriting one of 100 entries leaves 100 and commits, while a new name
    // makes 101 and is undone by the abort.
    if (mDb.GetStat(txn) > mMaxEntryCount) {
      txn.Abort();
      throw ZqDatabaseFullException("Cannot store key value pair. Database is full");
    }
    txn.Commit();
  } catch (const Lmdb::IllegalValueError&) {
    throw ZqIllegalValueException("Illegal key or value");
  }
}

ZqKeyValueList LmdbKeyValueStoreImpl::Load(const std::string& name) const {
  RefuseEmpty(name);
  try {
    const Lmdb::RdOnlyTxn txn = Lmdb::RdOnlyTxn::Create(mEnv);
    if (const std::optional<Lmdb::Entry> stored = mDb.Find(txn, Lmdb::Entry::FromString(name))) {
      // The list is built while the transaction is open, because LMDB's stored bytes may be read
      // only until it ends.
      return Lmdb::ZqKvlConverter::Convert(*stored);
    }
  } catch (const Lmdb::IllegalValueError&) {
    throw ZqIllegalValueException("Illegal key");
  }
  throw ZqKeyNotFoundException("Database key not found: " + name);
}

ZqKeyValueList LmdbKeyValueStoreImpl::LoadWithDefault(const std::string& name, ZqKeyValueList defaultList) const {
  RefuseEmpty(name);
  const Lmdb::RdOnlyTxn txn = Lmdb::RdOnlyTxn::Create(mEnv);
  if (const std::optional<Lmdb::Entry> stored = mDb.Find(txn, Lmdb::Entry::FromString(name))) {
    return Lmdb::ZqKvlConverter::Convert(*stored);
  }
  return defaultList;
}

void LmdbKeyValueStoreImpl::Erase(const std::string& name) {
  RefuseEmpty(name);
  Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
  // Erasing an absent name is no error: the transaction then ends without a commit.
  if (mDb.DeleteIfPresent(txn, Lmdb::Entry::FromString(name))) {
    txn.Commit();
  }
}

void LmdbKeyValueStoreImpl::Drop() {
  Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
  mDb.Drop(txn);
  txn.Commit();
}

uint64_t LmdbKeyValueStoreImpl::GetCount() const {
  const Lmdb::RdOnlyTxn txn = Lmdb::RdOnlyTxn::Create(mEnv);
  return mDb.GetStat(txn);
}

LmdbKeyValueStore::LmdbKeyValueStore(const std::filesystem::path& path, Options options)
    : mImpl(std::make_unique<LmdbKeyValueStoreImpl>(path, options)) {}

LmdbKeyValueStore::LmdbKeyValueStore(const std::filesystem::path& path, Options options,
                                     std::unique_ptr<ZqKeyValueStoreLog> log)
    : mImpl(std::make_unique<LmdbKeyValueStoreImpl>(path, options)), mLog(std::move(log)) {}

// Releases the log before the members are destroyed, so it goes before mImpl whatever their order
// in the class.
LmdbKeyValueStore::~LmdbKeyValueStore() { mLog.reset(); }

ZqKeyValueList LmdbKeyValueStore::Load(const std::string& name) const { return mImpl->Load(name); }

ZqKeyValueList LmdbKeyValueStore::LoadWithDefault(const std::string& name, ZqKeyValueList defaultList) const {
  return mImpl->LoadWithDefault(name, std::move(defaultList));
}

void LmdbKeyValueStore::Store(const std::string& name, ZqKeyValueList list) {
  // Stored first: if this throws, the log gets no entry. The log is null when the constructor
  // without one was used, and Erase and Drop do not write to it.
  mImpl->Store(name, list);
  if (mLog) mLog->LogEntry(name, list);
}

void LmdbKeyValueStore::Erase(const std::string& name) { mImpl->Erase(name); }

void LmdbKeyValueStore::Drop() { mImpl->Drop(); }

uint64_t LmdbKeyValueStore::GetCount() const { return mImpl->GetCount(); }
