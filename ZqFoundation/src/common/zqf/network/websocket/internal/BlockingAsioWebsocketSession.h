#pragma once

#include <zqf/network/websocket/WebsocketSession.h>
#include <zqf/network/websocket/ZqAsyncWebsocketConnection.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace Websocket {

// The completions a thread waits for: done (each signal lets one wait through), failed, or
// stopped for good.
class BlockingSessionWait {
 public:
  void Signal();
  void SignalWithError(std::exception_ptr error);
  void Stop();
  // Whether the peer has stopped taking what is sent: asked once a second while a wait lasts,
  // with no lock of the wait held.
  using StallCheck = std::function<bool()>;

  // Waits in slices of 5 s until signalled, failed or stopped, or until the connection has at
  // most one owner left (no operation of it can complete any more). Throws
  // ZqTcpConnectionCancelledException "Cancel exception: (<error>)" for a failure,
  // ZqTcpConnectionClosedException "Websocket connection in takedown" when stopped and "Async
  // connection stopped" when the connection can no longer answer, and
  // ZqTcpConnectionTimeoutException "The peer takes nothing" once `stalled` says so.
  void Wait(const std::weak_ptr<ZqAsyncWebsocketConnection>& connection, const StallCheck& stalled = {});

 private:
  std::mutex mMutex;
  std::condition_variable mCondition;
  int mSignals = 0;
  bool mStopped = false;
  std::exception_ptr mError;
};

// A WebsocketSession that turns the callbacks into results a blocking thread picks up.
class BlockingAsioWebsocketSession : public WebsocketSession {
 public:
  explicit BlockingAsioWebsocketSession(std::weak_ptr<ZqAsyncWebsocketConnection> connection)
      : mConnection(std::move(connection)) {}

  void OnAccept(const WebsocketErrorCode&, ZqAsyncWebsocketConnection*) override {}
  void OnWrite(const WebsocketErrorCode& error, ZqAsyncWebsocketConnection* connection) override;
  void OnClose(const WebsocketErrorCode& error, ZqAsyncWebsocketConnection* connection) override;
  void OnRead(std::shared_ptr<ZqWebSocketData> message, const WebsocketErrorCode& error,
              ZqAsyncWebsocketConnection* connection) override;
  void OnTimeout(ZqAsyncWebsocketConnection* connection) override;
  void OnPong(ZqAsyncWebsocketConnection*) override { mPongReceived = true; }
  // The callbacks only hand their result over to the waiting thread.
  bool CallsReturnAtOnce() const override { return true; }

  void ResetPong() { mPongReceived = false; }
  bool GotPong() const { return mPongReceived; }
  void Terminate();
  bool IsTerminated() const { return mTerminated; }

  // Whether an ended read waits to be taken.
  bool HasResult();
  // The message of the oldest ended read, or none when the read timed out (reported by the
  // connection, or `deadline` passed); a waiting message goes before a time-out. Throws the read's error, and
  // ZqTcpConnectionClosedException "Websocket connection in takedown" / "Async connection stopped".
  std::optional<std::shared_ptr<ZqWebSocketData>> BlockUntilResultDoneOrTimeout(
      std::optional<std::chrono::steady_clock::time_point> deadline);
  void BlockUntilWrite(const BlockingSessionWait::StallCheck& stalled = {}) { mWriteWait.Wait(mConnection, stalled); }
  // The end of a write that reports to its own completion instead of OnWrite.
  void OnBatchWritten(bool failed);
  // Waits for the end of the oldest such write not yet waited for.
  void BlockUntilBatchWritten(const BlockingSessionWait::StallCheck& stalled = {}) {
    mBatchWait.Wait(mConnection, stalled);
  }
  void BlockUntilClose() { mCloseWait.Wait(mConnection); }

 private:
  std::weak_ptr<ZqAsyncWebsocketConnection> mConnection;
  std::mutex mReadMutex;
  std::condition_variable mReadCondition;
  // The ended reads not yet taken, oldest first: a message, or the read's error. With the
  // connection reading one ahead, at most two.
  struct ReadResult {
    std::shared_ptr<ZqWebSocketData> message;
    std::exception_ptr error;
  };
  std::deque<ReadResult> mResults;
  bool mTimedOut = false;
  BlockingSessionWait mWriteWait;
  BlockingSessionWait mBatchWait;
  BlockingSessionWait mCloseWait;
  std::atomic<bool> mTerminated{false};
  std::atomic<bool> mPongReceived{true};
};

}  // namespace Websocket
