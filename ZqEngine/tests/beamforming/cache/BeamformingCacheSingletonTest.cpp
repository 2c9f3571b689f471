// The configuration cache: memory hits, disk hits in a fresh instance, the clean-up of the cache
// root, damaged entries, replacement, and the one instance under the per-user data folder.
#include "support/ZqLogCapture.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"

#include <core/beamforming/cache/BeamformingCacheSingleton.h>
#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/dsp/filter/ZqFilter.h>
#include <core/settings/ProcessingSettings.h>

#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqValue.h>
#include <zqf/version/ZqBuildInfo.h>
#include <zqf/version/ZqVersion.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Config = BeamformingConfiguration;

// Tests vary the name and the first filter coefficient to tell one stored configuration from
// another; the rest stays the same.
std::shared_ptr<const Config> MakeConfig(const std::string& name, float coefficient) {
  Config::SubarrayMap subarrays;
  for (double rate : {44100.0, 33075.0}) {
    // Both rates get a default subarray and a two-tap FIR filter, so an entry read from disk has
    // to restore filters as well as names.
    subarrays[rate].emplace_back(
        SubarrayConfiguration(),
        Config::SubarrayFilter{
            {0.0, -1.0}, std::shared_ptr<ZqFilter>(ZqFilter::CreateFirFilter(ZqVector<float>{coefficient, 0.5f}, 1))});
  }
  return std::make_shared<const Config>(Config::NarrowbandPlotting, Config::Description{name, "for the cache"},
                                        std::string(64, 'c'), Config::DelayAndSum, std::move(subarrays));
}

// Gives a text for comparing two configurations by content. Comparing the shared pointers, as
// other checks do, tells whether they are the same object.
std::string Json(const Config& config) { return ZqValue(config.Serialize()).ToJson(false); }

// Lists one level, hidden names included, without descending into subfolders. The iterator throws
// if the folder does not exist, so the cache has to have created it first.
std::set<std::string> Entries(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

class BeamformingCacheSingletonTest : public ::testing::Test {
 protected:
  // The fixture does not create this folder; constructing a cache on it does.
  std::filesystem::path Root() const { return mFolder.Path() / "BeamConfigCacheDirectory_v2_2"; }
  // GoogleTest builds a new fixture object for each test, so no test sees the entries of another.
  ZqTestTempFolder mFolder;
};

TEST_F(BeamformingCacheSingletonTest, StoredConfigurationIsTheSameObjectOnEveryLookup) {
  BeamformingCacheSingleton cache(Root(), "2.4.0");
  // A name that was never stored gives a null pointer and no exception.
  EXPECT_EQ(cache.GetCachedBeamformingConfig("a"), nullptr);
  const auto config = MakeConfig("A", 1.0f);
  cache.AddBeamformingConfigToCache("a", config);
  // Comparing shared pointers compares addresses, so this demands the stored object itself and not
  // an equal copy.
  EXPECT_EQ(cache.GetCachedBeamformingConfig("a"), config);
  EXPECT_EQ(cache.GetCachedBeamformingConfig("a"), config);
  EXPECT_EQ(cache.GetCachedBeamformingConfig("b"), nullptr);
}

TEST_F(BeamformingCacheSingletonTest, FreshInstanceReadsAnEqualNewObjectFromDiskEveryTime) {
  const auto config = MakeConfig("A", 0.25f);
  {
    // The inner scope ends this instance before the next one starts, so whatever the later one
    // finds has come from disk.
    BeamformingCacheSingleton cache(Root(), "2.4.0");
    cache.AddBeamformingConfigToCache("name", config);
  }
  BeamformingCacheSingleton later(Root(), "2.4.0");
  const auto first = later.GetCachedBeamformingConfig("name");
  const auto second = later.GetCachedBeamformingConfig("name");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, config);
  // A disk hit is not kept in memory: the second lookup parses the file again and returns another
  // object with equal content.
  EXPECT_NE(first, second);
  EXPECT_EQ(Json(*first), Json(*config));
  EXPECT_EQ(Json(*second), Json(*config));
  // Another version reads nothing of it.
  BeamformingCacheSingleton other(Root(), "2.5.0");
  // Starting version 2.5.0 also clears the 2.4.0 folder, which is why this check comes after the
  // reads through the earlier instance.
  EXPECT_EQ(other.GetCachedBeamformingConfig("name"), nullptr);
}

// A folder that cannot be written (here: removed after start) loses the disk copy only.
TEST_F(BeamformingCacheSingletonTest, UnwritableFolderWarnsAndKeepsTheConfigurationInMemory) {
  BeamformingCacheSingleton cache(Root(), "1.0.0");
  // The folder has to go after the constructor has run, because the constructor would create it
  // again.
  std::filesystem::remove_all(Root());
  const auto config = MakeConfig("A", 1.0f);
  ZqLogCapture log;
  // A failed disk write must not reach the caller; it shows as one warning in the log, and the
  // lookup below is served from memory.
  EXPECT_NO_THROW(cache.AddBeamformingConfigToCache("name", config));
  EXPECT_EQ(log.Count("BeamformingCacheSingleton::AddBeamformingConfigToCache: Failed to store config: "), 1u);
  EXPECT_EQ(cache.GetCachedBeamformingConfig("name"), config);
}

TEST_F(BeamformingCacheSingletonTest, EntriesAreStoredEnciphered) {
  BeamformingCacheSingleton cache(Root(), "1.0.0");
  cache.AddBeamformingConfigToCache("name", MakeConfig("Readable name", 1.0f));
  const auto files = Entries(Root() / "1.0.0");
  // One stored name makes one file; the ASSERT also keeps files.begin() below from being
  // dereferenced on an empty set.
  ASSERT_EQ(files.size(), 1u);
  const std::string bytes = ZqTestTempFolder::ReadFile(Root() / "1.0.0" / *files.begin());
  // Neither the configuration's name nor a key of its serialised form may appear as plain text in
  // the file.
  EXPECT_EQ(bytes.find("Readable name"), std::string::npos);
  EXPECT_EQ(bytes.find("configName"), std::string::npos);
}

TEST_F(BeamformingCacheSingletonTest, StartingKeepsOnlyTheVersionFolderAndHiddenEntries) {
  // One start of the cache: what lies in the root beforehand, the version it starts with, and the
  // names that must remain.
  struct Case {
    std::vector<std::string> folders;
    std::vector<std::string> files;
    std::string version;
    std::set<std::string> kept;
  };
  // The version must match the whole folder name: with 2.4.0, both "2.4.0x" and "2.4" go, and so
  // does the file "2.4.0.txt". Names starting with a dot stay, whether file or folder. The last
  // row starts without a root and ends with the version folder in it.
  const std::vector<Case> cases = {
      {{"2.3.1", "2.4.0"}, {"plain", ".hidden"}, "2.4.0", {"2.4.0", ".hidden"}},
      {{"2.3.1", ".hiddenFolder"}, {}, "2.4.0 beta", {"2.4.0 beta", ".hiddenFolder"}},
      {{"2.4.0x", "2.4"}, {"2.4.0.txt"}, "2.4.0", {"2.4.0"}},
      {{}, {}, "1.0.0", {"1.0.0"}},
  };
  for (const auto& c : cases) {
    // Clears what the previous row left, since its version folder or hidden entries would
    // otherwise show up in this row's result.
    std::filesystem::remove_all(Root());
    for (const auto& folder : c.folders) {
      // The nested file makes each folder non-empty, so the clean-up has to delete recursively.
      std::filesystem::create_directories(Root() / folder / "inner");
      ZqTestTempFolder::WriteFile(Root() / folder / "inner" / "file", "x");
    }
    for (const auto& file : c.files) ZqTestTempFolder::WriteFile(Root() / file, "x");
    // The constructor does the clean-up; no store or lookup is needed to set it off.
    BeamformingCacheSingleton cache(Root(), c.version);
    EXPECT_EQ(Entries(Root()), c.kept) << c.version;
  }
}

TEST_F(BeamformingCacheSingletonTest, DamagedEntryWarnsAndIsReplacedByTheNextStore) {
  {
    BeamformingCacheSingleton cache(Root(), "2.4.0");
    cache.AddBeamformingConfigToCache("name", MakeConfig("A", 1.0f));
  }
  const auto files = Entries(Root() / "2.4.0");
  ASSERT_EQ(files.size(), 1u);
  // The file name is chosen inside the cache, so the test takes it from the folder listing instead
  // of building it.
  ZqTestTempFolder::WriteFile(Root() / "2.4.0" / *files.begin(), "not a cipher text at all");

  BeamformingCacheSingleton cache(Root(), "2.4.0");
  {
    ZqLogCapture log;
    // A file that cannot be parsed counts as a miss with a warning, not as an exception.
    EXPECT_EQ(cache.GetCachedBeamformingConfig("name"), nullptr);
    EXPECT_EQ(log.Count("BeamformingCacheSingleton::GetCachedBeamformingConfig: Failed to parse config: "), 1u);
  }
  const auto config = MakeConfig("B", 2.0f);
  cache.AddBeamformingConfigToCache("name", config);
  // The instance that stored the entry would answer from memory, so a new one is needed to show
  // that the damaged file was replaced.
  BeamformingCacheSingleton later(Root(), "2.4.0");
  const auto read = later.GetCachedBeamformingConfig("name");
  ASSERT_TRUE(read);
  EXPECT_EQ(Json(*read), Json(*config));
}

TEST_F(BeamformingCacheSingletonTest, StoringTwiceKeepsTheSecondInMemoryAndOnDisk) {
  const auto first = MakeConfig("First", 1.0f);
  const auto second = MakeConfig("Second", 3.0f);
  {
    BeamformingCacheSingleton cache(Root(), "2.4.0");
    cache.AddBeamformingConfigToCache("name", first);
    cache.AddBeamformingConfigToCache("name", second);
    EXPECT_EQ(cache.GetCachedBeamformingConfig("name"), second);
  }
  // The second store under the same name overwrites the first file instead of adding another.
  EXPECT_EQ(Entries(Root() / "2.4.0").size(), 1u);
  BeamformingCacheSingleton later(Root(), "2.4.0");
  const auto read = later.GetCachedBeamformingConfig("name");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->GetConfigurationName(), "Second");
}

TEST_F(BeamformingCacheSingletonTest, EmptyConfigurationIsRefusedAndChangesNothing) {
  BeamformingCacheSingleton cache(Root(), "1.0.0");
  const auto config = MakeConfig("A", 1.0f);
  cache.AddBeamformingConfigToCache("name", config);
  // A null pointer is refused both for a name in use and for a new one; the lookups below show
  // that the old entry survives and no empty one appears.
  EXPECT_THROW(cache.AddBeamformingConfigToCache("name", nullptr), std::invalid_argument);
  EXPECT_THROW(cache.AddBeamformingConfigToCache("other", nullptr), std::invalid_argument);
  EXPECT_EQ(cache.GetCachedBeamformingConfig("name"), config);
  EXPECT_EQ(cache.GetCachedBeamformingConfig("other"), nullptr);
}

// Stores and lookups from several threads at once, each thread on its own names and all on one
// shared name; every lookup after a thread's own store finds a configuration.
TEST_F(BeamformingCacheSingletonTest, ConcurrentStoresAndLookupsKeepEveryEntry) {
  BeamformingCacheSingleton cache(Root(), "1.0.0");
  constexpr int kThreads = 4;
  constexpr int kRounds = 10;
  std::vector<std::thread> threads;
  // The workers count failures and the main thread checks the sum after joining; the counter is
  // atomic because several threads may increment it at once.
  std::atomic<int> misses{0};
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes t while the threads run.
    // What is captured by reference lives until after the join.
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        const std::string own = "t" + std::to_string(t) + "r" + std::to_string(r);
        cache.AddBeamformingConfigToCache(own, MakeConfig(own, 1.0f));
        // All threads overwrite this one name with differing configurations, so which one a lookup
        // returns depends on timing, and the check asks just for some configuration.
        cache.AddBeamformingConfigToCache("shared", MakeConfig(own, 2.0f));
        if (!cache.GetCachedBeamformingConfig(own) || !cache.GetCachedBeamformingConfig("shared")) ++misses;
      }
    });
  }
  // Joining comes before the counter is read and before the folder is examined, so no store is
  // still under way.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(misses.load(), 0);
  // A new instance has nothing in memory, so these reads prove that each store reached the disk
  // with its own content.
  BeamformingCacheSingleton later(Root(), "1.0.0");
  for (int t = 0; t < kThreads; ++t) {
    for (int r = 0; r < kRounds; ++r) {
      const std::string own = "t" + std::to_string(t) + "r" + std::to_string(r);
      const auto read = later.GetCachedBeamformingConfig(own);
      ASSERT_TRUE(read) << own;
      EXPECT_EQ(read->GetConfigurationName(), own);
    }
  }
  // 4 threads with 10 names each, plus the shared name, make 41 files.
  EXPECT_EQ(Entries(Root() / "1.0.0").size(), static_cast<size_t>(kThreads * kRounds + 1));
}

TEST_F(BeamformingCacheSingletonTest, OverrideReplacesTheOneInstanceWhileItLives) {
  BeamformingCacheSingleton cache(Root(), "1.0.0");
  // Declared after the cache and therefore destroyed before it, so the override ends while the
  // cache still exists.
  BeamformingCacheSingleton::ScopedOverride override(cache);
  EXPECT_EQ(&BeamformingCacheSingleton::GetInstance(), &cache);
}

// The one instance lives under the per-user data folder in the product version's folder.
TEST(BeamformingCacheSingletonInstanceTest, LivesInTheProductVersionFolderOfThePerUserDataFolder) {
  // Has to come first, so that the settings folder asked for below resolves inside the redirected
  // folders and not in the user's own.
  ZqScopedXdgFolders xdg;
  const std::string version = zqf::GetVersion().ToString(ZqVersion::Full);
  ProcessingSettings settings;
  settings.productVersion = version;
  // The product version has to be in force before GetInstance is called, because the version
  // folder takes its name from it.
  const ScopedProcessingSettings product(settings);
  const std::filesystem::path root =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings) / "BeamConfigCacheDirectory_v2_2";
  // Planted before the instance starts; it must be gone at the end, which shows that the one
  // instance cleans its root like the others.
  std::filesystem::create_directories(root / "0.0.1-old");
  BeamformingCacheSingleton& instance = BeamformingCacheSingleton::GetInstance();
  EXPECT_EQ(&BeamformingCacheSingleton::GetInstance(), &instance);
  EXPECT_EQ(BeamformingCacheSingleton::ptr, &instance);
  EXPECT_EQ(Entries(root), std::set<std::string>{version});
}

}  // namespace
