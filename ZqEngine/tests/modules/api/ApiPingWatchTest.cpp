// The keep-alive of the API sessions over a connection that records what it is asked: a silent
// client is pinged at a read time-out and closed when no pong follows, whether the connection
// reports another time-out or not.
#include <modules/api/ApiPingWatch.h>

#include <zqf/network/websocket/ZqAsyncWebsocketConnection.h>

#include "support/ZqLogCapture.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace {

class RecordingConnection final : public Websocket::ZqAsyncWebsocketConnection {
 public:
  std::function<zqf::Observable<bool>(const std::string&)> GetWriteStringFunction() override { return {}; }
  std::function<zqf::Observable<bool>(const std::shared_ptr<const ZqDataBlock>&)> GetWriteBinaryFunction() override {
    return {};
  }
  std::function<void()> GetCloseFunction() override {
    return [closes = closes] { ++*closes; };
  }
  std::weak_ptr<Websocket::ZqAsyncWebsocketConnection> GetHandle() override { return {}; }
  void Read() override {}
  zqf::Observable<bool> WriteString(const std::string&) override { return {}; }
  zqf::Observable<bool> WriteBinary(std::shared_ptr<const ZqDataBlock>) override { return {}; }
  void SendPing() override { ++pings; }
  void Close() override { ++*closes; }
  void CloseWith(uint16_t, const std::string&) override { ++*closes; }
  bool IsOpen() const override { return true; }
  void SetReadTimeout(int) override {}

  std::atomic<int> pings{0};
  std::shared_ptr<std::atomic<int>> closes = std::make_shared<std::atomic<int>>(0);
};

constexpr const char* kNoReply = "No reply on ping. Closing connection.";

TEST(ApiPingWatchTest, ClosesASilentClientOnceAfterItsPing) {
  struct Case {
    const char* name;
    bool secondTimeout;  // the connection reports another time-out before the watch's own check
  };
  for (const Case c : {Case{"one time-out per read", false}, Case{"time-out again", true}}) {
    ZqLogCapture log;
    RecordingConnection connection;
    Api::ApiPingWatch watch(50);
    watch.OnTimeout(&connection);
    EXPECT_EQ(connection.pings.load(), 1) << c.name;
    EXPECT_TRUE(watch.PingOutstanding()) << c.name;
    if (c.secondTimeout) {
      watch.OnTimeout(&connection);
      EXPECT_GE(connection.closes->load(), 1) << c.name;
    }
    EXPECT_TRUE(ZqWaitUntil([&] { return connection.closes->load() > 0; })) << c.name;
    EXPECT_EQ(connection.closes->load(), 1) << c.name;
    EXPECT_EQ(connection.pings.load(), 1) << c.name;
    // The logger folds a repeated line, so only the first case's line is counted.
    if (!c.secondTimeout) {
      EXPECT_EQ(log.Count(kNoReply), 1u) << c.name;
    }
  }
}

TEST(ApiPingWatchTest, APongKeepsTheClientAndTheNextTimeOutPingsAgain) {
  ZqLogCapture log;
  RecordingConnection connection;
  {
    // The watch's own check is far off: only the pongs and time-outs count here.
    Api::ApiPingWatch watch(60000);
    watch.OnTimeout(&connection);
    watch.OnPong();
    EXPECT_FALSE(watch.PingOutstanding());
    watch.OnTimeout(&connection);
    EXPECT_EQ(connection.pings.load(), 2);
    watch.OnPong();
  }
  // The watch's checks went with it; nothing was closed.
  EXPECT_EQ(connection.closes->load(), 0);
  EXPECT_EQ(log.Count(kNoReply), 0u);
}

}  // namespace
