/*
 * Maps each file version to a factory and creates the matching reader on request. A single table,
 * filled with the built-in readers on first use, serves all calls, and its mutex guards every
 * lookup and change. Registering for a version replaces what was there, built-in entries included.
 */
#include <core/recording/format/MultiplexedInputStreamsRegistry.h>

#include <core/recording/format/StreamsStorageReaderInt16.h>
#include <core/recording/format/StreamsStorageReader_4_0.h>
#include <core/recording/format/StreamsStorageReader_4_1.h>
#include <core/recording/format/StreamsStorageReader_5_1.h>

#include <map>
#include <mutex>

namespace {

struct Table {
  std::mutex mutex;
  std::map<FileVersion, MultiplexedInputStreamsRegistry::Factory> factories;

  // The readers of this family.
  Table() {
    // These entries exist before Register can write to the table, so a later registration for the
    // same version wins. A removed built-in does not come back by itself.
    factories[FileVersion::Storage_Version_4_0] = [] { return std::make_shared<StreamsStorageReader_4_0>(); };
    factories[FileVersion::Storage_Version_4_0_Sliced] = [] {
      return std::make_shared<StreamsStorageReader_4_0_Sliced>();
    };
    factories[FileVersion::Storage_Version_4_0_Over_Https] = [] {
      return std::make_shared<StreamsStorageReader_4_0_OverHttps>();
    };
    factories[FileVersion::Storage_Version_4_1] = [] { return std::make_shared<StreamsStorageReader_4_1>(); };
    factories[FileVersion::Storage_Version_Int16] = [] { return std::make_shared<StreamsStorageReaderInt16>(); };
    factories[FileVersion::Storage_Version_5_1] = [] { return std::make_shared<StreamsStorageReader_5_1>(); };
    factories[FileVersion::Storage_Version_5_1_Over_Https] = [] {
      return std::make_shared<StreamsStorageReader_5_1_OverHttps>();
    };
    factories[FileVersion::Storage_Version_5_1_Sliced] = [] {
      return std::make_shared<StreamsStorageReader_5_1_Sliced>();
    };
  }
};

// Created on first use, so that registrars in other libraries' static objects find it ready.
Table& GetTable() {
  static Table table;
  return table;
}

}  // namespace

// An empty factory removes the entry, which is how Unregister works; Create can therefore call
// whatever it finds without testing it.
void MultiplexedInputStreamsRegistry::Register(FileVersion version, Factory factory) {
  Table& table = GetTable();
  const std::lock_guard lock(table.mutex);
  if (factory) {
    table.factories[version] = std::move(factory);
  } else {
    table.factories.erase(version);
  }
}

void MultiplexedInputStreamsRegistry::Unregister(FileVersion version) { Register(version, nullptr); }

bool MultiplexedInputStreamsRegistry::HasReader(FileVersion version) {
  Table& table = GetTable();
  const std::lock_guard lock(table.mutex);
  return table.factories.contains(version);
}

// Returns null for a version without an entry, so callers must check before use.
std::shared_ptr<MultiplexedInputStreams> MultiplexedInputStreamsRegistry::Create(FileVersion version) {
  Factory factory;
  {
    Table& table = GetTable();
    const std::lock_guard lock(table.mutex);
    const auto found = table.factories.find(version);
    if (found == table.factories.end()) return nullptr;
    // Copied so that it can run after the lock is released. The mutex is not recursive, so a
    // factory that called back into the registry under the lock would deadlock, and the copy stays
    // valid if another thread unregisters the version meanwhile.
    factory = found->second;
  }
  return factory();
}
