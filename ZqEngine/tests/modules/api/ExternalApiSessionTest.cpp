// The API session's large frames, over a connection and an API that record what they are asked,
// with a budget of its own that another message fills: a large frame waits for room with the
// frames read after it held behind, in order, and the reads it did not ask for asked afterwards;
// a frame refused for want of room is answered with the reason and reading goes on; a frame whose
// client has gone meanwhile is not read.
#include <modules/api/ExternalApiServlet.h>
#include <modules/api/LargeMessageBudget.h>

#include "modules/api/HeldLargeMessage.h"

#include <zqf/network/websocket/ZqAsyncWebsocketConnection.h>
#include <zqf/network/websocket/ZqWebSocketData.h>

#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

class SessionTestConnection final : public Websocket::ZqAsyncWebsocketConnection,
                                    public std::enable_shared_from_this<SessionTestConnection> {
 public:
  std::function<zqf::Observable<bool>(const std::string&)> GetWriteStringFunction() override { return {}; }
  std::function<zqf::Observable<bool>(const std::shared_ptr<const ZqDataBlock>&)> GetWriteBinaryFunction() override {
    return {};
  }
  std::function<void()> GetCloseFunction() override { return {}; }
  std::weak_ptr<Websocket::ZqAsyncWebsocketConnection> GetHandle() override { return weak_from_this(); }
  void Read() override { ++reads; }
  zqf::Observable<bool> WriteString(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    written.push_back(text);
    return std::make_shared<const std::atomic<bool>>(true);
  }
  zqf::Observable<bool> WriteBinary(std::shared_ptr<const ZqDataBlock>) override { return {}; }
  void SendPing() override {}
  void Close() override {}
  void CloseWith(uint16_t, const std::string&) override {}
  bool IsOpen() const override { return open; }
  void SetReadTimeout(int) override {}

  std::atomic<int> reads{0};
  std::atomic<bool> open{true};
  std::mutex mutex;
  std::vector<std::string> written;
};

class SessionTestApi final : public Api::IExternalApi<ZqKeyValueList> {
 public:
  explicit SessionTestApi(std::shared_ptr<std::vector<std::string>> run) : mRun(std::move(run)) {}
  void RunCommand(ZqKeyValueList request) const override { mRun->push_back(request.Get("command").GetString()); }
  bool SyncsWithBinary(const ZqKeyValueList&) const override { return false; }
  void PushBinary(std::shared_ptr<const ZqDataBlock>) const override {}
  ZqConnection ConnectToStreams(const StreamSlot&) override { return {}; }
  ZqConnection ConnectToKill(const KillSlot&) override { return {}; }
  std::vector<InitialResponse> GetInitialResponses() const override { return {}; }
  ZqKeyValueList ErrorReport(std::string text, const ZqKeyValueList&) const override {
    return ZqKeyValueList{{"ok", false}, {"error", text}};
  }

 private:
  std::shared_ptr<std::vector<std::string>> mRun;
};

class Success final : public WebsocketErrorCode {
 public:
  std::string GetMessage() const override { return ""; }
  explicit operator bool() const override { return false; }
  int GetType() const override { return Other; }
};

std::shared_ptr<ZqWebSocketData> Frame(const std::string& command, std::size_t bytes = 0) {
  std::string text = "{\"command\": \"" + command + "\", \"payload\": \"";
  text += std::string(bytes > text.size() + 2 ? bytes - text.size() - 2 : 0, 'p') + "\"}";
  return std::make_shared<ZqWebSocketData>(ZqWebSocketData::FromString(text));
}

// The budget outlives the session and waits for its job when it goes.
struct SessionSetup {
  explicit SessionSetup(std::size_t waitingBytes)
      : budget(waitingBytes), session(std::make_unique<SessionTestApi>(run), nullptr, budget) {}
  std::shared_ptr<SessionTestConnection> connection = std::make_shared<SessionTestConnection>();
  std::shared_ptr<std::vector<std::string>> run = std::make_shared<std::vector<std::string>>();
  Api::LargeMessageBudget budget;
  Api::ExternalApiSession<ZqKeyValueList> session;
};

TEST(ExternalApiSessionTest, ALargeFrameWaitsForItsTurnWithTheFramesAfterItHeldInOrder) {
  SessionSetup s(8 * Api::LargeMessageBudget::kLargeBytes);
  apitest::HeldLargeMessage occupied(s.budget, Api::LargeMessageBudget::kLargeBytes);
  s.session.OnRead(Frame("Large", 2 * Api::LargeMessageBudget::kLargeBytes), Success(), s.connection.get());
  s.session.OnRead(Frame("Small"), Success(), s.connection.get());
  EXPECT_TRUE(s.run->empty());
  EXPECT_EQ(s.connection->reads.load(), 0) << "a read asked for while a large frame waits";
  occupied.Release();
  // The reads it did not ask for come once the held frames are done.
  ASSERT_TRUE(ZqWaitUntil([&] { return s.connection->reads.load() == 2; }));
  EXPECT_EQ(*s.run, (std::vector<std::string>{"Large", "Small"}));
  // Reading as before afterwards.
  s.session.OnRead(Frame("Next"), Success(), s.connection.get());
  EXPECT_EQ(s.run->back(), "Next");
  EXPECT_EQ(s.connection->reads.load(), 3);
}

TEST(ExternalApiSessionTest, AFrameRefusedForWantOfRoomIsAnsweredWithTheReasonAndReadingGoesOn) {
  SessionSetup s(0);
  apitest::HeldLargeMessage occupied(s.budget, Api::LargeMessageBudget::kLargeBytes);
  // The other client's message waits; this one finds no room beside it.
  EXPECT_TRUE(s.budget.Run(Api::LargeMessageBudget::kLargeBytes, [] {}));
  const auto frame = Frame("Large", Api::LargeMessageBudget::kLargeBytes);
  s.session.OnRead(frame, Success(), s.connection.get());
  EXPECT_TRUE(s.run->empty());
  EXPECT_EQ(s.connection->reads.load(), 1);
  std::lock_guard<std::mutex> lock(s.connection->mutex);
  ASSERT_EQ(s.connection->written.size(), 1u);
  EXPECT_NE(s.connection->written[0].find("\"ok\":false"), std::string::npos) << s.connection->written[0];
  EXPECT_NE(s.connection->written[0].find("Error receiving string data: " + s.budget.RefusalText(frame->Size())),
            std::string::npos)
      << s.connection->written[0];
}

TEST(ExternalApiSessionTest, AWaitingFrameOfAClientThatHasGoneIsNotRead) {
  std::shared_ptr<std::vector<std::string>> run;
  std::shared_ptr<SessionTestConnection> connection;
  {
    SessionSetup s(8 * Api::LargeMessageBudget::kLargeBytes);
    run = s.run;
    connection = s.connection;
    apitest::HeldLargeMessage occupied(s.budget, Api::LargeMessageBudget::kLargeBytes);
    s.session.OnRead(Frame("Large", Api::LargeMessageBudget::kLargeBytes), Success(), s.connection.get());
    s.connection->open = false;
    occupied.Release();
    ASSERT_TRUE(ZqWaitUntil([&] { return connection->reads.load() == 1; }));
  }
  EXPECT_TRUE(run->empty());
}

}  // namespace
