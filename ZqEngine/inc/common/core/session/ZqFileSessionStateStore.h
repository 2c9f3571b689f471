#pragma once

#include <core/session/ZqFileSessionState.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The file-session cache: an LMDB environment in a folder with the database "FileSessionCache",
// one entry per recording's full path holding its state in the binary key-value form. Each
// operation is one transaction on the calling thread; the environment closes with the store.
class ZqFileSessionStateStore {
 public:
  static constexpr const char* kDatabaseName = "FileSessionCache";

  // Creates the environment (and its folder) and the database. The wrapper's errors pass out.
  explicit ZqFileSessionStateStore(const std::filesystem::path& folder);
  ~ZqFileSessionStateStore();
  ZqFileSessionStateStore(const ZqFileSessionStateStore&) = delete;
  ZqFileSessionStateStore& operator=(const ZqFileSessionStateStore&) = delete;

  // The stored state of the path; none when none is stored. A value that does not parse passes
  // out the parser's error.
  std::optional<ZqFileSessionState> Get(const std::string& filePath) const;
  // Stores the state under its path, replacing what was there.
  void Set(const ZqFileSessionState& state);
  // Throws Lmdb::KeyError when nothing is stored under the path.
  void Remove(const std::string& filePath);
  // Every stored path, in bytewise order.
  std::vector<std::string> ListFilePaths() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};
