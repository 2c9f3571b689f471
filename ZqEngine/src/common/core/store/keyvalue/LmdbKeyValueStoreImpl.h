/*
 * Declares a key-value list store over one LMDB environment and one database, with its limits held
 * beside them.
 */
#pragma once

#include <core/store/keyvalue/LmdbKeyValueStore.h>
#include <core/store/lmdb/LmdbDb.h>
#include <core/store/lmdb/LmdbEnv.h>

#include <cstdint>
#include <filesystem>
#include <string>

// The LMDB side of LmdbKeyValueStore.
class LmdbKeyValueStoreImpl {
 public:
  LmdbKeyValueStoreImpl(const std::filesystem::path& path, LmdbKeyValueStore::Options options);

  void Store(const std::string& name, const ZqKeyValueList& list);
  ZqKeyValueList Load(const std::string& name) const;
  ZqKeyValueList LoadWithDefault(const std::string& name, ZqKeyValueList defaultList) const;
  void Erase(const std::string& name);
  void Drop();
  uint64_t GetCount() const;

 private:
  // Must stay declared before mDb: members are destroyed in reverse order, so the database object
  // goes before its environment.
  Lmdb::Env mEnv;
  Lmdb::Db mDb;
  uint64_t mMaxKeySize = 0;
  uint64_t mMaxEntryCount = 0;
};
