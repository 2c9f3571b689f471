// One source recorded into 5.1 files: the demo simulation's blocks published on a fake live
// source, stamped as a live array stamps them, faster than real time.
#include <core/recording/format/StreamsStorageReader_5_1.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/simulation/recording/SimulationFolder.h>
#include <core/storage/recording/Recording.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/time/ZqTimestamp.h>

#include <gtest/gtest.h>

#include "recording/format/Recording51TestSupport.h"
#include "storage/recording/RecordingTestSupport.h"
#include "storage/writer/WriterTestSupport.h"
#include "stream/block/StreamGroupTestFakes.h"
#include "support/ZqLogCapture.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace recording_test {

namespace {

// The recordings keep the demo's video stream; no test here looks at its pictures.
using DemoSource = rectest::DemoSourceWithSmallPictures;
using rectest::FilesIn;
using rectest::ReadIdentifiers;
using rectest::RunChecker;

// Gives each test a partition folder and two steps to a running recording: Make() constructs it,
// which is when it starts to buffer the source, and Open() begins the file. Blocks published
// between the two are therefore the pre-buffer. The recordings are locals of the test bodies, so
// they are gone before the members here that their callbacks refer to.
class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
    std::filesystem::create_directories(mPartition);
  }
  Recording::PartitionAndFormat Where() const {
    return {StoragePartition{mPartition.string()}, FileVersion::Storage_Version_5_1};
  }
  // The first option asks for compressed array audio, the second puts the source identifier into
  // the temporary name. The attribute callback leaves a mark that can be read back from the
  // finished file.
  std::unique_ptr<Recording> Make(const std::shared_ptr<StreamGroupSource>& source, double preBufferSeconds,
                                  Recording::Options options = {true, false}) {
    return std::make_unique<Recording>(
        source, Where(),
        [](ZqKeyValueList& attributes) {
          attributes.AddOrOverwrite({"RecordedBy", "test"});
        },
        ZqTimeInterval::Seconds(preBufferSeconds), 1ULL << 30, options);
  }
  // Without a key the file is not encrypted. Failures reported after the open do not throw here;
  // they only raise mExceptions, so a test that cares must check it.
  void Open(Recording& recording, std::optional<ZqCryptoUtils::StoredRsaKey> key = std::nullopt,
            Recording::IncludePreBuffer include = Recording::IncludePreBuffer::Yes) {
    recording.Open(
        include, [this](const std::exception&) { ++mExceptions; }, {}, std::move(key), 0);
  }

  writertest::EngineWithEvents mEngine;
  ZqTestTempFolder mFolder;
  std::filesystem::path mPartition = mFolder / "partition";
  // Atomic because the error callback may run on a thread other than the test's.
  std::atomic<int> mExceptions{0};
};

TEST_F(RecordingTest, RecordsThePreBufferAndEveryLaterBlockIntoA51FileRenamedAtClose) {
  ZQ_REQUIRE_RECORDING_CHECKER();
  DemoSource demo(mFolder.Path());
  auto recording = Make(demo.source, 10.0);
  EXPECT_EQ(recording->GetCompressionFormats().size(), 1u);
  // 8 s lie within the 10 s pre-buffer, so the file must hold these blocks from the very first
  // one.
  std::vector<BlockIdentifier> published = demo.PublishUntil(8.0);
  Open(*recording);
  // Has to be read between Open and Close: opening names the file anew and closing renames it.
  const std::string temporary = recording->GetFilePath();
  EXPECT_EQ(std::filesystem::path(temporary).extension(), ".zqr");
  EXPECT_EQ(std::filesystem::path(temporary).parent_path(), mPartition);
  EXPECT_TRUE(std::filesystem::exists(temporary));
  const auto later = demo.PublishUntil(20.0);
  published.insert(published.end(), later.begin(), later.end());
  recording->Close(Recording::DiscardFifo::No, Recording::ShouldBeWrittenToDisk::Yes);

  EXPECT_FALSE(std::filesystem::exists(temporary));
  // Start and end of the sample times in whole seconds, not the wall clock times of the open and
  // the close.
  const std::string expectedName = ZqTimestamp(demo.Base()).ToFileNameFriendlyUtcString(0) + "_to_" +
                                   published.back().sampleTimestamp.ToFileNameFriendlyUtcString(0) + ".vel";
  EXPECT_EQ(std::filesystem::path(recording->GetFilePath()), mPartition / expectedName);
  // The two streams are published interleaved, so the expected list is brought into the file's
  // order. `read` stays unsorted, and the comparison thus checks the order in the file as well as
  // its content.
  std::sort(published.begin(), published.end(), BlockIdentifierOrder());
  const auto read = ReadIdentifiers(recording->GetFilePath());
  ASSERT_FALSE(read.empty());
  // Begins 8 s of sample time before the open, and holds every block once, in order.
  EXPECT_EQ(read.front().sampleTimestamp.GetNanoSeconds(), demo.Base());
  EXPECT_EQ(read, published);
  EXPECT_EQ(mExceptions.load(), 0);
  StreamsStorageReader_5_1 reader;
  reader.Open(recording->GetFilePath());
  EXPECT_EQ(reader.GetSourceAttributes().Get("RecordedBy").GetString(), "test");
  // Stream 0 is the array audio, compressed because Make() asks for it by default.
  EXPECT_EQ(reader.GetStreamAttributes({0, 0}).Get("ArrayAudioFormat").GetString(), "Compressed");
  const auto result = RunChecker(recording->GetFilePath(), "");
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

TEST_F(RecordingTest, AnEncryptedRecordingOpensWithThePasswordAndPassesTheChecker) {
  DemoSource demo(mFolder.Path());
  auto recording = Make(demo.source, 2.0);
  demo.PublishUntil(1.0);
  Open(*recording, rec51::TestKey());
  demo.PublishUntil(6.0);
  recording->Close(Recording::DiscardFifo::No, Recording::ShouldBeWrittenToDisk::Yes);
  // These reads need no outside tools and so come before the checker is required.
  EXPECT_FALSE(ReadIdentifiers(recording->GetFilePath(), rec51::kPassword).empty());
  StreamsStorageReader_5_1 locked;
  locked.SetDecryptionKeyPasswordCallback(rec51::Password("wrong password"));
  // The wrong password must already fail at the open, before any block is asked for.
  EXPECT_ANY_THROW(locked.Open(recording->GetFilePath()));
  ZQ_REQUIRE_RECORDING_CHECKER();
  const auto result = RunChecker(recording->GetFilePath(), rec51::kPassword);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // Shows that the checker really uses the password, which gives the success above its meaning.
  EXPECT_NE(RunChecker(recording->GetFilePath(), "wrong password").exitCode, 0);
}

TEST_F(RecordingTest, SwapsToANewFileAndAnotherPartitionLoseAndRepeatNoBlock) {
  DemoSource demo(mFolder.Path());
  const std::filesystem::path other = mFolder / "other";
  std::filesystem::create_directories(other);
  auto recording = Make(demo.source, 1.0);
  std::vector<BlockIdentifier> published = demo.PublishUntil(1.0);
  Open(*recording);
  auto add = [&published](const std::vector<BlockIdentifier>& more) {
    published.insert(published.end(), more.begin(), more.end());
  };
  add(demo.PublishUntil(5.0));
  std::mutex mutex;
  std::vector<std::string> finished;
  const std::string first = recording->GetFilePath();
  // The new file takes over at once, while the old one is finished in the background; the callback
  // then gives its final path. It may come on another thread, hence the mutex.
  ASSERT_TRUE(recording->SwapToNewFile([&](std::string path) {
    std::lock_guard<std::mutex> lock(mutex);
    finished.push_back(std::move(path));
  }));
  EXPECT_NE(recording->GetFilePath(), first);
  add(demo.PublishUntil(10.0));
  ASSERT_TRUE(ZqWaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return finished.size() == 1;
  }));
  // Same partition and format as now: the swap is refused and must not begin a file, which the
  // count of two files below confirms.
  EXPECT_FALSE(recording->SwapToNewPartition(Where()));
  Recording::PartitionAndFormat moved{StoragePartition{other.string(), ZqStorageType::InternalDrive},
                                      FileVersion::Storage_Version_5_1};
  ASSERT_TRUE(recording->SwapToNewPartition(moved));
  EXPECT_EQ(std::filesystem::path(recording->GetFilePath()).parent_path(), other);
  add(demo.PublishUntil(15.0));
  recording->Close(Recording::DiscardFifo::No, Recording::ShouldBeWrittenToDisk::Yes);

  std::vector<std::filesystem::path> files = FilesIn(mPartition);
  // One file from the open to the first swap, one from there to the move to the other partition.
  ASSERT_EQ(files.size(), 2u);
  // FilesIn sorts by path and the names begin with the start time, so the earlier file comes
  // first.
  EXPECT_EQ(files[0].string(), finished[0]);
  const auto inOther = FilesIn(other);
  ASSERT_EQ(inOther.size(), 1u);
  EXPECT_EQ(inOther[0].string(), recording->GetFilePath());
  files.push_back(inOther[0]);
  std::vector<BlockIdentifier> read;
  for (const auto& file : files) {
    EXPECT_EQ(file.extension(), ".vel") << file;
    const auto blocks = ReadIdentifiers(file.string());
    EXPECT_FALSE(blocks.empty()) << file;
    read.insert(read.end(), blocks.begin(), blocks.end());
  }
  // Sorting both sides lets the blocks of three files be compared as one set. Duplicates survive
  // the sort, so a block written twice fails the comparison just as a lost one does.
  std::sort(published.begin(), published.end(), BlockIdentifierOrder());
  std::sort(read.begin(), read.end(), BlockIdentifierOrder());
  EXPECT_EQ(read, published);
}

TEST_F(RecordingTest, AFileWithoutRecordedTimeIsDeletedAtClose) {
  DemoSource demo(mFolder.Path());
  auto recording = Make(demo.source, 5.0);
  demo.PublishUntil(4.0);
  // The 4 s published so far stay out of the file and nothing follows, so there is no recorded
  // time at the close.
  Open(*recording, std::nullopt, Recording::IncludePreBuffer::No);
  const std::string temporary = recording->GetFilePath();
  ZqLogCapture log;
  recording->Close(Recording::DiscardFifo::No, Recording::ShouldBeWrittenToDisk::Yes);
  // An empty path tells the caller that no file is left.
  EXPECT_EQ(recording->GetFilePath(), "");
  EXPECT_EQ(log.Count("Recorded file: '" + temporary + "' deleted due to zero length"), 1u);
  EXPECT_TRUE(FilesIn(mPartition).empty());
}

// A close that drops the queue keeps a file only when blocks reached it; one that would hold no
// block (all still queued: the writer waits for 3 s of them) is deleted, not left unreadable.
TEST_F(RecordingTest, ACloseThatDropsTheQueueKeepsOnlyAFileThatOpens) {
  // `published` is in seconds after the open; `kept` says whether a file must remain.
  struct Case {
    double published;
    bool kept;
  };
  // 2 s stay below the 3 s the writer waits for, so nothing gets written; 8 s are well past it.
  for (const Case& c : {Case{2.0, false}, Case{8.0, true}}) {
    // FilesIn counts whatever lies in the partition, so the file of one case must not reach the
    // next.
    std::filesystem::remove_all(mPartition);
    std::filesystem::create_directories(mPartition);
    // A folder for each case, demo-0 and demo-1: DemoSource copies the demo into it, and that copy
    // fails on files that already exist.
    const std::filesystem::path demoFolder = mFolder / ("demo-" + std::to_string(c.kept));
    std::filesystem::create_directories(demoFolder);
    DemoSource demo(demoFolder);
    auto recording = Make(demo.source, 5.0);
    Open(*recording, std::nullopt, Recording::IncludePreBuffer::No);
    const auto published = demo.PublishUntil(c.published);
    if (c.kept) {
      // Blocks have reached the file.
      ASSERT_TRUE(ZqWaitUntil([&] {
        std::error_code error;
        // On failure file_size returns the largest possible value, which would pass the size test;
        // the error code has to be checked too.
        return std::filesystem::file_size(recording->GetFilePath(), error) > 16384 && !error;
      }));
    }
    const std::string temporary = recording->GetFilePath();
    ZqLogCapture log;
    recording->Close(Recording::DiscardFifo::Yes, Recording::ShouldBeWrittenToDisk::Yes);
    EXPECT_EQ(log.Count("Recorded file: '" + temporary + "' deleted due to zero length"), c.kept ? 0u : 1u)
        << c.published;
    const auto files = FilesIn(mPartition);
    ASSERT_EQ(files.size(), c.kept ? 1u : 0u) << c.published;
    if (c.kept) {
      EXPECT_EQ(recording->GetFilePath(), files[0].string());
      const auto read = ReadIdentifiers(files[0].string());
      ASSERT_FALSE(read.empty());
      // Blocks still in the queue at the close are lost, so the file holds some of the published
      // blocks but not all.
      EXPECT_LT(read.size(), published.size());
    } else {
      EXPECT_EQ(recording->GetFilePath(), "");
    }
  }
}

TEST_F(RecordingTest, ClosingWithoutWritingOrWithoutAFileKeepsTheTemporaryPath) {
  DemoSource demo(mFolder.Path());
  {
    auto neverOpened = Make(demo.source, 5.0);
    // A recording has a path from its construction on, before any file exists under it.
    const std::string temporary = neverOpened->GetFilePath();
    ZqLogCapture log;
    neverOpened->Close(Recording::DiscardFifo::Yes, Recording::ShouldBeWrittenToDisk::Yes);
    // There is nothing to rename, so the close only logs and the path stays as it was.
    EXPECT_EQ(neverOpened->GetFilePath(), temporary);
    EXPECT_EQ(log.Count("Trying to rename recording that does not exists: " + temporary), 1u);
  }
  auto notWritten = Make(demo.source, 1.0);
  Open(*notWritten);
  demo.PublishUntil(5.0);
  const std::string temporary = notWritten->GetFilePath();
  // Without writing to disk the close neither renames nor deletes: the file stays under its
  // temporary name, although it holds blocks.
  notWritten->Close(Recording::DiscardFifo::No, Recording::ShouldBeWrittenToDisk::No);
  EXPECT_EQ(notWritten->GetFilePath(), temporary);
  EXPECT_TRUE(std::filesystem::exists(temporary));
}

// The file a recording writes is named for the time it was opened, not for the time it was armed
// (a crash leaves it under that name).
TEST_F(RecordingTest, TheTemporaryFileIsNamedForTheRecordingsStart) {
  DemoSource demo(mFolder.Path());
  auto recording = Make(demo.source, 0.0);
  const std::string armed = recording->GetFilePath();
  // The names have whole seconds: the recording starts in the next one.
  const int64_t armedSecond = ZqTimestamp::Now().GetNanoSeconds() / 1'000'000'000;
  // Within the same second the armed and the opened name could be equal, and the comparison below
  // would fail by chance.
  ASSERT_TRUE(ZqWaitUntil([&] { return ZqTimestamp::Now().GetNanoSeconds() / 1'000'000'000 > armedSecond; }));
  const std::string before = ZqTimestamp::Now().ToFileNameFriendlyUtcString(0);
  Open(*recording, std::nullopt, Recording::IncludePreBuffer::No);
  // The open may cross into the next second, so the name may carry the time from before it or from
  // after it.
  const std::string after = ZqTimestamp::Now().ToFileNameFriendlyUtcString(0);
  const std::string name = std::filesystem::path(recording->GetFilePath()).filename().string();
  EXPECT_NE(recording->GetFilePath(), armed);
  // rfind from position 0 finds only a match at the very start, so this tests the beginning of the
  // name.
  EXPECT_TRUE(name.rfind(before, 0) == 0 || name.rfind(after, 0) == 0) << name << " opened at " << before;
  EXPECT_TRUE(ZqWaitUntil([&] { return std::filesystem::exists(recording->GetFilePath()); })) << "written there";
  recording->Close(Recording::DiscardFifo::Yes, Recording::ShouldBeWrittenToDisk::No);
}

// A source identifier goes into the temporary names with only safe characters; the finished file
// has the standard name that the recording gives: every file stays in its partition.
TEST_F(RecordingTest, ASourceIdentifierInTheFileNamesCannotLeaveThePartition) {
  struct Case {
    std::string identifier;
    std::string inName;
  };
  // An underscore leads, and each slash becomes another: "/etc/passwd" gives "_" and then
  // "_etc_passwd". Dots, hyphens and existing underscores stay; without a slash, ".." is only part
  // of a name and can't climb out of the folder.
  for (const Case& row : std::vector<Case>{
           {"../../outside/x", "_.._.._outside_x"}, {"/etc/passwd", "__etc_passwd"}, {"ab12-cd_3.4", "_ab12-cd_3.4"}}) {
    // A new folder for every row, since the demo is copied into it each time.
    ZqTestTempFolder folder;
    DemoSource demo(folder.Path(), row.identifier);
    auto recording = Make(demo.source, 1.0, {false, true});
    const std::filesystem::path temporary = recording->GetFilePath();
    EXPECT_EQ(temporary.parent_path(), mPartition) << row.identifier;
    EXPECT_NE(temporary.filename().string().find(row.inName + ".zqr"), std::string::npos) << temporary;
    Open(*recording);
    demo.PublishUntil(3.0);
    recording->Close(Recording::DiscardFifo::No, Recording::ShouldBeWrittenToDisk::Yes);
    const std::filesystem::path finished = recording->GetFilePath();
    EXPECT_EQ(finished.parent_path(), mPartition) << finished;
    // The standard name is worked out from the finished file itself, so the identifier must not
    // have changed it.
    EXPECT_EQ(finished.filename().string(), ZqlFileUtils::CalculateRecordingStandardFileName(finished.string()));
    // Removed so that no later row meets a file of the same name.
    std::filesystem::remove(finished);
  }
}

TEST_F(RecordingTest, CompressesArrayAudioOnlyForASourceWithAMicrophoneArray) {
  auto camera = std::make_shared<FakeStreamGroupSource>("camera");
  camera->AddInputStreamGroup(std::make_shared<FakeVideoStreamGroup>("cam"));
  // Compression is asked for, but a source with only a camera has no array audio to compress.
  EXPECT_TRUE(Make(camera, 1.0, {true, false})->GetCompressionFormats().empty());
  DemoSource demo(mFolder.Path());
  // The reverse case: an array is there, but the option is off. Only both together give the FLAC
  // entry below.
  EXPECT_TRUE(Make(demo.source, 1.0, {false, false})->GetCompressionFormats().empty());
  EXPECT_EQ(Make(demo.source, 1.0, {true, false})->GetCompressionFormats(),
            (StreamsWriterSynchronizer::FormatMap{{"ArrayAudio", BlockSourceFormat::ArrayAudio::FLAC}}));
}

TEST_F(RecordingTest, ASourceWithoutStreamGroupsCannotBeRecorded) {
  auto empty = std::make_shared<FakeStreamGroupSource>("empty");
  try {
    // The constructor itself refuses the source, before any open. An exception of another type
    // would escape the catch and fail the test too.
    Make(empty, 1.0);
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "RecordingManager::StartRecording cannot record from zero inputstreamgroups");
  }
}

// The writer fails when the disk fills: the failure is reported, and the closed file still gets its
// standard name and reads back as an in-order prefix of what was published.
TEST(RecordingDiskTest, AWriterFailureIsReportedAndTheClosedFileStaysReadable) {
  // Threads start only inside the body: the small disk needs a single-threaded process to begin.
  const auto skipped = ZqRunOnSmallDisk(16 * 1024 * 1024, [](const std::filesystem::path& disk) {
    // This is why the test does without the RecordingTest fixture, whose engine member would be
    // built before the body runs.
    writertest::EngineWithEvents engine;
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
    // The demo is copied here and not onto `disk`, whose 16 MiB are left to the recording.
    ZqTestTempFolder folder;
    std::atomic<int> exceptions{0};
    DemoSource demo(folder.Path());
    // Array audio stays uncompressed, so the disk fills sooner.
    auto recording = std::make_unique<Recording>(
        demo.source, Recording::PartitionAndFormat{StoragePartition{disk.string()}, FileVersion::Storage_Version_5_1},
        [](ZqKeyValueList&) {}, ZqTimeInterval::Seconds(1.0), 1ULL << 30, Recording::Options{false, false});
    recording->Open(
        Recording::IncludePreBuffer::Yes, [&exceptions](const std::exception&) { ++exceptions; }, {}, std::nullopt, 0);
    std::vector<BlockIdentifier> published;
    // Publishes one second of the demo at a time, until the writer fails or the demo's 30 s are
    // used up.
    for (double seconds = 1.0; seconds <= 30.0 && exceptions.load() == 0; seconds += 1.0) {
      const auto more = demo.PublishUntil(seconds);
      published.insert(published.end(), more.begin(), more.end());
      // The first 5 s go out without a pause; from the sixth on, each step gives the writer up to
      // 1 s to report, at most 25 s in all. The result can be ignored because the loop condition
      // looks at the count again.
      ZqWaitUntil([&] { return exceptions.load() > 0; }, std::chrono::seconds(seconds > 5.0 ? 1 : 0));
    }
    ASSERT_GT(exceptions.load(), 0) << "the disk never filled";
    // Closing after a failure must still work and give the file its final name.
    recording->Close(Recording::DiscardFifo::No, Recording::ShouldBeWrittenToDisk::Yes);
    const std::filesystem::path finished = recording->GetFilePath();
    EXPECT_EQ(finished.parent_path(), disk);
    EXPECT_EQ(finished.extension(), ".vel");
    std::sort(published.begin(), published.end(), BlockIdentifierOrder());
    const auto read = ReadIdentifiers(finished.string());
    ASSERT_FALSE(read.empty());
    // The file must have lost something, or the disk was never the limit. It also guards the next
    // check: std::equal gets no end for `published` and would read past it if `read` were longer.
    ASSERT_LT(read.size(), published.size());
    EXPECT_TRUE(std::equal(read.begin(), read.end(), published.begin()));
    // Its name gives the time it holds: up to its last readable block (a 5.1 file's last slice
    // may be cut), not up to the blocks the full disk did not take.
    const std::string name = finished.filename().string();
    // Cuts out what stands between "_to_" and ".vel", both four characters long: in "X_to_Y.vel"
    // the marker is at 1, so the cut starts at 5 and takes 10 - 1 - 4 - 4 = 1 character, the Y.
    const std::string named = name.substr(name.find("_to_") + 4, name.size() - name.find("_to_") - 4 - 4);
    std::vector<std::string> held;
    // Names have whole seconds, so the end may be the second of the last readable block or one of
    // the next two.
    for (double seconds : {0.0, 1.0, 2.0}) {
      held.push_back((read.back().sampleTimestamp + ZqTimeInterval::Seconds(seconds)).ToFileNameFriendlyUtcString(0));
    }
    EXPECT_NE(std::find(held.begin(), held.end(), named), held.end())
        << name << ", last readable block at " << held.front() << ", last published at "
        << published.back().sampleTimestamp.ToFileNameFriendlyUtcString(0);
  });
  // GTEST_SKIP returns from the function it stands in, so the reason is handed out of the lambda
  // and used here.
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

}  // namespace recording_test
