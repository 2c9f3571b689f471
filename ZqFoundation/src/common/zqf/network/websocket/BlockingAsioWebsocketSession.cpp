/*
 * Lets blocking callers wait for what the connection's callbacks report. Writes, batches and
 * closes each use a BlockingSessionWait, which counts completions; reads go through a queue of
 * results and a time-out flag. After Terminate the waits throw once the outcomes reported before
 * it are used up. Since the loss of the connection's other owners signals nobody, the waits also
 * wake in slices to look at its owner count.
 */
#include "zqf/network/websocket/internal/BlockingAsioWebsocketSession.h"

#include <zqf/network/tcp/ZqTcpConnectionException.h>

namespace Websocket {

namespace {

constexpr auto kSlice = std::chrono::seconds(5);
// How often a wait that watches its peer's progress looks.
constexpr auto kStallSlice = std::chrono::seconds(1);

}  // namespace

void BlockingSessionWait::Signal() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Counted, so that a completion arriving before its wait is not lost and two batches satisfy
    // two waits. A success also clears an earlier error.
    ++mSignals;
    mError = nullptr;
  }
  mCondition.notify_one();
}

// Wait does not clear the error, so later waits throw it as well until a Signal comes.
void BlockingSessionWait::SignalWithError(std::exception_ptr error) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mError = std::move(error);
  }
  mCondition.notify_one();
}

void BlockingSessionWait::Stop() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopped = true;
  }
  mCondition.notify_one();
}

void BlockingSessionWait::Wait(const std::weak_ptr<ZqAsyncWebsocketConnection>& connection, const StallCheck& stalled) {
  std::unique_lock<std::mutex> lock(mMutex);
  while (!connection.expired() && mSignals == 0 && !mError && !mStopped) {
    // With at most one owner left, no completion is expected any more; without this test the wait
    // could last forever.
    const auto ended = [&] { return mSignals > 0 || mError || mStopped || connection.use_count() <= 1; };
    const bool done = mCondition.wait_for(lock, stalled ? kStallSlice : kSlice, ended);
    if (connection.use_count() <= 1) break;
    if (done || !stalled) continue;
    // The check may wait for the connection's strand, whose completions signal this wait.
    lock.unlock();
    const bool given = stalled();
    lock.lock();
    // The shut socket may have failed the write or ended the session meanwhile: the stall is why.
    if (given && mSignals == 0) throw ZqTcpConnectionTimeoutException("The peer takes nothing");
  }
  // Completions go before errors and the stop: if the first of two batches was written and the
  // second failed, the first wait returns and the second throws.
  if (mSignals > 0) {
    --mSignals;
    return;
  }
  if (mError) {
    try {
      std::rethrow_exception(mError);
    } catch (const std::exception& e) {
      throw ZqTcpConnectionCancelledException(std::string("Cancel exception: (") + e.what() + ")");
    }
  }
  if (mStopped) throw ZqTcpConnectionClosedException("Websocket connection in takedown");
  throw ZqTcpConnectionClosedException("Async connection stopped");
}

void BlockingAsioWebsocketSession::OnWrite(const WebsocketErrorCode& error, ZqAsyncWebsocketConnection*) {
  if (error) {
    mWriteWait.SignalWithError(
        std::make_exception_ptr(ZqTcpConnectionClosedException("BlockingAsioWebsocketSession::OnWrite")));
  } else {
    mWriteWait.Signal();
  }
}

void BlockingAsioWebsocketSession::OnBatchWritten(bool failed) {
  if (failed) {
    mBatchWait.SignalWithError(
        std::make_exception_ptr(ZqTcpConnectionClosedException("BlockingAsioWebsocketSession::OnBatchWritten")));
  } else {
    mBatchWait.Signal();
  }
}

// The outcome is signalled before Terminate, as a wait that saw just the stop would throw a
// takedown error for a close that succeeded.
void BlockingAsioWebsocketSession::OnClose(const WebsocketErrorCode& error, ZqAsyncWebsocketConnection*) {
  if (error) {
    mCloseWait.SignalWithError(
        std::make_exception_ptr(ZqTcpConnectionClosedException("BlockingAsioWebsocketSession::OnClose")));
  } else {
    mCloseWait.Signal();
  }
  Terminate();
}

void BlockingAsioWebsocketSession::OnRead(std::shared_ptr<ZqWebSocketData> message, const WebsocketErrorCode& error,
                                          ZqAsyncWebsocketConnection*) {
  {
    std::lock_guard<std::mutex> lock(mReadMutex);
    if (error) {
      // The error is queued behind the messages read before it, so those are delivered first.
      mResults.push_back(
          {nullptr, std::make_exception_ptr(ZqTcpConnectionClosedException("BlockingAsioWebsocketSession::OnRead"))});
    } else {
      mResults.push_back({std::move(message), nullptr});
    }
  }
  mReadCondition.notify_one();
}

void BlockingAsioWebsocketSession::OnTimeout(ZqAsyncWebsocketConnection*) {
  {
    std::lock_guard<std::mutex> lock(mReadMutex);
    mTimedOut = true;
  }
  mReadCondition.notify_one();
}

void BlockingAsioWebsocketSession::Terminate() {
  {
    std::lock_guard<std::mutex> lock(mReadMutex);
    mTerminated = true;
  }
  mReadCondition.notify_all();
  mWriteWait.Stop();
  mBatchWait.Stop();
  mCloseWait.Stop();
}

bool BlockingAsioWebsocketSession::HasResult() {
  std::lock_guard<std::mutex> lock(mReadMutex);
  return !mResults.empty();
}

// An empty optional means a time-out, reported by OnTimeout or reached through the deadline.
std::optional<std::shared_ptr<ZqWebSocketData>> BlockingAsioWebsocketSession::BlockUntilResultDoneOrTimeout(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock<std::mutex> lock(mReadMutex);
  const auto waiting = [&] { return mResults.empty() && !mTimedOut && !mTerminated && mConnection.use_count() >= 2; };
  while (waiting()) {
    // A deadline 12 seconds away gives waits of 5, 5 and 2 seconds. Without one, the time-out
    // comes from OnTimeout, and the slices just serve the owner check.
    auto until = std::chrono::steady_clock::now() + kSlice;
    if (deadline && *deadline < until) until = *deadline;
    mReadCondition.wait_until(lock, until, [&] { return !waiting(); });
    if (waiting() && deadline && std::chrono::steady_clock::now() >= *deadline) {
      mTimedOut = true;
    }
  }
  // An ended read goes before a time-out; the time-out is kept for the read after it, which
  // may be under way already.
  if (!mResults.empty()) {
    ReadResult result = std::move(mResults.front());
    mResults.pop_front();
    if (result.error) std::rethrow_exception(result.error);
    return result.message;
  }
  if (mTimedOut) {
    mTimedOut = false;
    return std::nullopt;
  }
  if (mTerminated) throw ZqTcpConnectionClosedException("Websocket connection in takedown");
  throw ZqTcpConnectionClosedException("Async connection stopped");
}

}  // namespace Websocket
