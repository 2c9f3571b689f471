#pragma once

#include "zqf/network/websocket/internal/ZqAsioWebsocketConnection.h"

#include <boost/system/error_code.hpp>

#include <functional>
#include <memory>
#include <string>

namespace Websocket {

// The client's websocket handshake on a connected stream (plain TCP or TLS): no extension is
// offered. Lives while the handshake is pending (which holds it); the connection it makes then
// owns the streams.
template <typename Stream>
class AsioWebsocketClient : public std::enable_shared_from_this<AsioWebsocketClient<Stream>> {
 public:
  using Connection = ZqAsioWebsocketConnection<Stream>;
  using Callback = std::function<void(const boost::system::error_code&, std::shared_ptr<Connection>)>;

  explicit AsioWebsocketClient(std::shared_ptr<Stream> stream);

  // Sends the upgrade request for `path` with "Host: <host>" and "Connection: Upgrade"; the
  // callback gets the outcome and a connection over the same streams.
  void AsyncHandshake(const std::string& host, const std::string& path, Callback callback);

 private:
  void OnHandshake(const boost::system::error_code& error);

  std::shared_ptr<Stream> mStream;
  std::shared_ptr<typename Connection::WebsocketStream> mWebsocket;
  Callback mCallback;
};

extern template class AsioWebsocketClient<TcpSocket>;
extern template class AsioWebsocketClient<TlsStream>;

}  // namespace Websocket
