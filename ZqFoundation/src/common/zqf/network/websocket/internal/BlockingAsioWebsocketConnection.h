#pragma once

// The blocking websocket over one asynchronous connection, which the server's blocking servlets
// and the clients' blocking websockets share. Private to the network families: it brings
// Boost.Asio and Boost.Beast.

#include <zqf/network/websocket/ZqObservable.h>

#include "zqf/network/websocket/internal/BlockingAsioWebsocketSession.h"
#include "zqf/network/websocket/internal/ZqAsioWebsocketConnection.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Websocket {

// A blocking websocket over one asynchronous connection: reads with a time-out, writes that
// return once their frame is written, a close that waits for the closing handshake. Readers,
// writers and closers are each serialised; a reader and a writer may block at once. A silence
// of the ping interval (default 5 s) makes ReadData ping; a ping still unanswered at the next
// such silence shuts the socket ("No response to ping"). While a read stays pending its
// time-out recurs, so a silent peer is pinged and then dropped. Terminate ends every call. The
// connection reads one message ahead, so a read's time-out runs from the message before it.
// With a stall limit, a write that waits while the peer acknowledges none of the bytes sent to
// it for that long shuts the socket and throws ZqTcpConnectionTimeoutException.
template <typename Stream>
class BlockingAsioWebsocketConnection {
 public:
  explicit BlockingAsioWebsocketConnection(std::shared_ptr<ZqAsioWebsocketConnection<Stream>> connection);

  void Close();
  // Starts the closing handshake with the code and reason and returns at once. Any thread.
  void CloseWith(uint16_t code, const std::string& reason);
  bool IsOpen();
  zqf::Observable<bool> WriteString(const std::string& text);
  zqf::Observable<bool> WriteBinary(std::shared_ptr<const ZqDataBlock> data);
  // One write of the connection for all of them. It returns once the write before the previous
  // such write has been written and this one is queued: at most two wait in the connection, so
  // that it goes from one to the next without a pause while this thread brings the next; a
  // failure of an earlier write is thrown here.
  zqf::Observable<bool> WriteBinaryMessages(const std::vector<ZqWebSocketMessageParts>& messages);
  std::shared_ptr<ZqWebSocketData> ReadData(int64_t timeoutMilliseconds);
  bool SendsFileBodies();
  void SetElevatedPriority();
  void SetLoweredPriority();
  // TCP_NODELAY on the socket; throws std::runtime_error "SetNoDelay failed".
  void SetNoDelay();
  std::string GetRemoteAddress();
  void SetReadTimeout(int milliseconds);
  void SetPingInterval(int milliseconds) { mPingInterval = milliseconds; }
  // 0 or less: writes wait for a peer that takes nothing as long as the connection lives.
  void SetStallLimit(std::chrono::milliseconds limit) { mStallLimitMs = limit.count(); }
  void SendPing();
  // The connection's SetAuthenticated (ZqAsyncWebsocketConnection).
  void SetAuthenticated();
  void Terminate();

 private:
  std::shared_ptr<ZqAsioWebsocketConnection<Stream>> Connection();
  template <typename Use>
  bool WithConnection(Use&& use);
  void SetTypeOfService(int value, const char* failure);
  // The watch of one write's wait under the stall limit; none without a limit.
  BlockingSessionWait::StallCheck WriteStallCheck();
  std::optional<uint64_t> BytesAcknowledged();

  std::shared_ptr<ZqAsioWebsocketConnection<Stream>> mConnection;
  std::shared_ptr<BlockingAsioWebsocketSession> mSession;
  bool mReadPending = false;
  bool mReadTimedOut = false;  // the pending read has timed out once already
  int mTimeoutCount = 0;
  std::atomic<int> mPingInterval{5000};
  std::atomic<int64_t> mStallLimitMs{0};
  int mReadTimeoutMs = 5000;
  bool mPingOutstanding = false;
  int mBatchesPending = 0;  // under mWriteMutex
  std::mutex mWriteMutex;
  std::mutex mReadMutex;
  std::mutex mCloseMutex;
  std::mutex mConnectionMutex;
};

extern template class BlockingAsioWebsocketConnection<TcpSocket>;
extern template class BlockingAsioWebsocketConnection<TlsStream>;

}  // namespace Websocket
