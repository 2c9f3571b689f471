#pragma once

#include <core/serverclient/connection/ZqServerConnectionState.h>
#include <core/serverclient/connection/ZqServerDeviceDescription.h>
#include <core/serverclient/connection/ZqServerWebsocketConnection.h>
#include <core/serverclient/connection/ZqServiceState.h>

#include <zqf/signal/ZqSignal.h>
#include <zqf/value/ZqKeyValueList.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

// The client's handle on one recording server: its service record, the websocket session with
// the server's web-interface module and, once the handshake has succeeded, what it learnt of the
// server. Sessions relay sources through it; the server facade, downloads, hash lists and the
// server views send commands and subscriptions through it and learn from its ready and error
// callbacks when it can be used. A connection made for the local server ("Local disk", or a
// record of this machine's host) is ready at once, without any traffic.
//
// Readiness lasts: the first state learnt stays until the connection is destroyed, and every
// later successful handshake (after a reconnect) fires the ready callbacks again. A closed or
// failed session and a failed handshake fire the error callbacks and leave the readiness as it
// is; reconnecting is the owner's business (Connect again once IsRunning() is false).
//
// Threads: queries from any thread; the callbacks and command answers run on the websocket
// session's I/O thread. Ready callbacks run with the ready lock held and must not call
// AddReadyCallback on the same connection. Not copyable; always held by std::shared_ptr.
class ZqServerConnection {
 public:
  // The recording server's command websocket, and that of servers older than 2.0.0 named
  // kLegacyDeviceName, which need no handshake.
  static constexpr int kPort = 8081;
  static constexpr int kLegacyPort = 8080;
  static constexpr const char* kLegacyDeviceName = "Echoloom Surveillance";

  // Fails as ZqServiceState does for a remote record without a device description.
  explicit ZqServerConnection(const ZqNetService& service);
  // Closes the websocket session.
  virtual ~ZqServerConnection();
  ZqServerConnection(const ZqServerConnection&) = delete;
  ZqServerConnection& operator=(const ZqServerConnection&) = delete;

  // Takes the server's new record; a local server gets a fresh default state.
  void SetService(const ZqNetService& service);
  ZqNetService GetService() const;
  bool IsEqualTo(const ZqNetService& service) const;
  // A state for servers reached without handshake: its texts are empty, its overrides none and
  // its capabilities false; its functions do nothing.
  std::shared_ptr<ZqServerConnectionState> CreateDefaultConnectionState() const;

  std::string GetName() const;
  // "https:" for a secure service (TLS, once a record chose it, stays), else "http:".
  std::string GetProtocol() const;
  // The name to connect to (see ZqServiceState::GetHostName).
  virtual std::string GetHostName() const;
  bool IsLocalServer() const;
  // The dotted IPv4 address: "127.0.0.1" for the local server, the host name itself when it is
  // one, else the first IPv4 address the host name resolves to (blocking; empty after a logged
  // failure, and for a record that names no host to connect to).
  std::string GetIpv4Address() const;
  std::string GetServerImageURL() const;
  std::string GetDownloadURL(std::string path) const;
  // The server's own description when its handshake gave one, else the service record's.
  std::shared_ptr<ZqServerDeviceDescription> GetDescription() const;
  // The description's hardware text.
  std::string GetPlatformName() const;
  // The server's name override, else the host name, without ".local" and what follows it;
  // empty before the connection is ready.
  std::string GetCommonName() const;

  // What the handshake learnt; empty texts and false before the connection is ready. The
  // capability queries may wait up to a second right after the connection turned ready.
  virtual std::string GetSessionId() const;
  std::string GetProductName() const;
  std::string GetProductVersion() const;
  bool SupportsLiveRelay() const;
  bool SupportsMultiRelay() const;
  virtual bool SupportsFileRelay() const;
  bool SupportsFileDownloadViaWebSocket() const;
  bool SupportsContinuedFileDownloadViaWebSocket() const;

  // Opens the websocket session (port 8081 with the handshake; port 8080 without for a legacy
  // server) at GetHostName() and returns; the outcome comes through the ready and error
  // callbacks. Failures are logged, never thrown ("Unable to connect to %s. Reason: %s" while the
  // session runs); a record without a host to connect to is logged and not connected. The
  // trusted-servers folder of ZqServerClientSettings counts for TLS.
  void Connect(Websocket::ShouldBeSecure secure, std::shared_ptr<Websocket::ZqAsioWebsocketClientManager> manager);
  bool IsReady() const;
  // Keeps the first state; fires the ready callbacks.
  void OnConnectionStateReady(std::shared_ptr<ZqServerConnectionState> state);
  // Also called at once when the connection is ready already.
  ZqScopedConnection AddReadyCallback(std::function<void()> callback);
  // Not called for errors that happened before.
  ZqScopedConnection AddErrorCallback(std::function<void()> callback);

  // Sends the command; the callback gets the answer's body once: the server's answer (an error
  // answer is logged and delivered too), or {"error": "Timed out"} when none came within the
  // command time-out, {"error": "Connection closed"} when the session ended first. Throws
  // std::runtime_error "SendWebSocketCommand called before connect" before the first Connect.
  void SendWebSocketCommand(std::string module, std::string command, ZqKeyValueList body,
                            std::function<void(const ZqKeyValueList&)> callback);
  // The callback gets the body of each update of the name ("<module>.<command>"), across
  // reconnects.
  std::shared_ptr<ZqServerSubscribeConnection> Subscribe(std::string name,
                                                         std::function<void(const ZqKeyValueList&)> callback);
  void UnSubscribe(std::shared_ptr<ZqServerSubscribeConnection> subscription);
  // The websocket session runs.
  virtual bool IsRunning() const;
  void Close();

 private:
  // Lets the session's callbacks reach this object only while it lives.
  struct Guard {
    std::recursive_mutex mutex;
    bool alive = true;
  };

  std::shared_ptr<ZqServerConnectionState> State() const;
  // The state's answer; false or empty without a state.
  bool Supports(bool (ZqServerConnectionState::*query)() const) const;
  std::string Text(const std::string& (ZqServerConnectionState::*query)() const) const;
  void FireError();
  template <typename Function>
  std::function<void()> Guarded(Function function);

  ZqServiceState mServiceState;
  ZqServerWebsocketConnection mWebsocket;
  std::shared_ptr<ZqServerConnectionState> mConnectionState;
  mutable std::mutex mStateMutex;
  ZqSignal<void()> mReadySignal;
  std::mutex mReadyMutex;
  ZqSignal<void()> mErrorSignal;
  std::mutex mConnectMutex;
  std::shared_ptr<Guard> mGuard;
};
