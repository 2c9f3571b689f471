#pragma once

#include "zqf/network/server/internal/AsioUnauthenticatedConnections.h"
#include "zqf/network/websocket/internal/ZqAsioWebsocketConnection.h"

#include <memory>

// An accepted TCP socket on its way from the acceptor to a connection object, listed among its
// port's unauthenticated connections; the connection object takes the entry over (a factory
// that drops it leaves the connection out of those bounds).
struct AsioAcceptedSocket {
  Websocket::TcpSocket socket;
  std::shared_ptr<AsioUnauthenticatedConnection> unauthenticated;
};
