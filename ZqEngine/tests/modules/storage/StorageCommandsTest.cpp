// The storage commands answered by the installed storage module over a fixture archive on
// scripted drives: listings of files and drives, download data per version, metadata, files on
// disk, the index rebuild, deletions, hashes, and the refusal of paths outside the storage
// locations. Replies are checked as JSON with jq.
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedOutputStreams.h>
#include <core/recording/format/StreamsStorageWriter_5_1.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/storage/archive/RecordingArchive.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/storage/StorageManager.h>
#include <modules/storage/StorageModule.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "recording/format/Recording51TestSupport.h"
#include "simulation/recording/DemoSimulationCopy.h"
#include "storage/location/LocationTestSupport.h"
#include "support/ZqErrorText.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace storage_commands_test {

namespace {

namespace fs = std::filesystem;
using Type = ZqStorageType;
using Status = ZqStorageManager::DriveStatus;

// A recording of the sample layout; group 0 a microphone array with the given attributes.
void WriteCommandFixture(const fs::path& path, FileVersion version, const ZqKeyValueList& arrayGroup,
                         bool encrypted = false) {
  // Both branches end in the same base pointer, so the declaring, appending and closing below are
  // shared. The encrypted branch writes the 5.1 layout whatever version says; its one caller,
  // secret.vel, passes 5.1 anyway.
  std::shared_ptr<MultiplexedOutputStreams> writer;
  if (encrypted) {
    // Held by its concrete type until the encryption scheme is set, which happens after Open and
    // before the first block is appended.
    auto enciphered = std::make_shared<StreamsStorageWriter_5_1>();
    enciphered->Open(path.string());
    enciphered->SetEncryptionScheme(EncryptionScheme::RSA4096_AES128, rec51::TestKey());
    writer = enciphered;
  } else {
    writer = ZqlFileUtils::GetCorrectOutputStreamForVersion(path.string(), version, {});
  }
  rec51::Declare(*writer);
  // Set after Declare and before the blocks, so that group 0 carries the attributes the test
  // chose, for instance a set without the firmware version.
  writer->SetGroupAttributes(0, arrayGroup);
  for (const rec51::Block& block : rec51::SampleBlocks(2)) writer->AppendBlock(rec51::MakeBlock(block));
  writer->Close();
}

// Lets two replies be compared whole: expected replies are built as key-value lists and go through
// this function too, so the JSON formatting itself never has to be spelled out in a test.
std::string Json(const ZqKeyValueList& reply) { return ZqValue(reply).ToJson(false); }

// Every test keeps its files on a disk of its own: the free space that makes a drive valid for
// recording is the test's, not the machine's.
class StorageCommandsTest : public ZqOnItsOwnDisk, public ::testing::Test {
 protected:
  void SetUp() override {
    // A plain return from SetUp does not stop GoogleTest from running the body, so the tests and
    // TearDown repeat this check; without it they would work on an engine that was never set up
    // here.
    if (RanInItsChild()) return;
    if (SkipReason()) GTEST_SKIP() << *SkipReason();
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
    {
      // The demo array's group as a recording of it describes it.
      const DemoSimulationCopy copy;
      // The reader is closed inside this scope, before the copy it reads from goes away. Only the
      // attributes outlive it, in kArray, which feeds the fixtures and later the expected
      // metadata.
      SimulatedMultiplexedInputStreams demo;
      demo.Open(copy.Path().string());
      kArray = demo.GetGroupAttributes(0);
      demo.Close();
    }
    fs::create_directories(mUsb);
    fs::create_directories(mInternal);
    fs::create_directories(mCorrupt);
    mPlatform.storage->SetFormattingSupported(true);
    // One drive for each outcome the drive listing tells apart: internal (no actions), valid USB
    // (format and benchmark) and corrupt USB (format only). The recordings all go to the valid USB
    // drive.
    mPlatform.storage->Add("/dev/internal", {mInternal.string(), Type::InternalDrive}, Type::InternalDrive,
                           Status::Valid);
    mPlatform.storage->Add("/dev/usb", {mUsb.string(), Type::RemovableUSBStorage}, Type::RemovableUSBStorage,
                           Status::Valid);
    mPlatform.storage->Add("/dev/corrupt", {mCorrupt.string(), Type::RemovableUSBStorage}, Type::RemovableUSBStorage,
                           Status::FileSystemCorrupt);
    // The fixtures differ in layout, encryption or attributes, and the tests tell them apart by
    // name. They are written before the storage module is loaded and indexed by the Reindex at the
    // end of SetUp.
    WriteCommandFixture(mUsb / "array.vel", FileVersion::Storage_Version_5_1, kArray);
    WriteCommandFixture(mUsb / "secret.vel", FileVersion::Storage_Version_5_1, kArray, true);
    WriteCommandFixture(mUsb / "take.zqlint16", FileVersion::Storage_Version_Int16, kArray);
    WriteCommandFixture(mUsb / "old.vel", FileVersion::Storage_Version_4_0, kArray);
    WriteCommandFixture(mUsb / "sliced.vels", FileVersion::Storage_Version_5_1_Sliced, kArray);
    // A copy, because kArray must keep its ArrayFirmwareVersion: the other fixtures are written
    // with it and the metadata test reads the expected value from it.
    ZqKeyValueList noFirmware = kArray;
    noFirmware.Remove("ArrayFirmwareVersion");
    WriteCommandFixture(mUsb / "nofirmware.vel", FileVersion::Storage_Version_5_1, noFirmware);
    // The next two files hold the same four bytes, so only their names can lead to different
    // types: this one is listed as "broken recording", other.veld as "unknown recording".
    ZqTestTempFolder::WriteFile(mUsb / "partial.zqr.veld", "ZQRD");
    ZqTestTempFolder::WriteFile(mUsb / "other.veld", "ZQRD");
    ZqTestTempFolder::WriteFile(mUsb / "film.mp4", "not really a film");
    // Lies in the parent folder of the drives, next to usb and internal, and so belongs to no
    // storage location. The last test tries to reach it by several routes.
    ZqTestTempFolder::WriteFile(mOutside / "private.vel", "secret of the machine");

    mEngine.RegisterModule(std::make_unique<SourceDiscoveryModule>());
    mEngine.RegisterModule(std::make_unique<StorageModule>());
    mEngine.LoadModule(StorageModule::kModuleId);
    // A borrowed pointer: the engine took over the module above, so this must not be used once
    // TearDown has unloaded it. The archive below is held by shared pointer instead.
    mModule = FindModule<StorageModule>(mEngine);
    mArchive = mModule->GetStorageManager()->recordingArchive;
    Reindex();
  }
  void TearDown() override {
    if (RanInItsChild()) return;
    // Unloaded in the reverse of the order in which SetUp registered them.
    mEngine.UnloadModule(StorageModule::kModuleId);
    mEngine.UnloadModule(SourceDiscoveryModule::kModuleId);
  }
  // Returns once a full rebuild queued now has run.
  void Reindex() {
    // The callback fulfils the promise when the rebuild is done, and the bounded wait turns a
    // rebuild that never finishes into a failure after 120 seconds rather than a hang. ASSERT
    // leaves only this helper: a failure in SetUp keeps the body from running, but a test that
    // calls Reindex itself carries on.
    std::promise<void> done;
    mArchive->TriggerIndexUpdate([&done] { done.set_value(); }, false);
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
  }
  ZqKeyValueList Command(const std::string& name, const ZqKeyValueList& arguments = {}) {
    // Calls the module directly, with no server in between, so an exception thrown by a command
    // reaches the test. The checks with ZqThrownText depend on that.
    return mModule->HandleCommand(name, arguments);
  }
  // jq's answer to the filter over the reply.
  std::string Jq(const ZqKeyValueList& reply, const std::string& filter) {
    // Overwritten by each call, and kept beside the drives rather than on one, so that it cannot
    // turn up in a listing.
    const fs::path file = mFolder / "reply.json";
    ZqTestTempFolder::WriteFile(file, Json(reply));
    // With -e jq exits non-zero when its last output is false or null, or when there is none, so a
    // filter that selects nothing fails here. With -r strings come without quotes. Every output
    // ends in a newline, hence the "\n" in the expected texts.
    const auto result = zqtest::Run("jq -e -r " + zqtest::Quoted(filter) + " " + zqtest::Quoted(file.string()));
    EXPECT_EQ(result.exitCode, 0) << filter << ": " << result.output;
    return result.output;
  }

  // Members are built in this order and destroyed in reverse. The folders and the scripted storage
  // therefore exist before the engine and outlive it, and mFolder has to precede the paths derived
  // from it.
  ZqScopedXdgFolders mFolders;
  ScopedFakeStorage mPlatform{8ULL << 30};
  ZqKeyValueList kArray;
  ZqTestTempFolder mFolder;
  fs::path mUsb = mFolder / "usb";
  fs::path mInternal = mFolder / "internal";
  fs::path mCorrupt = mFolder / "corrupt";
  fs::path mOutside = mFolder.Path();
  ZqEngine mEngine{nullptr, false};
  StorageModule* mModule = nullptr;
  std::shared_ptr<RecordingArchive> mArchive;
};

TEST_F(StorageCommandsTest, FilesAreListedWithTheirTypesAndAsAddresses) {
  if (RanInItsChild()) return;
  ZQ_REQUIRE_TOOL("jq");
  const ZqKeyValueList plain = Command("ListFiles", {{"drive", mUsb.string()}});
  // keys_unsorted keeps the order of the reply, so this pins the order of the keys as well as
  // their names.
  EXPECT_EQ(Jq(plain, ".files[] | select(.filename | endswith(\"/array.vel\")) | keys_unsorted | join(\",\")"),
            "type,filename,storageType\n");
  const auto typeOf = [&](const std::string& name) {
    return Jq(plain,
              ".files[] | select(.filename == \"" + (mUsb / name).string() + "\") | .type + \" \" + .storageType");
  };
  EXPECT_EQ(typeOf("array.vel"), "Recording RemovableUSBStorage\n");
  EXPECT_EQ(typeOf("secret.vel"), "EncryptedFile RemovableUSBStorage\n");
  EXPECT_EQ(typeOf("take.zqlint16"), "Recording RemovableUSBStorage\n");
  EXPECT_EQ(typeOf("partial.zqr.veld"), "broken recording RemovableUSBStorage\n");
  EXPECT_EQ(typeOf("other.veld"), "unknown recording RemovableUSBStorage\n");
  // The matches are gathered in an array because a bare select without a match prints nothing,
  // which Jq treats as a failure. The length 0 is neither false nor null and passes.
  EXPECT_EQ(Jq(plain, "[.files[] | select(.filename | endswith(\".mp4\"))] | length"), "0\n");

  // As addresses of the unit's file server.
  const std::string host = ZqPlatform::GetInstance()->GetHostname();
  const ZqKeyValueList addresses = Command("ListFiles", {{"drive", "*"}, {"fullURL", false}});
  EXPECT_EQ(Jq(addresses, ".files[] | select(.filename | endswith(\"/array.vel\")) | .filename"),
            "http://" + host + ":8080/recording-files" + (mUsb / "array.vel").string() + "\n");
  const ZqKeyValueList secure = Command("ListFiles", {{"drive", "*"}, {"fullURL", true}, {"protocol", "https:"}});
  EXPECT_EQ(Jq(secure, "[.files[].filename | startswith(\"https://" + host + ":8080/recording-files/\")] | all"),
            "true\n");

  const ZqKeyValueList exports = Command("ListExports", {});
  // The whole output is compared, so a second export, or a recording listed among the exports,
  // would add a line and fail.
  EXPECT_EQ(Jq(exports, ".exportedfiles[] | .type + \" \" + .filename"),
            "exportedVideo " + (mUsb / "film.mp4").string() + "\n");
}

TEST_F(StorageCommandsTest, DrivesCarryTheActionsTheirTypeAndStatusAllow) {
  if (RanInItsChild()) return;
  ZQ_REQUIRE_TOOL("jq");
  const ZqKeyValueList drives = Command("ListDrives");
  // Picks the drive by its partition path, the folder it is mounted on, and not by its device
  // path, which the reply carries separately as diskPath.
  const auto entry = [&](const fs::path& partition, const std::string& field) {
    return Jq(drives, ".drives[] | select(.drive == \"" + partition.string() + "\") | " + field);
  };
  EXPECT_EQ(entry(mUsb, "keys_unsorted | join(\",\")"),
            "drive,diskPath,type,isRemovable,status,totalDiskSpace,actions,actionsDisabledByPolicy\n");
  // Booleans and numbers are made strings first, so that join has only strings to work on. The
  // final 0 is the number of actions.
  EXPECT_EQ(
      entry(mInternal,
            "[.diskPath, .type, .status, (.isRemovable | tostring), (.actions | length | tostring)] | join(\" \")"),
      "/dev/internal InternalDrive Valid false 0\n");
  EXPECT_EQ(
      entry(
          mUsb,
          "[.diskPath, .type, .status, (.isRemovable | tostring), (.actions | map(.id) | join(\"+\"))] | join(\" \")"),
      "/dev/usb RemovableUSBStorage Valid true FormatDrive+BenchmarkDrive\n");
  // Compared with the healthy USB drive, the corrupt one loses BenchmarkDrive but can still be
  // formatted.
  EXPECT_EQ(entry(mCorrupt, "[.status, (.actions | map(.id) | join(\"+\"))] | join(\" \")"),
            "FileSystemCorrupt FormatDrive\n");
  EXPECT_EQ(entry(mUsb, ".totalDiskSpace > 0"), "true\n");
  EXPECT_EQ(entry(mUsb, ".actionsDisabledByPolicy | length"), "0\n");
  EXPECT_EQ(Jq(Command("ListPrioritizedValidDrives"), ".prioritizedValidDrives | length > 0"), "true\n");
}

TEST_F(StorageCommandsTest, DownloadDataFollowsTheVersion) {
  if (RanInItsChild()) return;
  // A 4.0 recording is a single file. The reply still has to carry subfiles as an empty list;
  // leaving the key out would change the JSON.
  EXPECT_EQ(Json(Command("GetDownloadData", {{"filepath", (mUsb / "old.vel").string()}})),
            Json(ZqKeyValueList{{"topfile", (mUsb / "old.vel").string()}, {"subfiles", ZqValueList()}}));
  ZqValueList files;
  // An Int16 recording is a folder: topfile names the folder and subfiles its entries as full
  // paths. Since JSON text is compared, the reply must also list them in the order
  // ListFolderContents gives.
  for (const std::string& entry : ZqFileSystemUtils::ListFolderContents(mUsb / "take.zqlint16", false)) {
    files.push_back(ZqValue((mUsb / "take.zqlint16").string() + "/" + entry));
  }
  // Without this an empty folder would make the comparison below pass with two empty lists.
  ASSERT_GT(files.Size(), 0u);
  EXPECT_EQ(Json(Command("GetDownloadData", {{"filepath", (mUsb / "take.zqlint16").string()}})),
            Json(ZqKeyValueList{{"topfile", (mUsb / "take.zqlint16").string()}, {"subfiles", files}}));
  EXPECT_GT(
      Command("GetDownloadData", {{"filepath", (mUsb / "sliced.vels").string()}}).Get("subfiles").GetValueList().Size(),
      0u);
  // An unsliced 5.1 file is refused by an exception, not by a reply with an error key as for paths
  // outside the storage locations. For the missing argument below only the throwing is checked,
  // not its text.
  EXPECT_EQ(ZqThrownText([&] {
              Command("GetDownloadData", {{"filepath", (mUsb / "array.vel").string()}});
            }),
            "runtime_error: GetDownloadData: Unsupported file version");
  EXPECT_NE(ZqThrownText([&] { Command("GetDownloadData", {}); }), kZqNothingThrown);
}

// Array recordings made from a second of the demo array; from one of them the group hook of the
// split drops the firmware version.
TEST_F(StorageCommandsTest, MetadataDescribesTheArraysOrSaysWhyNot) {
  if (RanInItsChild()) return;
  ZQ_REQUIRE_TOOL("jq");
  const DemoSimulationCopy demoCopy;
  const fs::path demoPath = demoCopy.Path();
  // Writes the first second of the demo, from its start timestamp to 1.0 later, as a 5.1
  // recording. The start is returned because recordTime is compared with it.
  const auto split = [&](const fs::path& output, ZqlFileUtils::StreamDataManipulator manipulator) {
    auto demo = std::make_shared<SimulatedMultiplexedInputStreams>();
    demo->Open(demoPath.string());
    const ZqTimestamp first = demo->GetStartTimestamp();
    ZqlFileUtils::SplitFile(
        demo, output.string(), FileVersion::Storage_Version_5_1, first, first + 1.0, {}, [] { return false; },
        BlockSourceFormat::Unknown, BlockSourceFormat::Unknown, std::move(manipulator));
    return first;
  };
  const ZqTimestamp start = split(mUsb / "demo.vel", {});
  ZqlFileUtils::StreamDataManipulator dropFirmware;
  // The hook gets its own copy of the attributes and hands it back. A group without attributes, or
  // without the key, passes through unchanged.
  dropFirmware.groupHooks.push_back([](size_t, std::optional<ZqKeyValueList> attributes) {
    if (attributes && attributes->HasKey("ArrayFirmwareVersion")) attributes->Remove("ArrayFirmwareVersion");
    return attributes;
  });
  // Uses the path of a recording SetUp has already written and indexed, so the Reindex that
  // follows is needed for this file as well as for the new demo.vel.
  split(mUsb / "nofirmware.vel", dropFirmware);
  Reindex();

  const ZqKeyValueList meta = Command("GetMetaData", {{"filename", (mUsb / "demo.vel").string()}});
  EXPECT_EQ(Jq(meta, "keys_unsorted | join(\",\")"),
            "filename,sourceType,lengthInSeconds,recordTime,uniqueIdentifier,arrays\n");
  // The request names the full path, but the reply gives only the file name.
  EXPECT_EQ(Jq(meta, "[.filename, .sourceType, (.arrays | length | tostring)] | join(\" \")"),
            "demo.vel ZqlArrayRecording 1\n");
  // Keys and values are checked in one line. The expected values come from the demo's own
  // attributes: Devicename must equal ArrayType, and sampleRate must equal ArraySampleRate.
  EXPECT_EQ(Jq(meta,
               ".arrays[0] | [(keys_unsorted | join(\",\")), .Devicename, .DeviceType, .sampleRate, "
               ".arrayFirmwareVersion] | join(\" \")"),
            "Devicename,DeviceDescription,DeviceType,sampleRate,arrayType,arrayFirmwareVersion,arraySerial,arrayPart " +
                kArray.Get("ArrayType").GetString() + " com.brellix.device.Array " +
                kArray.Get("ArraySampleRate").GetString() + " " + kArray.Get("ArrayFirmwareVersion").GetString() +
                "\n");
  // The start must match exactly, while the length may be off by up to 0.1 seconds. Of the
  // identifier only its size of 8 characters is fixed.
  EXPECT_EQ(meta.Get("recordTime").GetDouble(), start.GetSecondsSince1970());
  EXPECT_NEAR(meta.Get("lengthInSeconds").GetDouble(), 1.0, 0.1);
  EXPECT_EQ(meta.Get("uniqueIdentifier").GetString().size(), 8u);

  // Without its firmware version the array cannot be played, so the index holds the recording as
  // broken, without groups: the reply says so and lists no arrays.
  {
    // Opens the file itself to show that the hook did remove the key, so that the broken type
    // reported below can be put down to the missing version.
    const auto reader = ZqlFileUtils::GetCorrectInputStreamForFile((mUsb / "nofirmware.vel").string(), {}, {});
    EXPECT_FALSE(reader->GetGroupAttributes(0).HasKey("ArrayFirmwareVersion"));
    reader->Close();
  }
  EXPECT_EQ(Jq(Command("GetMetaData", {{"filename", (mUsb / "nofirmware.vel").string()}}),
               "[.sourceType, (.arrays | length | tostring)] | join(\" \")"),
            "BrokenOrUnknownFile 0\n");
  EXPECT_EQ(Jq(Command("GetMetaData", {{"filename", (mUsb / "secret.vel").string()}}), ".sourceType"),
            "EncryptedFile\n");
  // A file the index does not hold.
  const ZqKeyValueList unknown = Command("GetMetaData", {{"filename", (mUsb / "none.vel").string()}});
  // rfind with position 0 tests for a prefix: it returns 0 on a match and npos otherwise. A reply
  // without an error key falls back to an empty string and fails too. The text after the prefix is
  // left open.
  EXPECT_EQ(unknown.GetDefault("error", ZqValue(std::string())).GetString().rfind("Metadata retrieval failed: ", 0), 0u)
      << Json(unknown);
  EXPECT_EQ(Command("GetSourceAttributes", {{"filepath", (mUsb / "none.vel").string()}})
                .GetDefault("error", ZqValue(std::string()))
                .GetString()
                .rfind("Metadata retrieval failed: ", 0),
            0u);
  EXPECT_EQ(Jq(Command("GetSourceAttributes", {{"filepath", (mUsb / "demo.vel").string()}}),
               "[(keys_unsorted | join(\",\")), (.groups[0] | keys_unsorted | join(\",\")), "
               ".groups[0].groupAttributes.Type] | join(\" \")"),
            "sourceAttributes,groups groupAttributes,streams MicrophoneArray\n");
}

TEST_F(StorageCommandsTest, AFileOnDiskIsOpenedUnlessEnciphered) {
  if (RanInItsChild()) return;
  const ZqKeyValueList plain = Command("GetSourceFileInfoFromDisk", {{"path", (mUsb / "array.vel").string()}});
  const ZqKeyValueList file = plain.Get("sourceFile").GetKeyValueList();
  EXPECT_EQ(file.Get("filePath").GetString(), (mUsb / "array.vel").string());
  // The start is read from the recording's content and equals the base time of the sample blocks.
  EXPECT_EQ(file.Get("start").GetTimeStamp(), ZqTimestamp(rec51::kBase));
  // An encrypted recording and an unknown file type are answered with an error reply, each with
  // its own text, while a missing path argument throws.
  EXPECT_EQ(Json(Command("GetSourceFileInfoFromDisk", {{"path", (mUsb / "secret.vel").string()}})),
            Json(ZqKeyValueList{{"error", "GetSourceFileInfoFromDisk: Recording is encrypted"}}));
  EXPECT_EQ(Json(Command("GetSourceFileInfoFromDisk", {{"path", (mUsb / "film.mp4").string()}})),
            Json(ZqKeyValueList{{"error", "Unknown file type: " + (mUsb / "film.mp4").string()}}));
  EXPECT_NE(ZqThrownText([&] { Command("GetSourceFileInfoFromDisk", {}); }), kZqNothingThrown);
}

TEST_F(StorageCommandsTest, ARebuildWhileOneRunsIsRefusedButStillQueued) {
  if (RanInItsChild()) return;
  std::promise<void> atFive;
  std::promise<void> release;
  // The callback blocks on this future, which holds the first rebuild at 5 percent for as long as
  // the test needs to look at it.
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  int starts = 0;
  // Declared after the promises, the mutex and the counter it captures by reference, so it is
  // disconnected before they are destroyed.
  const ZqScopedConnection progress = mArchive->ConnectToIndexUpdateSignal([&](double fraction) {
    if (fraction != 0.05) return;
    std::lock_guard<std::mutex> lock(mutex);
    // Only the first rebuild reports and waits; a second set_value on the same promise would
    // throw. The lock is held during the wait, so the test must not take the mutex before it has
    // released the callback.
    if (++starts == 1) {
      atFive.set_value();
      released.wait();
    }
  });
  // With no rebuild running the status reads 1.0, not 0.
  EXPECT_EQ(Json(Command("GetRecordingIndexRebuildStatus")), Json(ZqKeyValueList{{"progress", 1.0}}));
  EXPECT_EQ(Json(Command("RebuildRecordingIndex")), Json(ZqKeyValueList{{"status", "success"}}));
  ASSERT_EQ(atFive.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(Json(Command("GetRecordingIndexRebuildStatus")), Json(ZqKeyValueList{{"progress", 0.05}}));
  EXPECT_EQ(Json(Command("RebuildRecordingIndex")),
            Json(ZqKeyValueList{{"status", "error"}, {"message", "Index rebuild already in progress"}}));
  // Has to come before Reindex, whose rebuild cannot run while the first one is still held; it
  // would time out after 120 seconds.
  release.set_value();
  Reindex();
  std::lock_guard<std::mutex> lock(mutex);
  // Three rebuilds pass the 0.05 mark: the accepted command, the refused one that was queued all
  // the same, and the one from Reindex. Being queued last, that one also ensures the other two
  // have been counted.
  EXPECT_EQ(starts, 3) << "the refused rebuild ran as well";
}

TEST_F(StorageCommandsTest, DeletionsByAddressOnlyBelowTheFileServersFolder) {
  if (RanInItsChild()) return;
  const std::string path = (mUsb / "old.vel").string();
  // With fullURL set, the name is taken as an address. A bare path, even of an existing recording
  // on a valid drive, does not begin with /recording-files, so it is refused and the file stays.
  const ZqKeyValueList refused = Command("DeleteFile", {{"filename", path}, {"fullURL", true}});
  EXPECT_TRUE(refused.HasKey("error")) << Json(refused);
  EXPECT_TRUE(fs::exists(path));
  // The prefix goes directly before the absolute path, giving /recording-files/tmp/x/usb/old.vel
  // for example. Neither protocol nor host is needed.
  const ZqKeyValueList deleted = Command("DeleteFile", {{"filename", "/recording-files" + path}, {"fullURL", true}});
  EXPECT_FALSE(deleted.HasKey("error")) << Json(deleted);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(StorageCommandsTest, HashesAreAskedWithTheDefaultTypes) {
  if (RanInItsChild()) return;
  const std::string path = (mUsb / "array.vel").string();
  // An empty reply means the request was accepted. The hash is then compared with the archive's
  // own answer, also asked without types, so the test does not depend on the calculation having
  // finished.
  EXPECT_TRUE(Command("SetCalculateHashForFile", {{"filePath", path}}).IsEmpty());
  EXPECT_EQ(Json(Command("GetHashForFile", {{"filePath", path}})), Json(mArchive->GetHashForFile(path)));
}

// Clients from outside reach only the recordings: every other path, a link out of a storage
// location and a name that only begins like one included, gets an error and nothing is read.
TEST_F(StorageCommandsTest, PathsOutsideTheStorageLocationsAreRefused) {
  if (RanInItsChild()) return;
  // Its own path lies on the USB drive and only its target lies outside, so comparing path texts
  // would not be enough to refuse it.
  fs::create_symlink(mOutside / "private.vel", mUsb / "link.vel");
  // The path of usbx begins with the same characters as that of usb, yet it is a sibling and not a
  // folder below it. A plain prefix comparison would let it through.
  fs::create_directories(mFolder / "usbx");
  ZqTestTempFolder::WriteFile(mFolder / "usbx" / "near.vel", "near");
  // Joining paths does not resolve "..", so the third entry is sent literally as
  // .../usb/../private.vel: it begins like a drive path but leads to the parent folder.
  const std::vector<std::string> refusedPaths = {(mOutside / "private.vel").string(), (mUsb / "link.vel").string(),
                                                 (mUsb / ".." / "private.vel").string(),
                                                 (mFolder / "usbx" / "near.vel").string(), "/etc/passwd"};
  for (const std::string& path : refusedPaths) {
    // The error repeats the path as it was sent, with the link or the ".." unresolved.
    const ZqKeyValueList expected{{"error", "Path is outside the storage locations: " + path}};
    EXPECT_EQ(Json(Command("GetDownloadData", {{"filepath", path}})), Json(expected));
    EXPECT_EQ(Json(Command("GetSourceFileInfoFromDisk", {{"path", path}})), Json(expected));
    EXPECT_EQ(Json(Command("SetCalculateHashForFile", {{"filePath", path}})), Json(expected));
    EXPECT_EQ(Json(Command("GetHashForFile", {{"filePath", path}})), Json(expected));
  }
  // The drive argument is held to the same rule: a folder that is no storage location gets the
  // error instead of an empty listing.
  EXPECT_EQ(Json(Command("ListFiles", {{"drive", "/etc"}})),
            Json(ZqKeyValueList{{"error", "Path is outside the storage locations: /etc"}}));
  EXPECT_EQ(Json(Command("ListFiles", {{"drive", (mFolder / "usbx").string()}})),
            Json(ZqKeyValueList{{"error", "Path is outside the storage locations: " + (mFolder / "usbx").string()}}));
  EXPECT_EQ(ZqTestTempFolder::ReadFile(mOutside / "private.vel"), "secret of the machine");
}

}  // namespace

}  // namespace storage_commands_test
