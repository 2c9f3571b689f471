/*
 * Keeps the list of servers a client can use. Records from a network browser and addresses entered
 * by hand both enter through ServiceAdded, which opens a ZqServerConnection per name and wraps it
 * in a ZqServerNetwork facade. mConnections and mServers hold the two under the same names, each
 * map with its own recursive mutex; where both are held, mConnectionMutex is taken first. A
 * background thread retries remote connections that are not running, and listeners get a fresh
 * list when entries or their readiness change. Start and stop must alternate, since either throws
 * when repeated.
 */
#include <core/serverclient/facade/ZqServerDiscovery.h>

#include <core/module/ZqUnknownCommandError.h>
#include <core/serverclient/connection/ZqServerConnection.h>
#include <core/serverclient/connection/ZqServiceState.h>
#include <core/serverclient/facade/ZqServerNetwork.h>
#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>

#include <zqf/camera/network/ZqNetServiceRecord.h>
#include <zqf/log/ZqLog.h>
#include <zqf/network/dnssd/ZqNetServiceBrowser.h>
#include <zqf/network/dnssd/ZqNetServicePublisher.h>
#include <zqf/network/wsclient/ZqAsioWebsocketClientManager.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/thread/ZqThreadPoolType.h>
#include <zqf/thread/ZqWaitCondition.h>
#include <zqf/time/ZqMonotonicClock.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace {

// A connect round every 10 s of the monotonic clock; the wait looks at the clock every 100 ms
// and ends at once when the discovery stops.
constexpr int64_t kConnectRoundNanoseconds = 10'000'000'000;
constexpr int64_t kClockCheckMicroseconds = 100'000;

std::string HostName() { return ZqPlatform::GetInstance()->GetHostname(); }

// The TXT record as compact JSON for the log; "{}" when it cannot be read.
std::string TxtRecordText(const ZqNetService& service) {
  // The record logged here may be the very one that was just refused, so parsing can throw a
  // second time. Catching it here keeps the logging in a caller's catch block from throwing anew.
  try {
    return ZqValue(ParseTxtRecord(service)).ToJson(false);
  } catch (const std::exception&) {
    return "{}";
  }
}

void LogIgnoredService(const std::exception& error, const ZqNetService& service) {
  ZqPrintError("Service with incorrect device description located, ignoring: %s, %s", error.what(),
               TxtRecordText(service).c_str());
}

}  // namespace

// Only builds the parts; nothing is searched or connected before StartServerDiscovery. The guard
// is shared so that callbacks can hold a weak reference to it and ask, even after this object is
// gone, whether they may still run.
ZqServerDiscovery::ZqServerDiscovery()
    : mBrowser(std::make_unique<ZqNetServiceBrowser>(kServiceType, "", kServiceDomain)),
      mConnectWakeUp(std::make_unique<ZqWaitCondition>()),
      mGuard(std::make_shared<Guard>()) {}

ZqServerDiscovery::~ZqServerDiscovery() {
  try {
    // StopServerDiscovery throws when nothing is running, hence the test. An exception leaving a
    // destructor would end the program, so errors are only logged.
    if (mRunning.load()) StopServerDiscovery();
  } catch (const std::exception& error) {
    ZqPrintError("ZqServerDiscovery::~ZqServerDiscovery: %s", error.what());
  }
  {
    // Callbacks under way finish first; later ones find the guard cleared.
    std::lock_guard<std::recursive_mutex> lock(mGuard->mutex);
    mGuard->alive = false;
  }
  // Declared outside the locked block so that the references taken from the map are dropped after
  // mConnectionMutex has been released.
  std::map<std::string, std::shared_ptr<ZqServerConnection>> connections;
  {
    std::lock_guard<std::recursive_mutex> lock(mConnectionMutex);
    mReadySubscriptions.clear();
    mErrorSubscriptions.clear();
    connections.swap(mConnections);
  }
  {
    std::lock_guard<std::recursive_mutex> lock(mServerMutex);
    mServers.clear();
  }
}

void ZqServerDiscovery::StartServerDiscovery() {
  bool expected = false;
  // The exchange lets one caller turn false into true; a second start, even at the same moment on
  // another thread, sees true and throws.
  if (!mRunning.compare_exchange_strong(expected, true)) {
    throw std::runtime_error("ZqServerDiscovery::StartServerDiscovery discovery already running");
  }
  // This entry takes the same path as servers found on the network. StopServerDiscovery later
  // passes over it by this name.
  ServiceAdded(ZqNetService(ZqServiceState::kLocalDiskName, "", "", "", "", kServerPort, nullptr));
  mBrowser->StartSearching([this](ZqNetService service) { ServiceAdded(std::move(service)); },
                           [this](ZqNetService service) { ServiceRemoved(std::move(service)); });
  // mRunning is already true at this point, which RunConnectLoop depends on: it returns as soon as
  // it reads false.
  mConnectThread =
      std::make_unique<ZqThread>([this] { RunConnectLoop(); }, "ZqServerDiscovery", ZqThreadPoolType::Internal);
  mConnectThread->Start();

  // The addresses are gathered in full before the first is added, because adding with persist set
  // rewrites the same store from the manual connections known at that moment. With a and b stored,
  // a fresh start writes a after the first add and both after the second.
  std::vector<std::string> stored;
  try {
    const ZqKeyValueList list = ZqKeyValueAtomicStore().Load(kManualServerStorage);
    if (list.HasKey("servers") && list.Get("servers").GetValueType() == ZqValue::ZqValueType::ValueList) {
      for (const ZqValue& value : list.Get("servers").GetValueList()) {
        // Only texts were ever written; anything else is skipped.
        if (value.GetValueType() == ZqValue::ZqValueType::String) stored.push_back(value.GetString());
      }
    }
  } catch (const std::exception&) {
    // No store yet, or one that cannot be read: no manual servers.
  }
  for (const std::string& address : stored) AddManualServer(address, true);
}

void ZqServerDiscovery::StopServerDiscovery() {
  bool expected = true;
  if (!mRunning.compare_exchange_strong(expected, false)) {
    throw std::runtime_error("ZqServerDiscovery::StopServerDiscovery discovery already stopped");
  }
  mBrowser->StopSearching();
  const std::string host = HostName();
  std::unique_lock<std::recursive_mutex> lock(mConnectionMutex);
  // Takes remote servers out one at a time. The record is copied and the lock released before
  // ServiceRemoved, because that call closes the connection and runs listeners. The map may change
  // meanwhile, so the search begins anew each round instead of going on with an old iterator.
  while (mConnections.size() > 1) {
    std::optional<ZqNetService> remote;
    for (const auto& [name, connection] : mConnections) {
      const std::string serviceName = connection->GetName();
      if (serviceName != host && serviceName != ZqServiceState::kLocalDiskName) {
        remote = connection->GetService();
        break;
      }
    }
    if (!remote) break;
    lock.unlock();
    ServiceRemoved(*remote);
    lock.lock();
  }
  lock.unlock();
  mRunning.store(false);
  {
    // RunConnectLoop holds this mutex between testing mRunning and waiting, so a signal given
    // under it cannot fall into that gap and be lost.
    std::unique_lock<std::mutex> wakeUpLock(mConnectWakeUp->GetMutex());
    mConnectWakeUp->Signal(wakeUpLock);
  }
  if (mConnectThread) {
    mConnectThread->Join();
    mConnectThread.reset();
  }
}

// Body of the discovery thread. A new remote server gets its first attempt from ServiceAdded; this
// loop serves those that did not come up or stopped running since.
void ZqServerDiscovery::RunConnectLoop() {
  while (mRunning.load()) {
    {
      const int64_t due = ZqMonotonicClock::NowNanoseconds() + kConnectRoundNanoseconds;
      std::unique_lock<std::mutex> wakeUpLock(mConnectWakeUp->GetMutex());
      // The deadline is fixed before the loop, so early wake-ups do not lengthen the round; only
      // the clock or a cleared mRunning ends it.
      while (mRunning.load()) {
        const int64_t remaining = due - ZqMonotonicClock::NowNanoseconds();
        if (remaining <= 0) break;
        // Nanoseconds are rounded up to microseconds: 250,500 ns left give 251, and 1 ns gives 1,
        // so a positive remainder never becomes a wait of zero. Longer remainders are cut to
        // 100,000 microseconds.
        mConnectWakeUp->Wait(std::min(kClockCheckMicroseconds, (remaining + 999) / 1000), wakeUpLock);
      }
    }
    if (!mRunning.load()) return;
    // Does not queue for the mutex: when another thread holds it, this round is dropped and the
    // next one comes after a full wait.
    std::unique_lock<std::recursive_mutex> lock(mConnectionMutex, std::try_to_lock);
    if (!lock.owns_lock()) continue;
    for (const auto& [name, connection] : mConnections) {
      if (!connection->IsLocalServer() && !connection->IsRunning()) TriggerConnect(connection);
    }
  }
}

// Connects through one client manager that the connections share, made at the first call. Its own
// mutex is held just for the lookup, so Connect runs outside it. Any protocol text other than
// "https:" leads to a plain websocket.
void ZqServerDiscovery::TriggerConnect(const std::shared_ptr<ZqServerConnection>& connection) const {
  std::shared_ptr<Websocket::ZqAsioWebsocketClientManager> manager;
  {
    std::lock_guard<std::mutex> lock(mClientManagerMutex);
    if (!mClientManager) mClientManager = std::make_shared<Websocket::ZqAsioWebsocketClientManager>();
    manager = mClientManager;
  }
  const auto secure = connection->GetProtocol() == "https:" ? Websocket::Secure : Websocket::Plain;
  connection->Connect(secure, std::move(manager));
}

// Handles new, changed and repeated records alike, with service.name as the key. mConnectionMutex
// stays held to the end, also while listeners run and the connect is started; being recursive, it
// lets code called on this same thread come back in.
void ZqServerDiscovery::ServiceAdded(ZqNetService service) {
  std::lock_guard<std::recursive_mutex> lock(mConnectionMutex);
  const std::string name = service.name;
  // Records that must not be connected are sorted out before the map is touched, so they neither
  // create nor alter an entry.
  if (ZqNetServicePublisher::IsPublishedHere(service)) {
    ZqPrintMessage("Service %s is this program's own announcement: not listed", name.c_str());
    return;
  }
  if (ZqServiceState::IsAnnounced(service) && ZqServiceState::AnnouncedHost(service).empty()) {
    ZqPrintWarning("Service %s is not connected: its host %s is neither a .local name nor a link-local address",
                   name.c_str(), service.hostName.c_str());
    return;
  }
  if (const auto known = mConnections.find(name); known != mConnections.end()) {
    // The user's address is not the network's to change.
    if (known->second->GetService().type == kManualType && service.type != kManualType) {
      ZqPrintWarning("Service %s is announced under the name of a server entered by address: ignored", name.c_str());
      return;
    }
    try {
      known->second->SetService(service);
    } catch (const std::exception& error) {
      // The connection keeps its last description.
      LogIgnoredService(error, service);
    }
    // Listeners are told even when the new description was refused.
    EmitServersChanged();
    return;
  }
  std::shared_ptr<ZqServerConnection> connection;
  try {
    // The constructor may reject the record. Nothing has been stored by then, so returning leaves
    // no half-made entry behind.
    connection = std::make_shared<ZqServerConnection>(service);
  } catch (const std::exception& error) {
    LogIgnoredService(error, service);
    return;
  }
  mConnections[name] = connection;
  if (connection->IsLocalServer()) {
    EmitServersChanged();
  } else {
    // The closures hold the guard weakly, so a late callback finds it gone or its flag cleared.
    // Locking its mutex makes the destructor wait for a running handler; the flag covers a guard
    // that outlives its owner because another callback still holds it.
    std::weak_ptr<Guard> guard = mGuard;
    const auto guarded = [guard, this](void (ZqServerDiscovery::*handler)()) {
      return [guard, this, handler] {
        const auto alive = guard.lock();
        if (!alive) return;
        std::lock_guard<std::recursive_mutex> guardLock(alive->mutex);
        if (alive->alive) (this->*handler)();
      };
    };
    // Both callbacks are in place before TriggerConnect, so the first attempt can already report
    // its result.
    mErrorSubscriptions[name] = connection->AddErrorCallback(guarded(&ZqServerDiscovery::ServerConnectionError));
    mReadySubscriptions[name] = connection->AddReadyCallback(guarded(&ZqServerDiscovery::ServerConnected));
    // Listed before it connects: the list that its readiness announces, on the connection's
    // thread and maybe at once, holds it.
    ListServer(name, connection, service);
    TriggerConnect(connection);
  }
  ListServer(name, connection, service);
}

void ZqServerDiscovery::ListServer(const std::string& name, const std::shared_ptr<ZqServerConnection>& connection,
                                   const ZqNetService& service) {
  // A name already listed keeps its facade, so the two calls that ServiceAdded makes for a remote
  // server create one object, not two.
  std::lock_guard<std::recursive_mutex> serverLock(mServerMutex);
  if (mServers.count(name) == 0) {
    try {
      // The right side is evaluated before mServers[name] makes a slot, so a throwing constructor
      // leaves no null entry for GetCurrentServers to dereference.
      mServers[name] = std::make_shared<ZqServerNetwork>(connection);
    } catch (const std::exception& error) {
      LogIgnoredService(error, service);
    }
  }
}

// Takes the facade and then the connection out, each under its own lock and never holding both,
// and closes the connection after releasing them. The local pointers keep the two objects alive
// until the end, so neither map lock taken here covers their destruction. A name without a
// connection ends the call without telling listeners.
void ZqServerDiscovery::ServiceRemoved(ZqNetService service) {
  if (service.name == HostName()) return;
  std::shared_ptr<ZqServer> server;
  {
    std::lock_guard<std::recursive_mutex> lock(mServerMutex);
    if (const auto found = mServers.find(service.name); found != mServers.end()) {
      server = std::move(found->second);
      mServers.erase(found);
    }
  }
  std::shared_ptr<ZqServerConnection> connection;
  {
    std::lock_guard<std::recursive_mutex> lock(mConnectionMutex);
    const auto found = mConnections.find(service.name);
    if (found == mConnections.end()) return;
    connection = std::move(found->second);
    mConnections.erase(found);
    const std::string name = connection->GetName();
    mReadySubscriptions.erase(name);
    mErrorSubscriptions.erase(name);
  }
  connection->Close();
  EmitServersChanged();
}

// The address serves as both name and host. Entering "server-a" twice therefore meets the known
// entry in ServiceAdded instead of opening a second connection. The placeholder gives the record a
// devdesc attribute of the same layout as an announced one.
ZqNetService ZqServerDiscovery::MakeManualServerRecord(const std::string& address) {
  ZqServerDeviceDescription placeholder;
  placeholder.deviceName = "Recording Server";
  placeholder.serverVersion = "2.4.6";
  placeholder.serverHardware = "unknown";
  ZqKeyValueList attributes;
  attributes.Add(ZqKeyValuePair("devdesc", ZqValue(MakeDeviceDescriptionList(placeholder))));
  return ZqNetService(address, kManualType, kManualType, ".local", address, kServerPort, attributes);
}

ZqNetService ZqServerDiscovery::MakeAnnouncementRecord() {
  ZqKeyValueList attributes;
  attributes.Add(ZqKeyValuePair("devdesc", ZqValue(MakeDeviceDescriptionList(GetLocalServerDeviceDescription()))));
  return ZqNetService(HostName(), kServiceType, "", kServiceDomain, "", kServerPort, attributes);
}

// With persist false nothing is written now, but the next write stores the manual connections
// known by then, this one included.
void ZqServerDiscovery::AddManualServer(const std::string& address, bool persist) {
  ServiceAdded(MakeManualServerRecord(address));
  if (persist) WriteServerStorageConfig();
}

void ZqServerDiscovery::RemoveManualServer(const std::string& name) {
  std::optional<ZqNetService> service;
  {
    std::lock_guard<std::recursive_mutex> lock(mConnectionMutex);
    if (const auto found = mConnections.find(name); found != mConnections.end()) service = found->second->GetService();
  }
  // The record was copied under the lock and is used after its release, since ServiceRemoved
  // closes the connection and runs listeners. An unknown name skips this step, yet the store is
  // still rewritten.
  if (service) ServiceRemoved(*service);
  WriteServerStorageConfig();
}

std::vector<std::shared_ptr<ZqServerConnection>> ZqServerDiscovery::GetManualServerConnections() {
  std::lock_guard<std::recursive_mutex> lock(mConnectionMutex);
  std::vector<std::shared_ptr<ZqServerConnection>> manual;
  for (const auto& [name, connection] : mConnections) {
    // The type set by MakeManualServerRecord is the sole mark of a manual server. Readiness plays
    // no part, so servers that are offline stay in the stored list.
    if (connection->GetService().type == kManualType) manual.push_back(connection);
  }
  return manual;
}

// Replaces the stored list as a whole with the host names of the manual connections.
// StartServerDiscovery reads the same "servers" key and feeds each text back to AddManualServer,
// so the two must keep the same format.
void ZqServerDiscovery::WriteServerStorageConfig() {
  ZqValueList hosts;
  for (const auto& connection : GetManualServerConnections()) hosts.Add(ZqValue(connection->GetHostName()));
  ZqKeyValueList list;
  list.Add(ZqKeyValuePair("servers", ZqValue(std::move(hosts))));
  ZqKeyValueAtomicStore().Store(kManualServerStorage, std::move(list));
}

// Local connections go to the front, remote ones to the back and only while running and ready.
// With local a and d and usable remote b and c, the map order a, b, c, d yields d, a, b, c.
std::vector<std::shared_ptr<ZqServerConnection>> ZqServerDiscovery::GetCurrentServerConnections() const {
  std::lock_guard<std::recursive_mutex> lock(mConnectionMutex);
  std::vector<std::shared_ptr<ZqServerConnection>> current;
  for (const auto& [name, connection] : mConnections) {
    if (connection->IsLocalServer()) {
      current.insert(current.begin(), connection);
    } else if (connection->IsRunning() && connection->IsReady()) {
      current.push_back(connection);
    }
  }
  return current;
}

ZqServerDiscovery::ServerList ZqServerDiscovery::GetCurrentServers() {
  std::lock_guard<std::recursive_mutex> lock(mServerMutex);
  ServerList current;
  for (const auto& [name, server] : mServers) {
    if (server->IsLocal()) {
      current.insert(current.begin(), server);
    } else if (server->IsReady()) {
      current.push_back(server);
    }
  }
  return current;
}

// Unlike GetCurrentServers, this does not ask for readiness, so servers that are not connected are
// returned too.
ZqServerDiscovery::ServerList ZqServerDiscovery::GetCurrentServersByType(int type) {
  std::lock_guard<std::recursive_mutex> lock(mServerMutex);
  ServerList servers;
  for (const auto& [name, server] : mServers) {
    if (server->GetType() == type) servers.push_back(server);
  }
  return servers;
}

ZqConnection ZqServerDiscovery::ConnectToServersChanged(const ServersChangedSignal::slot_type& slot) {
  return mServersChanged.connect(slot);
}

// The list is a copy, and mServerMutex is released before the slots run. Calls from ServiceAdded
// still hold mConnectionMutex, so a slot must not wait for another thread that needs it.
void ZqServerDiscovery::EmitServersChanged() { mServersChanged(GetCurrentServers()); }

void ZqServerDiscovery::ServerConnected() { EmitServersChanged(); }

void ZqServerDiscovery::ServerDisconnected() { EmitServersChanged(); }

// Leaves the announcement to the thread pool, so slots do not run inside the error callback. The
// discovery may be destroyed before the task gets its turn, which is why the guard is tested again
// there.
void ZqServerDiscovery::ServerConnectionError() {
  std::weak_ptr<Guard> guard = mGuard;
  ZqThreadPoolSingleton::GetInstance()
      .GetThreadPool(ZqThreadPoolType::Internal)
      .RunFunction(
          [guard, this] {
            const auto alive = guard.lock();
            if (!alive) return;
            std::lock_guard<std::recursive_mutex> lock(alive->mutex);
            if (alive->alive) EmitServersChanged();
          },
          "");
}

// GetCurrentServer describes this machine itself, without looking at the connections; ListServers
// reports the usable ones. Any other command throws.
ZqKeyValueList ZqServerDiscovery::HandleCommand(const std::string& command, const ZqKeyValueList& /*arguments*/) {
  if (command == "GetCurrentServer") {
    ZqKeyValueList reply;
    reply.Add(ZqKeyValuePair("name", ZqValue(HostName())));
    reply.Add(ZqKeyValuePair("devdesc", ZqValue(MakeDeviceDescriptionList(GetLocalServerDeviceDescription()))));
    return reply;
  }
  if (command == "ListServers") return GetServersAsKeyValueList();
  throw ZqUnknownCommandError(command);
}

ZqKeyValueList ZqServerDiscovery::GetServersAsKeyValueList() {
  return GetServersAsKeyValueList(GetCurrentServerConnections());
}

// Builds one "servers" list with an entry per connection, in the order given. "servername" is the
// device name from the description, while "hostname" comes from the connection, so the two may
// differ.
ZqKeyValueList ZqServerDiscovery::GetServersAsKeyValueList(
    const std::vector<std::shared_ptr<ZqServerConnection>>& connections) {
  ZqValueList servers;
  for (const auto& connection : connections) {
    const auto description = connection->GetDescription();
    ZqKeyValueList entry;
    entry.Add(ZqKeyValuePair("version", ZqValue(description->serverVersion)));
    entry.Add(ZqKeyValuePair("servername", ZqValue(description->deviceName)));
    entry.Add(ZqKeyValuePair("hostname", ZqValue(connection->GetHostName())));
    servers.Add(ZqValue(std::move(entry)));
  }
  ZqKeyValueList list;
  list.Add(ZqKeyValuePair("servers", ZqValue(std::move(servers))));
  return list;
}

ZqServerDeviceDescription ZqServerDiscovery::GetLocalServerDeviceDescription() {
  return ZqServerDeviceDescription::OfThisMachine();
}

// The device name fills two keys, Devicename and DeviceDescription. Manual and announced records
// and the GetCurrentServer reply share this layout, so a changed key affects them all.
ZqKeyValueList ZqServerDiscovery::MakeDeviceDescriptionList(const ZqServerDeviceDescription& description) {
  ZqKeyValueList list;
  list.Add(ZqKeyValuePair("Devicename", ZqValue(description.deviceName)));
  list.Add(ZqKeyValuePair("DeviceDescription", ZqValue(description.deviceName)));
  list.Add(ZqKeyValuePair("DeviceType", ZqValue("com.brellix.device.Server")));
  list.Add(ZqKeyValuePair("ServerVersion", ZqValue(description.serverVersion)));
  list.Add(ZqKeyValuePair("ServerHardware", ZqValue(description.serverHardware)));
  return list;
}
