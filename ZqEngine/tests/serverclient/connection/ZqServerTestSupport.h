#pragma once

#include <core/engine/ZqEngine.h>
#include <core/serverclient/connection/ZqServerClientSettings.h>
#include <core/serverclient/connection/ZqServerConnection.h>

#include <zqf/network/wsclient/ZqAsioWebsocketClientManager.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <engine/TestMainModule.h>
#include <support/ZqPrivateNetwork.h>
#include <support/ZqTestTempFolder.h>

#include "serverclient/connection/ZqFakeRecordingServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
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

// A test body in a private network with an engine whose product is "Zq Client", and settings
// whose time-outs are short.
class ZqServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ZqFakeRecordingServer::Available()) GTEST_SKIP() << "python3-websockets is not installed";
  }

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
