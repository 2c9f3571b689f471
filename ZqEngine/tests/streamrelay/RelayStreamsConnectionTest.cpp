/*
 * Connects ServerStreamsConnection to a Python relay peer inside a private network and checks both
 * directions: the blocks, positions and callbacks the client delivers, and the requests and
 * commands the peer reports as text lines. Each test body runs while the peer process is alive and
 * waits for its event lines to know what has arrived there. Callbacks store their results under a
 * mutex, and the test polls until enough have come. The usual course is to open, subscribe or
 * request a selection, start, and close before the captured local variables go away.
 */
#include <core/session/ServerStreamsConnection.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/StreamsSelection.h>

#include <zqf/memory/ZqDataBlock.h>

#include <support/ZqPrivateNetwork.h>
#include <support/ZqTestHttpsServers.h>
#include <support/ZqTestTempFolder.h>
#include <support/ZqTestWebsocketServer.h>
#include <support/ZqWaitUntil.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
// Timestamps are built from nanoseconds since 1970, so ZqTimestamp(kSecond) appears in the
// commands as 1970-01-01T00:00:01.
constexpr long long kSecond = 1'000'000'000LL;

// The relay peer of tests/data/streamrelay/relay_peer.py on 127.0.0.1:8081 with its event lines.
class RelayPeer {
 public:
  RelayPeer(const std::filesystem::path& log, std::vector<std::string> extra)
      : mProcess(Arguments(std::move(extra)), log, true) {
    // rfind with position 0 tests for a prefix. Construction returns only after the peer has
    // printed its port line, so a test can connect right away; otherwise it throws and points to
    // the log.
    if (mProcess.ReadLine(20s).rfind("PORT ", 0) != 0) {
      throw std::runtime_error("the relay peer did not start; see " + log.string());
    }
  }
  // Returns the whole line that starts with the prefix. Repeated calls with the same prefix give
  // successive lines, which the two jump commands rely on.
  std::string WaitFor(const std::string& prefix) { return mEvents.WaitFor(prefix, 20s); }

 private:
  // Static because it runs in the initializer list, before any member exists.
  static std::vector<std::string> Arguments(std::vector<std::string> extra) {
    std::vector<std::string> arguments = {zqtest::TestPythonHttpsServer::kPython,
                                          std::string(ZQ_TEST_DATA_DIR) + "/streamrelay/relay_peer.py"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  }
  // Must stay declared before mEvents, which is constructed from it and has to be destroyed first.
  zqtest::TestProcess mProcess;
  zqtest::TestEventLines mEvents{mProcess};
};

// Collects blocks from the delivery callback while the test polls Size, hence the mutex around
// both. Add reads the first payload byte, so a block must not be empty.
struct Received {
  std::mutex mutex;
  std::vector<std::pair<long long, int>> blocks;  // sample time, first payload byte
  void Add(const StreamDataBlockPtr& block) {
    const auto& data = block->GetStreamBlock()->data;
    std::lock_guard<std::mutex> lock(mutex);
    blocks.emplace_back(block->GetSampleTimestamp().GetNanoSeconds(), static_cast<const uint8_t*>(data->Data())[0]);
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(mutex);
    return blocks.size();
  }
};

class RelayStreamsConnectionTest : public ::testing::Test {
 protected:
  // The peer lives exactly as long as the body runs. An ASSERT that fails in the body leaves only
  // that lambda, and GTEST_SKIP leaves only this helper, so a test should have nothing after its
  // call that depends on the outcome.
  template <typename Body>
  void InPrivateNetwork(std::vector<std::string> peerArguments, Body body) {
    ZQ_REQUIRE_PYTHON_MODULE("websockets");
    const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork&) {
      RelayPeer peer(mFolder.Path() / "peer.log", peerArguments);
      body(peer);
    });
    if (skipped) GTEST_SKIP() << *skipped;
  }
  ZqTestTempFolder mFolder;
};

TEST_F(RelayStreamsConnectionTest, PlaysTheRelayedBlocksAndFollowsTheCommands) {
  InPrivateNetwork({"--damaged"}, [](RelayPeer& peer) {
    auto relay = ServerStreamsConnection::Open("127.0.0.1", "sess 1", "/rec/a&b#c.zql");
    // The session and path are percent-encoded, so a space, & or # cannot break up the query; the
    // slashes of the path stay as they are.
    EXPECT_EQ(peer.WaitFor("OPEN"),
              "OPEN /com.brellix.webinterface.WebStreamModule/relay.zql?session=sess%201&source=file&filePath=/rec/"
              "a%26b%23c.zql");
    EXPECT_FALSE(relay->IsSeekable());
    EXPECT_EQ(relay->GetStreamGroupSourceAttributes().Get("Type").GetString(), "Relayed");
    EXPECT_EQ(relay->GetStartPosition(), ZqTimestamp(kSecond));
    ASSERT_EQ(relay->GetInputStreamGroups().size(), 2u);
    EXPECT_EQ(relay->GetLoopStart(), ZqTimestamp(0LL));
    relay->ClearLoop();
    // The local state changes with the call itself; the peer's confirmation is awaited only
    // afterwards.
    EXPECT_FALSE(relay->HasLoop());
    EXPECT_EQ(peer.WaitFor("CMD"), "CMD ClearLoop:{}");

    auto stream = relay->GetBlockInputStreamWithIdentifier({0, 0});
    Received received;
    // The position a subscriber reads while it is given a block has reached that block.
    std::mutex positionsMutex;
    std::vector<long long> positionsAtDelivery;
    // Subscribing comes before Start, or the first blocks could pass unseen.
    stream->Subscribe(
        "test",
        [&](StreamDataBlockPtr block) {
          {
            std::lock_guard<std::mutex> lock(positionsMutex);
            positionsAtDelivery.push_back(relay->GetCurrentPosition().GetNanoSeconds());
          }
          // Added after the position is stored: once ten blocks are counted, ten positions are
          // certain to be there too.
          received.Add(block);
        },
        BlockInputStream::Direct);
    std::mutex progressMutex;
    long long lastProgress = 0;
    auto progress = relay->ConnectToTimestampProgressionSignal([&](ZqTimestamp t) {
      std::lock_guard<std::mutex> lock(progressMutex);
      lastProgress = t.GetNanoSeconds();
    });

    relay->Start();
    EXPECT_EQ(peer.WaitFor("CMD"), "CMD Start:{}");
    // The two damaged frames are dropped; all ten blocks arrive in order with their bytes.
    ASSERT_TRUE(ZqWaitUntil([&] { return received.Size() == 10; }));
    for (int i = 0; i < 10; ++i) {
      // Block i carries the time 1 s + i * 10 ms and i as its first byte, so the last one, 9, lies
      // at 1.09 s. That is the position and progress expected below.
      EXPECT_EQ(received.blocks[i], (std::pair<long long, int>{kSecond + i * 10'000'000LL, i}));
    }
    {
      std::lock_guard<std::mutex> lock(positionsMutex);
      ASSERT_GE(positionsAtDelivery.size(), 10u);
      // At least, not equal: the position may already have moved past the block being delivered.
      for (int i = 0; i < 10; ++i) EXPECT_GE(positionsAtDelivery[i], kSecond + i * 10'000'000LL) << i;
    }
    EXPECT_EQ(relay->GetCurrentPosition(), ZqTimestamp(kSecond + 90'000'000LL));
    {
      std::lock_guard<std::mutex> lock(progressMutex);
      EXPECT_EQ(lastProgress, kSecond + 90'000'000LL);
    }

    std::mutex jumpMutex;
    std::vector<int> jumped;
    // Both jumps are sent without waiting for the first to finish. They are numbered 0 and 1, and
    // each callback must run once, in the order of the calls.
    relay->JumpToPosition(ZqTimestamp(kSecond), [&] {
      std::lock_guard<std::mutex> lock(jumpMutex);
      jumped.push_back(0);
    });
    relay->JumpToPosition(ZqTimestamp(2 * kSecond), [&] {
      std::lock_guard<std::mutex> lock(jumpMutex);
      jumped.push_back(1);
    });
    EXPECT_EQ(peer.WaitFor("CMD Jump"),
              "CMD Jump:{\"pos\":\"ZqTimestamp:1970-01-01T00:00:01.000000000Z\",\"jumpId\":0.0}");
    EXPECT_EQ(peer.WaitFor("CMD Jump"),
              "CMD Jump:{\"pos\":\"ZqTimestamp:1970-01-01T00:00:02.000000000Z\",\"jumpId\":1.0}");
    ASSERT_TRUE(ZqWaitUntil([&] {
      std::lock_guard<std::mutex> lock(jumpMutex);
      return jumped.size() == 2;
    }));
    EXPECT_EQ(jumped, (std::vector<int>{0, 1}));

    relay->SetLoop(ZqTimestamp(kSecond), ZqTimestamp(kSecond + 50'000'000LL));
    EXPECT_TRUE(relay->HasLoop());
    EXPECT_EQ(peer.WaitFor("CMD SetLoop").rfind("CMD SetLoop:{\"start\":", 0), 0u);
    relay->Stop();
    EXPECT_EQ(peer.WaitFor("CMD Stop"), "CMD Stop:{}");

    // A time selection delivers its blocks as they arrive, the last one marked.
    auto selection =
        relay->NewSelection({{0, 0}}, ZqTimestamp(kSecond + 20'000'000LL), ZqTimestamp(kSecond + 50'000'000LL));
    std::vector<std::pair<long long, int>> selected;
    // ProcessBlocks returns when the selection is complete, so the result is read without a lock
    // or a wait. The end is exclusive: from 1.02 s to 1.05 s come the blocks at 1.02, 1.03 and
    // 1.04, and the last one carries SelectionLast.
    selection->ProcessBlocks([&](StreamDataBlockPtr block) {
      selected.emplace_back(block->GetSampleTimestamp().GetNanoSeconds(), block->GetStreamEvent().code);
    });
    EXPECT_EQ(selected, (std::vector<std::pair<long long, int>>{{kSecond + 20'000'000LL, StreamEvent::Continuing},
                                                                {kSecond + 30'000'000LL, StreamEvent::Continuing},
                                                                {kSecond + 40'000'000LL, StreamEvent::SelectionLast}}));
    EXPECT_EQ(peer.WaitFor("CMD NewSelection"),
              "CMD NewSelection:{\"selectionId\":0.0,\"selectionStart\":\"ZqTimestamp:1970-01-01T00:00:01.020000000Z\","
              "\"selectionEnd\":\"ZqTimestamp:1970-01-01T00:00:01.050000000Z\",\"streams\":[{\"groupIndex\":0.0,"
              "\"streamIndex\":0.0}]}");
    // The callbacks refer to local variables declared after relay, which are destroyed before it.
    // Unsubscribing and closing here ends their use in time.
    stream->UnSubscribe("test");
    relay->Close();
    EXPECT_EQ(peer.WaitFor("CLOSED"), "CLOSED");
    // After Close, requests that need an answer throw, while a plain command such as Start returns
    // quietly.
    EXPECT_ANY_THROW(relay->NewSelection({{0, 0}}, ZqTimestamp(0LL), ZqTimestamp(1LL)));
    EXPECT_ANY_THROW(relay->GetStreamGroupSourceAttributes());
    relay->Start();  // sends nothing, harms nothing
  });
}

TEST_F(RelayStreamsConnectionTest, LiveRelayAsksForTheLiveSource) {
  InPrivateNetwork({}, [](RelayPeer& peer) {
    // An empty path selects the live source, and the request then has no filePath parameter at
    // all.
    auto relay = ServerStreamsConnection::Open("127.0.0.1", "s", "");
    EXPECT_EQ(peer.WaitFor("OPEN"), "OPEN /com.brellix.webinterface.WebStreamModule/relay.zql?session=s&source=live");
    relay->Close();
  });
}

TEST_F(RelayStreamsConnectionTest, ALostConnectionEndsTheSourceAndReleasesItsSelections) {
  InPrivateNetwork({"--close-after-start"}, [](RelayPeer& peer) {
    auto relay = ServerStreamsConnection::Open("127.0.0.1", "s", "/rec/a.zql");
    // Requested before Start, because the peer closes the connection once it has been started.
    auto selection = relay->NewSelection({{0, 1}}, ZqTimestamp(0LL), ZqTimestamp(kSecond));
    relay->Start();
    EXPECT_EQ(peer.WaitFor("CLOSED"), "CLOSED");
    // The requested selection never gets frames: the end of the relay wakes its caller.
    selection->ProcessBlocks([](StreamDataBlockPtr) {});
    // The client may notice the loss later than the peer reports it, so new selections are tried
    // until one throws.
    ASSERT_TRUE(ZqWaitUntil([&] {
      try {
        relay->NewSelection({{0, 0}}, ZqTimestamp(0LL), ZqTimestamp(1LL));
        return false;
      } catch (const std::exception&) {
        return true;
      }
    }));
    // Closing must still work after the connection has been lost.
    relay->Close();
  });
}

}  // namespace
