/*
 * Presents one server connection through the general server interface. State and names are asked
 * from the shared connection at each call and not cached, so the filters in ZqServerDiscovery see
 * the present readiness. Commands go out as websocket messages whose answers come back through
 * callbacks, while downloads, hashes and requests are returned as objects for the caller to use.
 */
#include <core/serverclient/facade/ZqServerNetwork.h>

#include <core/serverclient/connection/ZqServerConnection.h>
#include <core/serverclient/files/ZqFileDownload.h>
#include <core/serverclient/files/ZqFileHash.h>
#include <core/serverclient/files/ZqServerConnectionRequest.h>

#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

// Shares ownership, so the connection object lives at least as long as this facade, even after the
// discovery has closed and dropped it.
ZqServerNetwork::ZqServerNetwork(std::shared_ptr<ZqServerConnection> connection) : mConnection(std::move(connection)) {}

bool ZqServerNetwork::HasCapability(Capability capability) const {
  switch (capability) {
    case LiveRelay:
      return mConnection->SupportsLiveRelay();
    case FileRelay:
      return mConnection->SupportsFileRelay();
    case MultiRelay:
      return mConnection->SupportsMultiRelay();
    case FileDownloadViaWebSocket:
      return mConnection->SupportsFileDownloadViaWebSocket();
    case ContinuedFileDownloadViaWebSocket:
      return mConnection->SupportsContinuedFileDownloadViaWebSocket();
  }
  // Reached only by a value outside the enumerators above; it counts as a missing capability.
  return false;
}

std::shared_ptr<ZqServerDeviceDescription> ZqServerNetwork::GetDescription() const {
  return mConnection->GetDescription();
}
std::string ZqServerNetwork::GetProtocol() const { return mConnection->GetProtocol(); }
std::string ZqServerNetwork::GetName() const { return mConnection->GetName(); }
std::string ZqServerNetwork::GetIpv4Address() const { return mConnection->GetIpv4Address(); }
bool ZqServerNetwork::IsLocal() const { return mConnection->IsLocalServer(); }
bool ZqServerNetwork::IsReady() const { return mConnection->IsReady(); }
std::string ZqServerNetwork::ServerImageUrl() const { return mConnection->GetServerImageURL(); }
std::string ZqServerNetwork::GetHostName() const { return mConnection->GetHostName(); }
std::string ZqServerNetwork::GetCommonName() const { return mConnection->GetCommonName(); }

ZqServer::ProductInfo ZqServerNetwork::GetProductInfo() const {
  return ProductInfo{mConnection->GetProductName(), mConnection->GetProductVersion()};
}

// The reply function may be empty: the wrapper tests it before the call, so a caller who does not
// need the answer can leave it out.
void ZqServerNetwork::DeleteFile(const std::string& path, std::function<void(const ZqKeyValueList& reply)> reply) {
  mConnection->SendWebSocketCommand(kStorageModule, "DeleteFile",
                                    ZqKeyValueList{ZqKeyValuePair("filename", ZqValue(path))},
                                    [reply = std::move(reply)](const ZqKeyValueList& answer) {
                                      if (reply) reply(answer);
                                    });
}

std::shared_ptr<ZqFileDownload> ZqServerNetwork::DownloadFile(const std::string& localPath,
                                                              const std::string& remotePath) {
  // The server on this machine has no download service to ask: its files are here.
  if (mConnection->IsLocalServer()) return std::make_shared<ZqFileDownloadMerrow>(localPath, remotePath);
  // The download gets the host name and protocol, not this connection, and opens its own websocket
  // client when run. Only the exact text "https:" selects Secure; "http:" or an empty text gives
  // Plain.
  const auto protocol =
      mConnection->GetProtocol() == "https:" ? ZqFileDownloadNetwork::Secure : ZqFileDownloadNetwork::Plain;
  return std::make_shared<ZqFileDownloadNetwork>(localPath, remotePath, mConnection->GetHostName(), protocol);
}

// Asks the server to do the hashing, for a local connection too, unlike DownloadFile. The object
// shares the connection and so keeps it alive while it polls.
std::shared_ptr<ZqFileHash> ZqServerNetwork::HashFile(const std::string& path) {
  return std::make_shared<ZqFileHashWebSocket>(mConnection, path);
}

std::unique_ptr<ZqServerConnectionRequest> ZqServerNetwork::SendRequest(const std::string& module,
                                                                        const std::string& command,
                                                                        const ZqKeyValueList& body) {
  return std::make_unique<ZqServerConnectionRequest>(mConnection, module, command, body);
}

// The callback must not be empty: unlike in DeleteFile it is called without a test, and an empty
// std::function throws when called.
void ZqServerNetwork::SendRequest(const std::string& module, const std::string& command, const ZqKeyValueList& body,
                                  std::function<void(ZqKeyValueList)> callback) {
  mConnection->SendWebSocketCommand(module, command, body,
                                    [callback = std::move(callback)](const ZqKeyValueList& reply) { callback(reply); });
}
