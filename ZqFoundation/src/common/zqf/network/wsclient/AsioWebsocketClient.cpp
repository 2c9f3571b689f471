/*
 * Runs the client side of a websocket handshake over a stream handed in by the caller, then passes
 * stream and websocket on as one connection to the callback. An object serves one handshake, since
 * its completion moves both members out.
 */
#include "zqf/network/wsclient/AsioWebsocketClient.h"

#include <zqf/log/ZqLog.h>

#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <utility>

namespace Websocket {

namespace websocket = boost::beast::websocket;

// The websocket refers to *mStream rather than owning it, so mStream must be initialised first and
// live as long.
template <typename Stream>
AsioWebsocketClient<Stream>::AsioWebsocketClient(std::shared_ptr<Stream> stream)
    : mStream(std::move(stream)), mWebsocket(std::make_shared<typename Connection::WebsocketStream>(*mStream)) {}

template <typename Stream>
void AsioWebsocketClient<Stream>::AsyncHandshake(const std::string& host, const std::string& path, Callback callback) {
  mCallback = std::move(callback);
  try {
    mWebsocket->set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
      request.set(boost::beast::http::field::connection, "Upgrade");
      request.set(boost::beast::http::field::user_agent, "ZqFoundation");
    }));
    // The captured self keeps this object, and so both streams, alive until the handshake ends.
    mWebsocket->async_handshake(host, path, [self = this->shared_from_this()](const boost::system::error_code& error) {
      self->OnHandshake(error);
    });
  } catch (const std::exception& e) {
    ZqPrintError("%s caught error: %s", __PRETTY_FUNCTION__, e.what());
  }
}

template <typename Stream>
void AsioWebsocketClient<Stream>::OnHandshake(const boost::system::error_code& error) {
  try {
    auto connection = std::make_shared<Connection>(std::move(mStream), std::move(mWebsocket));
    auto callback = std::move(mCallback);
    // Runs on failure too, with a non-null connection, so the callback must check error first.
    if (callback) callback(error, std::move(connection));
  } catch (const std::exception& e) {
    ZqPrintError("Got error handling websocket handshake: %s", e.what());
  }
}

template class AsioWebsocketClient<TcpSocket>;
template class AsioWebsocketClient<TlsStream>;

}  // namespace Websocket
