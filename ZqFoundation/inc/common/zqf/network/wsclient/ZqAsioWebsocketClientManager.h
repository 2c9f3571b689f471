#pragma once

#include <chrono>
#include <memory>
#include <string>

class WebsocketSession;

namespace Websocket {

// The kind of connection a caller asks for: 1 is TLS, any other value plain TCP.
enum ShouldBeSecure : int { Plain = 0, Secure = 1 };

// Opens asynchronous websocket client connections and hands each to a session: resolve (IPv4),
// connect, over TLS the handshake (the server's certificate is checked against the system's
// authorities and those of ZqTlsClientSettings and must name the host, which is sent as the
// server name), then the websocket handshake. Each attempt ends in the session's OnAccept:
// without error on the connection's I/O thread once open, or with the error (refused, not
// resolved, TLS or upgrade refused, the connect time-out, or a newer connect to the same host
// that replaced it while it was still connecting). One I/O thread of its own ("WSClientMgr")
// runs every connection it made; destroying the manager stops it, after which its connections
// hear nothing more. Any thread.
class ZqAsioWebsocketClientManager {
 public:
  static constexpr std::chrono::milliseconds kDefaultConnectTimeout{10000};

  // `connectTimeout` bounds each attempt from the start of the resolve to the end of the
  // websocket handshake. Throws std::runtime_error when the TLS context cannot be set up.
  explicit ZqAsioWebsocketClientManager(std::chrono::milliseconds connectTimeout = kDefaultConnectTimeout);
  ~ZqAsioWebsocketClientManager();
  ZqAsioWebsocketClientManager(const ZqAsioWebsocketClientManager&) = delete;
  ZqAsioWebsocketClientManager& operator=(const ZqAsioWebsocketClientManager&) = delete;

  // Starts one attempt to ws(s)://host:port/path and returns at once.
  void Create(int kind, const std::string& host, unsigned short port, const std::string& path,
              std::shared_ptr<WebsocketSession> session);

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Websocket
