#pragma once

#include <core/serverclient/facade/ZqServer.h>

#include <functional>
#include <memory>
#include <string>

class ZqServerConnection;
class ZqServerConnectionRequest;

// A recording server reached over the network through its ZqServerConnection, to which almost
// everything is handed on. Any thread.
class ZqServerNetwork : public ZqServer {
 public:
  static constexpr const char* kStorageModule = "com.brellix.storage.StorageModule";

  explicit ZqServerNetwork(std::shared_ptr<ZqServerConnection> connection);

  int GetType() const override { return 0; }
  bool HasCapability(Capability capability) const override;
  std::shared_ptr<ZqServerDeviceDescription> GetDescription() const override;
  std::string GetProtocol() const override;
  std::string GetName() const override;
  std::string GetIpv4Address() const override;
  ProductInfo GetProductInfo() const override;
  bool IsLocal() const override;
  bool IsReady() const override;
  std::string ServerImageUrl() const override;
  // "DeleteFile" {"filename": path} to the storage module.
  void DeleteFile(const std::string& path, std::function<void(const ZqKeyValueList& reply)> reply) override;
  // A network download (TLS exactly for "https:"); for the server on this machine, a local copy
  // of the path, checked by SHA-256.
  std::shared_ptr<ZqFileDownload> DownloadFile(const std::string& localPath, const std::string& remotePath) override;
  std::shared_ptr<ZqFileHash> HashFile(const std::string& path) override;

  std::shared_ptr<ZqServerConnection> GetConnection() const { return mConnection; }
  std::string GetHostName() const;
  std::string GetCommonName() const;
  // The command, sent already; the caller awaits its answer.
  std::unique_ptr<ZqServerConnectionRequest> SendRequest(const std::string& module, const std::string& command,
                                                         const ZqKeyValueList& body);
  void SendRequest(const std::string& module, const std::string& command, const ZqKeyValueList& body,
                   std::function<void(ZqKeyValueList)> callback);

 private:
  std::shared_ptr<ZqServerConnection> mConnection;
};
