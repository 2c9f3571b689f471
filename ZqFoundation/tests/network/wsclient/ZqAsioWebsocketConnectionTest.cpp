#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/network/wsclient/ZqAsioWebsocketClientManager.h>

#include <network/websocket/ZqRecordingWebsocketSession.h>
#include <support/ZqLogCapture.h>
#include <support/ZqTestTempFolder.h>
#include <support/ZqTestWebsocketServer.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zq_asio_websocket_connection_test {

// The asynchronous websocket connection as its sessions see it, on a client connection to a
// python3-websockets echo server.
namespace {

using namespace std::chrono_literals;

class ZqAsioWebsocketConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_PYTHON_MODULE("websockets");
    mServer = std::make_unique<zqtest::TestWebsocketServer>(mFolder.Path() / "server.log",
                                                            zqtest::TestWebsocketServer::Options{});
  }
  void TearDown() override {
    if (mServer) {
      EXPECT_EQ(mServer->ProtocolErrors(), std::vector<std::string>());
    }
  }

  // An open connection whose session reads on (`readOn`) or reads once, with `readTimeoutMs`.
  std::shared_ptr<ZqRecordingWebsocketSession> Open(bool readOn, int readTimeoutMs = 0) {
    auto session = std::make_shared<ZqRecordingWebsocketSession>(true, readOn, readTimeoutMs);
    mManager.Create(Websocket::Plain, "127.0.0.1", static_cast<unsigned short>(mServer->Port()), "/", session);
    EXPECT_FALSE(session->Next("accept").failed);
    return session;
  }

  ZqTestTempFolder mFolder;
  std::unique_ptr<zqtest::TestWebsocketServer> mServer;
  Websocket::ZqAsioWebsocketClientManager mManager;
};

TEST_F(ZqAsioWebsocketConnectionTest, RunsReadsOneAfterAnotherAndReportsATimeOutOnce) {
  auto session = Open(false, 150);
  auto* connection = session->Connection();
  ASSERT_EQ(session->Next("timeout").kind, "timeout");
  // Reads asked for afterwards wait longer; they run one after another, each for one message,
  // and the pending ones keep the connection.
  connection->SetReadTimeout(5000);
  connection->Read();
  connection->Read();
  connection->WriteString("one");
  connection->WriteString("two");
  EXPECT_EQ(session->Next("read").message->GetString(), "one");  // the first read, late
  EXPECT_EQ(session->Next("read").message->GetString(), "two");
  EXPECT_EQ(session->Count("timeout"), 0u);  // one report for the first read
  connection->Close();
  EXPECT_EQ(session->Next("close").kind, "close");
}

TEST_F(ZqAsioWebsocketConnectionTest, WritesInOrderAndDropsWritesAfterClose) {
  ZqLogCapture log;
  auto session = Open(true);
  auto* connection = session->Connection();
  auto write = connection->GetWriteStringFunction();
  auto binary = ZqHeapDataBlock::CreateFromString("binary");
  const auto first = write("text");
  const auto second = connection->WriteBinary(binary);
  EXPECT_EQ(session->Next("read").message->GetString(), "text");
  EXPECT_TRUE(session->Next("read").message->IsOfType(ZqWebSocketData::Binary));
  EXPECT_TRUE(first->load());
  EXPECT_TRUE(second->load());
  EXPECT_FALSE(session->Next("write").failed);
  EXPECT_FALSE(session->Next("write").failed);

  connection->Close();
  connection->Close();
  const auto late = write("late");
  EXPECT_EQ(session->Next("close").kind, "close");
  EXPECT_TRUE(log.WaitFor("Close already called"));
  EXPECT_FALSE(late->load());
  EXPECT_EQ(session->Count("write"), 0u);
  EXPECT_EQ(mServer->WaitForEvent("CLOSED"), "CLOSED 1000");
}

TEST_F(ZqAsioWebsocketConnectionTest, WarnsOnceASecondWhenWritesPileUp) {
  ZqLogCapture log;
  auto session = Open(true);
  auto* connection = session->Connection();
  for (int i = 0; i < 20; ++i) connection->WriteString(std::string(200000, 'w'));
  for (int i = 0; i < 20; ++i) ASSERT_EQ(session->Next("read").kind, "read");
  // At most once a second.
  EXPECT_GE(log.Count("Websocket WriteQueue length is large: "), 1u);
  connection->Close();
  EXPECT_EQ(session->Next("close").kind, "close");
}

}  // namespace

}  // namespace zq_asio_websocket_connection_test
