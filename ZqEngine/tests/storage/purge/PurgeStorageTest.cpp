/*
 * Drives the purge worker and its controller against an in-memory archive. FakeArchive hands out
 * callbacks that the worker calls from its own thread while the test thread fills the archive and
 * reads its counters, so one mutex guards what they share. Because passes run in the background,
 * the tests wait for an effect they can observe (a listing, a deletion, a log line) before they
 * assert. Tests that depend on an age set the wall clock to kNow first, which makes waits come out
 * exact to the second. The controller tests also go through the key-value store, both by way of
 * the controller and directly.
 */
#include <core/storage/purge/PurgeStorage.h>
#include <core/storage/purge/PurgeStorageController.h>
#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedWallClock.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kGiB = 1'073'741'824;
constexpr int64_t kHour = 3600;
constexpr int64_t kNow = 1'700'000'000;  // seconds since 1970

// Times are passed in nanoseconds: kNow becomes 1.7e18, which still fits an int64_t. A recording
// ends ten seconds after it starts; the purge tests vary only its path and start.
ZqSourceFile RecordingStartedAt(const std::string& path, int64_t startSeconds) {
  return ZqSourceFile(ZqSourceType::ZqlArrayRecording, "host", path, "id", ZqTimestamp(startSeconds * 1'000'000'000LL),
                      ZqTimestamp((startSeconds + 10) * 1'000'000'000LL), ZqTimestamp());
}

// An archive of recordings on one partition: deleting one gives its bytes back to the partition.
class FakeArchive {
 public:
  struct Entry {
    ZqSourceFile file;
    // Added to mAvailable when the entry is deleted. The tests by age leave it 0, so their
    // deletions change no free space.
    int64_t bytes = 0;
  };

  // Sorts after each insertion, so the front is the oldest recording whatever the order of the
  // calls. The listing callback and Remaining() rely on that. Entries with equal starts have no
  // fixed order, since std::sort is not stable.
  void Add(const std::string& path, int64_t startSeconds, int64_t bytes = 0) {
    std::lock_guard<std::mutex> lock(mMutex);
    mEntries.push_back({RecordingStartedAt(path, startSeconds), bytes});
    std::sort(mEntries.begin(), mEntries.end(),
              [](const Entry& a, const Entry& b) { return a.file.start < b.file.start; });
  }
  void SetAvailable(int64_t bytes) {
    std::lock_guard<std::mutex> lock(mMutex);
    mAvailable = bytes;
  }
  // Only the path is noted, so it may name a recording that was not added; then it has no effect
  // on the listings.
  void SetOngoing(const std::string& path) {
    std::lock_guard<std::mutex> lock(mMutex);
    mOngoing.insert(path);
  }
  // The deletion of the path reports failure (or throws).
  void SetDeleteFails(const std::string& path, bool throws = false) {
    // The two kinds of failure are kept in separate sets. For a path in both, the throw wins,
    // because deleteFile looks there first.
    std::lock_guard<std::mutex> lock(mMutex);
    (throws ? mDeleteThrows : mDeleteFails).insert(path);
  }
  // The next `count` calls of the oldest-recordings callback throw.
  void FailNextListings(int count) {
    std::lock_guard<std::mutex> lock(mMutex);
    mFailingListings = count;
  }
  std::vector<std::string> Remaining() const {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<std::string> paths;
    for (const Entry& entry : mEntries) paths.push_back(entry.file.filePath);
    return paths;
  }
  // Holds successful deletions in the order they happened; refused and throwing ones show up only
  // in DeleteAttempts().
  std::vector<std::string> Deleted() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDeleted;
  }
  std::map<std::string, int> DeleteAttempts() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDeleteAttempts;
  }
  // How often passes asked for recordings, and on how many threads (workers) in all.
  size_t Listings() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mListings;
  }
  int ListingThreads() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mListingThreads;
  }

  // The callbacks capture this, so the archive has to outlive the purge object that holds them.
  // The tests ensure it by declaring the archive first or using the fixture's.
  PurgeStorageCallbacks Callbacks() {
    PurgeStorageCallbacks callbacks;
    callbacks.oldestRecordings = [this](int64_t count) {
      // Thread ids may be given again to a later thread; a thread's own storage is new.
      thread_local bool seen = false;
      std::lock_guard<std::mutex> lock(mMutex);
      // Counted before the failure below, so a listing that throws is counted too.
      ++mListings;
      // The flag belongs to the thread: further listings by the same worker add nothing, while a
      // replacement worker adds one.
      if (!seen) ++mListingThreads;
      seen = true;
      if (mFailingListings > 0) {
        // Counts down before throwing, so exactly the requested number of calls fail and the next
        // one works again.
        --mFailingListings;
        throw std::runtime_error("index not readable");
      }
      std::vector<ZqSourceFile> oldest;
      for (const Entry& entry : mEntries) {
        // Stops at the requested count; an archive with fewer entries is returned whole.
        if (static_cast<int64_t>(oldest.size()) == count) break;
        oldest.push_back(entry.file);
      }
      return oldest;
    };
    callbacks.isOngoingRecording = [this](const ZqSourceFile& file) {
      std::lock_guard<std::mutex> lock(mMutex);
      return mOngoing.count(file.filePath) != 0;
    };
    // The attempt is counted first, then the outcome is chosen: an exception, a "Failed deletion"
    // status, or the removal. The two failures leave the entry and the free space as they were, so
    // the same recording is listed again.
    callbacks.deleteFile = [this](const std::string& path) {
      std::lock_guard<std::mutex> lock(mMutex);
      ++mDeleteAttempts[path];
      if (mDeleteThrows.count(path) != 0) throw std::runtime_error("Cannot delete an ongoing recording.");
      if (mDeleteFails.count(path) != 0) return ZqKeyValueList{{"status", "Failed deletion"}};
      for (auto entry = mEntries.begin(); entry != mEntries.end(); ++entry) {
        if (entry->file.filePath == path) {
          mAvailable += entry->bytes;
          mEntries.erase(entry);
          // The erase has invalidated the iterator, so the loop must not advance it.
          break;
        }
      }
      mDeleted.push_back(path);
      return ZqKeyValueList{{"status", "File deleted"}};
    };
    callbacks.diskSpace = [this] {
      std::lock_guard<std::mutex> lock(mMutex);
      ZqDiskSpaceInfo info;
      // Two partitions share the available bytes: the threshold is compared with their sum.
      info.partitions.push_back({"/a", 0, static_cast<uint64_t>(mAvailable / 2)});
      // Takes the remainder rather than a second half, so an odd count loses no byte: 7 is split
      // into 3 and 4.
      info.partitions.push_back({"/b", 0, static_cast<uint64_t>(mAvailable - mAvailable / 2)});
      return info;
    };
    return callbacks;
  }

 private:
  // Mutable so that the const getters can lock it while the worker changes the archive.
  mutable std::mutex mMutex;
  std::vector<Entry> mEntries;
  // Starts at 0, so with a positive storage threshold the archive counts as short of space until
  // SetAvailable is called.
  int64_t mAvailable = 0;
  std::set<std::string> mOngoing;
  std::set<std::string> mDeleteFails;
  std::set<std::string> mDeleteThrows;
  int mFailingListings = 0;
  std::vector<std::string> mDeleted;
  std::map<std::string, int> mDeleteAttempts;
  size_t mListings = 0;
  int mListingThreads = 0;
};

// std::nullopt means that the criterion is not set, which differs from setting it to 0.
PurgeStorageOptions Options(std::optional<int64_t> gigabytes, std::optional<int64_t> hours) {
  PurgeStorageOptions options;
  options.onAvailableStorage = gigabytes;
  options.onRecordingAge = hours;
  return options;
}

using Strings = std::vector<std::string>;

// Fixture members outlive the locals of a test body, so the archive is still there while a worker
// declared in the test is being destroyed.
class PurgeStorageTest : public ::testing::Test {
 protected:
  ZqScopedXdgFolders mFolders;
  FakeArchive mArchive;
};

// An unset option leaves its key out instead of writing a null, and numbers are written as
// floating point, hence 10.0. Each row is also read back, so {} has to give two unset options.
TEST(PurgeStorageSerializerTest, WritesOnlyTheSetOptionsAndReadsThemBack) {
  const struct {
    PurgeStorageOptions options;
    const char* json;
  } cases[] = {
      {Options(std::nullopt, std::nullopt), "{}"},
      {Options(10, std::nullopt), "{\"onAvailableStorage\":10.0}"},
      {Options(std::nullopt, 24), "{\"onRecordingAge\":24.0}"},
      {Options(3, 48), "{\"onAvailableStorage\":3.0,\"onRecordingAge\":48.0}"},
  };
  for (const auto& row : cases) {
    const ZqKeyValueList list = PurgeStorageSerializer::SerializePurgeOptions(row.options);
    EXPECT_EQ(ZqValue(list).ToJson(false), row.json);
    EXPECT_EQ(PurgeStorageSerializer::DeserializePurgeOptions(list), row.options) << row.json;
  }
  // Numbers are rounded as ZqValue::GetInt rounds; other keys are left alone.
  EXPECT_EQ(PurgeStorageSerializer::DeserializePurgeOptions(
                ZqKeyValueList{{"onRecordingAge", 2.5}, {"other", "x"}, {"onAvailableStorage", -1.5}}),
            Options(-2, 3));
  // Text is not converted, even if it looks like a number: "24" in quotes throws.
  EXPECT_EQ(ZqThrownText([] {
              PurgeStorageSerializer::DeserializePurgeOptions({{"onRecordingAge", "24"}});
            }),
            "runtime_error: ZqValue trying to get String as Number");
}

// The age comparison is strict: "over" is 86401 s old and goes, "exact" is 86400 s old and stays.
TEST_F(PurgeStorageTest, APassDeletesByAgeOldestFirstAndKeepsARecordingOfExactlyTheLimit) {
  ZqScopedWallClock clock(kNow);
  mArchive.Add("over", kNow - 24 * kHour - 1);
  mArchive.Add("exact", kNow - 24 * kHour);
  mArchive.Add("young", kNow - kHour);
  PurgeStorage purge(Options(std::nullopt, 24), mArchive.Callbacks());
  // Only the worker lists at this point, so a second listing shows that it has moved on from what
  // the first one gave it.
  ASSERT_TRUE(ZqWaitUntil([&] { return mArchive.Listings() >= 2; }));
  EXPECT_EQ(mArchive.Deleted(), Strings{"over"});
  EXPECT_EQ(mArchive.Remaining(), (Strings{"exact", "young"}));
  // The recording at the limit is past it in one more second.
  EXPECT_EQ(purge.CalculatePurgeSleepDuration(), 1);
}

TEST_F(PurgeStorageTest, APassDeletesWhileTheAvailableStorageIsAtOrBelowTheThreshold) {
  ZqScopedWallClock clock(kNow);
  mArchive.SetAvailable(9 * kGiB);
  mArchive.Add("first", kNow - 300, kGiB / 2);
  mArchive.Add("second", kNow - 200, kGiB / 2);
  mArchive.Add("third", kNow - 100, kGiB / 2);
  PurgeStorage worker(Options(10, std::nullopt), mArchive.Callbacks());
  // 9 GiB, 9.5 GiB, 10 GiB (at the threshold) are purged from; 10.5 GiB is not.
  ASSERT_TRUE(ZqWaitUntil([&] { return mArchive.Deleted().size() == 3; }));
  EXPECT_EQ(mArchive.Deleted(), (Strings{"first", "second", "third"}));
  // Without an age limit no recording determines the wait; free space is looked at again after a
  // fixed 60 s.
  EXPECT_EQ(worker.CalculatePurgeSleepDuration(), 60);
}

// Both criteria ask for a purge here (0 bytes available against 1000 GB, both recordings older
// than 24 h), yet "old" stays: the pass ends at the ongoing recording instead of skipping it.
TEST_F(PurgeStorageTest, AnOldestRecordingStillBeingWrittenStopsThePass) {
  ZqScopedWallClock clock(kNow);
  mArchive.Add("writing", kNow - 100 * kHour);
  mArchive.Add("old", kNow - 50 * kHour);
  mArchive.SetOngoing("writing");
  PurgeStorage purge(Options(1000, 24), mArchive.Callbacks());
  // Runs a pass on the test thread, so its result can be checked without waiting for the worker.
  purge.Purge();
  EXPECT_TRUE(mArchive.Deleted().empty());
  EXPECT_FALSE(purge.ShouldPurge(RecordingStartedAt("writing", kNow - 100 * kHour)));
}

// A deletion that fails is tried once per pass and logged once; the pass goes on with the next
// oldest recording and ends when only failed ones come back.
TEST_F(PurgeStorageTest, AFailedDeletionIsNotTriedAgainInThePass) {
  ZqScopedWallClock clock(kNow);
  mArchive.Add("refused", kNow - 30 * kHour);
  mArchive.Add("throws", kNow - 29 * kHour);
  mArchive.Add("next", kNow - 28 * kHour);
  mArchive.Add("young", kNow - kHour);
  mArchive.SetDeleteFails("refused");
  mArchive.SetDeleteFails("throws", true);
  ZqLogCapture log;
  PurgeStorage worker(Options(std::nullopt, 24), mArchive.Callbacks());
  // "next" is the youngest of the three overdue recordings, so its deletion shows that the pass
  // got beyond both failures.
  ASSERT_TRUE(ZqWaitUntil([&] { return mArchive.Deleted().size() == 1; }));
  ASSERT_TRUE(log.WaitFor("Failed to purge recording: throws"));
  EXPECT_EQ(mArchive.Deleted(), Strings{"next"});
  // The failed recordings stay in the archive and would be tried again by a later pass; the counts
  // of 1 are those of the first pass.
  const auto attempts = mArchive.DeleteAttempts();
  EXPECT_EQ(attempts.at("refused"), 1);
  EXPECT_EQ(attempts.at("throws"), 1);
  EXPECT_EQ(log.Count("Failed to purge recording: refused"), 1u);
  EXPECT_EQ(mArchive.Remaining(), (Strings{"refused", "throws", "young"}));
}

// A callback that throws on the worker thread is logged; the worker goes on after its wait.
TEST_F(PurgeStorageTest, ACallbackThatThrowsEndsOnlyThePass) {
  ZqScopedWallClock clock(kNow);
  mArchive.Add("old", kNow - 25 * kHour);
  // One failure for the listing of the pass and one for the listing that works out the wait, which
  // gives the two messages below.
  mArchive.FailNextListings(2);
  ZqLogCapture log;
  PurgeStorage worker(Options(std::nullopt, 24), mArchive.Callbacks());
  ASSERT_TRUE(log.WaitFor("PurgeStorage: the purge pass failed: index not readable"));
  ASSERT_TRUE(log.WaitFor("PurgeStorage: the wait before the next pass could not be worked out: index not readable"));
  // Both failures are used up, but the next pass has not come yet, so "old" is still there.
  EXPECT_TRUE(mArchive.Deleted().empty());
}

// With an age limit alone the wait is the limit minus the age plus one second, and at least 1: at
// 24 h minus 10 s it is 10 + 1 = 11, at 30 h it is 1. An empty archive gives the whole limit. A
// storage threshold caps the result at 60.
TEST_F(PurgeStorageTest, TheWaitFollowsTheOldestRecordingToTheAgeLimit) {
  ZqScopedWallClock clock(kNow);
  const struct {
    PurgeStorageOptions options;
    std::optional<int64_t> oldestAgeSeconds;
    int64_t expected;
  } cases[] = {
      {Options(10, std::nullopt), std::nullopt, 60},
      {Options(10, std::nullopt), 100, 60},
      {Options(std::nullopt, 48), std::nullopt, 48 * 3600},
      // 23 h old under a 24 h limit: purged an hour (and a second) later, not 23 h later.
      {Options(std::nullopt, 24), 23 * kHour, kHour + 1},
      {Options(std::nullopt, 24), 24 * kHour - 10, 11},
      {Options(std::nullopt, 24), 24 * kHour, 1},
      {Options(std::nullopt, 24), 30 * kHour, 1},
      // With a storage threshold the free space is still looked at every minute.
      {Options(10, 24), 23 * kHour, 60},
      {Options(10, 48), std::nullopt, 60},
  };
  for (const auto& row : cases) {
    FakeArchive archive;
    if (row.oldestAgeSeconds) archive.Add("oldest", kNow - *row.oldestAgeSeconds);
    // Keeps the worker from deleting the recording before the wait is calculated. Without it the
    // 30 h row could find an empty archive and give 24 h instead of 1 s.
    archive.SetOngoing("oldest");
    PurgeStorage purge(row.options, archive.Callbacks());
    // In the failure text -1 stands for a value that is not set.
    EXPECT_EQ(purge.CalculatePurgeSleepDuration(), row.expected)
        << row.oldestAgeSeconds.value_or(-1) << " " << row.options.onAvailableStorage.value_or(-1);
  }
}

TEST_F(PurgeStorageTest, TheControllerPersistsTheOptionsAndRunsAWorkerOnlyWhileOneIsSet) {
  ZQ_REQUIRE_TOOL("jq");
  PurgeStorageController controller(mArchive.Callbacks());
  EXPECT_FALSE(controller.IsPurging());
  EXPECT_EQ(controller.GetPurgeStorageOptions(), Options(std::nullopt, std::nullopt));
  int changed = 0;
  // Has to stay in scope for the whole test, since the connection is scoped and the count is
  // checked at the end.
  const ZqScopedConnection connection = controller.ConnectToPurgeStorageOptionsChanged([&] { ++changed; });

  controller.SetPurgeStorageOptions(Options(5, 12));
  EXPECT_TRUE(controller.IsPurging());
  EXPECT_EQ(controller.GetPurgeStorageOptions(), Options(5, 12));
  const std::filesystem::path file = ZqKeyValueAtomicStore().GetFolder() + "/" + PurgeStorageController::kStoreKey;
  // Reads the file with jq, so the stored form is checked by a parser other than the engine's own.
  EXPECT_EQ(zqtest::Run("jq -e -c . " + zqtest::Quoted(file.string())).output,
            "{\"onAvailableStorage\":5,\"onRecordingAge\":12}\n");
  // A new controller (a restarted unit) purges with what is stored.
  {
    // Lives only in this block, so its worker is gone before the options are cleared through the
    // first controller.
    PurgeStorageController restarted(mArchive.Callbacks());
    EXPECT_TRUE(restarted.IsPurging());
  }
  controller.SetPurgeStorageOptions(Options(std::nullopt, std::nullopt));
  EXPECT_FALSE(controller.IsPurging());
  EXPECT_EQ(changed, 2);
  // Clearing both options stores an empty object; the file itself stays.
  EXPECT_EQ(zqtest::Run("jq -e -c . " + zqtest::Quoted(file.string())).output, "{}\n");
}

// The same options keep the worker (its thread asks on), other options replace it.
TEST_F(PurgeStorageTest, SettingTheOptionsInForceKeepsTheWorkerAndStillAnnounces) {
  ZqScopedWallClock clock(kNow);
  // An old recording being written: passes come every second and delete nothing.
  mArchive.Add("writing", kNow - 30 * kHour);
  mArchive.SetOngoing("writing");
  PurgeStorageController controller(mArchive.Callbacks());
  int changed = 0;
  const ZqScopedConnection connection = controller.ConnectToPurgeStorageOptionsChanged([&] { ++changed; });
  controller.SetPurgeStorageOptions(Options(std::nullopt, 24));
  ASSERT_TRUE(ZqWaitUntil([&] { return mArchive.Listings() >= 2; }));
  EXPECT_EQ(mArchive.ListingThreads(), 1);
  controller.SetPurgeStorageOptions(Options(std::nullopt, 24));
  EXPECT_EQ(changed, 2);
  size_t seen = mArchive.Listings();
  // Waits for further listings after the call, to see that passes still come before the threads
  // are counted.
  ASSERT_TRUE(ZqWaitUntil([&] { return mArchive.Listings() > seen + 1; }));
  EXPECT_EQ(mArchive.ListingThreads(), 1) << "the same worker goes on";
  // The 30 h old recording is past 25 h as well, so passes keep coming every second and only the
  // worker changes.
  controller.SetPurgeStorageOptions(Options(std::nullopt, 25));
  seen = mArchive.Listings();
  ASSERT_TRUE(ZqWaitUntil([&] { return mArchive.Listings() > seen; }));
  EXPECT_EQ(mArchive.ListingThreads(), 2) << "a new worker";
  EXPECT_EQ(changed, 3);
}

// The limits follow from the units. 8589934592 GB is 2^33 * 2^30 = 2^63 bytes, one more than an
// int64_t holds. 2562048 h is about 9.2233728e18 ns, just above the maximum of about 9.2233720e18,
// while 2562047 h is about 9.2233692e18 and fits. The negative hours pass the lower end in the
// same way.
TEST_F(PurgeStorageTest, OptionsBeyondA64BitCountAreRefusedAndStoredOnesAreNotUsed) {
  PurgeStorageController controller(mArchive.Callbacks());
  // A value is set beforehand, so a refusal that keeps the old options can be told from one that
  // clears them.
  controller.SetPurgeStorageOptions(Options(1, std::nullopt));
  const struct {
    PurgeStorageOptions options;
    const char* error;
  } refused[] = {
      {Options(8'589'934'592, std::nullopt),
       "invalid_argument: PurgeStorageOptions: onAvailableStorage of 8589934592 GB does not fit a 64-bit byte count"},
      {Options(std::nullopt, 2'562'048),
       "invalid_argument: PurgeStorageOptions: onRecordingAge of 2562048 h does not fit a 64-bit nanosecond count"},
      {Options(std::nullopt, -2'562'048),
       "invalid_argument: PurgeStorageOptions: onRecordingAge of -2562048 h does not fit a 64-bit nanosecond count"},
  };
  for (const auto& row : refused) {
    EXPECT_EQ(ZqThrownText([&] { controller.SetPurgeStorageOptions(row.options); }), row.error);
    EXPECT_EQ(controller.GetPurgeStorageOptions(), Options(1, std::nullopt)) << "nothing stored";
  }
  // The largest that fit are kept.
  controller.SetPurgeStorageOptions(Options(8'589'934'591, 2'562'047));
  EXPECT_EQ(controller.GetPurgeStorageOptions(), Options(8'589'934'591, 2'562'047));

  // A document written elsewhere with a value that does not fit loads as "not set".
  ZqKeyValueAtomicStore().Store(PurgeStorageController::kStoreKey,
                                ZqKeyValueList{{"onAvailableStorage", 1e12}, {"onRecordingAge", 5.0}});
  ZqLogCapture log;
  // The same controller returns what was just written to the store behind its back, so the getter
  // reads the store. Only the option that does not fit is dropped; the 5 h beside it are kept.
  EXPECT_EQ(controller.GetPurgeStorageOptions(), Options(std::nullopt, 5));
  EXPECT_EQ(log.Count("Failed to load the purge storage options: onAvailableStorage of 1000000000000 GB"), 1u);
  // A document that cannot be read: nothing set, logged.
  ZqKeyValueAtomicStore().Store(PurgeStorageController::kStoreKey, ZqKeyValueList{{"onRecordingAge", "soon"}});
  // A value of the wrong type discards the whole document, unlike a number that is too large.
  EXPECT_EQ(controller.GetPurgeStorageOptions(), Options(std::nullopt, std::nullopt));
  EXPECT_EQ(log.Count("Failed to load the purge storage options: ZqValue trying to get String as Number"), 1u);
}

}  // namespace
