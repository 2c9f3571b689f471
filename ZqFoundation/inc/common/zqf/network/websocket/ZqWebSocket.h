#pragma once

#include <zqf/network/websocket/ZqObservable.h>
#include <zqf/network/websocket/ZqWebSocketData.h>

#include <cstdint>
#include <memory>
#include <string>

class ZqDataBlock;

// A websocket used with blocking calls: one thread reads, any thread writes. Client and server
// sides share it. Failures of the connection are the ZqTcpConnectionException kinds.
class ZqWebSocket {
 public:
  virtual ~ZqWebSocket() = default;

  // Ends the connection with the closing handshake.
  virtual void Close() = 0;
  virtual bool IsOpen() = 0;
  // Sends one message; the flag turns true once it has been written (already true when the
  // call returns for the blocking implementations).
  virtual zqf::Observable<bool> WriteString(const std::string& text) = 0;
  virtual zqf::Observable<bool> WriteBinary(std::shared_ptr<const ZqDataBlock> data) = 0;
  // The next whole message; empty when `timeoutMilliseconds` is positive and none came within
  // it. A time-out of 0 or less waits until a message comes or the connection ends.
  virtual std::shared_ptr<ZqWebSocketData> ReadData(int64_t timeoutMilliseconds) = 0;
};
