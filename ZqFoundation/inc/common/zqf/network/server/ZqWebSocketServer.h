#pragma once

#include <zqf/network/websocket/ZqWebSocket.h>

#include <cstdint>
#include <string>

class HttpServletRequest;

// The server side of a blocking websocket, handed to a servlet's HandleWebsocket on a thread of
// its own. Failures of the connection are the ZqTcpConnectionException kinds; once the server
// is taken down every call fails at once.
class ZqWebSocketServer : public ZqWebSocket {
 public:
  // The upgrade request.
  virtual const HttpServletRequest& GetRequest() const = 0;
  // Starts the closing handshake with this close code and reason (its first 123 bytes) and
  // returns at once; the calls of the connection fail once it has ended, those waiting for a
  // peer that does not answer within a second. Any thread, also while another waits in a call.
  virtual void CloseWith(uint16_t code, const std::string& reason) = 0;
  // The IP type of service of the connection: low delay, or low cost. Throw std::runtime_error
  // "SetElevatedPriority failed" / "SetLoweredPriority failed".
  virtual void SetElevatedPriority() = 0;
  virtual void SetLoweredPriority() = 0;
  // Messages go out as they are written (TCP_NODELAY), their last segment not held back until the
  // peer has acknowledged what went before: for a stream of large messages. Throws
  // std::runtime_error "SetNoDelay failed".
  virtual void SetNoDelay() = 0;
  // The peer's IP address.
  virtual std::string GetRemoteAddress() = 0;
  // The read time-out of reads requested afterwards.
  virtual void SetReadTimeout(int milliseconds) = 0;
  // How long a silence lasts before ReadData pings (default 5000 ms).
  virtual void SetPingInterval(int milliseconds) = 0;
  // The client may stay: for a servlet whose clients await it
  // (HttpServlet::BlockingClientsAwaitAuthentication), the connection leaves the port's
  // unauthenticated ones (their time limit, their count, the size of their messages). Nothing
  // for others, nor once the port has ended the connection.
  virtual void SetAuthenticated() = 0;
};
