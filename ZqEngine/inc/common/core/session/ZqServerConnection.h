#pragma once

#include <string>

// The connection to a recording server that a session relays a source through; the program's
// recording-server client implements it.
class ZqServerConnection {
 public:
  virtual ~ZqServerConnection() = default;
  // The host name of the server's service record.
  virtual std::string GetHostName() const = 0;
  // The id of the connection's websocket session.
  virtual std::string GetSessionId() const = 0;
  // Whether the server can relay a stored recording (not only its live source).
  virtual bool SupportsFileRelay() const { return false; }
  // Whether the server's relay of this session is running.
  virtual bool IsRunning() const { return false; }
};
