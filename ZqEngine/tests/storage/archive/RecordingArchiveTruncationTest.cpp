// Cutting a recording at its start while readers have it open.
#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/recording/format/MultiplexedInputStreamsRegistry.h>
#include <core/recording/format/StartTruncationOperation.h>
#include <core/recording/index/RecordingCache.h>
#include <core/storage/archive/RecordingArchive.h>

#include <zqf/value/ZqValue.h>

#include "storage/archive/ArchiveTestSupport.h"
#include "support/ZqErrorText.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace recording_archive_truncation_test {

namespace {

namespace fs = std::filesystem;
using archive_test::At;

// A bundle reader that keeps the start it was restricted to and whether its cut ran.
class CuttableBundleReader : public MultiplexedInputStreams {
 public:
  void Open(const std::string&) override {}
  void Close() override {}
  uint64_t GetStreamGroupCount() override { return 0; }
  // Falls back to At(0) until a restriction arrives, so the reported start alone shows whether the
  // reader was restricted.
  ZqTimestamp GetStartTimestamp() override { return restrictedTo ? *restrictedTo : At(0); }
  ZqTimestamp GetEndTimestamp() override { return At(10); }
  void ApplyStartTimeRangeRestriction(ZqTimestamp newStart) override { restrictedTo = newStart; }
  bool IsTruncateable() override { return true; }
  std::shared_ptr<StartTruncationOperation> CreateStartTruncationOperation(ZqTimestamp newStart) override;

  // Stays empty until a restriction arrives, which lets a test tell an untouched reader from one
  // restricted to its own beginning at At(0).
  std::optional<ZqTimestamp> restrictedTo;
  // Set only by Cut::Execute; a reader that is merely restricted keeps false.
  bool cut = false;
  bool cutFails = false;  // the file system refuses the cut
};

// The cut itself, reduced to marking its reader. It announces its start through GetNewStart before
// anything has run, and that start was already rounded by CreateStartTruncationOperation.
class Cut : public StartTruncationOperation {
 public:
  Cut(CuttableBundleReader& reader, ZqTimestamp start) : mReader(reader), mStart(start) {}
  ZqTimestamp GetNewStart() const override { return mStart; }
  std::vector<ZqSourceFile> GetRemovedSourceFiles() const override { return {}; }
  void Execute() override {
    // Throws before either field is touched, so a refused cut leaves the reader with cut false and
    // no restriction.
    if (mReader.cutFails) throw std::runtime_error("No space left on device");
    mReader.cut = true;
    mReader.ApplyStartTimeRangeRestriction(mStart);
  }

 private:
  // A plain reference that keeps nothing alive: the reader has to outlive the operation. The
  // fixture's opened list sees to that for readers built by the registered factory.
  CuttableBundleReader& mReader;
  ZqTimestamp mStart;
};

// Defined outside the class because make_shared needs the complete Cut, and Cut in turn uses the
// members of the reader.
std::shared_ptr<StartTruncationOperation> CuttableBundleReader::CreateStartTruncationOperation(ZqTimestamp newStart) {
  // Cuts fall on whole seconds.
  const long long second = archive_test::kNs;
  // Integer division drops the fraction: 4.5 s becomes 4 whole seconds and is multiplied back to
  // At(4). The start therefore moves earlier, never later, for times from zero up, and nothing
  // after the requested point is lost.
  return std::make_shared<Cut>(*this, ZqTimestamp(newStart.GetNanoSeconds() / second * second));
}

class RecordingArchiveTruncationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bundle);
    // The factory reads cutsFail when it is called, not when it is registered, so a test can still
    // set the flag after SetUp. It also captures this, so it must not stay registered once the
    // fixture is gone.
    MultiplexedInputStreamsRegistry::Register(FileVersion::Storage_Version_ZqBundle, [this] {
      auto reader = std::make_shared<CuttableBundleReader>();
      reader->cutFails = cutsFail;
      // Keeping a second owner lets a test inspect the reader after the archive has let go of it.
      opened.push_back(reader);
      return reader;
    });
    archive = RecordingArchive::Create(std::make_shared<archive_test::FixedLocations>(std::vector<StoragePartition>{
                                           {location.string(), ZqStorageType::InternalDrive}}),
                                       {});
    file.type = ZqSourceType::ZqlArrayRecordingAudioOnly;
    file.filePath = bundle.string();
    file.start = At(0);
    file.end = At(10);
    // Puts the recording into the index with the range At(0) to At(10), the values that the tests
    // later compare against.
    archive->GetRecordingCacheForPath(file.filePath)->AddOrUpdateEntry(file, ZqSourceAttributes(), nullptr);
  }
  void TearDown() override { MultiplexedInputStreamsRegistry::Unregister(FileVersion::Storage_Version_ZqBundle); }

  ZqScopedXdgFolders xdg;
  ZqTestTempFolder folder;
  // Built from folder, and bundle from location, so these members must stay declared in this
  // order.
  fs::path location = folder.Path() / "location";
  fs::path bundle = location / "r.zqbundle";
  std::vector<std::shared_ptr<CuttableBundleReader>> opened;
  bool cutsFail = false;
  std::shared_ptr<RecordingArchive> archive;
  ZqSourceFile file;
};

TEST_F(RecordingArchiveTruncationTest, OpenReadersAndTheIndexBeginAtTheNewStart) {
  auto playing = std::make_shared<CuttableBundleReader>();
  // This reader is handed to the archive directly and does not come from the factory, so opened
  // counts only the readers created through the registry.
  archive->StreamsOpened(bundle.string(), playing);
  std::vector<ZqSourceFile> announced;
  // The callback writes to announced, which is declared first and therefore destroyed after the
  // connection.
  const ZqScopedConnection connection = ZqScopedConnection::Create(archive->ConnectToSourceFileWillBeTruncatedSignal(
      [&](const ZqSourceFile& truncated) { announced.push_back(truncated); }));

  // The request falls between two seconds on purpose: the checks below expect At(4) everywhere, so
  // using the requested At(4.5) in any one place would show.
  const ZqKeyValueList reply = archive->TruncateRecordingFromStart(file, ZqTimestamp(At(4.5)));
  EXPECT_EQ(reply.Get("status").GetString(), "success");
  // Must be an ASSERT, as the next line dereferences the optional.
  ASSERT_TRUE(playing->restrictedTo);
  EXPECT_EQ(*playing->restrictedTo, At(4));
  EXPECT_EQ(playing->GetStartTimestamp(), At(4));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0]->cut);
  ASSERT_EQ(announced.size(), 1u);
  // Listeners get the start that the cut really has, not the one that was asked for.
  EXPECT_EQ(announced[0].start, At(4));
  EXPECT_EQ(archive->GetSourceFileForPath(bundle.string()).start, At(4));
  EXPECT_EQ(archive->GetSourceFileForPath(bundle.string()).end, At(10));

  // A reader opened afterwards needs no restriction of the archive: the cut is done.
  auto later = std::make_shared<CuttableBundleReader>();
  archive->StreamsOpened(bundle.string(), later);
  EXPECT_FALSE(later->restrictedTo);
}

TEST_F(RecordingArchiveTruncationTest, AFailedCutIsReportedAndLeavesTheIndexAsItWas) {
  // Takes effect although SetUp has already run, because the factory looks at the flag only when
  // it builds a reader.
  cutsFail = true;
  std::vector<ZqSourceFile> announced;
  const ZqScopedConnection connection = ZqScopedConnection::Create(archive->ConnectToSourceFileWillBeTruncatedSignal(
      [&](const ZqSourceFile& truncated) { announced.push_back(truncated); }));

  const ZqKeyValueList reply = archive->TruncateRecordingFromStart(file, ZqTimestamp(At(4.5)));
  EXPECT_EQ(reply.Get("status").GetString(), "Failed truncation");
  EXPECT_EQ(reply.Get("error").GetString(), "No space left on device");
  // One reader was opened, so the attempt got as far as the file and the error text comes from
  // Execute.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_FALSE(opened[0]->cut);
  EXPECT_TRUE(announced.empty()) << "nobody is told of a start that the file does not have";
  EXPECT_EQ(archive->GetSourceFileForPath(bundle.string()).start, At(0));
}

TEST_F(RecordingArchiveTruncationTest, ASingleFileRecordingIsNotCut) {
  // Differs from the indexed recording only in its path, so the path alone has to lead to the
  // refusal.
  ZqSourceFile single = file;
  single.filePath = (location / "single.vel").string();
  // Here the refusal is an error and not a reply with a status. The expected text holds the full
  // signature of the method, so a change to its parameters or return type changes this string too.
  EXPECT_EQ(ZqErrorText([&] { archive->TruncateRecordingFromStart(single, At(2)); }),
            "ZqKeyValueList RecordingArchive::TruncateRecordingFromStart(const ZqSourceFile &, ZqTimestamp) recording "
            "is not truncatable.");
}

}  // namespace

}  // namespace recording_archive_truncation_test
