#pragma once

#include <zqf/network/wsclient/ClientCommandSession.h>
#include <zqf/network/wsclient/ZqWebsocketCommandClientSession.h>

#include <chrono>
#include <memory>
#include <string>

namespace Websocket {

class ZqAsioWebsocketClientManager;

// Makes command channels to a server: each session speaks the given message format over a
// websocket connection of the given kind (ShouldBeSecure) opened by the client manager.
class ZqWebsocketCommandClientManager {
 public:
  ZqWebsocketCommandClientManager(
      int kind, std::shared_ptr<ZqAsioWebsocketClientManager> manager,
      std::shared_ptr<const WebsocketClientMessageFormat> format,
      std::chrono::milliseconds commandTimeout = ZqWebsocketCommandClientSession::kDefaultCommandTimeout);

  // Starts connecting and returns the session at once; it runs once the connection is open
  // (`connected`), `closed` when it ends, `error` with each failure (a failed connect
  // included). Throws std::invalid_argument when a callback is empty.
  std::shared_ptr<ClientCommandSession> Create(const std::string& host, unsigned short port, const std::string& path,
                                               ZqWebsocketCommandClientSession::Callback connected,
                                               ZqWebsocketCommandClientSession::Callback closed,
                                               ZqWebsocketCommandClientSession::ErrorCallback error) const;

 private:
  int mKind;
  std::shared_ptr<ZqAsioWebsocketClientManager> mManager;
  std::shared_ptr<const WebsocketClientMessageFormat> mFormat;
  std::chrono::milliseconds mCommandTimeout;
};

}  // namespace Websocket
