#include <modules/api/ApiPingWatch.h>

#include <zqf/log/ZqLog.h>
#include <zqf/network/websocket/ZqAsyncWebsocketConnection.h>
#include <zqf/thread/ZqTimer.h>

#include <functional>
#include <utility>

namespace Api {

struct ApiPingWatch::State {
  std::atomic<bool> outstanding{false};
  // One close per watch, whichever of the time-out and the timer comes first.
  std::atomic<bool> closed{false};
};

namespace {

void CloseForNoReply(std::atomic<bool>& closed, const std::function<void()>& close) {
  if (closed.exchange(true)) return;
  ZqPrintWarning("No reply on ping. Closing connection.");
  close();
}

}  // namespace

ApiPingWatch::ApiPingWatch(int replyMilliseconds)
    : mReplyMilliseconds(replyMilliseconds), mState(std::make_shared<State>()) {}

ApiPingWatch::~ApiPingWatch() {
  std::unique_ptr<ZqTimer> timer;
  {
    std::lock_guard<std::mutex> lock(mTimerMutex);
    timer = std::move(mTimer);
  }
}

void ApiPingWatch::OnTimeout(Websocket::ZqAsyncWebsocketConnection* connection) {
  if (mState->outstanding.load()) {
    CloseForNoReply(mState->closed, [connection] { connection->Close(); });
    return;
  }
  mState->outstanding = true;
  connection->SendPing();
  const std::shared_ptr<State> state = mState;
  auto check = [state, close = connection->GetCloseFunction()] {
    if (state->outstanding.load()) CloseForNoReply(state->closed, close);
  };
  auto timer = std::make_unique<ZqTimer>(ZqTimeInterval::Seconds(mReplyMilliseconds / 1000.0), std::move(check), false);
  std::unique_ptr<ZqTimer> previous;
  {
    std::lock_guard<std::mutex> lock(mTimerMutex);
    previous = std::exchange(mTimer, std::move(timer));
  }
}

void ApiPingWatch::OnPong() { mState->outstanding = false; }

bool ApiPingWatch::PingOutstanding() const { return mState->outstanding.load(); }

}  // namespace Api
