#pragma once

#include <functional>
#include <string>

// One recording brought to a local path, first under the destination path followed by
// ".zqdownload", moved onto the destination when complete. Run once, on a thread of the caller's
// (not the user interface's); `progress` and `cancel` must both be set.
class ZqFileDownload {
 public:
  struct DownloadOperation {
    DownloadOperation(bool success, std::string message);
    DownloadOperation(bool success, std::string message, std::string hashMethod, std::string hash);

    bool success = false;
    std::string message;     // "Done", or what went wrong
    std::string hashMethod;  // "sha256", or empty without a hash
    std::string hash;
  };
  using Progress = std::function<void(double, std::string)>;
  using Cancel = std::function<bool()>;

  static constexpr const char* kTemporaryEnding = ".zqdownload";

  ZqFileDownload(const std::string& localPath, const std::string& remotePath);
  virtual ~ZqFileDownload() = default;

  std::string LocalPath() const { return localPath; }
  std::string RemotePath() const { return remotePath; }
  // The base downloads nothing: "Not supported".
  virtual DownloadOperation Run(Progress progress, Cancel cancel);

 protected:
  std::string localPath;
  std::string remotePath;
};

// From a recording server's websocket download service, with a client manager of its own for
// the run. The file list and the download are each tried up to 20 times, one second apart,
// while they fail by exception. The temporary path and its state files are gone when Run
// returns, whatever the outcome.
class ZqFileDownloadNetwork : public ZqFileDownload {
 public:
  enum Protocol : int { Plain = 0, Secure = 1 };

  static constexpr int kAttempts = 20;
  static constexpr long long kMaximumFileSize = 10000000000000LL;

  ZqFileDownloadNetwork(const std::string& localPath, const std::string& remotePath, const std::string& host,
                        Protocol protocol);
  DownloadOperation Run(Progress progress, Cancel cancel) override;

  const std::string& Host() const { return host; }
  Protocol GetProtocol() const { return protocol; }

 private:
  std::string host;
  Protocol protocol;
};

// A copy from a path of the local file system, in 32 KiB chunks, hashed with SHA-256 on the way.
class ZqFileDownloadMerrow : public ZqFileDownload {
 public:
  static constexpr int kChunkSize = 32768;

  using ZqFileDownload::ZqFileDownload;
  DownloadOperation Run(Progress progress, Cancel cancel) override;
};
