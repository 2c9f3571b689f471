#pragma once

#include <zqf/network/websocket/ZqObservable.h>
#include <zqf/network/websocket/ZqWebSocketData.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ZqDataBlock;

// A binary message given as a head and a body (the body may be missing), which go out one after
// the other as the message's payload: a small header of its own before bytes shared with their
// producer, without a copy that joins them.
struct ZqWebSocketMessageParts {
  std::shared_ptr<const ZqDataBlock> head;
  std::shared_ptr<const ZqDataBlock> body;
  // The payload's size; throws std::invalid_argument without a head.
  uint64_t Size() const;
};

// Bytes of message bodies that the websockets of this process have sent straight from files.
uint64_t ZqWebSocketBytesSentFromFiles();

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
  // Sends the messages in order, each a message of its own; the flag turns true once the last
  // has been written. Implementations may hand them to the connection at once and return while
  // they are still being written (the blocking server returns once the previous such call's
  // messages are written); a failure then shows at a later call. This one joins each message's
  // parts and writes it with WriteBinary.
  virtual zqf::Observable<bool> WriteBinaryMessages(const std::vector<ZqWebSocketMessageParts>& messages);
  // Whether a message body that leaves its bytes in a file (ZqFileRegionDataBlock) goes out from
  // the file (sendfile) rather than being read into memory first: a server's plain connection
  // whose messages are not compressed. Either way its bytes go out.
  virtual bool SendsFileBodies() { return false; }
  // The next whole message; empty when `timeoutMilliseconds` is positive and none came within
  // it. A time-out of 0 or less waits until a message comes or the connection ends.
  virtual std::shared_ptr<ZqWebSocketData> ReadData(int64_t timeoutMilliseconds) = 0;
};
