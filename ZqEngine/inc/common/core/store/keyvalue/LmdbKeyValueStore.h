#pragma once

#include <core/store/keyvalue/ZqKeyValuePersistentStore.h>
#include <core/store/keyvalue/ZqKeyValueStoreLog.h>
#include <core/store/lmdb/ZqMessageError.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

class LmdbKeyValueStoreImpl;

// A name or list the store refuses.
class ZqIllegalValueException : public ZqMessageError {
 public:
  using ZqMessageError::ZqMessageError;
};

// The store holds its most names.
class ZqDatabaseFullException : public ZqMessageError {
 public:
  using ZqMessageError::ZqMessageError;
};

// Named lists in one LMDB environment (a folder, created when missing): one entry per name in
// its unnamed database, the key the name's bytes, the value the list's binary form. Bounded by a
// number of names; an optional log records every stored list. Each operation is one LMDB
// transaction; no lock of its own.
class LmdbKeyValueStore : public ZqKeyValuePersistentStore {
 public:
  struct Options {
    uint64_t mapSize = 0;        // memory-map bytes; 0 keeps LMDB's default
    uint64_t maxEntryCount = 0;  // names held at most
  };

  LmdbKeyValueStore(const std::filesystem::path& path, Options options);
  LmdbKeyValueStore(const std::filesystem::path& path, Options options, std::unique_ptr<ZqKeyValueStoreLog> log);
  ~LmdbKeyValueStore() override;

  ZqKeyValueList Load(const std::string& name) const override;
  ZqKeyValueList LoadWithDefault(const std::string& name, ZqKeyValueList defaultList) const override;
  // ZqIllegalValueException for an empty or over-long name, ZqDatabaseFullException for a new
  // name when the store is full (nothing changes); the log hears only of stored lists.
  void Store(const std::string& name, ZqKeyValueList list) override;
  void Erase(const std::string& name) override;
  void Drop();
  uint64_t GetCount() const;

 private:
  std::unique_ptr<LmdbKeyValueStoreImpl> mImpl;
  std::unique_ptr<ZqKeyValueStoreLog> mLog;
};
