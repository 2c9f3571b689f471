#pragma once

#include <atomic>
#include <memory>
#include <mutex>

class ZqTimer;

namespace Websocket {
class ZqAsyncWebsocketConnection;
}

namespace Api {

// The keep-alive of an API session. A read time-out sends a ping; the next read time-out, or
// the same span after the ping while the read stays pending (the connection reports one
// time-out per read), closes the connection with the warning "No reply on ping. Closing
// connection." unless a pong came first. Only a pong clears the ping.
//
// Threads: any; the watch's own timer runs on the Internal pool and reaches the connection
// only through its close function, so it never keeps the connection alive.
class ApiPingWatch {
 public:
  // The span between a ping and the close when no pong came; by default the connections' read
  // time-out.
  static constexpr int kReplyMilliseconds = 5000;

  explicit ApiPingWatch(int replyMilliseconds = kReplyMilliseconds);
  // Cancels the pending check (waits for one in progress).
  ~ApiPingWatch();
  ApiPingWatch(const ApiPingWatch&) = delete;
  ApiPingWatch& operator=(const ApiPingWatch&) = delete;

  void OnTimeout(Websocket::ZqAsyncWebsocketConnection* connection);
  void OnPong();
  bool PingOutstanding() const;

 private:
  struct State;
  const int mReplyMilliseconds;
  std::shared_ptr<State> mState;
  std::mutex mTimerMutex;
  std::unique_ptr<ZqTimer> mTimer;
};

}  // namespace Api
