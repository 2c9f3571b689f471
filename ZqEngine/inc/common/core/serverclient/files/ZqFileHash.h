#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ZqServerConnection;

// The digests of one recording file or folder, each "<algorithm>: <lowercase hex>", computed on
// the calling thread with progress reports and a cancel check.
class ZqFileHash {
 public:
  // The progress and the list known so far.
  using Progress = std::function<void(double, std::vector<std::string>)>;
  // True once the caller wants the calculation to stop.
  using Cancel = std::function<bool()>;

  virtual ~ZqFileHash() = default;
  // The list; empty when cancelled before a result.
  virtual std::vector<std::string> Calculate(Progress progress, Cancel cancel) = 0;
};

// From the local file system: one "sha256: " entry, of the file's bytes or, for a folder, of its
// listing ("<hex> <name>\n" per file, sub-folders included, in byte order of the names). A path
// that cannot be opened fails with the stream's exception.
class ZqFileHashLocal : public ZqFileHash {
 public:
  explicit ZqFileHashLocal(const std::filesystem::path& path);
  std::vector<std::string> Calculate(Progress progress, Cancel cancel) override;

 private:
  std::filesystem::path mPath;
};

// Computed by a recording server's storage module: "SetCalculateHashForFile" once, then
// "GetHashForFile" every 100 ms until the server's answer is valid or the caller cancels. Each
// poll adds the digests of the answer seen at that moment. Answers that come after Calculate
// returned reach nothing. Throws std::runtime_error "SendWebSocketCommand called before
// connect" for a connection never connected.
class ZqFileHashWebSocket : public ZqFileHash {
 public:
  static constexpr const char* kStorageModule = "com.brellix.storage.StorageModule";

  ZqFileHashWebSocket(const std::shared_ptr<ZqServerConnection>& connection, const std::string& filePath);
  std::vector<std::string> Calculate(Progress progress, Cancel cancel) override;

 private:
  std::shared_ptr<ZqServerConnection> mConnection;
  std::string mFilePath;
};
