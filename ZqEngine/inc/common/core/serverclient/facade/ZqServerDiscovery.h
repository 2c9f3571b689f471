#pragma once

#include <core/module/CommandHandler.h>
#include <core/serverclient/connection/ZqServerDeviceDescription.h>
#include <core/serverclient/facade/ZqServer.h>

#include <zqf/network/dnssd/ZqNetService.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/value/ZqKeyValueList.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ZqNetServiceBrowser;
class ZqServerConnection;
class ZqThread;
class ZqWaitCondition;
namespace Websocket {
class ZqAsioWebsocketClientManager;
}

// The recording servers this program can reach, each with one connection: this machine's own
// storage ("Local disk"), the servers announced by DNS-SD as "_zqstorage._tcp" in "local.", and
// servers entered by address ("manual" servers, remembered in the atomic store under
// "ManualServerStorage"). Remote servers are connected in the background and, while the
// discovery runs, tried again every ten seconds of the monotonic clock (ZqMonotonicClock) until
// their connection runs; every change is announced with the whole list of usable servers on the
// servers-changed signal.
//
// Whether a server is reached over TLS comes from its service record (a type holding "_https"
// or "secure"); any host of the network may announce a record, so a server once seen with TLS
// stays on TLS, an announced server is connected only at the .local host or link-local address
// its record resolved to (see ZqServiceState), and a record never replaces a server entered by
// address.
//
// As a command handler it answers "GetCurrentServer" (this machine's host name and device
// description) and "ListServers" (the usable connections).
//
// Threads: start, stop and destruction from the owner's thread; everything else from any
// thread. The signal fires on the thread that caused the change (the browser's, a connection's,
// a pool worker's or the caller's), in some paths with the connection lock held.
class ZqServerDiscovery : public CommandHandler {
 public:
  using ServerList = std::vector<std::shared_ptr<ZqServer>>;
  using ServersChangedSignal = ZqSignal<void(ServerList)>;

  static constexpr const char* kServiceType = "_zqstorage._tcp";
  static constexpr const char* kServiceDomain = "local.";
  static constexpr const char* kManualType = "manual";
  static constexpr const char* kManualServerStorage = "ManualServerStorage";
  static constexpr int kServerPort = 8080;

  ZqServerDiscovery();
  // Stops a running discovery and drops every connection.
  ~ZqServerDiscovery() override;
  ZqServerDiscovery(const ZqServerDiscovery&) = delete;
  ZqServerDiscovery& operator=(const ZqServerDiscovery&) = delete;

  // Adds "Local disk", starts browsing and the connect thread "ZqServerDiscovery", then adds
  // the stored manual servers. Throws std::runtime_error "ZqServerDiscovery::StartServerDiscovery
  // discovery already running".
  void StartServerDiscovery();
  // Stops browsing, drops every server but the local ones (one signal each) and joins the
  // connect thread. Throws std::runtime_error "ZqServerDiscovery::StopServerDiscovery discovery
  // already stopped".
  void StopServerDiscovery();
  bool IsRunning() const { return mRunning.load(); }

  // A service announced (again): a known name takes the new record and the list is announced;
  // a new one gets a connection, or is logged and ignored when its record carries no device
  // description ("devdesc"). An announced record whose host is neither a .local name nor a
  // link-local address, and one under the name of a manual server, are logged and ignored, and
  // so is one that this process announces itself (ZqNetServicePublisher::IsPublishedHere):
  // "Local disk" stands for this machine.
  void ServiceAdded(ZqNetService service);
  // The server of that name is dropped and its connection closed; this machine's host name is
  // never dropped.
  void ServiceRemoved(ZqNetService service);

  // A server at the address (any text) with a placeholder description until its handshake;
  // persisted when asked.
  void AddManualServer(const std::string& address, bool persist);
  // Drops the server of that name, whatever its source, and rewrites the store.
  void RemoveManualServer(const std::string& name);
  std::vector<std::shared_ptr<ZqServerConnection>> GetManualServerConnections();
  void WriteServerStorageConfig();

  // The local connections first, then the remote ones that run and are ready.
  std::vector<std::shared_ptr<ZqServerConnection>> GetCurrentServerConnections() const;
  // The local servers first, then the remote ones that are ready.
  ServerList GetCurrentServers();
  // Every server of the type, ready or not, in name order.
  ServerList GetCurrentServersByType(int type);

  // The slot is called with the list at every change, not at once.
  ZqConnection ConnectToServersChanged(const ServersChangedSignal::slot_type& slot);
  void EmitServersChanged();
  void ServerConnected();
  void ServerDisconnected();
  // Announces the list later, on the Internal pool.
  void ServerConnectionError();
  void TriggerConnect(const std::shared_ptr<ZqServerConnection>& connection) const;
  void RunConnectLoop();

  // "GetCurrentServer" and "ListServers" (names exact); the arguments are not read. Any other
  // name throws ZqUnknownCommandError.
  ZqKeyValueList HandleCommand(const std::string& command, const ZqKeyValueList& arguments) override;
  // {"servers": [{"version", "servername", "hostname"} of each connection, in order]}; every
  // connection must be local or ready.
  ZqKeyValueList GetServersAsKeyValueList();
  static ZqKeyValueList GetServersAsKeyValueList(const std::vector<std::shared_ptr<ZqServerConnection>>& connections);

  // This machine: the product's name and version (empty without an engine) and the hardware.
  static ZqServerDeviceDescription GetLocalServerDeviceDescription();
  // {"Devicename", "DeviceDescription", "DeviceType": "com.brellix.device.Server",
  // "ServerVersion", "ServerHardware"}.
  static ZqKeyValueList MakeDeviceDescriptionList(const ZqServerDeviceDescription& description);
  // The record of a manual server at the address.
  static ZqNetService MakeManualServerRecord(const std::string& address);
  // The record this machine announces itself with as a recording server: named after its host
  // name (clients connect to "<name>.local"), of kServiceType in kServiceDomain on kServerPort,
  // with the one TXT entry "devdesc", the device description list of this machine. Throws
  // std::invalid_argument when that entry passes 255 bytes.
  static ZqNetService MakeAnnouncementRecord();

 private:
  // Enters the connection's server under the name once (under the server lock); a server that
  // cannot be made is logged and left out.
  void ListServer(const std::string& name, const std::shared_ptr<ZqServerConnection>& connection,
                  const ZqNetService& service);
  // Lets late callbacks and pool tasks reach this object only while it lives.
  struct Guard {
    std::recursive_mutex mutex;
    bool alive = true;
  };

  std::unique_ptr<ZqNetServiceBrowser> mBrowser;
  mutable std::shared_ptr<Websocket::ZqAsioWebsocketClientManager> mClientManager;
  mutable std::mutex mClientManagerMutex;
  std::atomic<bool> mRunning{false};
  std::unique_ptr<ZqThread> mConnectThread;
  std::unique_ptr<ZqWaitCondition> mConnectWakeUp;
  mutable std::recursive_mutex mConnectionMutex;
  std::map<std::string, std::shared_ptr<ZqServerConnection>> mConnections;
  std::map<std::string, ZqScopedConnection> mReadySubscriptions;
  std::map<std::string, ZqScopedConnection> mErrorSubscriptions;
  std::recursive_mutex mServerMutex;
  std::map<std::string, std::shared_ptr<ZqServer>> mServers;
  ServersChangedSignal mServersChanged;
  std::shared_ptr<Guard> mGuard;
};
