#pragma once

#include "zqf/network/websocket/internal/ZqAsioWebsocketConnection.h"

// An accepted TCP socket on its way from the acceptor to a connection object.
struct AsioAcceptedSocket {
  Websocket::TcpSocket socket;
};
