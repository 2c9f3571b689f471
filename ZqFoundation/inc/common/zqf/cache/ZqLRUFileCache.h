#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

class ZqKeyValueList;

// Key-value lists kept on disk under string keys, one JSON file per key in one folder,
// optionally enciphered with the library's built-in AES-128 key, and held below a size limit by
// deleting the least recently used entries. A file is named by the time of its last use in
// nanoseconds since 1970, "_", then its key, so recency survives restarts. Calls on one cache
// are serialised; two caches or processes on one folder are not coordinated.
class ZqLRUFileCache {
 public:
  // Opens or creates the folder and takes up the newest file of each key found there (older
  // duplicates are deleted; names without "_" are left alone). A name whose part before the
  // first "_" is no number fails as std::stoll does; file-system errors pass on.
  ZqLRUFileCache(const std::filesystem::path& folder, long long limitBytes, bool encrypted);

  // Stores the value as the most recent entry, replacing the key's earlier file, then deletes
  // the least recently used entries while the folder holds `limitBytes` or more. A key that is
  // empty, ".", "..", holds "/" or a NUL byte or is too long for a file name throws
  // std::invalid_argument. Throws std::runtime_error when the folder is still too large and no
  // entry is left to delete.
  void AddValue(const std::string& key, const ZqKeyValueList& value);
  bool HasValue(const std::string& key) const;
  // Reads the value and makes it the most recent entry. An unknown key throws
  // std::invalid_argument; an entry that cannot be read or parsed is deleted and its error
  // passed on.
  ZqKeyValueList PeekValue(const std::string& key);

 private:
  struct Entry {
    std::filesystem::path path;
    long long time;
  };

  std::filesystem::path EntryPath(long long time, const std::string& key) const;
  void Evict();

  const std::filesystem::path mFolder;
  const long long mLimitBytes;
  const bool mEncrypted;
  std::map<std::string, Entry> mEntries;
  mutable std::mutex mLock;
};
