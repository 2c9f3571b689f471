#pragma once

#include <core/engine/ZqEngine.h>
#include <core/serverclient/connection/ZqServerClientSettings.h>
#include <core/serverclient/connection/ZqServerConnection.h>

#include <zqf/network/wsclient/ZqAsioWebsocketClientManager.h>
#include <zqf/time/ZqMonotonicClock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <engine/TestMainModule.h>
#include <support/ZqPrivateNetwork.h>
#include <support/ZqTestTempFolder.h>

#include "serverclient/connection/ZqFakeRecordingServer.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What the tests of the recording-server client share: a recorder of callback events, a client
// connection, and a fixture that runs its body in a private network (the fake server's ports are
// fixed) with an engine and short time-outs.

// What reached a test's callbacks, with waits on it.
class Recorder {
 public:
  void Add(const std::string& what) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mEvents.push_back(what);
    }
    mChanged.notify_all();
  }
  std::function<void()> Adder(const std::string& what) {
    return [this, what] { Add(what); };
  }
  std::function<void(const ZqKeyValueList&)> BodyAdder(const std::string& what) {
    return [this, what](const ZqKeyValueList& body) { Add(what + " " + ZqValue(body).ToJson(false)); };
  }
  // Updates of the fake server's "test.publish": "<what> <index>".
  std::function<void(const ZqKeyValueList&)> IndexAdder(const std::string& what) {
    return [this, what](const ZqKeyValueList& body) { Add(what + " " + std::to_string(body.Get("index").GetInt())); };
  }
  size_t Count(const std::string& what) {
    std::lock_guard<std::mutex> lock(mMutex);
    return static_cast<size_t>(std::count(mEvents.begin(), mEvents.end(), what));
  }
  // Waits until `what` has come `count` times (the guard only ends a test that would hang).
  bool WaitFor(const std::string& what, size_t count = 1, std::chrono::seconds guard = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(
        lock, guard, [&] { return static_cast<size_t>(std::count(mEvents.begin(), mEvents.end(), what)) >= count; });
  }
  // The first event that begins with `prefix`, once it came; empty after the guard.
  std::string WaitForPrefix(const std::string& prefix, std::chrono::seconds guard = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mMutex);
    std::string found;
    mChanged.wait_for(lock, guard, [&] {
      for (const std::string& event : mEvents) {
        if (event.rfind(prefix, 0) == 0) {
          found = event;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<std::string> mEvents;
};

// A connection to a server record with a client manager of its own; its ready and error
// callbacks add "ready" and "error" to `events`.
struct Client {
  explicit Client(const ZqNetService& record)
      : connection(std::make_shared<ZqServerConnection>(record)),
        ready(connection->AddReadyCallback(events.Adder("ready"))),
        error(connection->AddErrorCallback(events.Adder("error"))) {}

  void Connect(Websocket::ShouldBeSecure secure = Websocket::Plain) { connection->Connect(secure, manager); }

  std::shared_ptr<Websocket::ZqAsioWebsocketClientManager> manager =
      std::make_shared<Websocket::ZqAsioWebsocketClientManager>();
  Recorder events;
  std::shared_ptr<ZqServerConnection> connection;
  ZqScopedConnection ready;
  ZqScopedConnection error;
};

// The monotonic clock as the test drives it: it stands where Set puts it; a pause taken on it is
// recorded, handed to `onPause` (with its number, from 1) on the pausing thread and then moves the
// clock on by its length at once. Readings by the threads whose kernel name begins with
// `watched` are counted, so that a test can wait until such a thread has looked at the clock.
class DrivenMonotonicClock {
 public:
  static constexpr int64_t kStart = 1'000'000'000'000;

  explicit DrivenMonotonicClock(std::string watched = "", std::function<void(int)> onPause = {})
      : mWatched(std::move(watched)),
        mOnPause(std::move(onPause)),
        mOverride([this] { return Read(); }, [this](std::chrono::nanoseconds pause) { Pause(pause); }) {}

  void Set(int64_t nanoseconds) {
    std::lock_guard<std::mutex> lock(mMutex);
    mNow = nanoseconds;
  }
  int64_t Now() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mNow;
  }
  size_t WatchedReadings() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReadings;
  }
  // Waits until the watched threads have read the clock `count` times in all (the guard only ends
  // a test that would hang).
  bool WaitForWatchedReadings(size_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mRead.wait_for(lock, std::chrono::seconds(30), [&] { return mReadings >= count; });
  }
  // The pauses taken so far, in nanoseconds.
  std::vector<int64_t> Pauses() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPauses;
  }

 private:
  int64_t Read() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mWatched.empty() && std::string(name).rfind(mWatched, 0) == 0) {
      ++mReadings;
      mRead.notify_all();
    }
    return mNow;
  }
  void Pause(std::chrono::nanoseconds pause) {
    int number = 0;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mPauses.push_back(pause.count());
      number = static_cast<int>(mPauses.size());
    }
    if (mOnPause) mOnPause(number);
    std::lock_guard<std::mutex> lock(mMutex);
    mNow += pause.count();
  }

  std::mutex mMutex;
  std::condition_variable mRead;
  int64_t mNow = kStart;
  size_t mReadings = 0;
  std::vector<int64_t> mPauses;
  std::string mWatched;
  std::function<void(int)> mOnPause;
  ZqScopedMonotonicClockOverride mOverride;
};

// A test body in a private network with an engine whose product is "Zq Client", and settings
// whose time-outs are short.
class ZqServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ZQ_REQUIRE_PYTHON_MODULE("websockets"); }

  template <typename Body>
  void InPrivateNetwork(Body body) {
    const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork&) {
      auto main = std::make_unique<TestMainModule>("Zq Client");
      main->Setup(nullptr);
      ZqEngine engine(std::move(main), false);
      ZqServerClientSettings settings;
      settings.trustedServersFolder = mFolder.Path() / "trusted";
      settings.handshakeTimeout = std::chrono::seconds(2);
      settings.commandTimeout = std::chrono::seconds(2);
      settings.requestTimeout = std::chrono::seconds(2);
      ZqServerClientSettings::Set(settings);
      body();
    });
    if (skipped) GTEST_SKIP() << *skipped;
  }

  std::unique_ptr<ZqFakeRecordingServer> Start(ZqFakeRecordingServer::Options options, const std::string& log) {
    return std::make_unique<ZqFakeRecordingServer>(mFolder.Path() / (log + ".log"), options);
  }

  ZqTestTempFolder mFolder;
};
