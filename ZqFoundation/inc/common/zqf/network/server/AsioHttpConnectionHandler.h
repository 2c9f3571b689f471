#pragma once

#include <zqf/network/server/AsioHttpConnectionFactory.h>

#include <cstdint>
#include <memory>

struct AsioHttpConnectionHandlerOptions {
  // The TCP port on every local IPv4 address (the low 16 bits are used; 0: one the system picks).
  int32_t port = 0;
  // The process-wide count of connections from which new sockets are answered with 503;
  // unauthenticated connections are not counted.
  uint64_t maxConnections = 500;
  // A connection is unauthenticated from its accept until its client has proved its rights
  // (through a websocket session that asks for them, WebsocketSession::AwaitsAuthentication)
  // or its request has reached a servlet that asks for none. At most this many of them on the
  // port, and this many from one peer address; a newcomer beyond either ends the oldest.
  uint64_t maxUnauthenticatedConnections = 256;
  uint64_t maxUnauthenticatedConnectionsPerPeer = 32;
  // An unauthenticated connection is ended this long after its accept.
  std::chrono::milliseconds authenticationTimeLimit{10000};
  // Blocking servlets (HttpServlet::HandleWebsocket) run on a pool of the server's own, at most
  // this many at once; a websocket beyond it is closed with 1013 ("Too many connections") before
  // its servlet sees it. The process's shared pools are never taken by them.
  uint64_t maxBlockingConnections = 128;
  AsioHttpConnectionOptions connectionOptions;
};

// The listening side of an HTTP server: accepts connections on a port with 10 I/O threads of
// its own and hands each socket to the factory, or answers it with 503 while the process holds
// maxConnections connections (HTTP and websocket, server and client side) or more besides the
// unauthenticated ones. Unauthenticated connections are bounded by the options above: a
// websocket one is closed with 1008 when its time is up and with 1013 when a newcomer takes its
// place, any other is shut.
class AsioHttpConnectionHandler {
 public:
  static constexpr int kIoThreads = 10;

  AsioHttpConnectionHandler(const std::shared_ptr<AsioHttpConnectionFactory>& factory,
                            AsioHttpConnectionHandlerOptions options);
  // Takes the server down unless that happened; a failure is logged.
  ~AsioHttpConnectionHandler();
  AsioHttpConnectionHandler(const AsioHttpConnectionHandler&) = delete;
  AsioHttpConnectionHandler& operator=(const AsioHttpConnectionHandler&) = delete;

  // Binds, listens and starts the I/O threads. Throws HttpConnectionException with the system's
  // message (a port in use also logs "Failed to bind to port %d. Address already in use.").
  // Called once.
  void Start();
  // The port listened on (the one the system picked for port 0); 0 before Start.
  int GetPort() const;
  // Stops the I/O threads, closes every connection and ends every blocking work item before it
  // returns. Not from one of the server's own threads.
  void TakeDown();

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};
