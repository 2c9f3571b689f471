#pragma once

// The close functions that the servers' connection factories hand to their connection objects:
// one for plain TCP, one for TLS. Private to the server families: they bring Boost.Asio.

#include "zqf/network/websocket/internal/ZqAsioWebsocketConnection.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <memory>

// The close function of plain connections: shut both directions, then close; a socket the peer
// has already dropped is left to its destructor without a log line.
class RegularAsioSocketConnectionWrapper {
 public:
  static void ForceCloseSocket(std::shared_ptr<Websocket::TcpSocket> socket);
};

// The close function of TLS connections: the closing exchange (close_notify both ways) for at
// most 10 s, then a hard close of the TCP socket. Returns at once; the wrapper keeps the stream
// alive until both the exchange and its timer have completed. Completions run on a strand of
// the stream's I/O context, so the socket is force-closed at most once.
class SecureSocketConnectionShutdownWrapper
    : public std::enable_shared_from_this<SecureSocketConnectionShutdownWrapper> {
 public:
  static constexpr std::chrono::seconds kShutdownTimeout{10};

  static void Shutdown(std::shared_ptr<Websocket::TlsStream> stream);

  explicit SecureSocketConnectionShutdownWrapper(std::shared_ptr<Websocket::TlsStream> stream);

 private:
  void Start();
  void OnShutdown(boost::system::error_code error);
  void OnShutdownTimer(boost::system::error_code error);
  void ForceCloseSocket();

  std::shared_ptr<Websocket::TlsStream> mStream;
  boost::asio::strand<boost::asio::any_io_executor> mStrand;
  boost::asio::steady_timer mTimer;
  bool mTimerPending = false;
};
