#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/network/socket/AsioGlobalUdpStats.h>
#include <zqf/network/udp/ZqUdpReceiver.h>
#include <zqf/network/udp/ZqUdpSender.h>
#include <zqf/text/ZqBase64.h>

#include "support/ZqTestTools.h"

#include <support/ZqErrorText.h>
#include <support/ZqLogCapture.h>
#include <support/ZqPrivateNetwork.h>
#include <support/ZqTestHttpsServers.h>
#include <support/ZqTestTempFolder.h>
#include <support/ZqTestTools.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Datagram {
  int port = 0;
  std::string sender;
  std::string bytes;
  std::string unzipped;  // for gzip members, what python's gzip made of them
};

// The python peer receiving on ports (tests/data/network/udp_peer.py).
class PythonReceiver {
 public:
  PythonReceiver(const std::filesystem::path& log, const std::vector<int>& ports,
                 const std::vector<std::string>& interfaces = {}, const std::string& group = "")
      : mProcess(Arguments(ports, interfaces, group), log, true) {
    if (mProcess.ReadLine(10s) != "READY") throw std::runtime_error("the UDP peer did not start");
  }

  // The next datagram; an empty port when none came within the guard.
  Datagram Next(std::chrono::seconds guard = 10s) {
    Datagram datagram;
    std::istringstream line(mProcess.ReadLine(guard));
    std::string kind, encoded;
    line >> kind >> datagram.port >> datagram.sender >> encoded;
    if (kind != "DATAGRAM") return {};
    datagram.bytes = encoded.empty() ? "" : ZqBase64::DecodeToString(encoded);
    if (datagram.bytes.rfind("\x1f\x8b", 0) == 0) {
      std::istringstream gzipLine(mProcess.ReadLine(guard));
      std::string gzip, port, unzipped;
      gzipLine >> gzip >> port >> unzipped;
      datagram.unzipped = unzipped == "BAD" ? "BAD" : unzipped.empty() ? "" : ZqBase64::DecodeToString(unzipped);
    }
    return datagram;
  }

 private:
  static std::vector<std::string> Arguments(const std::vector<int>& ports, const std::vector<std::string>& interfaces,
                                            const std::string& group) {
    std::vector<std::string> arguments = {zqtest::TestPythonHttpsServer::kPython,
                                          std::string(ZQ_TEST_DATA_DIR) + "/network/udp_peer.py", "receive"};
    for (int port : ports) arguments.push_back(std::to_string(port));
    if (!group.empty()) {
      arguments.insert(arguments.end(), {"--group", group, "--interfaces"});
      arguments.insert(arguments.end(), interfaces.begin(), interfaces.end());
    }
    return arguments;
  }

  zqtest::TestProcess mProcess;
};

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

TEST(ZqUdpSenderTest, CompressesIntoOneGzipMemberThatGzipAccepts) {
  ZQ_REQUIRE_TOOL("gzip");
  ZqTestTempFolder folder;
  for (const std::string& input :
       {std::string(), std::string("hello"), RandomBytes(5000, 3), std::string(60000, 'z')}) {
    std::vector<char> member{'x'};
    ZqUdpSender::Compress(input.data(), input.size(), member);
    ASSERT_GE(member.size(), 18u);
    const std::string header(member.begin(), member.begin() + 10);
    EXPECT_EQ(header, std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10)) << input.size();
    const auto file = folder.Path() / "member.gz";
    std::ofstream(file, std::ios::binary).write(member.data(), static_cast<std::streamsize>(member.size()));
    EXPECT_EQ(zqtest::Run("gzip -t " + zqtest::Quoted(file.string())).exitCode, 0) << input.size();
    EXPECT_EQ(zqtest::RunForOutput("gzip -dc " + zqtest::Quoted(file.string())).output, input) << input.size();
  }
}

TEST(ZqUdpSenderTest, KeepsItsTargetsAndRefusesDuplicatesAndUnknownOnes) {
  auto sender = std::make_shared<ZqUdpSender>();
  sender->AddTarget("127.0.0.1", 4000, false);
  sender->AddTarget("0:0::1", 4000, true);
  sender->AddTarget("127.0.0.1", 3999, true);
  const std::map<std::pair<std::string, unsigned short>, bool> expected = {
      {{"127.0.0.1", 3999}, true}, {{"127.0.0.1", 4000}, false}, {{"::1", 4000}, true}};
  EXPECT_EQ(sender->GetTargets(), expected);
  EXPECT_EQ(sender->GetNumberOfTargets(), 3u);
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string expected;
  };
  const Case cases[] = {
      {"twice", [&] { sender->AddTarget("127.0.0.1", 4000, true); },
       "runtime_error: ZqUdpSender::AddTarget 127.0.0.1:4000 already exists."},
      {"unknown", [&] { sender->RemoveTarget("127.0.0.1", 4001); },
       "runtime_error: ZqUdpSender::RemoveTarget 127.0.0.1:4001 not found."},
      {"not an address", [&] { sender->AddTarget("localhost", 4000, false); }, "runtime_error: "},
      {"removed", [&] { sender->RemoveTarget("::1", 4000); }, kZqNothingThrown},
  };
  for (const Case& c : cases) EXPECT_EQ(ZqThrownText(c.call).substr(0, c.expected.size()), c.expected) << c.name;
  EXPECT_EQ(sender->GetNumberOfTargets(), 2u);
}

TEST(ZqUdpSenderTest, DeliversTextAndBlocksToEveryTargetCompressedWhereAsked) {
  // In a network of its own: the ports found free stay free until the test binds them.
  const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork&) {
    ZQ_REQUIRE_TOOL("/usr/bin/python3");
    ZqTestTempFolder folder;
    const std::vector<int> ports = {zqtest::FreeLoopbackPort(true), zqtest::FreeLoopbackPort(true),
                                    zqtest::FreeLoopbackPort(true)};
    PythonReceiver receiver(folder.Path() / "peer.log", ports);
    auto sender = std::make_shared<ZqUdpSender>();
    for (int port : ports) sender->AddTarget("127.0.0.1", static_cast<unsigned short>(port), port == ports[1]);
    const uint64_t writtenBefore = AsioGlobalUdpStats::GetWriteCounter();

    const std::string text = "a text message";
    const std::string data = RandomBytes(1200, 5);
    sender->SendToAllTargets(text);
    sender->SendToAllTargets(ZqHeapDataBlock::CreateFromString(data));

    std::map<int, std::vector<Datagram>> byPort;
    uint64_t bytes = 0;
    for (int i = 0; i < 6; ++i) {
      Datagram datagram = receiver.Next();
      ASSERT_NE(datagram.port, 0) << "datagram " << i;
      EXPECT_EQ(datagram.sender, "127.0.0.1");
      bytes += datagram.bytes.size();
      byPort[datagram.port].push_back(datagram);
    }
    for (int port : ports) {
      ASSERT_EQ(byPort[port].size(), 2u) << port;
      const bool compressed = port == ports[1];
      EXPECT_EQ(compressed ? byPort[port][0].unzipped : byPort[port][0].bytes, text) << port;
      EXPECT_EQ(compressed ? byPort[port][1].unzipped : byPort[port][1].bytes, data) << port;
    }
    // The completions count their bytes after the datagrams have left.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (AsioGlobalUdpStats::GetWriteCounter() < writtenBefore + bytes &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    EXPECT_GE(AsioGlobalUdpStats::GetWriteCounter(), writtenBefore + bytes);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// A datagram that cannot leave (broadcast is not allowed, an IPv6 destination on IPv4 sockets)
// is logged and the queue moves on; after Stop every send ends at once.
TEST(ZqUdpSenderTest, UnsendableAndStoppedSendsEndAtOnceAndTheQueueMovesOn) {
  // In a network of its own: the ports found free stay free until the test binds them.
  ZqPrivateNetworkOptions options;
  options.defaultRoute = true;
  const auto skipped = ZqRunInPrivateNetwork(options, [&](ZqPrivateNetwork&) {
    ZQ_REQUIRE_TOOL("/usr/bin/python3");
    ZqTestTempFolder folder;
    const int port = zqtest::FreeLoopbackPort(true);
    PythonReceiver receiver(folder.Path() / "peer.log", {port});
    ZqLogCapture log;
    auto sender = std::make_shared<ZqUdpSender>();
    sender->SendToTarget("255.255.255.255", static_cast<unsigned short>(port), "broadcast", false);
    sender->SendToTarget("::1", static_cast<unsigned short>(port), "ipv6", false);
    sender->SendToTarget("127.0.0.1", static_cast<unsigned short>(port), "after", false);
    const Datagram datagram = receiver.Next();
    EXPECT_EQ(datagram.bytes, "after");
    EXPECT_EQ(log.Count("error sending message: Permission denied"), 1u);
    EXPECT_EQ(log.Count("error sending message"), 2u);

    sender->Stop();
    for (int i = 0; i < 3; ++i) sender->SendToTarget("127.0.0.1", static_cast<unsigned short>(port), "late", true);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (log.Count("the sender is stopped") < 3 && std::chrono::steady_clock::now() < deadline) {
      log.WaitFor("the sender is stopped", 1s);
    }
    EXPECT_EQ(log.Count("the sender is stopped"), 3u);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// In a private network with the loop-back and one more IPv4 interface, each multicast datagram
// leaves once on each; the running operation's bytes stay until its last send completed.
TEST(ZqUdpSenderTest, SendsEveryMulticastDatagramOncePerInterface) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    ZqTestTempFolder folder;
    const int port = 5007;
    const std::string host = network.Options().hostAddress;
    PythonReceiver receiver(folder.Path() / "peer.log", {port}, {"127.0.0.1", host}, "239.1.2.3");
    auto sender = std::make_shared<ZqUdpSender>();
    sender->AddTarget("239.1.2.3", port, false);
    constexpr int kMessages = 20;
    for (int i = 0; i < kMessages; ++i) {
      sender->SendToAllTargets("message " + std::to_string(i) + " " + std::string(static_cast<size_t>(i) * 50, 'm'));
    }
    std::map<std::string, std::vector<std::string>> bySender;
    for (int i = 0; i < 2 * kMessages; ++i) {
      const Datagram datagram = receiver.Next();
      ASSERT_EQ(datagram.port, port) << "datagram " << i;
      bySender[datagram.sender].push_back(datagram.bytes);
    }
    ASSERT_EQ(bySender.size(), 2u);
    for (const std::string& interface : {std::string("127.0.0.1"), host}) {
      ASSERT_EQ(bySender[interface].size(), static_cast<size_t>(kMessages)) << interface;
      for (int i = 0; i < kMessages; ++i) {
        EXPECT_EQ(bySender[interface][i],
                  "message " + std::to_string(i) + " " + std::string(static_cast<size_t>(i) * 50, 'm'))
            << interface;
      }
    }
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// --- receiver --------------------------------------------------------------------------------

struct Received {
  std::string bytes;
  bool empty = false;  // the block pointer was empty
  std::string sender;
  unsigned short port = 0;
};

class ReceivedDatagrams {
 public:
  ZqUdpReceiver::Callback Callback() {
    return [this](std::shared_ptr<const ZqDataBlock> block, const std::string& sender, unsigned short port) {
      std::lock_guard<std::mutex> lock(mMutex);
      Received received;
      received.empty = !block;
      if (block) received.bytes.assign(static_cast<const char*>(block->Data()), block->Size());
      received.sender = sender;
      received.port = port;
      mReceived.push_back(received);
      mAdded.notify_all();
    };
  }
  std::vector<Received> WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    mAdded.wait_for(lock, 20s, [&] { return mReceived.size() >= count; });
    return mReceived;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mAdded;
  std::vector<Received> mReceived;
};

void PythonSend(const std::filesystem::path& log, int port, const std::vector<std::string>& hexPayloads) {
  std::vector<std::string> arguments = {zqtest::TestPythonHttpsServer::kPython,
                                        std::string(ZQ_TEST_DATA_DIR) + "/network/udp_peer.py", "send", "127.0.0.1",
                                        std::to_string(port)};
  arguments.insert(arguments.end(), hexPayloads.begin(), hexPayloads.end());
  zqtest::TestProcess sender(arguments, log, true);
  ASSERT_EQ(sender.ReadLine(10s).rfind("SENT", 0), 0u);
}

TEST(ZqUdpReceiverTest, HandsEachDatagramToItsPortsCallbackWithTheSender) {
  // In a network of its own: the ports found free stay free until the test binds them.
  const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork&) {
    ZQ_REQUIRE_TOOL("/usr/bin/python3");
    ZqTestTempFolder folder;
    ZqUdpReceiver receiver;
    ReceivedDatagrams first;
    ReceivedDatagrams second;
    const auto firstPort = static_cast<unsigned short>(zqtest::FreeLoopbackPort(true));
    const auto secondPort = static_cast<unsigned short>(zqtest::FreeLoopbackPort(true));
    receiver.AddServerPort(firstPort, first.Callback());
    receiver.AddServerPort(secondPort, second.Callback());
    EXPECT_EQ(receiver.GetServerPorts(), (std::set<unsigned short>{firstPort, secondPort}));
    const uint64_t readBefore = AsioGlobalUdpStats::GetReadCounter();

    PythonSend(folder.Path() / "send.log", firstPort, {"616263", "-", "00ff"});
    PythonSend(folder.Path() / "send.log", secondPort, {"7a7a"});
    const auto atFirst = first.WaitFor(3);
    const auto atSecond = second.WaitFor(1);
    ASSERT_EQ(atFirst.size(), 3u);
    ASSERT_EQ(atSecond.size(), 1u);
    EXPECT_EQ(atFirst[0].bytes, "abc");
    EXPECT_TRUE(atFirst[1].empty);
    EXPECT_EQ(atFirst[2].bytes, std::string("\x00\xff", 2));
    EXPECT_EQ(atSecond[0].bytes, "zz");
    for (const auto& received : atFirst) {
      EXPECT_EQ(received.sender, "127.0.0.1");
      EXPECT_EQ(received.port, firstPort);
    }
    EXPECT_EQ(atSecond[0].port, secondPort);
    EXPECT_GE(AsioGlobalUdpStats::GetReadCounter(), readBefore + 7);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqUdpReceiverTest, RefusesPortsTwiceAndUnknownOnesAndTakesARemovedPortAgain) {
  // In a network of its own: the ports found free stay free until the test binds them.
  const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork&) {
    ZqUdpReceiver receiver;
    ReceivedDatagrams received;
    const auto port = static_cast<unsigned short>(zqtest::FreeLoopbackPort(true));
    receiver.AddServerPort(port, received.Callback());
    const std::string number = std::to_string(port);
    struct Case {
      const char* name;
      std::function<void()> call;
      std::string expected;
    };
    const Case cases[] = {
        {"twice", [&] { receiver.AddServerPort(port, received.Callback()); },
         "runtime_error: ZqUdpReceiver::AddServerPort a bind for port " + number + " already exists."},
        {"unknown", [&] { receiver.RemoveServerPort(static_cast<unsigned short>(port + 1)); },
         "runtime_error: ZqUdpReceiver::RemoveServerPort a bind for port " + std::to_string(port + 1) +
             " cound not be found."},
        {"removed", [&] { receiver.RemoveServerPort(port); }, kZqNothingThrown},
        {"added again", [&] { receiver.AddServerPort(port, received.Callback()); }, kZqNothingThrown},
    };
    for (const Case& c : cases) EXPECT_EQ(ZqThrownText(c.call), c.expected) << c.name;
    receiver.Stop();
    EXPECT_TRUE(receiver.GetServerPorts().empty());
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace
