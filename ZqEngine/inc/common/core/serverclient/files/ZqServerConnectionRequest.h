#pragma once

#include <zqf/value/ZqKeyValueList.h>

#include <chrono>
#include <memory>
#include <string>

class ZqServerConnection;

// One command on a recording-server connection as a blocking call: the constructor sends it,
// Await returns the answer's body. Not copyable; an answer that comes after the request is gone
// reaches nothing.
class ZqServerConnectionRequest {
 public:
  // Sends the command; fails as the connection's SendWebSocketCommand does ("SendWebSocketCommand
  // called before connect"). Await waits `timeout` at most (the settings' request time-out when
  // not given).
  ZqServerConnectionRequest(std::shared_ptr<ZqServerConnection> connection, const std::string& module,
                            const std::string& command, const ZqKeyValueList& arguments);
  ZqServerConnectionRequest(std::shared_ptr<ZqServerConnection> connection, const std::string& module,
                            const std::string& command, const ZqKeyValueList& arguments,
                            std::chrono::milliseconds timeout);
  ~ZqServerConnectionRequest();
  ZqServerConnectionRequest(const ZqServerConnectionRequest&) = delete;
  ZqServerConnectionRequest& operator=(const ZqServerConnectionRequest&) = delete;

  // Takes the answer; a second one throws std::future_error (promise already satisfied).
  void OnResponse(ZqKeyValueList reply);
  // The answer's body as the server sent it, an error answer included; {"error": "Timed out"}
  // when none came within the time-out (or the command expired), {"error": "Connection closed"}
  // when the connection ended first. A second call throws std::future_error.
  ZqKeyValueList Await();

 private:
  struct Shared;
  std::shared_ptr<Shared> mShared;
  std::chrono::milliseconds mTimeout;
};
