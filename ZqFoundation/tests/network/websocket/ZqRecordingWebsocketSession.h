#pragma once

#include <zqf/network/websocket/WebsocketSession.h>
#include <zqf/network/websocket/ZqAsyncWebsocketConnection.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

// A websocket session that records what its connection reports, for tests to wait on. On an
// accept without error it notes the connection and, unless told otherwise, asks for the first
// read; every message read asks for the next one. The connection lives while an operation of it
// is pending: a test that uses it keeps a read pending.
class ZqRecordingWebsocketSession : public WebsocketSession {
 public:
  struct Event {
    std::string kind;  // "accept", "write", "close", "read", "timeout", "pong"
    bool failed = false;
    int errorType = 0;
    std::string error;
    std::shared_ptr<ZqWebSocketData> message;
  };

  // `readTimeoutMs`, when positive, is set on the connection before the first read.
  explicit ZqRecordingWebsocketSession(bool readOnAccept = true, bool readOn = true, int readTimeoutMs = 0)
      : mReadOnAccept(readOnAccept), mReadOn(readOn), mReadTimeoutMs(readTimeoutMs) {}

  void OnAccept(const WebsocketErrorCode& error, Websocket::ZqAsyncWebsocketConnection* connection) override {
    if (!error && connection != nullptr) {
      {
        std::lock_guard<std::mutex> lock(mMutex);
        mConnection = connection;
      }
      if (mReadTimeoutMs > 0) connection->SetReadTimeout(mReadTimeoutMs);
      if (mReadOnAccept) connection->Read();
    }
    Add({"accept", static_cast<bool>(error), error.GetType(), error ? error.GetMessage() : "", nullptr});
  }
  void OnWrite(const WebsocketErrorCode& error, Websocket::ZqAsyncWebsocketConnection*) override {
    Add({"write", static_cast<bool>(error), error.GetType(), error ? error.GetMessage() : "", nullptr});
  }
  void OnClose(const WebsocketErrorCode& error, Websocket::ZqAsyncWebsocketConnection*) override {
    Add({"close", static_cast<bool>(error), error.GetType(), error ? error.GetMessage() : "", nullptr});
  }
  void OnRead(std::shared_ptr<ZqWebSocketData> message, const WebsocketErrorCode& error,
              Websocket::ZqAsyncWebsocketConnection* connection) override {
    if (!error && mReadOn) connection->Read();
    Add({"read", static_cast<bool>(error), error.GetType(), error ? error.GetMessage() : "", std::move(message)});
  }
  void OnTimeout(Websocket::ZqAsyncWebsocketConnection*) override { Add({"timeout", false, 0, "", nullptr}); }
  void OnPong(Websocket::ZqAsyncWebsocketConnection*) override { Add({"pong", false, 0, "", nullptr}); }

  // The next event of that kind (earlier ones of other kinds stay); a "none" event when none came
  // within the guard.
  Event Next(const std::string& kind, std::chrono::seconds guard = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mMutex);
    Event found{"none", false, 0, "", nullptr};
    mAdded.wait_for(lock, guard, [&] {
      for (auto event = mEvents.begin(); event != mEvents.end(); ++event) {
        if (event->kind == kind) {
          found = *event;
          mEvents.erase(event);
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // Events of that kind waiting now.
  size_t Count(const std::string& kind) {
    std::lock_guard<std::mutex> lock(mMutex);
    size_t count = 0;
    for (const Event& event : mEvents) count += event.kind == kind ? 1 : 0;
    return count;
  }

  // The connection of the last accept (valid while the connection lives).
  Websocket::ZqAsyncWebsocketConnection* Connection() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mConnection;
  }

 private:
  void Add(Event event) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mEvents.push_back(std::move(event));
    }
    mAdded.notify_all();
  }

  const bool mReadOnAccept;
  const bool mReadOn;
  const int mReadTimeoutMs;
  std::mutex mMutex;
  std::condition_variable mAdded;
  std::deque<Event> mEvents;
  Websocket::ZqAsyncWebsocketConnection* mConnection = nullptr;
};
