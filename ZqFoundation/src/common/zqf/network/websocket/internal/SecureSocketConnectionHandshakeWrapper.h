#pragma once

// The TLS handshake on a connected TCP socket, before any connection object exists: the server
// runs it on accepted sockets, the websocket clients in the client role. Private to the network
// families: it brings Boost.Asio's TLS stream.

#include "zqf/network/websocket/internal/ZqAsioWebsocketConnection.h"

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Always held by std::shared_ptr; the pending handshake holds it. Handlers run on the socket's
// I/O context.
class SecureSocketConnectionHandshakeWrapper
    : public std::enable_shared_from_this<SecureSocketConnectionHandshakeWrapper> {
 public:
  using Callback = std::function<void(std::shared_ptr<Websocket::TlsStream>)>;
  using ErrorCallback = std::function<void(const boost::system::error_code&)>;

  SecureSocketConnectionHandshakeWrapper(Websocket::TcpSocket&& socket, boost::asio::ssl::context& context);

  // The stream before the handshake, for settings of the connection (server name, checks).
  Websocket::TlsStream& Stream() { return *mStream; }

  // Runs the handshake. On success the stream moves to `callback` (its exceptions are logged
  // "%s got error on handshake: %s"); on failure "Got error on handshake: %s" is logged, the
  // socket is released and `onError`, when given, gets the error.
  void Handshake(boost::asio::ssl::stream_base::handshake_type type, Callback callback, ErrorCallback onError = {});

  // Bounds the handshake started afterwards: a socket that has not finished it within `timeout`
  // is closed (the handshake then fails). Zero or less: no bound (the default).
  void SetTimeout(std::chrono::milliseconds timeout) { mTimeout = timeout; }
  // Closes the socket of a handshake under way with a time-out, which then fails. Any thread;
  // returns at once. Nothing for a handshake without a time-out.
  void Abort();

 private:
  void OnHandshake(const boost::system::error_code& error, const Callback& callback, const ErrorCallback& onError);
  void OnTimeout(const boost::system::error_code& error);

  std::shared_ptr<Websocket::TlsStream> mStream;
  std::chrono::milliseconds mTimeout{0};
  // With a bound, the handshake's steps, the timer and Abort run on one strand.
  boost::asio::strand<boost::asio::any_io_executor> mStrand;
  std::optional<boost::asio::steady_timer> mTimer;
  bool mDone = false;
};
