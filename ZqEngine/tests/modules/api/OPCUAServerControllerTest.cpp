// The OPC UA server controller in a private network where port 4840 is free: node-opcua's client
// browses, reads and tries to write what the controller publishes; raw connections check the
// bounds; and the controller's start, failures and end.
#include "engine/TestMainModule.h"
#include "modules/api/NodeOpcuaClient.h"
#include "network/opcua/OpcUaTestClient.h"
#include "support/ZqLogCapture.h"
#include "support/ZqPrivateNetwork.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestSetUp.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <modules/api/OPCUAServerController.h>

#include <core/engine/ZqEngine.h>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

using opcuatest::Bytes;

int Connect(uint16_t port) { return opcuatest::ConnectToLoopback(port); }

std::optional<OpcUa::MessageHeader> ReadMessage(int fd) { return opcuatest::ReadMessageFrom(fd); }

void Send(int fd, const Bytes& bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Waits until the controller listens (at most `limit`), polling every millisecond: the start-up
// delay lasts seconds, which a spinning wait would spend on the processor.
bool WaitForListening(const OPCUAServerController& controller, std::chrono::seconds limit) {
  return ZqWaitUntil([&] { return controller.GetListeningPort() != 0; }, limit);
}

// dumpcap capturing on lo into a pipe, which hands the packets on as dumpcap takes them: the test
// can wait until the session's last packets are in before it stops the capture (a stopped
// dumpcap drops what it has not taken from the kernel yet).
class LoopbackCapture {
 public:
  ~LoopbackCapture() { Stop(); }

  // False when dumpcap does not start capturing.
  bool Start() {
    mPipe = ::popen("sh -c 'echo $$; exec dumpcap -i lo -q -w - 2>/dev/null'", "r");
    if (mPipe == nullptr) return false;
    // The process id, read without the stream's buffer, which the capture's bytes would fill.
    std::string line;
    char c = 0;
    while (::read(::fileno(mPipe), &c, 1) == 1 && c != '\n') line += c;
    mPid = static_cast<pid_t>(std::atoi(line.c_str()));
    mReader = std::thread([this] {
      char block[65536];
      ssize_t got = 0;
      while ((got = ::read(::fileno(mPipe), block, sizeof block)) > 0) {
        std::lock_guard<std::mutex> lock(mMutex);
        mBytes.append(block, static_cast<size_t>(got));
      }
      std::lock_guard<std::mutex> lock(mMutex);
      mEnded = true;
    });
    // dumpcap writes the file's header once the interface is open.
    ZqWaitUntil([&] {
      std::lock_guard<std::mutex> lock(mMutex);
      return mEnded || !mBytes.empty();
    });
    std::lock_guard<std::mutex> lock(mMutex);
    return mPid > 0 && !mBytes.empty();
  }

  // Waits until the bytes hold `text` (at most `limit`).
  bool WaitFor(const std::string& text, std::chrono::seconds limit) {
    return ZqWaitUntil(
        [&] {
          std::lock_guard<std::mutex> lock(mMutex);
          return mEnded || mBytes.find(text) != std::string::npos;
        },
        limit);
  }

  // Stops dumpcap; the bytes of the capture file.
  std::string Stop() {
    if (mPid > 0) ::kill(mPid, SIGTERM);
    mPid = 0;
    if (mReader.joinable()) mReader.join();
    if (mPipe != nullptr) ::pclose(mPipe);
    mPipe = nullptr;
    return mBytes;
  }

 private:
  FILE* mPipe = nullptr;
  pid_t mPid = 0;
  std::thread mReader;
  std::mutex mMutex;
  std::string mBytes;
  bool mEnded = false;
};

// An engine with a main module, whose system events reach the log.
struct TestEngine {
  TestEngine() {
    auto main = std::make_unique<TestMainModule>("OPC UA test");
    main->Setup(nullptr);
    engine = std::make_unique<ZqEngine>(std::move(main), false);
    engine->LoadModules("");
  }
  std::unique_ptr<ZqEngine> engine;
};

TEST(OPCUAServerControllerTest, PublishesReadOnlyNodesThatNodeOpcuaBrowsesAndReads) {
  ZQ_REQUIRE_TOOL("node");
  ZQ_REQUIRE_TOOL("dumpcap");
  ZQ_REQUIRE_TOOL("tshark");
  const std::optional<std::string> missing = opcuatest::MissingClient();
  ZQ_REQUIRE_PROVIDED(!missing, missing.value_or(""));
  ZqScopedXdgFolders xdg;
  const std::filesystem::path client = opcuatest::ClientFolder();
  const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork&) {
    TestEngine engine;
    ZqLogCapture log;
    OPCUAServerController controller(OPCUAServerController::kPort, std::chrono::milliseconds(3000));
    const UA_NodeId array = controller.AddParentNode({"The array", "Array"}, std::nullopt);
    ASSERT_EQ(array.namespaceIndex, 1);
    const UA_NodeId steady = controller.AddVariable({"A steady value", "Steady", 1.5}, array);
    const UA_NodeId level = controller.AddVariable({"The level", "Level", 1.5}, array);
    ASSERT_FALSE(level.IsNull());
    controller.AddVariableToServer({"Removed", "Removed by text", "Removed", "en-US", 3.0}, array);
    const UA_NodeId gone = controller.AddParentNode({"", "Gone"}, std::nullopt);
    EXPECT_TRUE(controller.AddVariable({"", "Orphan", 1.0}, UA_NodeId::Numeric(1, 999999)).IsNull());
    (void)steady;

    controller.Start();
    controller.Start();  // running: nothing
    EXPECT_EQ(Connect(OPCUAServerController::kPort), -1) << "served before the start-up delay";
    ASSERT_TRUE(WaitForListening(controller, std::chrono::seconds(10)));
    EXPECT_EQ(log.Count("Initiated OPCUA session"), 1u);

    // Bad input ends only its own connection; a bystander keeps being answered.
    const int bystander = Connect(OPCUAServerController::kPort);
    Send(bystander, opcuatest::Hello());
    ASSERT_TRUE(ReadMessage(bystander));
    for (const Bytes& bad : {Bytes{'H', 'E', 'L', 'F', 0xFF, 0xFF, 0xFF, 0x7F}, Bytes{'X', 'X', 'X', 'F', 8, 0, 0, 0},
                             Bytes{'M', 'S', 'G', 'F', 8, 0, 0, 0}}) {
      const int fd = Connect(OPCUAServerController::kPort);
      Send(fd, bad);
      const auto answer = ReadMessage(fd);
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->type, "ERR");
      EXPECT_FALSE(ReadMessage(fd)) << "the connection stayed open";
      ::close(fd);
    }
    Send(bystander, opcuatest::Hello());  // a second Hello is out of order: only this one ends
    const auto second = ReadMessage(bystander);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->type, "ERR");
    ::close(bystander);

    ZqTestTempFolder folder;
    // The session is captured for tshark's decoder.
    const std::string captured = (folder / "session.pcapng").string();
    LoopbackCapture dumpcap;
    ASSERT_TRUE(dumpcap.Start()) << "dumpcap did not start";
    const std::string fifo = (folder / "go").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FILE* node = ::popen(("cd " + zqtest::Quoted(client.string()) + " && NODE_PATH=node_modules node " +
                          zqtest::Quoted(std::string(ZQ_TEST_DATA_DIR) + "/opcua/client_session.js") + " 4840 " +
                          zqtest::Quoted(fifo) + " 2>&1")
                             .c_str(),
                         "r");
    ASSERT_NE(node, nullptr);
    std::string output;
    char line[65536];
    while (std::fgets(line, sizeof line, node)) {
      output += line;
      if (std::string(line).rfind("READY", 0) == 0) {
        controller.UpdateVariable({2.5, ZqTimestamp(1'000'000'000LL)}, level);
        controller.RemoveNode(std::string("Removed"));
        controller.RemoveNode(gone);
        std::ofstream(fifo) << "go\n";
      }
    }
    EXPECT_EQ(::pclose(node), 0) << output;
    auto has = [&](const std::string& text) { return output.find(text) != std::string::npos; };
    EXPECT_TRUE(has("\"browseName\":\"1:Array\",\"displayName\":\"Array\",\"nodeId\":\"ns=1;i=") &&
                has("\"referenceType\":\"ns=0;i=35\",\"forward\":true"))
        << output;
    EXPECT_TRUE(has("{\"browseName\":\"Server\",\"displayName\":\"Server\",\"nodeId\":\"ns=0;i=2253\"")) << output;
    EXPECT_TRUE(has("STEADY {\"status\":\"Good\",\"dataType\":\"Double\",\"value\":1.5,\"sourceTimestamp\":null}"))
        << output;
    EXPECT_TRUE(has("LEVEL {\"status\":\"Good\",\"dataType\":\"Double\",\"value\":1.5")) << output;
    EXPECT_TRUE(has("LEVEL_TYPE \"ns=0;i=11\"")) << output;
    EXPECT_TRUE(has("LEVEL_ACCESS 1")) << output;
    EXPECT_TRUE(has("WRITE \"BadNotWritable\"")) << output;
    EXPECT_TRUE(
        has("LEVEL_AFTER {\"status\":\"Good\",\"dataType\":\"Double\",\"value\":2.5,"
            "\"sourceTimestamp\":\"1970-01-01T00:00:01.000Z\"}"))
        << output;
    EXPECT_TRUE(has("OBJECTS_AFTER [\"Server\",\"1:Array\"]")) << output;
    EXPECT_TRUE(has("REMOVED \"BadNodeIdUnknown\"")) << output;
    EXPECT_TRUE(has("DONE")) << output;
    // The client closes its secure channel last (CLO, one chunk): once that is in, the session is.
    dumpcap.WaitFor("CLOF", std::chrono::seconds(10));
    std::ofstream(captured, std::ios::binary) << dumpcap.Stop();
    const std::string decode = "tshark -r " + captured + " -d tcp.port==4840,opcua";
    const std::string packets = zqtest::RunForOutput(decode + " -Y opcua").output;
    for (const char* message : {"Hello message", "Acknowledge message", "OpenSecureChannelResponse",
                                "GetEndpointsResponse", "CreateSessionResponse", "ActivateSessionResponse",
                                "BrowseResponse", "ReadResponse", "WriteResponse", "CloseSessionResponse"}) {
      EXPECT_NE(packets.find(message), std::string::npos) << message << " not decoded:\n" << packets;
    }
    EXPECT_EQ(zqtest::RunForOutput(decode + " -Y '_ws.malformed || _ws.expert.severity >= error'").output, "")
        << packets;

    controller.Stop();
    EXPECT_EQ(controller.GetListeningPort(), 0);
    EXPECT_EQ(Connect(OPCUAServerController::kPort), -1);
    EXPECT_EQ(log.Count("Ended OPCUA session"), 1u);
    const auto before = std::chrono::steady_clock::now();
    controller.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(OPCUAServerControllerTest, ReportsAPortItCannotOpenAndStartsAgainLater) {
  ZqScopedXdgFolders xdg;
  const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork&) {
    TestEngine engine;
    ZqLogCapture log;
    // Something else holds the port.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(OPCUAServerController::kPort);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    OPCUAServerController controller(OPCUAServerController::kPort, std::chrono::milliseconds(0));
    controller.Start();
    ASSERT_TRUE(log.WaitFor("OPCUA server failed: Could not listen on port 4840"));
    EXPECT_EQ(log.Count("Ended OPCUA session"), 0u);
    ::close(holder);
    controller.Start();
    ASSERT_TRUE(WaitForListening(controller, std::chrono::seconds(10)));
    const int fd = Connect(OPCUAServerController::kPort);
    Send(fd, opcuatest::Hello());
    const auto ack = ReadMessage(fd);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->type, "ACK");
    ::close(fd);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(OPCUAServerControllerTest, DestroyingAStartedControllerStopsItsServerFirst) {
  ZqScopedXdgFolders xdg;
  const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork&) {
    TestEngine engine;
    ZqLogCapture log;
    {
      // Still in its start-up delay.
      OPCUAServerController waiting(OPCUAServerController::kPort, std::chrono::seconds(30));
      waiting.Start();
    }
    {
      auto serving =
          std::make_unique<OPCUAServerController>(OPCUAServerController::kPort, std::chrono::milliseconds(0));
      const UA_NodeId object = serving->AddParentNode({"", "Object"}, std::nullopt);
      serving->Start();
      ASSERT_TRUE(WaitForListening(*serving, std::chrono::seconds(10)));
      const int fd = Connect(OPCUAServerController::kPort);
      Send(fd, opcuatest::Hello());
      ASSERT_TRUE(ReadMessage(fd));
      std::thread updater([&] {
        for (int i = 0; i < 200; ++i) serving->UpdateVariable({1.0 * i, ZqTimestamp::Now()}, object);
      });
      updater.join();
      serving.reset();
      EXPECT_FALSE(ReadMessage(fd)) << "the connection outlived the server";
      ::close(fd);
    }
    EXPECT_EQ(log.Count("Ended OPCUA session"), 2u);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace
