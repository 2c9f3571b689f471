#pragma once

#include <core/serverclient/connection/ZqServerConnectionState.h>

#include <zqf/network/wsclient/WebsocketClientMessage.h>
#include <zqf/network/wsclient/ZqAsioWebsocketClientManager.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

class ZqKeyValueList;
class ZqTimer;

namespace Websocket {
class ClientCommandSession;
struct ZqWebsocketSubscribeConnection;
}  // namespace Websocket

// One subscription to the updates of one name ("<module>.<command>"), as its owner holds it.
struct ZqServerSubscribeConnection {
  std::string name;
  std::function<void(const ZqKeyValueList&)> callback;
};

// The command channel of one recording-server connection: a websocket to the server's
// web-interface module, the handshake that fills a ZqServerConnectionState, commands numbered
// "1", "2", ... "2147483647" and "1" again whose answers reach their callbacks, and
// subscriptions that last across reconnects. Transport events reach the owner through the
// ZqServerConnectionStatus of the current connect, so a superseded attempt is silent. Once a
// handshake has been answered the session asks "GetSupportedModes" every kKeepPlaceInterval:
// a server short of places hands those of silent clients to newcomers.
//
// Threads: callers on any thread; answers, updates and transport events on the command
// session's I/O thread. The owner's functions run with the status's or state's lock held and
// must not call Connect or Handshake on this object.
class ZqServerWebsocketConnection {
 public:
  static constexpr const char* kPath = "/com.brellix.webinterface.WebInterfaceModule";
  static constexpr const char* kWebInterfaceModule = "com.brellix.webinterface.WebInterfaceModule";
  static constexpr const char* kStorageDiscoveryModule = "com.brellix.StorageDiscovery";
  static constexpr const char* kStreamsProviderModule = "com.brellix.server.passthrough.ServerStreamsProvider";
  static constexpr std::chrono::seconds kKeepPlaceInterval{10};

  using Callback = std::function<void()>;
  using AnswerCallback = std::function<void(const Websocket::WebsocketClientMessage&)>;

  // The handshake's answers are awaited `handshakeTimeout` at most; a command's answer
  // `commandTimeout` (each then fails, see Handshake and SendWebSocketCommand).
  explicit ZqServerWebsocketConnection(ZqServerConnectionProductConfig config,
                                       std::chrono::milliseconds handshakeTimeout = std::chrono::seconds(10),
                                       std::chrono::milliseconds commandTimeout = std::chrono::seconds(10));
  // Silences state and status, then closes the session.
  ~ZqServerWebsocketConnection();
  ZqServerWebsocketConnection(const ZqServerWebsocketConnection&) = delete;
  ZqServerWebsocketConnection& operator=(const ZqServerWebsocketConnection&) = delete;

  // Opens a new command session to ws(s)://host:port/com.brellix.webinterface.WebInterfaceModule
  // in place of the previous one (closed), with the subscriptions carried over. Throws
  // std::runtime_error "Unable to cancel ongoing connect. Already connected and running" while
  // the previous session runs, and then changes nothing.
  void Connect(Websocket::ShouldBeSecure secure, std::shared_ptr<Websocket::ZqAsioWebsocketClientManager> manager,
               const std::string& host, int port, Callback onConnect, Callback onClose, Callback onError);
  // The status of a new connect; the previous one is silenced.
  std::shared_ptr<ZqServerConnectionStatus> ResetConnectionState(Callback onConnect, Callback onClose,
                                                                 Callback onError);

  // Sends "StartSession", "GetCurrentServer" and "GetSupportedModes" (queued until the websocket
  // opens) and, when the server's answer does not tell its download capabilities, the two
  // download probes. The new state calls `onReady` once the session started. An error answer
  // to "StartSession", or none within the handshake time-out, calls `onError` once and closes
  // the session, so that the owner can connect again. Throws std::runtime_error "Server
  // connection handshake called before connect" without a session.
  void Handshake(ZqServerConnectionState::ReadyCallback onReady, ZqServerConnectionState::ErrorCallback onError);
  // The state of a new handshake; the previous one is silenced.
  std::shared_ptr<ZqServerConnectionState> ResetHandshakeState(ZqServerConnectionState::ReadyCallback onReady,
                                                               ZqServerConnectionState::ErrorCallback onError);

  // The next message id as decimal text.
  std::string NextMessageId();
  // Sends the message under a new id; the answer reaches the callback once: the server's
  // answer, or an error response {"error": "Timed out"} after the command time-out,
  // {"error": "Connection closed"} when the connection ends first. Throws std::runtime_error
  // "SendWebSocketCommand called before connect" without a session.
  void SendWebSocketCommand(Websocket::WebsocketClientMessage message, AnswerCallback callback);

  // The callback gets the body of every update of that name, on this session and the later
  // ones. Sends nothing.
  std::shared_ptr<ZqServerSubscribeConnection> Subscribe(const std::string& name,
                                                         std::function<void(const ZqKeyValueList&)> callback);
  // Ends the subscription; an unknown one changes nothing.
  void UnSubscribe(const std::shared_ptr<ZqServerSubscribeConnection>& subscription);

  // A session exists and runs (open and not closed).
  bool IsRunning() const;
  // Closes and drops the session; state, status and subscriptions stay.
  void Close();
  // Silences the current state and status.
  void ClearState();

 private:
  // The part of a handshake that its answers and its time-out share.
  struct HandshakeRun;

  void ArmHandshakeTimeout(const std::shared_ptr<HandshakeRun>& run);
  // The regular question of the handshake's session once it has been answered.
  void ArmKeepPlace(const std::shared_ptr<HandshakeRun>& run);

  const ZqServerConnectionProductConfig mConfig;
  const std::chrono::milliseconds mHandshakeTimeout;
  const std::chrono::milliseconds mCommandTimeout;

  // Taken before mSessionMutex where both are held.
  std::shared_ptr<ZqServerConnectionStatus> mStatus;
  std::mutex mStatusMutex;

  std::shared_ptr<ZqServerConnectionState> mState;
  std::mutex mStateMutex;

  std::shared_ptr<Websocket::ClientCommandSession> mSession;
  mutable std::mutex mSessionMutex;
  std::unordered_map<std::shared_ptr<ZqServerSubscribeConnection>,
                     std::shared_ptr<Websocket::ZqWebsocketSubscribeConnection>>
      mSubscriptions;
  int32_t mMessageCounter = 0;
  std::string mHostName;
  // Set once the transport of the current session reported its end.
  std::shared_ptr<std::atomic<bool>> mTransportEnded;

  // The time-out and the regular question of the latest handshake; replaced and destroyed
  // outside the other locks.
  std::unique_ptr<ZqTimer> mHandshakeTimer;
  std::unique_ptr<ZqTimer> mKeepPlaceTimer;
  std::mutex mTimerMutex;
};
