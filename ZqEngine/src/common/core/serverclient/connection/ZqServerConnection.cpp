#include <core/serverclient/connection/ZqServerConnection.h>

#include <core/serverclient/connection/ZqServerClientSettings.h>
#include <core/store/keyvalue/ZqKeyValueJsonStore.h>

#include <zqf/camera/network/ZqNetServiceRecord.h>
#include <zqf/log/ZqLog.h>
#include <zqf/version/ZqVersion.h>

#include <arpa/inet.h>

#include <exception>

namespace {

using Message = Websocket::WebsocketClientMessage;

bool IsDottedIpv4(const std::string& text) {
  in_addr address{};
  char printed[INET_ADDRSTRLEN] = {};
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1 &&
         ::inet_ntop(AF_INET, &address, printed, sizeof(printed)) != nullptr && text == printed;
}

// Servers named so with a version below 2.0.0 speak without handshake on the legacy port.
bool IsLegacyServer(const ZqServerDeviceDescription& description) {
  if (description.deviceName != ZqServerConnection::kLegacyDeviceName) return false;
  try {
    return ZqVersion(description.serverVersion) < ZqVersion(2, 0, 0, "");
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

ZqServerConnection::ZqServerConnection(const ZqNetService& service)
    : mServiceState(service),
      mWebsocket(ZqServerConnectionProductConfig::FromEngine(), ZqServerClientSettings::Get().handshakeTimeout,
                 ZqServerClientSettings::Get().commandTimeout),
      mGuard(std::make_shared<Guard>()) {
  if (mServiceState.IsLocalServer()) mConnectionState = CreateDefaultConnectionState();
}

ZqServerConnection::~ZqServerConnection() {
  try {
    // Nothing of the session reaches this object from here on.
    mWebsocket.ClearState();
    {
      std::lock_guard<std::recursive_mutex> lock(mGuard->mutex);
      mGuard->alive = false;
    }
    mWebsocket.Close();
  } catch (const std::exception& e) {
    ZqPrintError("%s got exception in dtor: %s", "ZqServerConnection::~ZqServerConnection()", e.what());
  }
}

template <typename Function>
std::function<void()> ZqServerConnection::Guarded(Function function) {
  return [guard = mGuard, function = std::move(function)] {
    std::lock_guard<std::recursive_mutex> lock(guard->mutex);
    if (guard->alive) function();
  };
}

void ZqServerConnection::SetService(const ZqNetService& service) {
  mServiceState.SetService(service);
  if (mServiceState.IsLocalServer()) {
    auto state = CreateDefaultConnectionState();
    std::lock_guard<std::mutex> lock(mStateMutex);
    mConnectionState = std::move(state);
  }
}

ZqNetService ZqServerConnection::GetService() const { return mServiceState.GetService(); }

bool ZqServerConnection::IsEqualTo(const ZqNetService& service) const { return mServiceState.IsEqualTo(service); }

std::shared_ptr<ZqServerConnectionState> ZqServerConnection::CreateDefaultConnectionState() const {
  return std::make_shared<ZqServerConnectionState>(
      ZqServerConnectionProductConfig::FromEngine(), [](std::shared_ptr<ZqServerConnectionState>) {}, [] {});
}

std::shared_ptr<ZqServerConnectionState> ZqServerConnection::State() const {
  std::lock_guard<std::mutex> lock(mStateMutex);
  return mConnectionState;
}

bool ZqServerConnection::Supports(bool (ZqServerConnectionState::*query)() const) const {
  auto state = State();
  return state && (state.get()->*query)();
}

std::string ZqServerConnection::Text(const std::string& (ZqServerConnectionState::*query)() const) const {
  auto state = State();
  return state ? (state.get()->*query)() : std::string();
}

std::string ZqServerConnection::GetName() const { return mServiceState.GetName(); }
std::string ZqServerConnection::GetProtocol() const { return mServiceState.GetProtocol(); }
std::string ZqServerConnection::GetHostName() const { return mServiceState.GetHostName(); }
bool ZqServerConnection::IsLocalServer() const { return mServiceState.IsLocalServer(); }
std::string ZqServerConnection::GetServerImageURL() const { return mServiceState.GetServerImageURL(); }
std::string ZqServerConnection::GetDownloadURL(std::string path) const { return mServiceState.GetDownloadURL(path); }

std::string ZqServerConnection::GetIpv4Address() const {
  if (IsLocalServer()) return "127.0.0.1";
  const std::string host = GetHostName();
  if (host.empty() || IsDottedIpv4(host)) return host;
  return ResolveHostToIpv4(host, "8080");
}

std::shared_ptr<ZqServerDeviceDescription> ZqServerConnection::GetDescription() const {
  if (auto state = State()) {
    if (auto description = state->GetDescriptionOverride()) return description;
  }
  return mServiceState.GetDescription();
}

std::string ZqServerConnection::GetPlatformName() const { return GetDescription()->serverHardware; }

std::string ZqServerConnection::GetCommonName() const {
  auto state = State();
  if (!state) return "";
  std::string name = state->GetCommonNameOverride();
  if (name.empty()) name = GetHostName();
  const size_t local = name.find(".local");
  if (name.size() >= 6 && local != std::string::npos) name.erase(local);
  return name;
}

std::string ZqServerConnection::GetSessionId() const { return Text(&ZqServerConnectionState::GetSessionId); }

std::string ZqServerConnection::GetProductName() const { return Text(&ZqServerConnectionState::GetProductName); }

std::string ZqServerConnection::GetProductVersion() const { return Text(&ZqServerConnectionState::GetProductVersion); }

bool ZqServerConnection::SupportsLiveRelay() const { return Supports(&ZqServerConnectionState::SupportsLiveRelay); }

bool ZqServerConnection::SupportsMultiRelay() const { return Supports(&ZqServerConnectionState::SupportsMultiRelay); }

bool ZqServerConnection::SupportsFileRelay() const { return Supports(&ZqServerConnectionState::SupportsFileRelay); }

bool ZqServerConnection::SupportsFileDownloadViaWebSocket() const {
  return Supports(&ZqServerConnectionState::SupportsFileDownloadViaWebSocket);
}

bool ZqServerConnection::SupportsContinuedFileDownloadViaWebSocket() const {
  return Supports(&ZqServerConnectionState::SupportsContinuedFileDownloadViaWebSocket);
}

void ZqServerConnection::FireError() { mErrorSignal(); }

void ZqServerConnection::Connect(Websocket::ShouldBeSecure secure,
                                 std::shared_ptr<Websocket::ZqAsioWebsocketClientManager> manager) {
  std::lock_guard<std::mutex> connectLock(mConnectMutex);
  const auto description = mServiceState.GetDescription();
  const std::string host = GetHostName();
  const std::string name = GetName();
  if (host.empty()) {
    ZqPrintWarning("Not connecting to %s: its service record names no .local host and no link-local address",
                   name.c_str());
    return;
  }
  // The trusted-servers folder counts from the first connect on.
  ZqServerClientSettings::Get();
  try {
    if (IsLegacyServer(*description)) {
      mWebsocket.Connect(secure, std::move(manager), host, kLegacyPort,
                         Guarded([this] { OnConnectionStateReady(CreateDefaultConnectionState()); }),
                         Guarded([this] { FireError(); }), Guarded([this] { FireError(); }));
      return;
    }
    mWebsocket.Connect(
        secure, std::move(manager), host, kPort, [] {}, Guarded([this] { FireError(); }), Guarded([this, name] {
          ZqPrintMessage("Got error in connection to: %s", name.c_str());
          FireError();
        }));
    auto guard = mGuard;
    mWebsocket.Handshake(
        [this, guard](std::shared_ptr<ZqServerConnectionState> state) {
          std::lock_guard<std::recursive_mutex> lock(guard->mutex);
          if (guard->alive) OnConnectionStateReady(std::move(state));
        },
        Guarded([this, name] {
          ZqPrintWarning("Server connection handshake failed: %s", name.c_str());
          FireError();
        }));
  } catch (const std::exception& e) {
    ZqPrintWarning("Unable to connect to %s. Reason: %s", host.c_str(), e.what());
  }
}

bool ZqServerConnection::IsReady() const { return State() != nullptr; }

void ZqServerConnection::OnConnectionStateReady(std::shared_ptr<ZqServerConnectionState> state) {
  std::lock_guard<std::mutex> readyLock(mReadyMutex);
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    if (!mConnectionState) mConnectionState = std::move(state);
  }
  mReadySignal();
}

ZqScopedConnection ZqServerConnection::AddReadyCallback(std::function<void()> callback) {
  std::lock_guard<std::mutex> readyLock(mReadyMutex);
  bool ready = false;
  ZqScopedConnection connection;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    connection = ZqScopedConnection::Create(mReadySignal.connect(callback));
    ready = mConnectionState != nullptr;
  }
  if (ready) callback();
  return connection;
}

ZqScopedConnection ZqServerConnection::AddErrorCallback(std::function<void()> callback) {
  return ZqScopedConnection::Create(mErrorSignal.connect(std::move(callback)));
}

void ZqServerConnection::SendWebSocketCommand(std::string module, std::string command, ZqKeyValueList body,
                                              std::function<void(const ZqKeyValueList&)> callback) {
  Message message;
  message.type = Message::Command;
  message.module = std::move(module);
  message.command = std::move(command);
  message.body = std::move(body);
  mWebsocket.SendWebSocketCommand(std::move(message), [callback = std::move(callback)](const Message& answer) {
    if (answer.type == Message::ErrorResponse) {
      std::string text;
      try {
        text = ZqKeyValueJsonStore(ZqJsonWriter::Compact, ZqJsonWriter::None).ToJson(answer.body);
      } catch (const std::exception& e) {
        text = e.what();
      }
      ZqPrintWarning("%s got error in response to %s: %s", "ZqServerConnection::SendWebSocketCommand",
                     answer.command.c_str(), text.c_str());
    }
    callback(answer.body);
  });
}

std::shared_ptr<ZqServerSubscribeConnection> ZqServerConnection::Subscribe(
    std::string name, std::function<void(const ZqKeyValueList&)> callback) {
  return mWebsocket.Subscribe(name, std::move(callback));
}

void ZqServerConnection::UnSubscribe(std::shared_ptr<ZqServerSubscribeConnection> subscription) {
  mWebsocket.UnSubscribe(subscription);
}

bool ZqServerConnection::IsRunning() const { return mWebsocket.IsRunning(); }

void ZqServerConnection::Close() { mWebsocket.Close(); }
