#include <modules/arrayconnection/ArrayConnection.h>
#include <modules/arrayconnection/ArrayConnectionsDetail.h>
#include <modules/arrayconnection/ArrayConnectionsManager.h>
#include <modules/arrayconnection/ArrayDiscovery.h>

#include <core/engine/Features.h>
#include <core/stream/block/ArrayDataBlock.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/array/description/ZqMicrophoneArrayDiscovery.h>
#include <zqf/array/description/ZqMicrophoneArrayDriver.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayDevices.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayGen2.h>
#include <zqf/array/net/discovery/ZqNetMicrophoneArray.h>
#include <zqf/array/net/discovery/ZqNetMicrophoneArrayDriver.h>
#include <zqf/array/usb/device/ZqUsbMicrophoneArray.h>
#include <zqf/array/usb/device/ZqUsbMicrophoneArrayDiscovery.h>
#include <zqf/array/usb/device/ZqUsbMicrophoneArrayDriver.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/signal/ZqScopedConnection.h>

#include <gtest/gtest.h>

#include "ConnectionTestEngine.h"
#include "array/net/device/ZqNetMicrophoneArrayGen2Bench.h"
#include "array/net/protocol/ZqSimulatedNetArrayAudio.h"
#include "array/usb/device/ZqSimulatedUsbArrayDescription.h"
#include "array/usb/device/ZqSimulatedUsbBus.h"
#include "support/ZqInstantPauses.h"
#include "support/ZqNetArrayResources.h"
#include "support/ZqPrivateNetwork.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqWaitUntil.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace array_connections_on_simulated_arrays_test {

namespace {

namespace bench = ZqNetMicrophoneArrayGen2Bench;
using ArrayPointer = std::shared_ptr<ZqMicrophoneArray>;
using ConnectionPointer = std::shared_ptr<ArrayConnection>;
using Manager = ArrayConnections::detail::BasicManager<ArrayConnection>;

// Arrays on a loaded machine: the network discovery sweeps twice a second, the USB discovery
// waits a second before it tries a device, and a rebooted array stays away a second.
constexpr std::chrono::seconds kGuard(60);

constexpr const char* kFirstAddress = "10.0.0.201";
constexpr const char* kSecondAddress = "10.0.0.202";
constexpr const char* kUsbSerial = "FNU-7-0001";
// The channels of the network arrays' type "S1".
constexpr size_t kNetworkChannels = 8;

// The machine's platform, without another engine process that would keep the arrays.
class OnlyEnginePlatform : public ZqPlatform {
 public:
  std::filesystem::path GetDirectory(const SystemDirectory& kind) const override { return mBase.GetDirectory(kind); }
  std::filesystem::path GetProductExecutablePath(std::string name) const override {
    return mBase.GetProductExecutablePath(std::move(name));
  }
  bool ServerProcessAlreadyPresent() const override { return false; }

 private:
  ZqPlatform& mBase = *ZqPlatform::GetInstance();
};

bench::Setup NetworkArraySetup(const std::string& address, const std::string& serial) {
  bench::Setup setup;
  setup.address = address;
  setup.serial = serial;
  return setup;
}

// Two generation-2 network arrays (10.0.0.201 and 10.0.0.202) answering status requests on the
// array side of the private network and one generation-1 USB array on a simulated bus, with the
// network and USB driver families installed over them and an engine for the connections. The
// process-wide array discovery made while it lives finds all three.
class SimulatedArrays {
 public:
  explicit SimulatedArrays(ZqPrivateNetwork& network) {
    mStoreWritten = ZqNetArrayResources::WriteStore();
    if (!mStoreWritten) return;
    // The simulated USB array keeps no clock that could be regulated.
    const std::filesystem::path settings =
        ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings);
    std::filesystem::create_directories(settings);
    std::ofstream(settings / "disableTimesync").put('\n');
    for (const auto& [address, serial] :
         {std::pair<const char*, const char*>{kFirstAddress, "QRA670-00001"}, {kSecondAddress, "QRA670-00002"}}) {
      const bench::Setup setup = NetworkArraySetup(address, serial);
      auto array = std::make_unique<ZqSimulatedNetArrayGen2>(network, bench::Information(setup));
      bench::Prepare(*array, setup);
      array->Start();
      array->StartStatusReplies();
      mNetworkArrays.push_back(std::move(array));
    }
    auto identity = ZqSimulatedArrayController::ArrayIdentity();
    identity.bus = 3;
    identity.port = 1;
    identity.address = 9;
    mUsbArray = ZqSimulatedUsbArray::MakeController(5, ZqSimulatedUsbArrayDescription(), false, identity);
    // A unit whose cameras come from the computer's MIPI camera discovery (which finds none), not
    // cameras built into the array: the session of its connection streams audio only.
    mUsbArray->version.serialNumber = kUsbSerial;
    ZqSimulatedUsbArray::SetCapabilities(*mUsbArray, 2, 0, 0);
    mUsbArray->statusReply[8] = 4;  // ready, not streaming
    mBus.Attach(mUsbArray);
  }
  SimulatedArrays(const SimulatedArrays&) = delete;
  SimulatedArrays& operator=(const SimulatedArrays&) = delete;

  bool StoreWritten() const { return mStoreWritten; }
  ConnectionTestEngine& Engine() { return mEngine; }
  ZqSimulatedNetArrayGen2& NetworkArray(size_t index) { return *mNetworkArrays.at(index); }
  // The USB array leaves the bus.
  void UnplugUsbArray() { mBus.Detach(*mUsbArray); }

 private:
  // The arrays' pauses pass at once: the set-up of a network array's camera waits almost six
  // seconds for registers the simulated array takes at once. Made first, it outlives every thread.
  ZqInstantPauses mPauses;
  ZqScopedXdgFolders mFolders;
  OnlyEnginePlatform mPlatform;
  ZqScopedPlatformOverride mPlatformOverride{mPlatform};
  ZqScopedNetMicrophoneArrayGenerations mGenerations{ZqNetMicrophoneArrayDevices()};
  bool mStoreWritten = false;
  std::vector<std::unique_ptr<ZqSimulatedNetArrayGen2>> mNetworkArrays;
  ZqSimulatedUsbBus mBus;
  std::shared_ptr<ZqSimulatedArrayController> mUsbArray;
  ZqScopedMicrophoneArrayDrivers mDrivers{{std::make_shared<ZqNetMicrophoneArrayDriver>(),
                                           std::make_shared<ZqUsbMicrophoneArrayDriver>(
                                               ZqUsbMicrophoneArrayDiscovery::Environment{mBus.HotPlug(), {}, {}})}};
  ConnectionTestEngine mEngine;
};

bool IsNetworkArray(const ArrayPointer& array) {
  return std::dynamic_pointer_cast<ZqNetMicrophoneArrayGen2>(array) != nullptr;
}
bool IsUsbArray(const ArrayPointer& array) { return std::dynamic_pointer_cast<ZqUsbMicrophoneArray>(array) != nullptr; }

std::vector<std::string> Identifiers(const std::vector<ConnectionPointer>& connections) {
  std::vector<std::string> identifiers;
  for (const auto& connection : connections) identifiers.push_back(connection->GetArrayIdentifier());
  return identifiers;
}

// What the discoverer announced.
class Announcements {
 public:
  explicit Announcements(ArrayConnections::ArrayDiscovery& discovery) {
    mAdded =
        ZqScopedConnection::Create(discovery.ConnectionAdded.connect([this](std::shared_ptr<InputStreamGroup> group) {
          std::lock_guard<std::mutex> lock(mMutex);
          mAddedConnections.push_back(std::dynamic_pointer_cast<ArrayConnection>(group));
        }));
    mRemoved =
        ZqScopedConnection::Create(discovery.ConnectionRemoved.connect([this](std::shared_ptr<InputStreamGroup> group) {
          std::lock_guard<std::mutex> lock(mMutex);
          mRemovedConnections.push_back(std::dynamic_pointer_cast<ArrayConnection>(group));
        }));
  }
  std::vector<ConnectionPointer> Added() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mAddedConnections;
  }
  std::vector<ConnectionPointer> Removed() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRemovedConnections;
  }

 private:
  std::mutex mMutex;
  std::vector<ConnectionPointer> mAddedConnections;
  std::vector<ConnectionPointer> mRemovedConnections;
  ZqScopedConnection mAdded;
  ZqScopedConnection mRemoved;
};

std::vector<ConnectionPointer> ActiveConnections(ArrayConnections::ArrayDiscovery& discovery) {
  std::vector<ConnectionPointer> connections;
  for (const auto& group : discovery.GetConnections()) {
    connections.push_back(std::dynamic_pointer_cast<ArrayConnection>(group));
  }
  return connections;
}

// The three simulated arrays become three active connections of the system's array discovery;
// a rebooted network array is dropped and found again, and its new connection is active; the
// unplugged USB array loses its connection.
TEST(ArrayConnectionsOnSimulatedArrays, DiscoveredArraysBecomeActiveConnectionsAndARebootedArrayComesBack) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    SimulatedArrays arrays(network);
    ZQ_REQUIRE_PROVIDED(arrays.StoreWritten(), ZqNetArrayResources::kNotWritten);
    ArrayConnections::ArrayDiscovery discovery(ArrayDiscovery::TimeSyncMode::Disabled);
    Announcements announced(discovery);
    discovery.StartDiscovering();

    // A connection whose first activation failed (a register exchange timed out on a busy
    // machine) is activated with the next array and then not announced: wait for the active ones.
    ASSERT_TRUE(ZqWaitUntil([&] { return ActiveConnections(discovery).size() == 3; }, kGuard))
        << ActiveConnections(discovery).size() << " connections active";
    const auto connections = ActiveConnections(discovery);
    ASSERT_EQ(connections.size(), 3u);
    for (const auto& added : announced.Added()) {
      EXPECT_NE(std::find(connections.begin(), connections.end(), added), connections.end())
          << "announced connections are among the active ones";
    }
    std::vector<std::string> identifiers = Identifiers(connections);
    std::sort(identifiers.begin(), identifiers.end());
    EXPECT_EQ(std::adjacent_find(identifiers.begin(), identifiers.end()), identifiers.end()) << "one per array";
    int networkArrays = 0, usbArrays = 0;
    for (const auto& connection : connections) {
      SCOPED_TRACE(connection->GetArrayIdentifier());
      EXPECT_TRUE(connection->IsActive());
      const auto streams = connection->GetBlockInputStreams();
      ASSERT_FALSE(streams.empty());
      EXPECT_EQ(streams.front()->GetType(), "ArrayAudio");
      networkArrays += IsNetworkArray(connection->GetMicrophoneArray()) ? 1 : 0;
      usbArrays += IsUsbArray(connection->GetMicrophoneArray()) ? 1 : 0;
    }
    EXPECT_EQ(networkArrays, 2);
    EXPECT_EQ(usbArrays, 1);
    EXPECT_NE(std::find(identifiers.begin(), identifiers.end(), kFirstAddress), identifiers.end());
    EXPECT_NE(std::find(identifiers.begin(), identifiers.end(), kSecondAddress), identifiers.end());

    // The reboot of the first network array's connection.
    const auto rebooted = std::find_if(connections.begin(), connections.end(),
                                       [](const auto& c) { return c->GetArrayIdentifier() == kFirstAddress; });
    ASSERT_NE(rebooted, connections.end());
    const ConnectionPointer before = *rebooted;
    const ArrayPointer oldArray = before->GetMicrophoneArray();
    oldArray->Reboot();
    EXPECT_TRUE(std::dynamic_pointer_cast<ZqNetMicrophoneArray>(oldArray)->ArrayMarkedForRediscovery());
    ASSERT_TRUE(ZqWaitUntil([&] { return announced.Removed().size() == 1; }, kGuard)) << "the rebooted array leaves";
    EXPECT_EQ(announced.Removed()[0], before);
    EXPECT_FALSE(before->IsActive());
    EXPECT_TRUE(before->GetBlockInputStreams().empty());
    const auto comeBack = [&]() -> ConnectionPointer {
      for (const auto& connection : ActiveConnections(discovery)) {
        if (connection->GetArrayIdentifier() == kFirstAddress && connection != before) return connection;
      }
      return nullptr;
    };
    ASSERT_TRUE(ZqWaitUntil([&] { return comeBack() != nullptr; }, kGuard)) << "and comes back";
    const ConnectionPointer after = comeBack();
    EXPECT_NE(after->GetMicrophoneArray(), oldArray) << "a new array object for the rebooted array";
    EXPECT_TRUE(after->IsActive());
    EXPECT_EQ(ActiveConnections(discovery).size(), 3u);

    // The USB array leaves the bus and its connection goes with it.
    const auto usbConnection = std::find_if(connections.begin(), connections.end(),
                                            [](const auto& c) { return IsUsbArray(c->GetMicrophoneArray()); });
    ASSERT_NE(usbConnection, connections.end());
    arrays.UnplugUsbArray();
    ASSERT_TRUE(ZqWaitUntil([&] { return announced.Removed().size() == 2; }, kGuard)) << "the unplugged array leaves";
    EXPECT_EQ(announced.Removed()[1], *usbConnection);
    EXPECT_FALSE((*usbConnection)->IsActive());
    EXPECT_EQ(ActiveConnections(discovery).size(), 2u);

    discovery.StopDiscovering();
    EXPECT_TRUE(discovery.GetConnections().empty());
    for (const auto& connection : announced.Added()) EXPECT_FALSE(connection->IsActive());
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// A connection manager with room for two active connections, fed by the process-wide array
// discovery as the system's array discovery feeds its own: the third array waits, and gets the
// slot that a blacklisted or a removed array frees.
class LimitedManager {
 public:
  explicit LimitedManager(SystemEventHandler& handler)
      : mManager(2, ArrayConnections::detail::ConnectionFactory(true, Features::PreferredSamplerate::Hz44100),
                 handler) {
    mDiscovery = ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true);
    mSubscriptions = mDiscovery->ConnectToMicrophoneArraysChanged(
        [this](ArrayPointer array) {
          zqf::detail::InvokeOrDispatchOnQueue(mManager, [this, array] {
            try {
              mManager.AddConnection(array);
              std::lock_guard<std::mutex> lock(mMutex);
              mOrder.push_back(array->GetArrayIdentifier());
            } catch (const std::exception& error) {
              ADD_FAILURE() << "adding " << array->GetArrayIdentifier() << ": " << error.what();
            }
          });
        },
        [this](ArrayPointer array) {
          zqf::detail::InvokeOrDispatchOnQueue(mManager, [this, array] { mManager.RemoveConnection(array); });
        },
        true);
  }
  // Runs `function` on the manager's queue and waits for it.
  template <typename Function>
  auto Run(Function function) {
    return zqf::detail::InvokeOrDispatchOnQueue(mManager, std::move(function)).get();
  }

  ~LimitedManager() {
    mSubscriptions.clear();
    Run([this] { mManager.RemoveAllConnections(); });
  }

  // The identifiers in the order their arrays were added.
  std::vector<std::string> Order() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mOrder;
  }
  std::vector<std::string> Active() {
    return Identifiers(Run([this] { return mManager.ListActiveConnections(); }));
  }
  ConnectionPointer Find(const std::string& identifier) {
    return Run([this, identifier] { return mManager.FindConnectionByIdentifier(identifier); });
  }
  void Blacklist(const std::string& identifier) {
    Run([this, identifier] { mManager.AddToBlacklist(identifier); });
  }
  void Unblacklist(const std::string& identifier) {
    Run([this, identifier] { mManager.RemoveFromBlacklist(identifier); });
  }
  void RebootActiveArrays() {
    Run([this] { mManager.RebootActiveArrays(); });
  }

 private:
  Manager mManager;
  std::shared_ptr<ZqMicrophoneArrayDiscovery> mDiscovery;
  std::vector<ZqScopedConnection> mSubscriptions;
  std::mutex mMutex;
  std::vector<std::string> mOrder;
};

TEST(ArrayConnectionsOnSimulatedArrays, TheArrayBeyondTheLimitWaitsForABlacklistedOrRemovedArraysSlot) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    SimulatedArrays arrays(network);
    ZQ_REQUIRE_PROVIDED(arrays.StoreWritten(), ZqNetArrayResources::kNotWritten);
    LimitedManager manager(arrays.Engine().Main());
    ASSERT_TRUE(ZqWaitUntil([&] { return manager.Order().size() == 3; }, kGuard))
        << manager.Order().size() << " arrays added";
    const std::vector<std::string> order = manager.Order();
    const std::string& first = order[0];
    const std::string& second = order[1];
    const std::string& third = order[2];
    EXPECT_EQ(manager.Active(), (std::vector<std::string>{first, second})) << "the first two in the order of addition";
    const ConnectionPointer waiting = manager.Find(third);
    ASSERT_NE(waiting, nullptr);
    EXPECT_FALSE(waiting->IsActive());
    EXPECT_TRUE(waiting->GetBlockInputStreams().empty());

    // Blacklisting the first frees its slot for the third.
    const ConnectionPointer blacklisted = manager.Find(first);
    manager.Blacklist(first);
    EXPECT_FALSE(blacklisted->IsActive());
    EXPECT_TRUE(blacklisted->GetBlockInputStreams().empty());
    EXPECT_TRUE(waiting->IsActive());
    ASSERT_FALSE(waiting->GetBlockInputStreams().empty());
    EXPECT_EQ(waiting->GetBlockInputStreams().front()->GetType(), "ArrayAudio");
    EXPECT_EQ(manager.Active(), (std::vector<std::string>{second, third}));

    // Off the blacklist it waits: both slots are taken.
    manager.Unblacklist(first);
    EXPECT_EQ(manager.Active(), (std::vector<std::string>{second, third}));
    EXPECT_FALSE(blacklisted->IsActive());

    // The second array goes away; the first gets its slot.
    if (second == kFirstAddress || second == kSecondAddress) {
      arrays.NetworkArray(second == kFirstAddress ? 0 : 1).Stop();
    } else {
      arrays.UnplugUsbArray();
    }
    ASSERT_TRUE(ZqWaitUntil([&] { return manager.Find(second) == nullptr; }, kGuard)) << second << " stays";
    EXPECT_EQ(manager.Active(), (std::vector<std::string>{first, third}));
    EXPECT_TRUE(blacklisted->IsActive());

    // The manager reboots the arrays of both active connections: a network array comes back
    // under a new connection, which is active again; the USB array stays.
    const ConnectionPointer beforeFirst = manager.Find(first);
    const ConnectionPointer beforeThird = manager.Find(third);
    manager.RebootActiveArrays();
    const auto cameBack = [&](const std::string& identifier, const ConnectionPointer& before) {
      if (identifier == kFirstAddress || identifier == kSecondAddress) {
        const ConnectionPointer now = manager.Find(identifier);
        return now != nullptr && now != before && now->IsActive();
      }
      return before->IsActive();
    };
    EXPECT_TRUE(ZqWaitUntil([&] { return cameBack(first, beforeFirst) && cameBack(third, beforeThird); }, kGuard));
    std::vector<std::string> active = manager.Active();
    std::sort(active.begin(), active.end());
    std::vector<std::string> expected{first, third};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(active, expected) << "a rebooted array comes back at the end of the list";
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// Keeps the blocks a stream publishes.
class BlockRecorder {
 public:
  explicit BlockRecorder(BlockInputStream& stream) : mStream(stream) {
    stream.Subscribe(
        "recorder",
        [this](std::shared_ptr<StreamDataBlock> block) {
          std::lock_guard<std::mutex> lock(mMutex);
          mBlocks.push_back(std::move(block));
        },
        BlockInputStream::Direct);
  }
  ~BlockRecorder() { mStream.UnSubscribe("recorder"); }

  std::vector<std::shared_ptr<StreamDataBlock>> Blocks() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mBlocks;
  }

 private:
  BlockInputStream& mStream;
  std::mutex mMutex;
  std::vector<std::shared_ptr<StreamDataBlock>> mBlocks;
};

// The audio the network array multicasts reaches the engine as "ArrayAudio" blocks of the
// connection's stream 0.
TEST(ArrayConnectionsOnSimulatedArrays, AnActiveNetworkArrayConnectionPublishesArrayAudioBlocks) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    SimulatedArrays arrays(network);
    ZQ_REQUIRE_PROVIDED(arrays.StoreWritten(), ZqNetArrayResources::kNotWritten);
    ArrayConnections::ArrayDiscovery discovery(ArrayDiscovery::TimeSyncMode::Disabled);
    discovery.StartDiscovering();
    ConnectionPointer connection;
    ASSERT_TRUE(ZqWaitUntil(
        [&] {
          for (const auto& active : ActiveConnections(discovery)) {
            if (active->GetArrayIdentifier() == kFirstAddress) connection = active;
          }
          return connection != nullptr;
        },
        kGuard));
    ASSERT_TRUE(connection->IsActive());
    const auto streams = connection->GetBlockInputStreams();
    ASSERT_FALSE(streams.empty());
    BlockInputStream& audio = *streams.front();
    EXPECT_EQ(audio.GetType(), "ArrayAudio");
    EXPECT_EQ(audio.GetStreamIdentifier(), (StreamIdentifier{connection->GetGroupIndex(), 0}));

    BlockRecorder recorder(audio);
    const int port = connection->GetMicrophoneArray()->GetArrayDescription().GetAudioNetworkProtocol().networkPort;
    std::atomic<bool> done{false};
    // The array multicasts until the blocks have come; the receiver may join the group late.
    std::thread sender([&] {
      network.EnterArraySide();
      ZqSimulatedNetArrayAudio multicast(kFirstAddress, "225.0.0.201", port,
                                         {2, 64, static_cast<int64_t>(kNetworkChannels), 22676, 0});
      uint64_t next = 0;
      while (!done) {
        multicast.Send(next, 16);
        next += 16;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    const bool arrived = ZqWaitUntil([&] { return recorder.Blocks().size() >= 3; }, kGuard);
    done = true;
    sender.join();
    ASSERT_TRUE(arrived) << recorder.Blocks().size() << " blocks";
    for (const auto& block : recorder.Blocks()) {
      EXPECT_EQ(block->GetStreamType(), "ArrayAudio");
      EXPECT_EQ(block->GetStreamIdentifier(), audio.GetStreamIdentifier());
      const auto arrayBlock = std::dynamic_pointer_cast<ArrayDataBlock>(block);
      ASSERT_NE(arrayBlock, nullptr);
      // The frames are the multicast ones in order: each channel's scripted sample grows by 5
      // from one frame to the next.
      const auto samples = arrayBlock->GetSampleData();
      const auto* values = static_cast<const uint16_t*>(samples->Data());
      const size_t count = samples->Size() / sizeof(uint16_t);
      ASSERT_EQ(count % kNetworkChannels, 0u);
      ASSERT_GE(count, 2 * kNetworkChannels);
      size_t unexpected = 0;
      for (size_t at = kNetworkChannels; at < count; ++at) {
        if (static_cast<uint16_t>(values[at] - values[at - kNetworkChannels]) != 5) ++unexpected;
      }
      EXPECT_EQ(unexpected, 0u);
    }
    discovery.StopDiscovering();
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

}  // namespace array_connections_on_simulated_arrays_test
