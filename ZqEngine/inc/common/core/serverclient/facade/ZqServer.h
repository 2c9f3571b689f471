#pragma once

#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class ZqFileDownload;
class ZqFileHash;
struct ZqServerDeviceDescription;

// A recording server as the rest of the system sees it: its kind, features, names, product,
// readiness and its files (delete, download, hash). The capability and product queries are
// asked only of a server that is ready.
class ZqServer {
 public:
  enum Capability : int {
    LiveRelay = 0,
    FileRelay = 1,
    MultiRelay = 2,
    FileDownloadViaWebSocket = 3,
    ContinuedFileDownloadViaWebSocket = 4,
  };
  struct ProductInfo {
    std::string productName;
    std::string productVersion;
  };
  // Nothing in the system fills it.
  struct StorageInfo {
    uint64_t totalBytes = 0;
    uint64_t freeBytes = 0;
  };

  virtual ~ZqServer() = default;

  virtual int GetType() const = 0;
  virtual bool HasCapability(Capability) const { return false; }
  virtual std::shared_ptr<ZqServerDeviceDescription> GetDescription() const = 0;
  virtual std::string GetProtocol() const = 0;
  virtual std::string GetName() const = 0;
  virtual std::string GetIpv4Address() const = 0;
  virtual ProductInfo GetProductInfo() const = 0;
  virtual bool IsLocal() const = 0;
  virtual bool IsReady() const = 0;
  virtual StorageInfo GetStorageInfo() { return StorageInfo(); }
  virtual ZqKeyValueList ListRecordings() { return ZqKeyValueList(); }
  virtual std::string ServerImageUrl() const { return ""; }
  // Asks the server to delete the file. `reply`, when set, gets the server's answer (an error
  // answer too) on the connection's thread.
  virtual void DeleteFile(const std::string& path, std::function<void(const ZqKeyValueList& reply)> reply) = 0;
  // A download of the server's file to the local path, not yet run.
  virtual std::shared_ptr<ZqFileDownload> DownloadFile(const std::string& localPath, const std::string& remotePath) = 0;
  // The hash list of the server's file, not yet computed.
  virtual std::shared_ptr<ZqFileHash> HashFile(const std::string& path) = 0;
};
