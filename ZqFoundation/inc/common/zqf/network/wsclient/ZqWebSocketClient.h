#pragma once

#include <zqf/network/websocket/ZqWebSocket.h>

// The client side of a blocking websocket: it opens the connection itself.
class ZqWebSocketClient : public ZqWebSocket {
 public:
  // Opens the connection (opening handshake).
  virtual void Connect() = 0;
  // Sends one ping with an empty payload.
  virtual void SendPing() = 0;
};
