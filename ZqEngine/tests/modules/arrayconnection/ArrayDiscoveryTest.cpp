/*
 * Drives an array discovery with fake arrays handed to it through a fake driver, and checks which
 * of them become connections. Results are read from the added and removed signals that the fixture
 * records, from the discovery's own listing, and from the log and error keys. Each test starts
 * discovering before it asks the driver for its last discovery, and stops at the end. Outcomes can
 * arrive after Add or Remove returns, so the tests wait for a visible effect before they check the
 * rest.
 */
#include <modules/arrayconnection/ArrayConnectionsDetail.h>
#include <modules/arrayconnection/ArrayDiscovery.h>

#include <core/stream/block/BlockInputStream.h>

#include <zqf/array/description/ZqMicrophoneArrayDriver.h>
#include <zqf/platform/ZqPlatform.h>

#include <gtest/gtest.h>

#include "ConnectionTestEngine.h"
#include "FakeConnectedArray.h"
#include "support/ZqFakeMicrophoneArrayDiscovery.h"
#include "support/ZqLogCapture.h"
#include "support/ZqWaitUntil.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace array_discovery_test {

namespace {

// A platform without another engine process.
class NoServerPlatform : public ZqPlatform {
 public:
  std::filesystem::path GetDirectory(const SystemDirectory&) const override { return "/fake/"; }
  std::filesystem::path GetProductExecutablePath(std::string) const override { return "/fake/program"; }
  bool ServerProcessAlreadyPresent() const override { return false; }
};

class ArrayDiscoveryTest : public ::testing::Test {
 protected:
  // Subscribes in the body, when every member exists and discovering has not started, so no signal
  // is missed.
  ArrayDiscoveryTest() {
    mAdded =
        ZqScopedConnection::Create(mDiscovery.ConnectionAdded.connect([this](std::shared_ptr<InputStreamGroup> group) {
          std::lock_guard<std::mutex> lock(mMutex);
          mAddedGroups.push_back(std::move(group));
        }));
    mRemoved = ZqScopedConnection::Create(
        mDiscovery.ConnectionRemoved.connect([this](std::shared_ptr<InputStreamGroup> group) {
          std::lock_guard<std::mutex> lock(mMutex);
          mRemovedGroups.push_back(std::move(group));
        }));
  }

  // Returns a copy made under the lock, so a test can index it while a handler appends to the
  // original.
  std::vector<std::shared_ptr<InputStreamGroup>> Added() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mAddedGroups;
  }
  std::vector<std::shared_ptr<InputStreamGroup>> Removed() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRemovedGroups;
  }

  NoServerPlatform mPlatform;
  // Members are built in declaration order: the platform override and the drivers are in place
  // before mDiscovery is constructed, and outlive it.
  ZqScopedPlatformOverride mPlatformOverride{mPlatform};
  std::shared_ptr<ZqFakeMicrophoneArrayDriver> mDriver = std::make_shared<ZqFakeMicrophoneArrayDriver>();
  ZqScopedMicrophoneArrayDrivers mDrivers{{mDriver}};
  ConnectionTestEngine mEngine;
  ArrayConnections::ArrayDiscovery mDiscovery{ArrayDiscovery::TimeSyncMode::Disabled};
  // Guards both group vectors, which the signal handlers write and the tests read.
  std::mutex mMutex;
  std::vector<std::shared_ptr<InputStreamGroup>> mAddedGroups;
  std::vector<std::shared_ptr<InputStreamGroup>> mRemovedGroups;
  // Declared last and so destroyed first: the handlers are disconnected before the vectors and
  // mutex they use are gone.
  ZqScopedConnection mAdded;
  ZqScopedConnection mRemoved;
};

TEST_F(ArrayDiscoveryTest, AReportedArrayBecomesAnActiveArrayConnection) {
  mDiscovery.StartDiscovering();
  const auto array = std::make_shared<FakeConnectedArray>(FakeArraySettings{});
  mDriver->LastDiscovery()->Add(array);
  ASSERT_TRUE(ZqWaitUntil([&] { return Added().size() == 1; }));
  // The signal carries the base type; a null result here would mean that some other kind of group
  // was added.
  const auto connection = std::dynamic_pointer_cast<ArrayConnection>(Added()[0]);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->GetMicrophoneArray(), array);
  EXPECT_TRUE(connection->IsActive());
  EXPECT_FALSE(connection->GetBlockInputStreams().empty()) << "the session streams the array's audio";
  EXPECT_EQ(mDiscovery.GetConnections(), Added());

  mDriver->LastDiscovery()->Remove(array);
  ASSERT_TRUE(ZqWaitUntil([&] { return Removed().size() == 1; }));
  // Compares pointers: the removal must announce the very object that was added. The local
  // connection keeps it alive for the check that follows.
  EXPECT_EQ(Removed()[0], Added()[0]);
  EXPECT_FALSE(connection->IsActive());
  EXPECT_TRUE(mDiscovery.GetConnections().empty());
  mDiscovery.StopDiscovering();
}

TEST_F(ArrayDiscoveryTest, RefusesArraysThatNeedAFirmwareUpgradeWhenTheProductRequiresIt) {
  // A precondition: without this setting the refusal below would not be put to the test.
  ASSERT_TRUE(ZqEngine::GetMainModule().GetConfigParameters().requireFirmwareUpgrade);
  ZqLogCapture capture;
  mDiscovery.StartDiscovering();
  FakeArraySettings settings;
  settings.firmwareUpgradeRequired = true;
  mDriver->LastDiscovery()->Add(std::make_shared<FakeConnectedArray>(settings));
  // A refused array raises no added signal, so the log line marks the moment of decision; the
  // emptiness checks below would prove nothing before it.
  ASSERT_TRUE(
      capture.WaitFor("ArrayDiscovery::MicrophoneArrayAdded: failed to add array: "
                      "Failed to create array connection: fake-array-1"));
  EXPECT_TRUE(mDiscovery.GetConnections().empty());
  EXPECT_TRUE(Added().empty());
  const auto keys = mEngine.Main().ErrorKeys();
  EXPECT_EQ(std::count_if(keys.begin(), keys.end(),
                          [](const std::string& key) {
                            // Matches at position 0 only, a starts-with test, since the key
                            // continues after this prefix. The count of 1 also rules out a
                            // duplicate error.
                            return key.rfind(ArrayConnections::detail::Logger::kRequireFirmwareUpgradeKey, 0) == 0;
                          }),
            1);
  mDiscovery.StopDiscovering();
}

// An array whose session cannot start keeps an inactive connection with nothing left running, a
// system error for the user, and another try whenever the activation is updated.
TEST_F(ArrayDiscoveryTest, AConnectionThatFailsToActivateIsLeftClosedAndTriedAgain) {
  mDiscovery.StartDiscovering();
  FakeArraySettings settings;
  settings.audio = false;
  const auto silent = std::make_shared<FakeConnectedArray>(settings);
  mDriver->LastDiscovery()->Add(silent);
  const std::string failedKey = std::string(ArrayConnections::detail::Logger::kFailedToActivateKey) + "1001";
  ASSERT_TRUE(ZqWaitUntil([&] {
    const auto keys = mEngine.Main().ErrorKeys();
    return std::find(keys.begin(), keys.end(), failedKey) != keys.end();
  }));
  EXPECT_TRUE(mDiscovery.GetConnections().empty());
  EXPECT_TRUE(Added().empty());
  EXPECT_EQ(silent->startStreaming, 1);
  EXPECT_EQ(silent->stopStreaming, 1) << "the failed session was taken down again";

  FakeArraySettings other;
  other.identifier = "fake-array-2";
  other.serial = "1002";
  // Adding a second array updates the activation, which retries the silent one: its starts and
  // stops both go from 1 to 2.
  mDriver->LastDiscovery()->Add(std::make_shared<FakeConnectedArray>(other));
  ASSERT_TRUE(ZqWaitUntil([&] { return Added().size() == 1; }));
  EXPECT_EQ(silent->startStreaming, 2) << "tried again when the activation was updated";
  EXPECT_EQ(silent->stopStreaming, 2);
  // The one listed connection is the second array's; the silent one stays out after its retry.
  EXPECT_EQ(mDiscovery.GetConnections().size(), 1u);

  mDriver->LastDiscovery()->Remove(silent);
  // Called for its wait, not its result: the listing returns once the connection manager has
  // caught up, so the removal is handled before the keys are read.
  mDiscovery.GetConnections();
  const auto keys = mEngine.Main().ErrorKeys();
  EXPECT_EQ(std::find(keys.begin(), keys.end(), failedKey), keys.end()) << "the removal clears its errors";
  mDiscovery.StopDiscovering();
}

}  // namespace

}  // namespace array_discovery_test
