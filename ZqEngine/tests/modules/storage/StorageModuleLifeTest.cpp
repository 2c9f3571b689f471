// The storage module as an engine loads it: the storage manager made at install with its
// start-up notices, started when all modules have loaded (the demo array recorded, the daily index
// rebuild handed to the task scheduler), stopped and released when the module goes.
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/storage/location/DiskSpaceInfoProvider.h>
#include <core/storage/location/StorageLocationManager.h>
#include <core/task/ScheduledSystemTask.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/scheduler/ZqTaskScheduler.h>
#include <modules/storage/StorageManager.h>
#include <modules/storage/StorageModule.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "engine/TestMainModule.h"
#include "session/HeadlessDemoSession.h"
#include "storage/archive/ArchiveTestSupport.h"
#include "storage/location/LocationTestSupport.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace storage_module_life_test {

namespace {

// An engine with the source discovery and the storage module installed; the ids of the notices
// raised while it was installed, in order.
class InstalledStorage {
 public:
  // prepare gets the runtime folder before the module starts.
  explicit InstalledStorage(const std::function<void(const std::filesystem::path&)>& prepare = {}) {
    // Members are made before the constructor's body runs, so the folders already exist here,
    // while no module has been loaded that could look for a marker.
    if (prepare) prepare(folders.Path() / "runtime");
    engine.RegisterModule(std::make_unique<SourceDiscoveryModule>());
    engine.RegisterModule(std::make_unique<StorageModule>());
    // Connected before LoadModule, because the notices are raised while the module is being
    // installed; a later connection would miss them.
    mConnection = ZqScopedConnection::Create(
        ZqEngine::GetMainModule().SystemErrorAddedSignal.connect([this](const SystemEventHandler::SystemError& error) {
          std::lock_guard<std::mutex> lock(mMutex);
          mRaised.push_back(error.key);
        }));
    engine.LoadModule(StorageModule::kModuleId);
    module = FindModule<StorageModule>(engine);
  }
  // The body runs before the members are destroyed, so the modules are unloaded while the engine
  // and its folders still exist. The storage module goes first, as it depends on source discovery.
  ~InstalledStorage() {
    engine.UnloadModule(StorageModule::kModuleId);
    engine.UnloadModule(SourceDiscoveryModule::kModuleId);
  }
  // Returns a copy made under the lock that the signal's handler takes, so the caller can compare
  // it while further notices arrive.
  std::vector<std::string> Raised() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRaised;
  }

  // Declared before the engine and so destroyed after it.
  ZqScopedXdgFolders folders;
  ZqEngine engine{nullptr, false};
  // Not owned: RegisterModule took over the module, and this pointer is good for as long as the
  // engine keeps it.
  StorageModule* module = nullptr;

 private:
  mutable std::mutex mMutex;
  std::vector<std::string> mRaised;
  // The last member, so it disconnects before the mutex and the list its handler writes to are
  // destroyed.
  ZqScopedConnection mConnection;
};

TEST(StorageModuleTest, CarriesItsIdentityAndAnswersCommandsOnlyWhileInstalled) {
  // This module is made directly and is not given to an engine. It must still answer for its
  // identity, have no storage manager, put up with StreamsOpened and throw on a command that needs
  // the manager.
  StorageModule module;
  EXPECT_EQ(module.GetModuleId(), "com.brellix.storage.StorageModule");
  EXPECT_EQ(module.GetModuleName(), "Storage Module");
  EXPECT_EQ(module.GetModuleDependencies(), std::list<std::string>{"com.brellix.SourceDiscovery"});
  EXPECT_EQ(module.GetModuleRoles(), std::list<std::string>{"com.brellix.modules.storage.StreamsLifetimeManager"});
  EXPECT_EQ(module.GetCommandHandler(), static_cast<CommandHandler*>(&module));
  EXPECT_FALSE(module.GetStorageManager());
  module.StreamsOpened("/nowhere.vel", nullptr);
  // The constant is the helper's result when nothing was thrown, so any exception passes, whatever
  // its text.
  EXPECT_NE(ZqThrownText([&] { module.HandleCommand("ListDrives", {}); }), kZqNothingThrown);

  // Once installed, an unknown command is turned down by name, which shows that commands now reach
  // the handler instead of failing for lack of a manager.
  InstalledStorage installed;
  EXPECT_EQ(ZqThrownText([&] { installed.module->HandleCommand("NoSuchCommand", {}); }),
            "invalid_argument: Unknown command: NoSuchCommand");
  // Calls through a const reference, so the provider must be obtainable from a module that may not
  // be changed.
  const StorageModule& constModule = *installed.module;
  // Two providers, each over the same storage locations.
  const DiskSpaceInfoProvider first = constModule.GetDiskSpaceInfoProvider();
  const DiskSpaceInfoProvider second = constModule.GetDiskSpaceInfoProvider();
  EXPECT_EQ(first.GetDiskSpaceInfo().partitions.size(), second.GetDiskSpaceInfo().partitions.size());
}

// The running module's recording minimum is the one of this machine's memory.
TEST(StorageModuleTest, TheRecordingMinimumIsThatOfTheMachinesMemory) {
  InstalledStorage installed;
  const auto locations = installed.module->GetStorageManager()->storageLocationManager;
  ASSERT_TRUE(locations);
  // Physical memory in bytes: the number of pages times the page size.
  const int64_t memory = static_cast<int64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
  // The limit itself belongs to the lower branch: exactly 2,000,000,000 bytes give half, one byte
  // more gives a quarter.
  const int64_t share = memory > 2'000'000'000LL ? memory / 4 : memory / 2;
  // Four shares, capped at 3,221,225,472. With 8,000,000,000 bytes of memory the share is
  // 2,000,000,000 and four of them are 8,000,000,000, so the cap applies. With 1,000,000,000 bytes
  // the share is 500,000,000 and the minimum is 2,000,000,000, below the cap.
  EXPECT_EQ(locations->GetMinimumFreeSpaceRequiredForRecording(), std::min<int64_t>(share * 4, 3'221'225'472LL));
  // The floor is three quarters of the minimum, cut to a whole number; at the cap that is
  // 2,415,919,104. It lies below the minimum needed to start, so a recording that has begun has
  // room before it is stopped.
  EXPECT_EQ(installed.module->GetRecordingManager()->GetForceStopFloor(),
            static_cast<uint64_t>(static_cast<double>(locations->GetMinimumFreeSpaceRequiredForRecording()) * 0.75));
}

TEST(StorageModuleTest, RaisesTheStartUpNoticesOfTheMarkersPresent) {
  // The last row names the formatted marker first and still expects the repaired notice first: the
  // order of the notices comes from the module, not from the order in which the markers were
  // written.
  const struct {
    const char* name;
    std::vector<const char*> markers;
    std::vector<std::string> raised;
  } cases[] = {
      {"none", {}, {}},
      {"repaired", {".persistent_data_repaired"}, {"com.brellix.storage.PersistentDataRepaired"}},
      {"both",
       {".persistent_data_formatted", ".persistent_data_repaired"},
       {"com.brellix.storage.PersistentDataRepaired", "com.brellix.storage.PersistentDataFormatted"}},
  };
  for (const auto& row : cases) {
    // Built anew for each row, so the list of raised notices starts empty and the markers are in
    // place before loading.
    InstalledStorage installed([&](const std::filesystem::path& runtime) {
      for (const char* marker : row.markers) ZqTestTempFolder::WriteFile(runtime / marker, "");
    });
    EXPECT_EQ(installed.Raised(), row.raised) << row.name;
    // The signal's handler kept just the keys; severity, title and message are read from the main
    // module. The row without markers relies on the comparison above, since this loop may have
    // nothing to visit.
    for (const auto& error : ZqEngine::GetMainModule().GetSystemErrors()) {
      EXPECT_EQ(error.severity, SystemEventSeverity::Warning) << error.key;
      if (error.key == "com.brellix.storage.PersistentDataRepaired") {
        EXPECT_STREQ(error.title, "Preferences data repaired");
        EXPECT_EQ(error.message,
                  "The preferences partition was damaged and was repaired automatically, some preferences may have "
                  "been lost.");
      }
    }
  }
}

// Scripted drives whose next listing runs a hook once it has listed the partitions.
class StorageChangingWhileListed : public FakeStorageManager {
 public:
  // The list is taken before the hook runs and returned unchanged, so the caller gets partitions
  // that are already out of date. That is the moment the test needs to bring about.
  std::vector<Partition> ListPartitions(Query query) const override {
    std::vector<Partition> partitions = FakeStorageManager::ListPartitions(query);
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mHookMutex);
      // Taking the hook out under the lock makes it run once, even if the change it makes leads to
      // another listing.
      hook = std::exchange(mHook, nullptr);
    }
    // Called with the mutex released. The hook waits for a thread that reports the change, and a
    // listing made on that thread would need the same mutex.
    if (hook) hook();
    return partitions;
  }
  void DuringNextListing(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mHookMutex);
    mHook = std::move(hook);
  }
  // True from the moment a listing has taken the hook, and also when none was set, so it says
  // something only after DuringNextListing.
  bool HookRan() const {
    std::lock_guard<std::mutex> lock(mHookMutex);
    return !mHook;
  }

 private:
  mutable std::mutex mHookMutex;
  // Mutable because the listing that uses it up is a const method.
  mutable std::function<void()> mHook;
};

// The archive's first listing of the partitions is the first of the storage module: a card put
// in or the recordings folder moved just then, reported on the platform's thread before the
// archive has taken its partitions, is followed, and the recordings there are listed.
TEST(StorageModuleTest, APartitionChangeReportedWhileTheArchiveFirstListsThePartitionsIsFollowed) {
  const auto description = ZqSpiral64Resources::MakeBinaryForm();
  ZQ_REQUIRE_PROVIDED(description, ZqSpiral64Resources::kNotWritten);
  const struct {
    const char* name;
    std::function<void(StorageChangingWhileListed&, const std::filesystem::path& elsewhere)> change;
  } cases[] = {
      {"a card put in",
       [](StorageChangingWhileListed& storage, const std::filesystem::path& card) {
         storage.Add("/dev/card", {card.string(), ZqStorageType::RemovableSDCardStorage});
       }},
      {"the recordings folder moved",
       [](StorageChangingWhileListed& storage, const std::filesystem::path& folder) {
         storage.SetInternalDriveDirectory(folder);
       }},
  };
  for (const auto& row : cases) {
    ZqTestTempFolder folder;
    std::filesystem::create_directories(folder / "internal");
    std::filesystem::create_directories(folder / "elsewhere");
    // The recording lies in a folder that is no partition yet. It can be listed only if the change
    // made by the row is noticed.
    archive_test::WriteRecording(folder / "elsewhere" / "take.vel", description, 0.0, 1.0, false);
    const auto storage = std::make_shared<StorageChangingWhileListed>();
    storage->SetInternalDriveDirectory(folder / "internal");
    MemoryPlatform platform(1ULL << 30);
    // The overrides are in place before the module is installed and are declared before it, so
    // they are undone after it has been unloaded.
    const ZqScopedPlatformOverride platformOverride(platform);
    const ZqScopedStorageManagerOverride storageOverride(storage);
    // Set just before installing, so the first listing made while the module loads sets off the
    // change.
    storage->DuringNextListing([&] {
      row.change(*storage, folder / "elsewhere");
      std::thread report([&] { storage->Report(); });
      // Joining means the report has been delivered in full before ListPartitions returns its old
      // list to the archive.
      report.join();
    });
    InstalledStorage installed;
    // Without this check the row could pass or fail with no change made during a listing.
    EXPECT_TRUE(storage->HookRan()) << row.name;
    const std::shared_ptr<RecordingArchive> archive = installed.module->GetRecordingArchive();
    ASSERT_TRUE(archive) << row.name;
    // A rebuild runs after every one the module started.
    archive_test::Rebuild(*archive);
    EXPECT_EQ(archive_test::FileNames(archive->ListSourceFiles()), std::vector<std::string>{"take.vel"}) << row.name;
  }
}

// The binary-deploy marker lies at its own absolute path: a folder mounted over /opt in the
// test's own namespace holds it.
TEST(StorageModuleTest, RaisesTheDevelopmentStateNoticeOfABinaryDeploy) {
  if (!std::filesystem::is_directory("/opt")) GTEST_SKIP() << "no /opt to mount over";
  const auto skipped = ZqRunOnSmallDisk(64 * 1024, [](const std::filesystem::path&) {
    // The new file system starts empty and covers whatever /opt holds, so the marker created below
    // is the one found. Its 65536 bytes equal the 64 * 1024 of the small disk.
    ASSERT_EQ(mount("zqtest", "/opt", "tmpfs", MS_NOSUID | MS_NODEV, "size=65536"), 0) << std::strerror(errno);
    std::filesystem::create_directories("/opt/brellix/loomhost/bin");
    ZqTestTempFolder::WriteFile("/opt/brellix/loomhost/bin/IS_BINARY_DEPLOY", "");
    InstalledStorage installed;
    EXPECT_EQ(installed.Raised(), std::vector<std::string>{"com.brellix.storage.BinaryDeploy"});
    const auto errors = ZqEngine::GetMainModule().GetSystemErrors();
    // Asserted, because front() on an empty list is undefined.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_STREQ(errors.front().title, "Development state");
    EXPECT_EQ(errors.front().message,
              "The device was updated with binary deploy and is in a development state. Update loomhost with a "
              "zqupdatez to remove this warning.");
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(StorageModuleTest, StartsRecordingStorageAfterLoadingAndHandsTheDailyReindexToTheScheduler) {
  const auto skipped = ZqRunWithFilesOnDisk(kZqAmpleDiskBytes, [] {
    session_test::HeadlessDemoSession demo;
    // The camera's pictures play no part here: small ones.
    demo.demoConfig = session_test::HeadlessDemoSession::DemoWithASmallCamera();
    demo.addModules = [](ZqEngine& engine) {
      engine.RegisterModule(std::make_unique<StorageModule>());
      engine.RegisterModule(std::make_unique<ZqTaskScheduler>());
      return std::vector<std::string>{StorageModule::kModuleId, ZqTaskScheduler::kModuleId};
    };
    // Starts capturing before the session opens, so a rebuild announced early is not missed.
    ZqLogCapture log;
    ZQ_REQUIRE_SET_UP(demo.Open());
    auto* storage = FindModule<StorageModule>(*demo.engine);
    auto* scheduler = FindModule<ZqTaskScheduler>(*demo.engine);
    ASSERT_NE(storage, nullptr);
    ASSERT_NE(scheduler, nullptr);
    std::shared_ptr<RecordingManager> manager = storage->GetRecordingManager();
    ASSERT_TRUE(ZqWaitUntil([&] { return manager->GetStreamGroupSources().size() == 1; }));
    EXPECT_EQ(manager->GetStreamGroupSources().at(0)->GetUniqueIdentifier(), demo.ArraySourceIdentifier());

    // Looked up by name among the scheduler's tasks; it stays null when the module handed none
    // over, and the assertion below stops the test there.
    std::shared_ptr<ScheduledTask> reindex;
    for (const auto& task : scheduler->GetTasks()) {
      if (task->GetName() == "RecordingDatabaseReindexTask") reindex = task;
    }
    ASSERT_TRUE(reindex);
    const ZqKeyValueList listed = reindex->AsList();
    EXPECT_EQ(listed.Get("type").GetString(), "com.brellix.tasks.ScheduledSystemTask");
    EXPECT_EQ(listed.Get("repeats").GetInt(), 2);
    const ZqTimestamp due = reindex->GetTimeRange().GetStart();
    // The first run, 5 s after the task was made, is an announced rebuild of the index.
    ASSERT_TRUE(log.WaitFor("RecordingIndexRebuildStarted", std::chrono::seconds(30)));
    // The rebuild has been seen by now, so a present moment before the planned start would mean
    // the task ran too early.
    EXPECT_GE(ZqTimestamp::Now(), due);
    EXPECT_EQ(log.Count("RecordingIndexRebuildStarted"), 1u);

    // Removing the module stops recording and releases the archive and the storage locations.
    const std::weak_ptr<RecordingArchive> archive = storage->GetRecordingArchive();
    const std::weak_ptr<StorageLocationManagerInterface> locations = storage->GetStorageLocations();
    const std::weak_ptr<RecordingManager> weakManager = manager;
    std::mutex mutex;
    std::vector<std::string> closed;
    // Declared after the mutex and the list, so it disconnects before they are destroyed. Paths
    // are gathered under the lock because recordings may close on another thread.
    const ZqScopedConnection closing = manager->ConnectToRecordingsClosed(
        [&](const StreamGroupSourceIdentifier&, const std::vector<std::string>& paths) {
          std::lock_guard<std::mutex> lock(mutex);
          closed.insert(closed.end(), paths.begin(), paths.end());
        });
    demo.SelectArray();
    manager->GetManualRecordingManager()->StartManualRecording(demo.ArraySourceIdentifier());
    ASSERT_TRUE(ZqWaitUntil([&] { return manager->GetActiveRecordings().size() == 1; }));
    const std::string recording = manager->GetActiveRecordings().at(0);
    // A file that got no data yet would be dropped when it closes.
    ASSERT_TRUE(ZqWaitUntil(
        [&] {
          std::error_code error;
          // The error code form is used because the file may not exist yet at an early poll; the
          // other form would throw.
          const auto size = std::filesystem::file_size(recording, error);
          return !error && size > 0;
        },
        std::chrono::seconds(60)));
    // The scheduler goes first, as it holds the task that rebuilds the storage module's index.
    demo.engine->UnloadModule(ZqTaskScheduler::kModuleId);
    demo.engine->UnloadModule(StorageModule::kModuleId);
    {
      // Stopped: the file was closed (and renamed) on the way out.
      std::lock_guard<std::mutex> lock(mutex);
      ASSERT_EQ(closed.size(), 1u) << recording;
      // Checks the reported path, not the one noted while recording, since closing gives the file
      // another name.
      EXPECT_TRUE(std::filesystem::exists(closed[0]));
    }
    // The module was unloaded, but the engine still keeps the object, so it can be asked and must
    // answer with no manager.
    EXPECT_FALSE(storage->GetStorageManager());
    EXPECT_TRUE(ZqPlatform::GetInstance()->GetStorageManager()->ListPartitions(ZqStorageManager::Query::All).empty())
        << "discovery stopped";
    // The test still holds the reindex task here, so this also shows that the task does not keep
    // the archive alive.
    EXPECT_TRUE(archive.expired());
    // After removal the call must be as harmless as on the module that had not been installed.
    storage->StreamsOpened("/nowhere.vel", nullptr);
    // The test's own hold on the recording manager was the last.
    manager.reset();
    EXPECT_TRUE(weakManager.expired());
    // Checked after the reset, so a hold that the recording manager has on the locations does not
    // count against the module.
    EXPECT_TRUE(locations.expired());
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// Products 0, 1 and 3 rebuild their index only on request, so does an engine without scheduler;
// the storage manager starts all the same.
TEST(StorageModuleTest, SomeProductsAndEnginesWithoutSchedulerGetNoPeriodicReindex) {
  // Product 4 appears with and without a scheduler, so those two rows differ in nothing else.
  // Products 0, 1 and 3 have a scheduler and must still get no task.
  const struct {
    uint32_t product;
    bool scheduler;
    bool scheduled;
  } cases[] = {{0, true, false}, {1, true, false}, {3, true, false},
               {2, true, true},  {4, true, true},  {4, false, false}};
  for (const auto& row : cases) {
    ZqScopedXdgFolders folders;
    // The main module names the modules it needs, and LoadModules loads by that. The scheduler is
    // named just in the rows that also register it.
    std::list<std::string> needs{StorageModule::kModuleId};
    if (row.scheduler) needs.push_back(ZqTaskScheduler::kModuleId);
    auto main = std::make_unique<TestMainModule>("Storage test", row.product, false, needs);
    // Set up before the engine takes ownership, since the local pointer is empty after the move.
    main->Setup(nullptr);
    ZqEngine engine(std::move(main), false);
    engine.RegisterModule(std::make_unique<SourceDiscoveryModule>());
    engine.RegisterModule(std::make_unique<StorageModule>());
    if (row.scheduler) engine.RegisterModule(std::make_unique<ZqTaskScheduler>());
    engine.LoadModules("");
    auto* storage = FindModule<StorageModule>(engine);
    ASSERT_NE(storage, nullptr);
    // Holds for every row, with or without the periodic task, and so shows that starting the
    // manager does not depend on the scheduler.
    EXPECT_TRUE(storage->GetRecordingManager()->GetScheduledRecordingManager()) << row.product;
    bool scheduled = false;
    // Without a scheduler the search yields null, the loop is skipped and the flag stays false, as
    // the last row expects.
    if (auto* scheduler = FindModule<ZqTaskScheduler>(engine)) {
      for (const auto& task : scheduler->GetTasks())
        scheduled = scheduled || task->GetName() == "RecordingDatabaseReindexTask";
    }
    EXPECT_EQ(scheduled, row.scheduled) << row.product << " " << row.scheduler;
  }
}

}  // namespace

}  // namespace storage_module_life_test
