#include <core/storage/archive/RecordingArchive.h>

#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/recording/index/RecordingCache.h>
#include <core/storage/recording/StorageRecordingStatus.h>

#include <zqf/codec/JpegImage.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/memory/ZqDataBlock.h>

#include "storage/archive/ArchiveTestSupport.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace recording_archive_test {

namespace {

using namespace archive_test;
namespace fs = std::filesystem;

// Waits on the archive's update signal until a condition holds.
class ArchiveUpdates {
 public:
  explicit ArchiveUpdates(RecordingArchive& archive)
      : mConnection(ZqScopedConnection::Create(archive.ConnectToUpdateSignal([this] {
          std::lock_guard<std::mutex> lock(mMutex);
          mChanged.notify_all();
        }))) {}

  bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds guard) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, guard, condition);
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  // Last, so that it disconnects before the rest goes.
  ZqScopedConnection mConnection;
};

class RecordingArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mDescription = ZqSpiral64Resources::MakeBinaryForm();
    ZQ_REQUIRE_PROVIDED(mDescription, ZqSpiral64Resources::kNotWritten);
    fs::create_directories(first);
    fs::create_directories(second);
    locations = std::make_shared<FixedLocations>(std::vector<StoragePartition>{
        {first.string(), ZqStorageType::InternalDrive}, {second.string(), ZqStorageType::RemovableUSBStorage}});
  }

  std::shared_ptr<RecordingArchive> MakeArchive() {
    RecordingArchive::Environment environment;
    environment.activeRecordings = [this] {
      std::lock_guard<std::mutex> lock(mActiveMutex);
      return active;
    };
    environment.logSystemEvent = [this](const std::string& name, const std::string&) {
      std::lock_guard<std::mutex> lock(mActiveMutex);
      events.push_back(name);
    };
    return RecordingArchive::Create(locations, environment);
  }

  void Write(const fs::path& path, double start, double end, bool video = true) {
    WriteRecording(path, mDescription, start, end, video);
  }

  ZqScopedXdgFolders xdg;
  ZqTestTempFolder folder;
  fs::path first = folder.Path() / "first";
  fs::path second = folder.Path() / "second";
  std::shared_ptr<FixedLocations> locations;
  std::mutex mActiveMutex;
  std::vector<std::string> active;
  std::vector<std::string> events;
  std::shared_ptr<const ZqDataBlock> mDescription;
};

TEST_F(RecordingArchiveTest, AnswersQueriesOverATableOfRecordings) {
  struct Fixture {
    const char* name;
    bool inFirst;
    double start, end;
  };
  // Two spans in the first location (0-10 with a recording inside it and one touching it;
  // 20-25 after a gap) and one overlapping span in the second.
  const std::vector<Fixture> fixtures = {
      {"a.vel", true, 0, 5},   {"b.vel", true, 5, 10},  {"c.vel", true, 1, 3},
      {"d.vel", true, 20, 25}, {"e.vel", false, 8, 12}, {"f.vel", false, 30, 31},
  };
  for (const Fixture& f : fixtures) Write((f.inFirst ? first : second) / f.name, f.start, f.end);
  const auto archive = MakeArchive();
  Rebuild(*archive);

  EXPECT_EQ(FileNames(archive->ListSourceFiles()),
            (std::vector<std::string>{"a.vel", "c.vel", "b.vel", "d.vel", "e.vel", "f.vel"}));
  struct Window {
    double start, end;
    std::vector<std::string> names;
  };
  const std::vector<Window> windows = {
      {0, 100, {"a.vel", "c.vel", "b.vel", "d.vel", "e.vel", "f.vel"}},
      {1, 8, {"c.vel", "b.vel"}},  // start in [1, 8): a starts at 0, e at 8
      {8, 30, {"d.vel", "e.vel"}},
      {40, 50, {}},
  };
  for (const Window& w : windows) {
    EXPECT_EQ(FileNames(archive->ListSourceFiles(At(w.start), At(w.end))), w.names) << w.start << " " << w.end;
  }

  const auto ranges = archive->ListSourceRanges(At(0), At(100));
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(FileNames(ranges[0].sourceFiles), (std::vector<std::string>{"a.vel", "c.vel", "b.vel", "e.vel"}));
  EXPECT_EQ(ranges[0].start, At(0));
  EXPECT_EQ(ranges[0].end, At(12));
  EXPECT_EQ(FileNames(ranges[1].sourceFiles), (std::vector<std::string>{"d.vel"}));
  EXPECT_EQ(FileNames(ranges[2].sourceFiles), (std::vector<std::string>{"f.vel"}));
  int calls = 0;
  archive->ListSourceRanges(At(40), At(50), [&](ZqListResult<ZqSourceRange> result) {
    ++calls;
    EXPECT_TRUE(result.success);
    EXPECT_TRUE(result.values.empty());
  });
  EXPECT_EQ(calls, 1);

  EXPECT_EQ(FileNames(archive->GetOldestRecordings(2, false)), (std::vector<std::string>{"a.vel", "c.vel"}));
  EXPECT_EQ(FileNames(archive->GetOldestRecordings(3, false)), (std::vector<std::string>{"a.vel", "c.vel", "b.vel"}));
  EXPECT_TRUE(archive->GetOldestRecordings(0, false).empty());

  const auto listed = archive->ListRecordings("*");
  ASSERT_EQ(listed.size(), 6u);
  EXPECT_EQ(fs::path(listed[0].filePath).filename(), "f.vel");
  EXPECT_EQ(listed[0].storageType, ZqStorageType::RemovableUSBStorage);
  EXPECT_TRUE(archive->ListRecordings("/nowhere").empty());

  EXPECT_EQ(events, (std::vector<std::string>{"RecordingIndexRebuildStarted", "RecordingIndexRebuildCompleted"}));
}

TEST_F(RecordingArchiveTest, IndexesAClosedRecordingWithItsTimesAttributesAndThumbnail) {
  const auto archive = MakeArchive();
  int updates = 0;
  const ZqScopedConnection connection = ZqScopedConnection::Create(archive->ConnectToUpdateSignal([&] { ++updates; }));
  const fs::path path = first / "closed.vel";
  Write(path, 2, 4);
  archive->RecordingsClosed("source", {path.string()});
  EXPECT_EQ(updates, 1);

  const ZqSourceFile file = archive->GetSourceFileForPath(path.string());
  EXPECT_EQ(file.type, ZqSourceType::ZqlArrayRecording);
  EXPECT_EQ(file.start, At(2));
  EXPECT_EQ(file.end, At(4));
  EXPECT_FALSE(file.uniqueIdentifier.empty());
  EXPECT_EQ(archive->GetSourceAttributes(file).GetGroupAttributes(0).Get("ArraySerial").GetString(), "SIM-0001");
  const auto thumbnail = archive->GetLocalThumbnail(file);
  ASSERT_TRUE(thumbnail);
  EXPECT_EQ(JpegCodec::DecodeJpegToRaw(thumbnail->data)->size.width, 640);

  // An unchanged file is not read again.
  archive->CreateOrUpdateIndexEntry(path.string());
  EXPECT_EQ(updates, 1);

  // The recording manager's hook holds the archive weakly.
  const auto closed = archive->GetRecordingsClosedCallback();
  const fs::path hooked = first / "hooked.vel";
  Write(hooked, 7, 8);
  closed("source", {hooked.string()});
  EXPECT_EQ(archive->GetSourceFileForPath(hooked.string()).start, At(7));

  const fs::path audioOnly = first / "audio.vel";
  Write(audioOnly, 5, 6, false);
  archive->RecordingsClosed("source", {audioOnly.string()});
  EXPECT_EQ(archive->GetSourceFileForPath(audioOnly.string()).type, ZqSourceType::ZqlArrayRecordingAudioOnly);
}

TEST_F(RecordingArchiveTest, RecoversWhatAKilledRecordingExportAndDeletionLeft) {
  Write(first / "2026-01-01T10.00.00UTC_src1.zqr", 0, 2);
  ZqTestTempFolder::WriteFile(first / "empty.zqr", "");
  ZqTestTempFolder::WriteFile(first / "garbage.zqr", "ZQLF this is no recording at all");
  fs::create_directories(first / "bundle.deleting" / "inner");
  ZqTestTempFolder::WriteFile(first / "single.deleting", "x");
  fs::create_directories(first / ".exporterTemp");
  ZqTestTempFolder::WriteFile(first / ".exporterTemp" / "movie.mp4", "mp4");
  ZqTestTempFolder::WriteFile(first / ".exporterTemp" / "notes.txt", "txt");
  Write(first / "being-written.zqr", 0, 1);
  active = {(first / "being-written.zqr").string()};

  ZqLogCapture log;
  const auto archive = MakeArchive();
  // The product of the test asks for no identifiers in file names.
  const std::string standard = ZqTimestamp(At(0)).ToFileNameFriendlyUtcString(0) + "_to_" +
                               ZqTimestamp(At(2)).ToFileNameFriendlyUtcString(0) + ".vel";
  EXPECT_TRUE(fs::exists(first / standard)) << standard;
  EXPECT_FALSE(fs::exists(first / "2026-01-01T10.00.00UTC_src1.zqr"));
  EXPECT_FALSE(fs::exists(first / "empty.zqr"));
  EXPECT_EQ(log.Count("Deleted file due to zero file size"), 1u);
  EXPECT_TRUE(fs::exists(first / "garbage_BROKEN_.vel"));
  EXPECT_EQ(log.Count("Unable to recover file, renaming as broken"), 1u);
  EXPECT_FALSE(fs::exists(first / "bundle.deleting"));
  EXPECT_FALSE(fs::exists(first / "single.deleting"));
  EXPECT_EQ(log.Count("Cleaning up aborted delete"), 2u);
  EXPECT_TRUE(fs::exists(first / "movie.mp4"));
  EXPECT_TRUE(fs::exists(first / ".exporterTemp" / "notes.txt"));
  EXPECT_TRUE(fs::exists(first / "being-written.zqr"));

  Rebuild(*archive);
  const ZqSourceFile recovered = archive->GetSourceFileForPath((first / standard).string());
  EXPECT_EQ(recovered.start, At(0));
  // What recovery kept stays, listed as broken.
  EXPECT_TRUE(fs::exists(first / "garbage_BROKEN_.vel"));
  EXPECT_EQ(archive->GetSourceFileForPath((first / "garbage_BROKEN_.vel").string()).type,
            ZqSourceType::BrokenOrUnknownFile);
  EXPECT_EQ(archive->GetSourceFileForPath((first / "movie.mp4").string()).type, ZqSourceType::OtherVideoFile);
}

// Another program that records into the same folder writes its files through streams of its
// own: neither a file that holds no byte yet nor one whose head is not written yet is touched.
TEST_F(RecordingArchiveTest, LeavesTheFilesAnotherProgramRecordsAlone) {
  ZqFileIoStream empty(first / "2026-01-01T10.00.00UTC.zqr", ZqStream::Mode::ReadWriteTruncate);
  ZqFileIoStream started(first / "2026-01-01T10.00.01UTC.zqr", ZqStream::Mode::WriteTruncate);
  const std::string head = "ZQLF";
  started.Write(head.data(), static_cast<int64_t>(head.size()));
  started.Flush();
  Write(first / "killed.zqr", 0, 1);

  ZqLogCapture log;
  const auto archive = MakeArchive();
  EXPECT_TRUE(fs::exists(first / "2026-01-01T10.00.00UTC.zqr"));
  EXPECT_TRUE(fs::exists(first / "2026-01-01T10.00.01UTC.zqr"));
  EXPECT_EQ(log.Count("to the process that writes it"), 2u);
  EXPECT_FALSE(fs::exists(first / "killed.zqr"));
  EXPECT_EQ(log.Count("Deleted file due to zero file size"), 0u);
  EXPECT_EQ(log.Count("renaming as broken"), 0u);
}

TEST_F(RecordingArchiveTest, ARebuildDropsVanishedFilesAndLeavesSubFoldersAlone) {
  Write(first / "stays.vel", 0, 1);
  Write(first / "goes.vel", 2, 3);
  fs::create_directories(first / "sub");
  Write(first / "sub" / "nested.vel", 4, 5);
  const auto archive = MakeArchive();
  std::vector<double> progress;
  const ZqScopedConnection connection =
      archive->ConnectToIndexUpdateSignal([&](double value) { progress.push_back(value); });
  Rebuild(*archive);
  EXPECT_EQ(FileNames(archive->ListSourceFiles()), (std::vector<std::string>{"stays.vel", "goes.vel"}));
  const std::vector<double> expected = {0.0, 0.05, 0.25, 0.5, 0.75, 1.0, 1.0, 1.0};
  ASSERT_EQ(progress.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(progress[i], expected[i], 1e-12) << i;

  fs::remove(first / "goes.vel");
  Rebuild(*archive);
  EXPECT_EQ(FileNames(archive->ListSourceFiles()), std::vector<std::string>{"stays.vel"});
  EXPECT_DOUBLE_EQ(archive->GetIndexUpdateProgress(), 1.0);
}

// A rebuild deletes nothing: what it cannot read is listed as broken, and a link whose server
// does not answer keeps the entry it had.
TEST_F(RecordingArchiveTest, ARebuildKeepsWhatItCannotReadAndListsItAsBroken) {
  Write(first / "damaged.vel", 0, 1);
  Write(first / "link.vel", 2, 3);
  ZqTestTempFolder::WriteFile(first / "unknown.vel", "QQQQ0701 a newer format");
  ZqTestTempFolder::WriteFile(first / "kept_BROKEN_.vel", "ZQLF this is no recording at all");
  ZqTestTempFolder::WriteFile(first / "short.vel", "ZQL");
  const auto archive = MakeArchive();
  Rebuild(*archive);
  ASSERT_EQ(archive->GetSourceFileForPath((first / "link.vel").string()).type, ZqSourceType::ZqlArrayRecording);
  // The recording's head is overwritten after its prefix; the link's server goes (nothing
  // answers on port 1 here).
  {
    std::fstream damaged(first / "damaged.vel", std::ios::in | std::ios::out | std::ios::binary);
    damaged.seekp(8);
    const std::string noise(256, '\xff');
    damaged.write(noise.data(), static_cast<std::streamsize>(noise.size()));
  }
  fs::last_write_time(first / "damaged.vel", fs::last_write_time(first / "damaged.vel") + std::chrono::seconds(5));
  ZqTestTempFolder::WriteFile(first / "link.vel", "https://127.0.0.1:1/take.vel\n");
  fs::last_write_time(first / "link.vel", fs::last_write_time(first / "link.vel") + std::chrono::seconds(5));

  ZqLogCapture log;
  Rebuild(*archive);
  const struct {
    const char* name;
    ZqSourceType type;
  } cases[] = {{"damaged.vel", ZqSourceType::BrokenOrUnknownFile},
               {"unknown.vel", ZqSourceType::BrokenOrUnknownFile},
               {"kept_BROKEN_.vel", ZqSourceType::BrokenOrUnknownFile},
               {"short.vel", ZqSourceType::BrokenOrUnknownFile},
               {"link.vel", ZqSourceType::ZqlArrayRecording}};
  for (const auto& c : cases) {
    EXPECT_TRUE(fs::exists(first / c.name)) << c.name;
    try {
      EXPECT_EQ(archive->GetSourceFileForPath((first / c.name).string()).type, c.type) << c.name;
    } catch (const std::exception& error) {
      ADD_FAILURE() << c.name << " is not indexed: " << error.what();
    }
  }
  EXPECT_EQ(archive->GetSourceFileForPath((first / "link.vel").string()).start, At(2));
  EXPECT_EQ(log.Count("Kept the index entry of the link"), 1u);
  EXPECT_EQ(log.Count("Deleting"), 0u);
}

// What another program puts into a location, and takes away, reaches the index without a
// rebuild: each change is waited for on the archive's update signal.
TEST_F(RecordingArchiveTest, TheFolderWatchIndexesWhatAppearsAndDropsWhatGoes) {
  Write(first / "there.vel", 0, 1);
  const auto archive = MakeArchive();
  Rebuild(*archive);
  ArchiveUpdates updates(*archive);
  const auto waitFor = [&](const std::vector<std::string>& names) {
    return updates.WaitFor([&] { return FileNames(archive->ListSourceFiles()) == names; }, std::chrono::seconds(5));
  };
  archive->WatchStorageFolders();
  // Written elsewhere and moved in whole, as a recording that another program closes.
  Write(folder.Path() / "elsewhere.vel", 2, 3);
  fs::rename(folder.Path() / "elsewhere.vel", second / "moved-in.vel");
  EXPECT_TRUE(waitFor({"there.vel", "moved-in.vel"}))
      << ::testing::PrintToString(FileNames(archive->ListSourceFiles()));
  fs::remove(first / "there.vel");
  EXPECT_TRUE(waitFor({"moved-in.vel"})) << ::testing::PrintToString(FileNames(archive->ListSourceFiles()));
  archive->ShutdownRecordingArchive();
}

// A simulation folder that another program copies in file by file (cp -r) is read once it is
// whole: the copy's own description can still be created there (cp fails where a file of that
// name exists), and the index holds the copy as it ended, not a default written in between.
TEST_F(RecordingArchiveTest, TheFolderWatchReadsAFolderCopiedInOnceItIsWhole) {
  ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
  const auto archive = MakeArchive();
  Rebuild(*archive);
  ArchiveUpdates updates(*archive);
  archive->WatchStorageFolders();
  const fs::path copied = first / "Copied.zqsimulation";
  fs::create_directory(copied);
  // The copy's other files come first, for several of the watch's looks.
  const auto copyEnds = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  for (int piece = 0; std::chrono::steady_clock::now() < copyEnds; ++piece) {
    std::ofstream(copied / ("piece-" + std::to_string(piece % 16))) << piece;
  }
  const int description = ::open((copied / "config.json").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(description, 0) << "the copy's description cannot be created: " << std::strerror(errno);
  const std::string text = R"({"fileDuration": 7})";
  EXPECT_EQ(::write(description, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(description);
  EXPECT_TRUE(updates.WaitFor(
      [&] {
        const std::vector<ZqSourceFile> files = archive->ListSourceFiles();
        return files.size() == 1 && std::abs((files[0].end - files[0].start).GetSeconds() - 7.0) < 0.1;
      },
      std::chrono::seconds(10)))
      << "the copy's 7 seconds: " << ::testing::PrintToString(FileNames(archive->ListSourceFiles()));
  archive->ShutdownRecordingArchive();
}

TEST_F(RecordingArchiveTest, PathsBelongToALocationByWholeComponents) {
  locations->Set({{(folder.Path() / "a").string(), ZqStorageType::InternalDrive},
                  {(folder.Path() / "a" / "b").string(), ZqStorageType::InternalDrive}});
  fs::create_directories(folder.Path() / "a" / "b");
  const auto archive = MakeArchive();
  const auto a = archive->GetRecordingCacheForPath((folder.Path() / "a" / "x").string());
  EXPECT_EQ(a->GetStoragePath(), (folder.Path() / "a").string());
  EXPECT_EQ(archive->GetRecordingCacheForPath((folder.Path() / "a" / "b" / "x").string()), a);
  const std::string outside = (folder.Path() / "ab" / "x").string();
  EXPECT_EQ(ZqErrorText([&] { archive->GetRecordingCacheForPath(outside); }), "Cache not found for path: " + outside);
}

TEST_F(RecordingArchiveTest, RefusesToDeleteAnythingButAnIndexedRecordingOfALocation) {
  Write(first / "kept.vel", 0, 1);
  Write(folder.Path() / "outside.vel", 0, 1);
  fs::create_directories(first / "sub");
  Write(first / "sub" / "nested.vel", 0, 1);
  fs::create_symlink(folder.Path() / "outside.vel", first / "link.vel");
  Write(first / "unindexed.vel", 0, 1);
  const auto archive = MakeArchive();
  Rebuild(*archive);
  Write(first / "late.vel", 0, 1);  // after the rebuild: not indexed

  const std::vector<std::string> refused = {
      (first / ".." / "outside.vel").string(),
      (folder.Path() / "outside.vel").string(),
      (first / "link.vel").string(),
      (first / "sub" / "nested.vel").string(),
      (first / "late.vel").string(),
      (first / "missing.vel").string(),
      "kept.vel",
      first.string(),
  };
  for (const std::string& path : refused) {
    EXPECT_NE(ZqErrorText([&] { archive->DeleteFile(path); }).find("Refused"), std::string::npos) << path;
  }
  for (const fs::path& stays :
       {folder.Path() / "outside.vel", first / "sub" / "nested.vel", first / "late.vel", first / "kept.vel"}) {
    EXPECT_TRUE(fs::exists(stays)) << stays;
  }
  EXPECT_TRUE(fs::is_symlink(first / "link.vel"));
  EXPECT_NO_THROW(archive->GetSourceFileForPath((first / "kept.vel").string()));

  EXPECT_EQ(archive->DeleteFile((first / "kept.vel").string()).Get("status").GetString(), "File deleted");
  EXPECT_FALSE(fs::exists(first / "kept.vel"));
  EXPECT_FALSE(fs::exists(first / "kept.deleting"));
  EXPECT_THROW(archive->GetSourceFileForPath((first / "kept.vel").string()), std::invalid_argument);
}

TEST_F(RecordingArchiveTest, AnOngoingRecordingIsNotDeleted) {
  Write(first / "live.vel", 0, 1);
  const auto archive = MakeArchive();
  Rebuild(*archive);
  active = {(first / "live.vel").string()};
  EXPECT_EQ(ZqErrorText([&] { archive->DeleteFile((first / "live.vel").string()); }),
            "Cannot delete an ongoing recording. (@ZqKeyValueList RecordingArchive::DeleteFile(std::string))");
  EXPECT_TRUE(fs::exists(first / "live.vel"));
}

TEST_F(RecordingArchiveTest, AReaderOfADeletedRecordingFailsCleanly) {
  const fs::path path = first / "played.vel";
  Write(path, 0, 3);
  const auto archive = MakeArchive();
  Rebuild(*archive);
  const auto reader = ZqlFileUtils::GetCorrectInputStreamForFile(path.string(), ZqPasswordOrDecryptionKey{}, {});
  archive->StreamsOpened(path.string(), reader);
  ASSERT_TRUE(reader->ReadNextBlock());
  int willBeDeleted = 0;
  const ZqScopedConnection connection = ZqScopedConnection::Create(
      archive->ConnectToSourceFileWillBeDeletedSignal([&](const ZqSourceFile&) { ++willBeDeleted; }));
  EXPECT_EQ(archive->DeleteFile(path.string()).Get("status").GetString(), "File deleted");
  EXPECT_EQ(willBeDeleted, 1);
  const std::string text = ZqErrorText([&] { reader->ReadNextBlock(); });
  EXPECT_NE(text.find("The underlying data was deleted."), std::string::npos) << text;
}

TEST_F(RecordingArchiveTest, ASecondProgramOnTheLocationLeavesTheFirstOnesIndexIntact) {
  Write(first / "a.vel", 0, 1);
  RecordingCache other(first, {});
  ZqSourceFile marker;
  marker.type = ZqSourceType::ZqlArrayRecording;
  marker.filePath = (first / "marker.vel").string();
  other.AddOrUpdateEntry(marker, ZqSourceAttributes(), nullptr);

  ZqLogCapture log;
  auto archive = MakeArchive();
  Rebuild(*archive);
  auto cache = archive->GetRecordingCacheForPath((first / "a.vel").string());
  ASSERT_NE(cache->GetIndexFolder(), first.string());
  struct stat info {};
  ASSERT_EQ(::stat(cache->GetIndexFolder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, ::getuid());
  EXPECT_EQ(log.Count("Using temporary index at"), 1u);
  EXPECT_NO_THROW(archive->GetSourceFileForPath((first / "a.vel").string()));
  // The other program's index is untouched.
  EXPECT_TRUE(fs::exists(first / RecordingCache::kDatabaseFolderName));
  EXPECT_EQ(FileNames(other.ListAllSourceFiles()), std::vector<std::string>{"marker.vel"});
  const fs::path fallback = cache->GetIndexFolder();
  cache.reset();
  archive.reset();
  EXPECT_FALSE(fs::exists(fallback));
}

TEST_F(RecordingArchiveTest, ADamagedIndexIsMovedAsideAndReplaced) {
  const fs::path database = first / RecordingCache::kDatabaseFolderName;
  fs::create_directories(database);
  ZqTestTempFolder::WriteFile(database / "CURRENT", "MANIFEST-000099\n");
  const auto archive = MakeArchive();
  EXPECT_TRUE(fs::exists(fs::path(database.string() + ".damaged")));
  EXPECT_EQ(archive->GetRecordingCacheForPath((first / "x.vel").string())->GetIndexFolder(), first.string());
}

TEST_F(RecordingArchiveTest, AnIndexThatCannotOpenOnAFullDiskIsKeptAndOpenedOnceThereIsSpace) {
  const auto skipped = ZqRunOnSmallDisk(256 * 1024, [this](const fs::path& disk) {
    const fs::path location = disk / "location";
    fs::create_directories(location);
    ZqSourceFile kept;
    kept.type = ZqSourceType::ZqlArrayRecording;
    kept.filePath = (location / "kept.vel").string();
    kept.start = ZqTimestamp(1000000000);
    kept.end = ZqTimestamp(2000000000);
    RecordingCache(location, {}).AddOrUpdateEntry(kept, ZqSourceAttributes(), nullptr);
    const fs::path database = location / RecordingCache::kDatabaseFolderName;
    ZqFillDisk(disk / "filler");

    locations = std::make_shared<FixedLocations>(
        std::vector<StoragePartition>{{location.string(), ZqStorageType::InternalDrive}});
    {
      ZqLogCapture log;
      const auto archive = MakeArchive();
      EXPECT_FALSE(fs::exists(database.string() + ".damaged")) << "a full disk damages no index";
      EXPECT_TRUE(fs::exists(database / "CURRENT"));
      EXPECT_EQ(log.Count("Moved the damaged file index aside"), 0u);
      EXPECT_EQ(log.Count("Kept the file index at " + location.string()), 1u);
      // Meanwhile a temporary index serves.
      EXPECT_NE(archive->GetRecordingCacheForPath(kept.filePath)->GetIndexFolder(), location.string());
    }
    fs::remove(disk / "filler");
    const auto archive = MakeArchive();
    const auto cache = archive->GetRecordingCacheForPath(kept.filePath);
    EXPECT_EQ(cache->GetIndexFolder(), location.string());
    EXPECT_EQ(FileNames(cache->ListAllSourceFiles()), std::vector<std::string>{"kept.vel"});
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST_F(RecordingArchiveTest, FollowsTheRecordingStateWithoutStartingTwice) {
  const auto archive = MakeArchive();
  int updates = 0;
  const ZqScopedConnection connection = ZqScopedConnection::Create(archive->ConnectToUpdateSignal([&] { ++updates; }));
  archive->RecordingStatusChanged(StorageRecordingStatus::NotRecording());
  EXPECT_EQ(updates, 1);
  archive->RecordingStatusChanged(StorageRecordingStatus::Recording());
  archive->RecordingStatusChanged(StorageRecordingStatus::Recording());
  archive->RecordingStatusChanged(StorageRecordingStatus::StartingRecording());
  archive->RecordingStatusChanged(StorageRecordingStatus::NotRecording());
  archive->RecordingStatusChanged(StorageRecordingStatus::Recording());
  archive->RecordingStatusChanged(StorageRecordingStatus::NotRecording());
}

TEST_F(RecordingArchiveTest, HooksOfAGoneArchiveDoNothing) {
  auto archive = MakeArchive();
  const auto closed = archive->GetRecordingsClosedCallback();
  const auto status = archive->GetRecordingStatusCallback();
  archive.reset();
  EXPECT_NO_THROW(closed("source", {(first / "none.vel").string()}));
  EXPECT_NO_THROW(status(StorageRecordingStatus::Recording()));
}

TEST_F(RecordingArchiveTest, AfterShutdownNoRebuildRuns) {
  const auto archive = MakeArchive();
  EXPECT_DOUBLE_EQ(archive->GetIndexUpdateProgress(), 1.0);
  archive->ShutdownRecordingArchive();
  bool called = false;
  archive->TriggerIndexUpdate([&] { called = true; });
  EXPECT_FALSE(called);
  EXPECT_TRUE(events.empty());
}

}  // namespace

}  // namespace recording_archive_test
