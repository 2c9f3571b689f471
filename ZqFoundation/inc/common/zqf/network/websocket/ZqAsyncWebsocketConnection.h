#pragma once

#include <zqf/network/websocket/ZqObservable.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class ZqDataBlock;

namespace Websocket {

// An open websocket connection driven asynchronously: every operation returns at once and its
// outcome reaches the connection's WebsocketSession. Reads, writes and pings each run one at a
// time in request order. Any thread. The operations throw std::bad_weak_ptr once no
// std::shared_ptr owns the connection any more.
class ZqAsyncWebsocketConnection {
 public:
  virtual ~ZqAsyncWebsocketConnection() = default;

  // Callables that hold the connection weakly: while it exists they write or close through
  // it; afterwards a write returns a flag that stays false and a close does nothing.
  virtual std::function<zqf::Observable<bool>(const std::string&)> GetWriteStringFunction() = 0;
  virtual std::function<zqf::Observable<bool>(const std::shared_ptr<const ZqDataBlock>&)> GetWriteBinaryFunction() = 0;
  virtual std::function<void()> GetCloseFunction() = 0;

  // Reads the next message under the current read time-out; the result comes to OnRead.
  virtual void Read() = 0;
  // Queues one text or binary message; the flag turns true once it has been written or failed.
  virtual zqf::Observable<bool> WriteString(const std::string& text) = 0;
  virtual zqf::Observable<bool> WriteBinary(std::shared_ptr<const ZqDataBlock> data) = 0;
  // Queues one ping with an empty payload; the answer shows as OnPong.
  virtual void SendPing() = 0;
  // Starts the closing handshake with 1000 (the first request counts, later ones are logged).
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // The read time-out of reads requested afterwards (default 5000 ms).
  virtual void SetReadTimeout(int milliseconds) = 0;
  // The client has proved its rights: a server connection whose session awaits authentication
  // (WebsocketSession::AwaitsAuthentication) leaves the bounds of unauthenticated connections
  // (their time limit, their count, the size of their messages). Call it before the next Read.
  // Nothing for other connections.
  virtual void SetAuthenticated() {}
  // Starts the closing handshake with this code and reason (its first 123 bytes), as Close does.
  virtual void CloseWith(uint16_t code, const std::string& reason) = 0;
  // The connection held weakly, for the code that serves it to call it from other threads
  // later (a read once there is room for another message).
  virtual std::weak_ptr<ZqAsyncWebsocketConnection> GetHandle() = 0;
};

// While it lives, the calling job returns soon after its tail (ZqJobTail): the writes that the
// tail makes through `connection` end after the job. A write that the job's thread starts there and
// then (a thread of the connection's I/O context, the connection free) has its end handled on that
// thread once the job has returned, instead of on another thread woken for it; until then the
// connection's later writes wait. For a job that waits neither for its tail's writes nor for a
// later write of the connection. Scopes nest; each thread has its own.
class WritesEndAfterJob {
 public:
  explicit WritesEndAfterJob(const ZqAsyncWebsocketConnection* connection);
  ~WritesEndAfterJob();
  WritesEndAfterJob(const WritesEndAfterJob&) = delete;
  WritesEndAfterJob& operator=(const WritesEndAfterJob&) = delete;

  // The connection of this thread's innermost scope; none outside one.
  static const ZqAsyncWebsocketConnection* Current();

 private:
  const ZqAsyncWebsocketConnection* mOuter;
};

}  // namespace Websocket
