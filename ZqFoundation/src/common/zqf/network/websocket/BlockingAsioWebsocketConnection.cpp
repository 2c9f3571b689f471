/*
 * Makes a blocking connection out of an asynchronous one: a call starts its operation on the
 * connection and then waits in the session, whose callbacks report the outcome. Writes, reads and
 * closes have a mutex each, held across start and wait, and mConnectionMutex guards the pointer to
 * the connection itself. Terminate drops that pointer and wakes the waiting calls. Reads also send
 * pings and close a connection that leaves them unanswered, while writes watch the count of
 * acknowledged bytes.
 */
#include "zqf/network/websocket/internal/BlockingAsioWebsocketConnection.h"

#include "zqf/network/websocket/internal/ZqTcpProgress.h"

#include <zqf/log/ZqLog.h>
#include <zqf/network/tcp/ZqTcpConnectionException.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <stdexcept>

namespace Websocket {

namespace {

zqf::Observable<bool> Written() { return std::make_shared<const std::atomic<bool>>(true); }

// The batches of WriteBinaryMessages that may wait in the connection at once.
constexpr int kBatchesInFlight = 2;

}  // namespace

// The session gets a weak_ptr, so it can tell from the owner count that the connection is no
// longer in use without keeping it alive itself.
template <typename Stream>
BlockingAsioWebsocketConnection<Stream>::BlockingAsioWebsocketConnection(
    std::shared_ptr<ZqAsioWebsocketConnection<Stream>> connection)
    : mConnection(std::move(connection)),
      mSession(std::make_shared<BlockingAsioWebsocketSession>(std::weak_ptr<ZqAsyncWebsocketConnection>(mConnection))) {
  mConnection->SetReadAhead();
  mConnection->Run(mSession);
}

template <typename Stream>
std::shared_ptr<ZqAsioWebsocketConnection<Stream>> BlockingAsioWebsocketConnection<Stream>::Connection() {
  std::lock_guard<std::mutex> lock(mConnectionMutex);
  return mConnection;
}

// Calls into the connection run under the connection lock, so that Terminate returns only once
// none is under way: the manager's takedown destroys the connection's context right after it.
// The connection's calls only queue steps.
template <typename Stream>
template <typename Use>
bool BlockingAsioWebsocketConnection<Stream>::WithConnection(Use&& use) {
  std::lock_guard<std::mutex> lock(mConnectionMutex);
  if (!mConnection) return false;
  use(*mConnection);
  return true;
}

template <typename Stream>
void BlockingAsioWebsocketConnection<Stream>::Close() {
  std::lock_guard<std::mutex> lock(mCloseMutex);
  try {
    WithConnection([](auto& connection) { connection.Close(); });
    mSession->BlockUntilClose();
  } catch (const std::exception& e) {
    ZqPrintWarning("%s: Got exception on close: %s", __PRETTY_FUNCTION__, e.what());
  }
}

template <typename Stream>
void BlockingAsioWebsocketConnection<Stream>::CloseWith(uint16_t code, const std::string& reason) {
  WithConnection([&](auto& connection) { connection.CloseWith(code, reason); });
}

template <typename Stream>
bool BlockingAsioWebsocketConnection<Stream>::IsOpen() {
  auto connection = Connection();
  return connection && connection->IsOpen() && !mSession->IsTerminated();
}

template <typename Stream>
zqf::Observable<bool> BlockingAsioWebsocketConnection<Stream>::WriteString(const std::string& text) {
  // Held until the wait ends: the session counts completions without saying whose they are, so two
  // writers at once could take each other's. A failed write throws from the wait, which is why the
  // value returned can already be true.
  std::lock_guard<std::mutex> lock(mWriteMutex);
  WithConnection([&](auto& connection) { connection.WriteString(text); });
  mSession->BlockUntilWrite(WriteStallCheck());
  return Written();
}

template <typename Stream>
zqf::Observable<bool> BlockingAsioWebsocketConnection<Stream>::WriteBinary(std::shared_ptr<const ZqDataBlock> data) {
  std::lock_guard<std::mutex> lock(mWriteMutex);
  WithConnection([&](auto& connection) { connection.WriteBinary(std::move(data)); });
  mSession->BlockUntilWrite(WriteStallCheck());
  return Written();
}

template <typename Stream>
zqf::Observable<bool> BlockingAsioWebsocketConnection<Stream>::WriteBinaryMessages(
    const std::vector<ZqWebSocketMessageParts>& messages) {
  if (messages.empty()) return Written();
  std::lock_guard<std::mutex> lock(mWriteMutex);
  // The first two calls queue their batches and return, taking the count to 2. The third drops it
  // to 1, waits for one earlier batch and then queues its own, so it is also the call on which an
  // earlier batch's failure is thrown.
  if (mBatchesPending >= kBatchesInFlight) {
    --mBatchesPending;
    mSession->BlockUntilBatchWritten(WriteStallCheck());
  }
  // The completion may come after the session is gone; with a weak_ptr it then finds nothing to
  // signal and does nothing.
  std::weak_ptr<BlockingAsioWebsocketSession> session = mSession;
  zqf::Observable<bool> written;
  const bool queued = WithConnection([&](auto& connection) {
    written = connection.WriteBinaryMessages(messages, [session](const boost::system::error_code& error) {
      if (auto held = session.lock()) held->OnBatchWritten(static_cast<bool>(error));
    });
  });
  // Without a connection no completion would come, so the batch must not be counted: a later call
  // would wait for one that was never queued.
  if (!queued) throw ZqTcpConnectionClosedException("Connection closed from connection handler");
  ++mBatchesPending;
  return written;
}

template <typename Stream>
bool BlockingAsioWebsocketConnection<Stream>::SendsFileBodies() {
  auto connection = Connection();
  return connection && connection->SendsFileBodies();
}

// Returns the next message, or null when a time-out of 1 ms or more was given and ran out; with
// less it stays until a message or an exception, under the read time-out set before. A read that
// timed out stays pending, and the next call goes on waiting for it instead of starting another.
template <typename Stream>
std::shared_ptr<ZqWebSocketData> BlockingAsioWebsocketConnection<Stream>::ReadData(int64_t timeoutMilliseconds) {
  std::lock_guard<std::mutex> lock(mReadMutex);
  if (timeoutMilliseconds >= 1) SetReadTimeout(static_cast<int>(timeoutMilliseconds));
  const int interval = mPingInterval;
  // Time-outs to let pass before a ping, rounded up. With an interval of 30000 and a time-out of
  // 10000 this is 39999 / 10000 - 1 = 2, so the third time-out sends the ping; three more without
  // a pong or a message close the connection. An interval no longer than the time-out gives 0 or
  // less, and the first time-out pings.
  const int64_t ticks = timeoutMilliseconds >= 1 ? (interval + timeoutMilliseconds - 1) / timeoutMilliseconds - 1 : 0;
  for (;;) {
    {
      // The check and the start of the read share one lock, so Terminate cannot drop the
      // connection between them.
      std::lock_guard<std::mutex> lock(mConnectionMutex);
      // A message read before the connection ended is still handed over.
      if ((!mConnection || !mConnection->IsOpen() || mSession->IsTerminated()) && !mSession->HasResult()) {
        throw ZqTcpConnectionClosedException("Connection closed from connection handler");
      }
      if (!mReadPending && mConnection) {
        mConnection->Read();
        mReadPending = true;
        mReadTimedOut = false;
      }
    }
    // The connection reports one time-out per read; while the read stays pending the next
    // time-outs are counted here.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (mReadTimedOut) deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(mReadTimeoutMs);
    const auto result = mSession->BlockUntilResultDoneOrTimeout(deadline);
    if (result) {
      mReadPending = false;
      mPingOutstanding = false;
      mTimeoutCount = 0;
      return *result;
    }
    mReadTimedOut = true;
    if (++mTimeoutCount > ticks) {
      if (mPingOutstanding && !mSession->GotPong()) {
        ZqPrintWarning("%s: no reply on ping. Closing connection.", __PRETTY_FUNCTION__);
        bool closing = true;
        WithConnection([&](auto& connection) { closing = connection.ForceClose(); });
        if (!closing) throw std::runtime_error("Close already called");
        throw ZqTcpConnectionTimeoutException("No response to ping");
      }
      mPingOutstanding = true;
      // Reset before the ping is sent, or a quick pong would be wiped out and the connection
      // closed for lack of one.
      mSession->ResetPong();
      WithConnection([](auto& connection) { connection.SendPing(); });
      mTimeoutCount = 0;
    }
    if (timeoutMilliseconds >= 1) return nullptr;
  }
}

template <typename Stream>
std::optional<uint64_t> BlockingAsioWebsocketConnection<Stream>::BytesAcknowledged() {
  auto connection = Connection();
  if (!connection) return std::nullopt;
  std::optional<uint64_t> acknowledged;
  try {
    connection->WithSocket(
        [&acknowledged](TcpSocket& socket) { acknowledged = ZqTcpBytesAcknowledged(socket.native_handle()); });
  } catch (const std::exception&) {
    // The connection has ended: the wait ends with it.
  }
  return acknowledged;
}

// Asked once a second while the write waits: the stall runs from the wait's start while the
// count of acknowledged bytes stays as it was at the first look. A socket that cannot tell
// never stalls.
template <typename Stream>
BlockingSessionWait::StallCheck BlockingAsioWebsocketConnection<Stream>::WriteStallCheck() {
  const int64_t limit = mStallLimitMs.load();
  // An empty check turns stall detection off and makes the session wait in its longer slices.
  if (limit <= 0) return {};
  return [this, limit, since = std::chrono::steady_clock::now(), seen = std::optional<uint64_t>()]() mutable {
    const std::optional<uint64_t> acknowledged = BytesAcknowledged();
    if (!acknowledged) return false;
    const auto now = std::chrono::steady_clock::now();
    // With a limit of 5000 ms and counts of 100, 100, 400, 400 and so on at one-second looks, the
    // change at the third second restarts the clock and the stall is reported at the eighth.
    if (seen && *seen != *acknowledged) since = now;
    seen = acknowledged;
    if (now - since < std::chrono::milliseconds(limit)) return false;
    ZqPrintWarning("%s: the peer has taken nothing for %lld ms. Closing connection.",
                   "BlockingAsioWebsocketConnection::Write", static_cast<long long>(limit));
    WithConnection([](auto& connection) { connection.ForceClose(); });
    return true;
  };
}

template <typename Stream>
void BlockingAsioWebsocketConnection<Stream>::SetTypeOfService(int value, const char* failure) {
  std::lock_guard<std::mutex> lock(mConnectionMutex);
  if (!mConnection) return;
  mConnection->WithSocket([value, failure](TcpSocket& socket) {
    if (::setsockopt(socket.native_handle(), IPPROTO_IP, IP_TOS, &value, sizeof(value)) != 0) {
      throw std::runtime_error(failure);
    }
  });
}

template <typename Stream>
void BlockingAsioWebsocketConnection<Stream>::SetElevatedPriority() {
  SetTypeOfService(0x10, "SetElevatedPriority failed");
}

template <typename Stream>
void BlockingAsioWebsocketConnection<Stream>::SetNoDelay() {
  std::lock_guard<std::mutex> lock(mConnectionMutex);
  if (!mConnection) return;
  mConnection->WithSocket([](TcpSocket& socket) {
    const int on = 1;
    if (::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0) {
      throw std::runtime_error("SetNoDelay failed");
    }
  });
}

template <typename Stream>
void BlockingAsioWebsocketConnection<Stream>::SetLoweredPriority() {
  SetTypeOfService(0x02, "SetLoweredPriority failed");
}

template <typename Stream>
std::string BlockingAsioWebsocketConnection<Stream>::GetRemoteAddress() {
  auto connection = Connection();
  if (!connection) throw ZqTcpConnectionClosedException("Connection closed from connection handler");
  return connection->GetRemoteAddress();
}

// ReadData works out its own deadlines from mReadTimeoutMs, so the value is kept here as well as
// passed on.
template <typename Stream>
void BlockingAsioWebsocketConnection<Stream>::SetReadTimeout(int milliseconds) {
  std::lock_guard<std::mutex> lock(mConnectionMutex);
  mReadTimeoutMs = milliseconds;
  if (mConnection) mConnection->SetReadTimeout(milliseconds);
}

template <typename Stream>
void BlockingAsioWebsocketConnection<Stream>::SendPing() {
  WithConnection([](auto& connection) { connection.SendPing(); });
}

template <typename Stream>
void BlockingAsioWebsocketConnection<Stream>::SetAuthenticated() {
  WithConnection([](auto& connection) { connection.SetAuthenticated(); });
}

// The pointer goes first, so a call woken by the session finds no connection to use. A message
// read before this can still be fetched with ReadData.
template <typename Stream>
void BlockingAsioWebsocketConnection<Stream>::Terminate() {
  {
    std::lock_guard<std::mutex> lock(mConnectionMutex);
    mConnection.reset();
  }
  mSession->Terminate();
}

// The member bodies are in this source file, so other files can link against these two stream
// types alone.
template class BlockingAsioWebsocketConnection<TcpSocket>;
template class BlockingAsioWebsocketConnection<TlsStream>;

}  // namespace Websocket
