// The index as another LevelDB client (python3-plyvel) sees it: the comparator name it must
// open with, and the key layout read back from the raw bytes.
#include <core/recording/index/RecordingCache.h>

#include <zqf/codec/JpegImage.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr long long kNsPerSecond = 1'000'000'000LL;

// Both arguments are quoted for the shell. Whatever the script prints is the result, a refusal
// included.
std::string ListWithPlyvel(const std::filesystem::path& database, const std::string& comparatorName) {
  const std::string script = std::string(ZQ_TEST_DATA_DIR) + "/recording/list_recording_index.py";
  return zqtest::RunForOutput("/usr/bin/python3 " + zqtest::Quoted(script) + " " + zqtest::Quoted(database.string()) +
                              " " + zqtest::Quoted(comparatorName))
      .output;
}

TEST(RecordingIndexPlyvel, ListsTheTablesInTheIndexOrderUnderTheComparatorName) {
  ZQ_REQUIRE_PYTHON_MODULE("plyvel");
  ZqScopedXdgFolders xdg;
  ZqTestTempFolder folder;
  {
    // The cache lives in its own block because LevelDB lets one process at a time hold a database:
    // the script could not open it while the cache still did.
    RecordingCache cache(folder.Path(), {});
    struct Entry {
      const char* name;
      long long start;
      bool thumbnail;
    };
    // The starts do not follow the order of the names, so b.vel at -5 s has to come first in table
    // 1 while tables 2 and 3 stay in name order. c.vel alone has a thumbnail and is the one entry
    // of table 4.
    for (const Entry& e : {Entry{"a.vel", 30, false}, Entry{"b.vel", -5, false}, Entry{"c.vel", 10, true}}) {
      ZqSourceFile file;
      file.type = ZqSourceType::ZqlArrayRecording;
      file.filePath = (folder.Path() / e.name).string();
      file.start = ZqTimestamp(e.start * kNsPerSecond);
      file.end = ZqTimestamp((e.start + 1) * kNsPerSecond);
      std::shared_ptr<JpegImage> thumbnail;
      if (e.thumbnail) {
        thumbnail = std::make_shared<JpegImage>();
        thumbnail->data = ZqHeapDataBlock::CreateFromString("jpeg");
      }
      cache.AddOrUpdateEntry(file, ZqSourceAttributes(), thumbnail);
    }
  }
  const auto database = folder.Path() / RecordingCache::kDatabaseFolderName;
  EXPECT_EQ(ListWithPlyvel(database, "RecordingIndexComparator"),
            "1 -5000000000 b.vel\n"
            "1 10000000000 c.vel\n"
            "1 30000000000 a.vel\n"
            "2 a.vel\n2 b.vel\n2 c.vel\n"
            "3 a.vel\n3 b.vel\n3 c.vel\n"
            "4 c.vel\n");
  // LevelDB stores the comparator's name in the database and rejects an open under a different
  // one, here the name of its built-in byte order.
  EXPECT_EQ(ListWithPlyvel(database, "leveldb.BytewiseComparator"), "refused\n");
}

}  // namespace
