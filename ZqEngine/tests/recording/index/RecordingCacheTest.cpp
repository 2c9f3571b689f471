/*
 * Exercises the on-disk index of recordings by writing entries into temporary folders and reading
 * them back through the cache's lookups and listings. The helpers build a descriptor, attributes
 * and a thumbnail; AddOrUpdateEntry stores them under the recording's file name, and the start
 * time decides the order and the windows of the listings. Opening a cache also removes indexes of
 * some earlier versions, and an index can be held by one cache at a time, so tests that reopen one
 * must first let the other go. Several tests compare whole error or log texts, function signatures
 * included, so a changed signature or wording shows up here.
 */
#include <core/recording/index/RecordingCache.h>

#include <zqf/codec/JpegImage.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Timestamps count nanoseconds here: a start moved from 10 to 12 of these units is logged as
// 2.00sec.
constexpr long long kSecond = 1'000'000'000LL;

// Only the descriptor is made; no file appears on the disk, which matters to the listing that asks
// for existing files. The fixed lastModified and the default identifier leave two descriptors of
// one name differing only in what the test passes.
ZqSourceFile Recording(const std::filesystem::path& folder, const std::string& name, long long startSeconds,
                       long long endSeconds, const std::string& identifier = "ab12cd34") {
  ZqSourceFile file;
  file.type = ZqSourceType::ZqlArrayRecording;
  file.filePath = (folder / name).string();
  file.uniqueIdentifier = identifier;
  file.start = ZqTimestamp(startSeconds * kSecond);
  file.end = ZqTimestamp(endSeconds * kSecond);
  file.lastModified = ZqTimestamp(77 * kSecond);
  return file;
}

// The shape is one group with two streams, audio at 0 and video at 1, and the tests count on it.
// The serial marks which write an entry came from: after S1 and S2, the stored one tells whether
// the second was taken.
ZqSourceAttributes Attributes(const std::string& serial) {
  return ZqSourceAttributes(ZqKeyValueList{{"Source", serial}}, {ZqKeyValueList{{"ArraySerial", serial}}},
                            {{ZqKeyValueList{{"Type", "ArrayAudio"}}, ZqKeyValueList{{"Type", "VideoStream"}}}});
}

// The bytes need not be a real JPEG image, as the tests only compare what comes back.
std::shared_ptr<JpegImage> Thumbnail(const std::string& bytes) {
  auto image = std::make_shared<JpegImage>();
  image->data = ZqHeapDataBlock::CreateFromString(bytes);
  return image;
}

// The order is kept, so comparing the names checks the sorting of a listing as well as its
// content.
std::vector<std::string> Names(const std::vector<ZqSourceFile>& files) {
  std::vector<std::string> names;
  for (const ZqSourceFile& file : files) names.push_back(std::filesystem::path(file.filePath).filename().string());
  return names;
}

class RecordingCacheTest : public ::testing::Test {
 protected:
  // Opening a cache also deletes an old index in the settings directory. As a member of the
  // fixture, this is in place before a test body opens one.
  ZqScopedXdgFolders xdg;
  ZqTestTempFolder folder;
};

TEST_F(RecordingCacheTest, KeepsDescriptorAttributesAndThumbnailOfARecording) {
  // With an empty second path the index lies in the recordings' own folder.
  RecordingCache cache(folder.Path(), {});
  const ZqSourceFile file = Recording(folder.Path(), "a.vel", 10, 20);
  cache.AddOrUpdateEntry(file, Attributes("S1"), Thumbnail("jpeg bytes"));

  EXPECT_TRUE(std::filesystem::is_directory(folder.Path() / ".sourceIndex_v8.leveldb"));
  const ZqSourceFile stored = cache.GetSourceFileForPath(file.filePath);
  EXPECT_EQ(stored.filePath, file.filePath);
  EXPECT_EQ(stored.start, file.start);
  EXPECT_EQ(stored.end, file.end);
  EXPECT_EQ(stored.uniqueIdentifier, "ab12cd34");
  EXPECT_EQ(stored.type, ZqSourceType::ZqlArrayRecording);
  const auto attributes = cache.GetSourceAttributes(file);
  ASSERT_EQ(attributes->GetGroupCount(), 1u);
  EXPECT_EQ(attributes->GetGroupAttributes(0).Get("ArraySerial").GetString(), "S1");
  EXPECT_EQ(attributes->GetStreamAttributes(0, 1).Get("Type").GetString(), "VideoStream");
  const auto thumbnail = cache.GetThumbnail(file);
  ASSERT_TRUE(thumbnail);
  // The length is passed along because the data is a block of bytes, with no promise of a
  // terminating zero.
  EXPECT_EQ(std::string(static_cast<const char*>(thumbnail->data->Data()), thumbnail->data->Size()), "jpeg bytes");
}

TEST_F(RecordingCacheTest, SurvivesReopening) {
  const ZqSourceFile file = Recording(folder.Path(), "a.vel", 10, 20);
  { RecordingCache(folder.Path(), {}).AddOrUpdateEntry(file, Attributes("S1"), nullptr); }
  // The first cache was a temporary, gone at the end of its statement. It has to be, since opening
  // an index that is still held fails.
  RecordingCache reopened(folder.Path(), {});
  EXPECT_EQ(Names(reopened.ListAllSourceFiles()), std::vector<std::string>{"a.vel"});
  // An entry stored without a thumbnail gives a null pointer and does not throw.
  EXPECT_FALSE(reopened.GetThumbnail(file));
}

TEST_F(RecordingCacheTest, ListsByStartTimeWindowAndOldestFirst) {
  RecordingCache cache(folder.Path(), {});
  struct Entry {
    const char* name;
    long long start;
  };
  // The entries go in out of order, so the sorted lists cannot come from the order of insertion.
  // The start of -5 checks that times compare as signed numbers; compared as unsigned ones, a.vel
  // would come last.
  for (const Entry& e : {Entry{"c.vel", 30}, Entry{"a.vel", -5}, Entry{"b.vel", 10}, Entry{"d.vel", 40}}) {
    cache.AddOrUpdateEntry(Recording(folder.Path(), e.name, e.start, e.start + 5), Attributes("S"), nullptr);
  }
  struct Window {
    long long start, end;
    std::vector<std::string> names;
  };
  // A window takes its start and leaves out its end: 10 to 30 gives b.vel only, 10 to 31 adds
  // c.vel, and 30 to 30 is empty. Only the start time counts, so 41 to 100 misses d.vel although
  // it runs from 40 to 45.
  const std::vector<Window> windows = {
      {0, 100, {"b.vel", "c.vel", "d.vel"}},
      {10, 30, {"b.vel"}},
      {10, 31, {"b.vel", "c.vel"}},
      {30, 30, {}},
      {-10, 0, {"a.vel"}},
      {41, 100, {}},
  };
  for (const Window& w : windows) {
    EXPECT_EQ(Names(cache.ListSourceFiles(ZqTimestamp(w.start * kSecond), ZqTimestamp(w.end * kSecond))), w.names)
        << w.start << " to " << w.end;
  }
  // With false the disk is not consulted: none of these files exists, yet they are listed. A limit
  // of 0 means no files, not all of them.
  EXPECT_EQ(Names(cache.ListOldestSourceFiles(2, false)), (std::vector<std::string>{"a.vel", "b.vel"}));
  EXPECT_TRUE(cache.ListOldestSourceFiles(0, false).empty());
  EXPECT_EQ(Names(cache.ListAllSourceFiles()), (std::vector<std::string>{"a.vel", "b.vel", "c.vel", "d.vel"}));
}

TEST_F(RecordingCacheTest, OldestExistingFilesSkipsMissingOnesWithoutCountingThem) {
  RecordingCache cache(folder.Path(), {});
  cache.AddOrUpdateEntry(Recording(folder.Path(), "a.vel", 1, 2), Attributes("S"), nullptr);
  cache.AddOrUpdateEntry(Recording(folder.Path(), "b.vel", 3, 4), Attributes("S"), nullptr);
  cache.AddOrUpdateEntry(Recording(folder.Path(), "c.vel", 5, 6), Attributes("S"), nullptr);
  ZqTestTempFolder::WriteFile(folder.Path() / "b.vel", "x");
  ZqTestTempFolder::WriteFile(folder.Path() / "c.vel", "x");
  // The oldest, a.vel, was never written to the disk. It must not use up one of the two places, or
  // the result would be b.vel alone.
  EXPECT_EQ(Names(cache.ListOldestSourceFiles(2, true)), (std::vector<std::string>{"b.vel", "c.vel"}));
}

TEST_F(RecordingCacheTest, AnUnchangedRecordingIsNotWrittenAgainButAnEncryptedOneIs) {
  RecordingCache cache(folder.Path(), {});
  ZqSourceFile file = Recording(folder.Path(), "a.vel", 10, 20);
  cache.AddOrUpdateEntry(file, Attributes("S1"), nullptr);
  {
    ZqLogCapture log;
    // The times and the type are the same, so the call writes nothing, even though the attributes
    // differ: S1 stays and S2 is lost. A caller cannot change attributes alone this way.
    cache.AddOrUpdateEntry(file, Attributes("S2"), nullptr);
    EXPECT_EQ(log.Count("RecordingCache updating entry"), 0u);
    EXPECT_EQ(cache.GetSourceAttributes(file)->GetSourceAttributes().Get("Source").GetString(), "S1");
  }
  // The encrypted type forces the write although both times are equal, which is why the log line
  // shows two differences of 0.00sec.
  file.type = ZqSourceType::EncryptedFile;
  ZqLogCapture log;
  cache.AddOrUpdateEntry(file, Attributes("S3"), nullptr);
  EXPECT_EQ(log.Count("RecordingCache updating entry a.vel startimeDiff=0.00sec, endTimeDiff=0.00sec"), 1u);
  EXPECT_EQ(cache.GetSourceAttributes(file)->GetSourceAttributes().Get("Source").GetString(), "S3");
}

TEST_F(RecordingCacheTest, AChangedStartReplacesTheOldStartTimeRecord) {
  RecordingCache cache(folder.Path(), {});
  cache.AddOrUpdateEntry(Recording(folder.Path(), "a.vel", 10, 20), Attributes("S"), Thumbnail("x"));
  ZqLogCapture log;
  // The start time is also what listings are sorted by, so the update has to drop the record for
  // 10 seconds when it adds the one for 12. If it stayed, a.vel would be listed twice. The null
  // thumbnail also has to remove the stored one.
  cache.AddOrUpdateEntry(Recording(folder.Path(), "a.vel", 12, 20), Attributes("S"), nullptr);
  EXPECT_EQ(log.Count("RecordingCache updating entry a.vel startimeDiff=2.00sec, endTimeDiff=0.00sec"), 1u);
  const auto files = cache.ListAllSourceFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].start, ZqTimestamp(12 * kSecond));
  EXPECT_FALSE(cache.GetThumbnail(files[0]));
}

TEST_F(RecordingCacheTest, RemovesByFileNameWhateverTheFolder) {
  RecordingCache cache(folder.Path(), {});
  cache.AddOrUpdateEntry(Recording(folder.Path(), "a.vel", 10, 20), Attributes("S"), Thumbnail("x"));
  // Entries are found by file name alone, so a path in another folder removes this one. By the
  // same rule, two recordings of one name cannot both be in an index.
  cache.RemoveEntryForPath("/somewhere/else/a.vel");
  EXPECT_TRUE(cache.ListAllSourceFiles().empty());
  const ZqSourceFile file = Recording(folder.Path(), "a.vel", 10, 20);
  // After the removal the two lookups differ: the thumbnail is a null pointer, while the
  // attributes throw.
  EXPECT_FALSE(cache.GetThumbnail(file));
  EXPECT_EQ(ZqThrownText([&] { cache.GetSourceAttributes(file); }),
            "invalid_argument: std::shared_ptr<ZqSourceAttributes> RecordingCache::GetSourceAttributes(const "
            "ZqSourceFile &) const no cache entry for " +
                file.filePath);
}

TEST_F(RecordingCacheTest, AMissingRecordIsReportedEvenWhenAnotherNameFollows) {
  RecordingCache cache(folder.Path(), {});
  // In key order b.vel comes right after the missing a.vel, so a search that stops at the next key
  // finds a record. The lookup must compare the name it found, or it would return the wrong
  // recording.
  cache.AddOrUpdateEntry(Recording(folder.Path(), "b.vel", 10, 20), Attributes("S"), nullptr);
  const std::string missing = (folder.Path() / "a.vel").string();
  EXPECT_EQ(ZqThrownText([&] { cache.GetSourceFileForPath(missing); }),
            "invalid_argument: ZqSourceFile RecordingCache::GetSourceFileForPath(const std::string &) const no cache "
            "entry for " +
                missing);
  // Removing a missing entry is an error too, but a runtime_error where the lookup gives
  // invalid_argument. The neighbour b.vel has to survive it.
  EXPECT_EQ(ZqThrownText([&] { cache.RemoveEntryForPath(missing); }),
            "runtime_error: void RecordingCache::RemoveEntryForPath(const std::string &) Failed to remove entires "
            "entry for " +
                missing);
  EXPECT_EQ(cache.ListAllSourceFiles().size(), 1u);
}

TEST_F(RecordingCacheTest, RemovesIndexesOfEarlierVersionsOnly) {
  // Versions 4 to 7 are removed whatever follows the number, with or without an ending. Version 3
  // and a name that is no index must stay.
  for (const char* name : {".sourceIndex_v4.leveldb", ".sourceIndex_v5", ".sourceIndex_v6.x", ".sourceIndex_v7.leveldb",
                           ".sourceIndex_v3.leveldb", "a.vel"}) {
    std::filesystem::create_directories(folder.Path() / name);
  }
  const auto settings = ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings);
  std::filesystem::create_directories(settings / "recordingIndex_v2.leveldb");
  // The removal happens in the cache's constructor, so the capture has to start before it.
  ZqLogCapture log;
  RecordingCache cache(folder.Path(), {});
  for (const char* gone :
       {".sourceIndex_v4.leveldb", ".sourceIndex_v5", ".sourceIndex_v6.x", ".sourceIndex_v7.leveldb"}) {
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / gone)) << gone;
  }
  for (const char* kept : {".sourceIndex_v3.leveldb", "a.vel", ".sourceIndex_v8.leveldb"}) {
    EXPECT_TRUE(std::filesystem::exists(folder.Path() / kept)) << kept;
  }
  EXPECT_FALSE(std::filesystem::exists(settings / "recordingIndex_v2.leveldb"));
  EXPECT_EQ(log.Count("RecordingCacheImpl: removed legacy database at"), 1u);
}

TEST_F(RecordingCacheTest, AnIndexInAnotherFolderKeepsPathsOfTheStorageLocation) {
  ZqTestTempFolder index;
  // The second path moves only the index. The listed path is still built on the first one, so both
  // folders have to be given correctly when an index is opened.
  RecordingCache cache(folder.Path(), index.Path());
  cache.AddOrUpdateEntry(Recording(folder.Path(), "a.vel", 1, 2), Attributes("S"), nullptr);
  EXPECT_TRUE(std::filesystem::exists(index.Path() / ".sourceIndex_v8.leveldb"));
  EXPECT_FALSE(std::filesystem::exists(folder.Path() / ".sourceIndex_v8.leveldb"));
  EXPECT_EQ(cache.ListAllSourceFiles().at(0).filePath, (folder.Path() / "a.vel").string());
}

TEST_F(RecordingCacheTest, ASecondOpenOfAHeldIndexFailsWithoutTouchingIt) {
  RecordingCache first(folder.Path(), {});
  first.AddOrUpdateEntry(Recording(folder.Path(), "a.vel", 1, 2), Attributes("S"), nullptr);
  const std::string text = ZqErrorText([&] { RecordingCache second(folder.Path(), {}); });
  // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
  // reason after it comes from the database and is left open.
  EXPECT_EQ(text.rfind("RecordingDatabaseInstance::RecordingDatabaseInstance(std::string, leveldb::Comparator *) "
                       "Failed to open database " +
                           (folder.Path() / ".sourceIndex_v8.leveldb").string() + ", reason: ",
                       0),
            0u)
      << text;
  // The failed open must leave the holder working, with its entry still readable.
  EXPECT_EQ(first.ListAllSourceFiles().size(), 1u);
}

TEST_F(RecordingCacheTest, AFailedWriteIsReportedAndLeavesNoHalfEntry) {
  // The disk has 512 KiB and the loop below offers eight thumbnails of 200 KiB, so the writes run
  // out of space.
  const auto skipped = ZqRunOnSmallDisk(512 * 1024, [](const std::filesystem::path& disk) {
    ZqScopedXdgFolders xdgOnDisk;
    RecordingCache cache(disk, {});
    cache.AddOrUpdateEntry(Recording(disk, "a.vel", 1, 2), Attributes("S"), nullptr);
    const ZqSourceFile big = Recording(disk, "b.vel", 3, 4);
    const std::string text = ZqErrorText([&] {
      for (int i = 0; i < 8; ++i) {
        ZqSourceFile file = big;
        // A new start in each turn, from 3 to 10 seconds, keeps the cache from skipping the write
        // as unchanged. The first exception leaves the lambda and ends the loop.
        file.start = ZqTimestamp((3 + i) * kSecond);
        cache.AddOrUpdateEntry(file, Attributes("S"), Thumbnail(std::string(200 * 1024, 'j')));
      }
    });
    EXPECT_EQ(text.rfind("void RecordingCache::AddOrUpdateEntry(", 0), 0u) << text;
    EXPECT_NE(text.find("Failed to write entry for " + big.filePath), std::string::npos) << text;
    // Whatever the index holds of b.vel is a whole entry: descriptor and attributes together.
    bool hasDescriptor = true;
    // An earlier turn may have stored b.vel before the space ran out, so its presence is not
    // fixed. Only invalid_argument counts as absence; another exception fails the test.
    try {
      cache.GetSourceFileForPath(big.filePath);
    } catch (const std::invalid_argument&) {
      hasDescriptor = false;
    }
    bool hasAttributes = true;
    try {
      cache.GetSourceAttributes(big);
    } catch (const std::invalid_argument&) {
      hasAttributes = false;
    }
    EXPECT_EQ(hasDescriptor, hasAttributes);
    // The entry written before the disk filled up has to stay readable after the failure.
    EXPECT_NO_THROW(cache.GetSourceFileForPath((disk / "a.vel").string()));
  });
  // The skip is done here and not in the lambda, because the macro returns only from the function
  // it stands in.
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST_F(RecordingCacheTest, KeepsAttributeListsThroughTheirListForm) {
  const ZqSourceAttributes attributes = Attributes("S9");
  const ZqKeyValueList list = SourceAttributesToKeyValueList(attributes);
  EXPECT_EQ(list.Get("groups").GetValueList().Size(), 1u);
  // The round trip must keep the nesting as well as the values: source attributes, one group and
  // its two streams in their order.
  const ZqSourceAttributes back = SourceAttributesFromKeyValueList(list);
  EXPECT_EQ(back.GetSourceAttributes(), attributes.GetSourceAttributes());
  EXPECT_EQ(back.GetStreamCount(0), 2u);
  EXPECT_EQ(back.GetStreamAttributes(0, 0), attributes.GetStreamAttributes(0, 0));
}

}  // namespace
