/*
 * Runs the file cache on temporary folders and checks which files remain, what they hold and which
 * errors are thrown. An entry is a file named by a time, an underscore and the key, so the folder
 * itself records how recently each key was used, and a new cache object can take over the files of
 * an earlier one. Adding or reading an entry gives it a new time, and adding then evicts the
 * oldest entries until the folder is smaller than the limit. SteppingClock makes those times
 * distinct and rising, while EntrySize lets the limits be set in entries instead of bytes.
 */
#include "support/ZqScopedWallClock.h"
#include "support/ZqTestTempFolder.h"

#include <zqf/cache/ZqLRUFileCache.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/json/ZqJsonParseError.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace {

// A wall clock that moves one microsecond with every reading, from 1700000000 s on.
class SteppingClock : public ZqScopedWallClock {
 public:
  SteppingClock()
      : ZqScopedWallClock([microseconds = int64_t{0}]() mutable {
          // The count rises before it is used, so the first reading is {1700000000, 1} and the
          // millionth carries over to {1700000001, 0}. Two readings of one clock are never equal,
          // so no two entries tie for the oldest.
          ++microseconds;
          return ZqWallClock::Reading{1700000000 + microseconds / 1000000, microseconds % 1000000};
        }) {}
};

// The times in these tests all have the same number of digits, so sorting by name also sorts
// entries by age, oldest first.
std::vector<std::string> Names(const ZqTestTempFolder& folder) {
  auto names = ZqFileSystemUtils::ListFolderContents(folder.Path(), true);
  std::sort(names.begin(), names.end());
  return names;
}

// Cuts at the first underscore only, so a time followed by "_a_b" gives "a_b". A name without one
// comes back whole, because npos + 1 wraps to 0.
std::string KeyOf(const std::string& name) { return name.substr(name.find('_') + 1); }

// One-digit numbers give plain entries of equal size, 119 bytes (7 is written as 7.0), which lets
// the tests state limits as multiples of one entry.
ZqKeyValueList Value(int number) { return ZqKeyValueList{{"n", number}, {"text", std::string(100, 'x')}}; }

// The size of one entry of Value(n) on disk.
uint64_t EntrySize(bool encrypted) {
  ZqTestTempFolder folder;
  ZqLRUFileCache cache(folder.Path(), 1 << 20, encrypted);
  cache.AddValue("k", Value(1));
  return ZqFileSystemUtils::GetFileSize(folder.Path());
}

TEST(ZqLRUFileCacheTest, ConstructionKeepsTheNewestFileOfEachKey) {
  ZqTestTempFolder folder;
  for (const char* name : {"1700000000000000000_a", "1700000000000000001_a", "1700000000000000005_b_c", "readme"}) {
    ZqTestTempFolder::WriteFile(folder / name, R"({"v":1})");
  }
  // A folder is neither taken as an entry nor removed, although its name has the shape of one.
  std::filesystem::create_directory(folder / "17_folder");
  ZqLRUFileCache cache(folder.Path(), 1 << 20, false);
  EXPECT_EQ(Names(folder),
            (std::vector<std::string>{"1700000000000000001_a", "1700000000000000005_b_c", "17_folder", "readme"}));
  EXPECT_TRUE(cache.HasValue("a"));
  EXPECT_TRUE(cache.HasValue("b_c"));
  EXPECT_FALSE(cache.HasValue("readme"));
  EXPECT_FALSE(cache.HasValue("folder"));

  ZqTestTempFolder bad;
  // Unlike "readme", this name has an underscore, so the part before it must be a time; "notes" is
  // not, and construction fails.
  ZqTestTempFolder::WriteFile(bad / "notes_1", "");
  EXPECT_THROW(ZqLRUFileCache(bad.Path(), 100, false), std::invalid_argument);
  ZqTestTempFolder missing;
  ZqLRUFileCache created(missing / "a" / "b", 100, false);
  EXPECT_TRUE(ZqFileSystemUtils::IsFolder(missing / "a" / "b"));
}

TEST(ZqLRUFileCacheTest, StoresAndReadsBackUnderKeysWithUnderscores) {
  SteppingClock clock;
  for (bool encrypted : {false, true}) {
    ZqTestTempFolder folder;
    {
      ZqLRUFileCache cache(folder.Path(), 1 << 20, encrypted);
      cache.AddValue("a_b", Value(7));
      ASSERT_EQ(Names(folder).size(), 1u);
      EXPECT_EQ(KeyOf(Names(folder)[0]), "a_b");
      const std::string content = ZqTestTempFolder::ReadFile(folder / Names(folder)[0]);
      if (encrypted) {
        EXPECT_EQ(content.find("text"), std::string::npos);
        EXPECT_EQ(content.size() % 16, 0u);
      } else {
        EXPECT_EQ(content, R"({"n":7.0,"text":")" + std::string(100, 'x') + R"("})");
      }
    }
    // The first cache is gone by now, so the value must come from the file alone; in the encrypted
    // round the new object must also be able to decipher what the old one wrote.
    ZqLRUFileCache reopened(folder.Path(), 1 << 20, encrypted);
    EXPECT_EQ(reopened.PeekValue("a_b"), Value(7)) << encrypted;
  }
}

TEST(ZqLRUFileCacheTest, ReadingMakesAnEntryTheMostRecent) {
  SteppingClock clock;
  ZqTestTempFolder folder;
  const uint64_t entry = EntrySize(false);
  // Three and a half entries, 3 * 119 + 59 = 416 bytes: three entries (357) fit, a fourth (476)
  // forces one out.
  ZqLRUFileCache cache(folder.Path(), static_cast<long long>(3 * entry + entry / 2), false);
  cache.AddValue("k", Value(1));
  cache.AddValue("x", Value(2));
  const std::string before = Names(folder)[0];
  EXPECT_EQ(cache.PeekValue("k"), Value(1));
  const auto names = Names(folder);
  EXPECT_EQ(KeyOf(names[1]), "k");  // its time is now the latest
  EXPECT_GT(names[1], before);
  cache.AddValue("y", Value(3));
  cache.AddValue("z", Value(4));  // four entries reach the limit: x goes first
  EXPECT_FALSE(cache.HasValue("x"));
  EXPECT_TRUE(cache.HasValue("k"));
  // Reading "k" put it behind "x" but still ahead of "y" and "z" in age, so it is the next to go.
  cache.AddValue("w", Value(5));
  EXPECT_FALSE(cache.HasValue("k"));
  EXPECT_TRUE(cache.HasValue("y"));
}

TEST(ZqLRUFileCacheTest, LimitBelowOneEntryEvictsOldestFirstThenTheNewOne) {
  SteppingClock clock;
  ZqTestTempFolder folder;
  ZqLRUFileCache roomy(folder.Path(), 1 << 20, false);
  roomy.AddValue("old", Value(1));
  // The limit is 59 bytes. Removing "old" leaves 119, still too much, so "new" goes as well; the
  // empty folder is below the limit and AddValue returns normally.
  ZqLRUFileCache cache(folder.Path(), static_cast<long long>(EntrySize(false) / 2), false);
  cache.AddValue("new", Value(2));
  EXPECT_FALSE(cache.HasValue("old"));
  EXPECT_FALSE(cache.HasValue("new"));
  EXPECT_TRUE(Names(folder).empty());
}

TEST(ZqLRUFileCacheTest, LimitOfZeroEvictsEverythingThenFails) {
  SteppingClock clock;
  ZqTestTempFolder folder;
  // Eviction stops only when the size is below the limit, and an empty folder's 0 is not below 0.
  // With "a" removed, the next round finds no entry left and throws.
  ZqLRUFileCache cache(folder.Path(), 0, false);
  try {
    cache.AddValue("a", Value(1));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ZqLRUFileCache Cache entry not found. There is a bug somewhere");
  }
  EXPECT_FALSE(cache.HasValue("a"));
}

TEST(ZqLRUFileCacheTest, EvictionCountsFilesOfOtherWritersAddedBetweenRounds) {
  ZqTestTempFolder folder;
  const uint64_t entry = EntrySize(false);
  // Another writer puts a file of one entry's size into the folder at the first clock reading
  // after the new entry's file is there: the reading of the first round of eviction.
  bool armed = false;
  bool written = false;
  ZqScopedWallClock clock([&, microseconds = int64_t{0}]() mutable {
    ++microseconds;
    if (armed && !written) {
      const auto names = Names(folder);
      // Waiting for the file of "d" passes over the readings made before it exists, such as the
      // one its own name is built from.
      if (std::any_of(names.begin(), names.end(), [](const std::string& name) { return KeyOf(name) == "d"; })) {
        ZqTestTempFolder::WriteFile(folder / "other-writer", std::string(entry, 'o'));
        written = true;
      }
    }
    return ZqWallClock::Reading{1700000000 + microseconds / 1000000, microseconds % 1000000};
  });
  const long long limit = static_cast<long long>(3 * entry + entry / 2);
  ZqLRUFileCache cache(folder.Path(), limit, false);
  for (const char* key : {"a", "b", "c"}) cache.AddValue(key, Value(1));
  armed = true;
  cache.AddValue("d", Value(1));  // four entries: "a" goes, then the other writer's file makes "b" go
  ASSERT_TRUE(written);
  EXPECT_FALSE(cache.HasValue("a"));
  EXPECT_FALSE(cache.HasValue("b"));
  EXPECT_TRUE(cache.HasValue("c"));
  EXPECT_TRUE(cache.HasValue("d"));
  // The name has no underscore, so the file counts towards the size but is not a candidate for
  // eviction.
  EXPECT_TRUE(std::filesystem::exists(folder / "other-writer"));
  // "c", "d" and the foreign file make 357 bytes, under 416. A size summed up once before eviction
  // would have stopped after "a", with 476 bytes in the folder.
  EXPECT_LT(static_cast<long long>(ZqFileSystemUtils::GetFileSize(folder.Path())), limit);
}

TEST(ZqLRUFileCacheTest, EntriesAreReadableByTheOwnerOnly) {
  SteppingClock clock;
  for (bool encrypted : {false, true}) {
    ZqTestTempFolder folder;
    ZqLRUFileCache cache(folder.Path(), 1 << 20, encrypted);
    cache.AddValue("k", Value(1));
    ASSERT_EQ(Names(folder).size(), 1u);
    EXPECT_EQ(std::filesystem::status(folder / Names(folder)[0]).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << encrypted;
  }
}

TEST(ZqLRUFileCacheTest, AddingAKeyAgainReplacesItsFile) {
  SteppingClock clock;
  ZqTestTempFolder folder;
  const uint64_t entry = EntrySize(false);
  // Two and a half entries, 297 bytes: "other" and one file of "k" take 238, while a second file
  // of "k" would make 357.
  ZqLRUFileCache cache(folder.Path(), static_cast<long long>(2 * entry + entry / 2), false);
  cache.AddValue("other", Value(0));
  // Without replacing, the stale files of "k" would fill the folder and evict "other", then
  // "k" itself, and fail.
  for (int i = 1; i <= 5; ++i) cache.AddValue("k", Value(i));
  EXPECT_EQ(Names(folder).size(), 2u);
  EXPECT_TRUE(cache.HasValue("other"));
  EXPECT_EQ(cache.PeekValue("k"), Value(5));
}

TEST(ZqLRUFileCacheTest, KeysCannotNameFilesOutsideTheFolder) {
  SteppingClock clock;
  ZqTestTempFolder folder;
  // The cache lies one level down so that a file written through "../outside" would land in the
  // temporary folder, where the listing below would show it.
  ZqLRUFileCache cache(folder / "cache", 1 << 20, false);
  // The explicit length 3 keeps the zero byte inside the key; without it the string would end
  // after "a".
  const std::vector<std::string> keys = {
      "", ".", "..", "../outside", "a/b", "/etc/passwd", std::string("a\0b", 3), std::string(235, 'k')};
  for (const std::string& key : keys) {
    EXPECT_THROW(cache.AddValue(key, Value(1)), std::invalid_argument) << key;
  }
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"cache"}));
  EXPECT_TRUE(ZqFileSystemUtils::IsFolderEmpty(folder / "cache"));
  // 234 characters are accepted and 235 refused, which fixes the boundary from both sides.
  cache.AddValue(std::string(234, 'k'), Value(1));
  // Only the whole keys "." and ".." are refused; leading dots are harmless behind the time and
  // underscore.
  cache.AddValue("..hidden but inside", Value(1));
  EXPECT_TRUE(cache.HasValue("..hidden but inside"));
}

TEST(ZqLRUFileCacheTest, DamagedEntriesAreDeletedWhenRead) {
  SteppingClock clock;
  for (bool encrypted : {false, true}) {
    ZqTestTempFolder folder;
    // Plain text in both caches: not JSON in one, not enciphered with the cache's key in the other.
    ZqTestTempFolder::WriteFile(folder / "1700000000000000000_bad", encrypted ? R"({"n":1})" : "not json");
    ZqLRUFileCache cache(folder.Path(), 1 << 20, encrypted);
    // Construction goes by the name alone, so a damaged file counts as present until PeekValue
    // reads it, throws and deletes it.
    ASSERT_TRUE(cache.HasValue("bad"));
    EXPECT_ANY_THROW(cache.PeekValue("bad"));
    EXPECT_FALSE(cache.HasValue("bad"));
    EXPECT_TRUE(Names(folder).empty());
  }
  ZqTestTempFolder folder;
  ZqLRUFileCache cache(folder.Path(), 1 << 20, false);
  try {
    cache.PeekValue("absent");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "Value for given key not in cacheZqKeyValueList ZqLRUFileCache::PeekValue(const std::string &)");
  }
}

}  // namespace
