// The storage locations hand the platform's reports of changed drives to their subscribers.
#include <core/storage/location/InternalStorageLocationManager.h>
#include <core/storage/location/StorageLocationManager.h>

#include <gtest/gtest.h>

#include "storage/location/FakeStorageManager.h"
#include "support/ZqTestTempFolder.h"

#include <memory>

namespace {

TEST(StorageChangeRelayTest, EachReportReachesTheConnectedCallbacksUntilTheirConnectionsGo) {
  auto storage = std::make_shared<FakeStorageManager>();
  // Held by a pointer so that the test can destroy the locations while the storage manager lives
  // on.
  auto locations = std::make_unique<StorageLocationManager>(1000, storage);
  int first = 0;
  int second = 0;
  // The callback stays connected for as long as this object lives, and here it even outlives the
  // locations.
  ZqScopedConnection one = locations->ConnectToStorageChanged([&] { ++first; });
  {
    ZqScopedConnection two = locations->ConnectToStorageChanged([&] { ++second; });
    storage->NotifyDrivesChanged();
  }
  storage->NotifyDrivesChanged();
  // The first report reached both callbacks, the second only this one, since the other connection
  // ended with its block.
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 1);
  // Once the locations are gone a report reaches nobody.
  locations.reset();
  storage->NotifyDrivesChanged();
  EXPECT_EQ(first, 2);
}

TEST(StorageChangeRelayTest, TheInternalFolderFollowsThePlatformsStorageManager) {
  auto storage = std::make_shared<FakeStorageManager>();
  // The override comes before the locations are built: they are given no storage manager of their
  // own and have to find this one through the platform.
  ZqScopedStorageManagerOverride platform(storage);
  ZqTestTempFolder folder;
  InternalStorageLocationManager locations(folder.Path() / "recordings");
  int reports = 0;
  ZqScopedConnection connection = locations.ConnectToStorageChanged([&] { ++reports; });
  storage->NotifyDrivesChanged();
  EXPECT_EQ(reports, 1);
}

}  // namespace
