#pragma once

#include <chrono>
#include <memory>
#include <string>

class WebsocketSession;
class ZqWebSocketClient;

namespace Websocket {

// The kind of connection a caller asks for: 1 is TLS, any other value plain TCP.
enum ShouldBeSecure : int { Plain = 0, Secure = 1 };

// Opens websocket client connections: resolve (IPv4), connect, over TLS the handshake (the
// server's certificate is checked against the system's authorities and those of
// ZqTlsClientSettings, read again before every TLS connect, and must name the host, which is
// sent as the server name), then the websocket handshake. One I/O thread of its own
// ("WSClientMgr") runs every connection it made. Any thread.
//
// Destroying the manager takes it down: every blocking client it made reports not open and
// every blocked call of one ends (the client objects stay valid), blocking creations still
// waiting fail with "Websocket manager in takedown", then the I/O thread stops and the
// asynchronous connections hear nothing more.
class ZqAsioWebsocketClientManager {
 public:
  static constexpr std::chrono::milliseconds kDefaultConnectTimeout{10000};

  // `connectTimeout` bounds each attempt from the start of the resolve to the end of the
  // websocket handshake. Throws std::runtime_error when the TLS context cannot be set up.
  explicit ZqAsioWebsocketClientManager(std::chrono::milliseconds connectTimeout = kDefaultConnectTimeout);
  ~ZqAsioWebsocketClientManager();
  ZqAsioWebsocketClientManager(const ZqAsioWebsocketClientManager&) = delete;
  ZqAsioWebsocketClientManager& operator=(const ZqAsioWebsocketClientManager&) = delete;

  // Starts one attempt to ws(s)://host:port/path and returns at once. The attempt ends in the
  // session's OnAccept: without error on the connection's I/O thread once open, or with the
  // error (refused, not resolved, TLS or upgrade refused, the connect time-out, or a newer
  // connect to the same host that replaced it while it was still connecting).
  void Create(int kind, const std::string& host, unsigned short port, const std::string& path,
              std::shared_ptr<WebsocketSession> session);

  // Opens ws(s)://host:port/path (`path` is the request target, a query included) and returns
  // it as an open blocking client, or throws: ZqTcpConnectionClosedException "Websocket
  // handshake failed" when the server refused the upgrade, "Websocket connect to <host>:<port>
  // failed: <reason>" when the name, the TCP connect or the TLS handshake failed (an
  // unverified certificate names why), "Websocket manager in takedown"; and
  // ZqTcpConnectionTimeoutException when nothing came within the connect time-out (a line
  // "<operation> waiting for connect..." is logged every second of the wait). Never call it on
  // the manager's own I/O thread.
  std::shared_ptr<ZqWebSocketClient> Create(ShouldBeSecure secure, const std::string& host, unsigned short port,
                                            const std::string& path);

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Websocket
