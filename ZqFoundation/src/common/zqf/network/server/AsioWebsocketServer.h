#pragma once

#include "zqf/network/websocket/internal/ZqAsioWebsocketConnection.h"

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/message.hpp>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Websocket {

// One entry of a "Sec-WebSocket-Extensions" field: the name and its parameters in order (an
// empty value for a parameter without "=").
struct ExtensionOffer {
  std::string name;
  std::vector<std::pair<std::string, std::string>> parameters;
};

// Answers the opening handshake of an upgrade request the HTTP connection has read, on the same
// stream, and hands the stream over as a websocket connection. Messages up to `messageLimit`
// bytes (by default 30,000,000), a longer one refused by its frame header (1009);
// permessage-deflate (RFC 7692) from the client's first offer unless compression is disabled.
// Lives for the handshake only; always held by std::shared_ptr. The connection takes over the
// stream's place in the connection tallies, `counted`.
template <typename Stream>
class AsioWebsocketServer : public std::enable_shared_from_this<AsioWebsocketServer<Stream>> {
 public:
  using Connection = ZqAsioWebsocketConnection<Stream>;
  using Request = boost::beast::http::request<boost::beast::http::buffer_body>;
  using Callback = std::function<void(const boost::system::error_code&, std::shared_ptr<Connection>)>;

  static constexpr std::size_t kMaxMessageBytes = 30000000;

  AsioWebsocketServer(const std::shared_ptr<Stream>& socket, int compressionDisabled,
                      std::shared_ptr<AsioCountedConnection> counted, std::size_t messageLimit = kMaxMessageBytes);

  // Answers the request; the callback gets the outcome and the connection (also on failure).
  void AsyncAccept(const Request& request, Callback callback);
  void ConfigureDeflate(const Request& request, int clientMaxWindowBits, int compressionLevel, int memoryLevel);
  std::vector<ExtensionOffer> ParseExtensions(const Request& request) const;
  static ExtensionOffer ParseExtension(const std::string& entry);

 private:
  void OnAccept(const boost::system::error_code& error);

  std::shared_ptr<Stream> mSocket;
  int mCompressionDisabled;
  std::shared_ptr<AsioCountedConnection> mCounted;
  std::shared_ptr<typename Connection::WebsocketStream> mWebsocket;
  Callback mCallback;
};

extern template class AsioWebsocketServer<TcpSocket>;
extern template class AsioWebsocketServer<TlsStream>;

}  // namespace Websocket
