#pragma once

#include <core/store/keyvalue/ZqKeyValueStoreLog.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ZqIoStream;
class ZqJsonWriter;
class ZqTimestamp;

// An append-only log of entries in JSON files "<prefix>-<UTC start time>.json" in one folder.
// Each file is one compact JSON array of {"time", "key", "value"} objects. A file that reaches
// the file size limit is closed and a new one begun; when all files reach the total size limit,
// the oldest are deleted down to 90% of it. Any thread may log.
class ZqKeyValueStoreLogJson : public ZqKeyValueStoreLog {
 public:
  struct SizeLimits {
    int64_t fileSizeLimit = 1000000;
    int64_t totalSizeLimit = 10000000;
  };

  // Counts the log's files already in the folder, or creates the folder; the folder and the
  // files are the user's alone (0700, 0600). Failures are thrown.
  ZqKeyValueStoreLogJson(const std::filesystem::path& folder, const std::string& namePrefix);
  ZqKeyValueStoreLogJson(const std::filesystem::path& folder, const std::string& namePrefix, SizeLimits limits);
  // Closes the current file's array; deletes nothing.
  ~ZqKeyValueStoreLogJson() override;

  // File and JSON-writer failures are thrown. After a failed entry the file is closed as it
  // stands (its array unfinished) and the next entry begins a new file.
  void LogEntry(const std::string& key, const ZqKeyValueList& value) override;
  // The sizes of the log's files as the file system reports them, the open file included.
  int64_t LogSizeOnFileSystem() const;

 private:
  struct FileInfo {
    std::filesystem::path path;
    int64_t size = 0;
  };
  std::vector<FileInfo> ListLogFiles() const;
  void EndFile();
  // Closes the current file where it stands, without ending its array.
  void AbandonFile();
  void BeginFile(const std::string& namePrefix, const ZqTimestamp& timestamp);
  void WriteEntry(const ZqTimestamp& timestamp, const std::string& key, const ZqKeyValueList& value);
  void DeleteOldLogFiles();

  std::filesystem::path mFolder;
  std::string mNamePrefix;
  SizeLimits mLimits;
  std::mutex mMutex;
  std::shared_ptr<ZqIoStream> mCurrentFile;
  std::unique_ptr<ZqJsonWriter> mCurrentWriter;
  int64_t mClosedSize = 0;
};
