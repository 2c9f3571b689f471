// Clips of recordings through the exporter: a time range of a recording of the storage copied
// into a new recording of a storage location, refusals of paths outside, encrypted recordings
// refused, and the commands' names and the full disk.
#include <core/export/session/ExporterSessionResource.h>

#include "recording/format/Recording51TestSupport.h"
#include "storage/archive/ArchiveTestSupport.h"
#include "support/ZqErrorText.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/module/ZqEngineModule.h>
#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/recording/format/StreamsStorageWriter_5_1.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamIdentifier.h>
#include <core/ui/UserErrorHandler.h>

#include <zqf/io/ZqIoException.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

// Block b of a written recording is expected at kStartNs + b * kBlockNs, so block 20 lies 200 ms
// after the start. The tests work out ranges and expected times from these two values alone.
constexpr int64_t kStartNs = 1'700'000'000'000'000'000;
constexpr int64_t kBlockNs = 10'000'000;

void WriteRecording(const std::filesystem::path& path, int blocks, bool encrypted) {
  rec51::WriteMonoRecording(path.string(), blocks, encrypted, kStartNs);
}

// Reads the file to its end and returns the time stamp of each block in file order, so a
// comparison also catches missing, doubled or reordered blocks. The end is known only by
// ZqEndOfStreamException; another exception leaves the function and fails the test. The key is an
// empty one, so this is for unencrypted files.
std::vector<int64_t> BlockTimes(const std::filesystem::path& path) {
  const auto reader = ZqlFileUtils::GetCorrectInputStreamForFile(path.string(), ZqPasswordOrDecryptionKey{}, {});
  std::vector<int64_t> times;
  while (true) {
    try {
      times.push_back(reader->ReadNextBlock()->blockIdentifier.sampleTimestamp.GetNanoSeconds());
    } catch (const ZqEndOfStreamException&) {
      return times;
    }
  }
}

// Stands in for the user interface: it is an engine module that offers the UserErrorHandler role,
// and it keeps each message as one line of text instead of showing it.
class ShownMessages : public ZqEngineModule, public UserErrorHandler {
 public:
  static constexpr const char* kModuleId = "com.brellix.test.Messages";
  std::string GetModuleId() override { return kModuleId; }
  std::string GetModuleName() override { return "Messages"; }
  void OnModuleInstall(ZqEngine&) override {}
  void OnModuleRemove() override {}
  std::list<std::string> GetModuleRoles() override { return {UserErrorHandler::kRoleId}; }
  // The line holds all the arguments, for example "0 Error: text [Ok||]" for kind 0, one button
  // and two empty button texts. The lock is there because an exporter's background task may report
  // while the test thread reads.
  void ShowUserMessage(int kind, const std::string& title, const std::string& text, const std::string& button,
                       const std::string& second, const std::string& third) override {
    std::lock_guard<std::mutex> lock(mutex);
    shown.push_back(std::to_string(kind) + " " + title + ": " + text + " [" + button + "|" + second + "|" + third +
                    "]");
  }
  // Returns a copy made under the lock, so the caller can compare it while further messages
  // arrive.
  std::vector<std::string> Shown() {
    std::lock_guard<std::mutex> lock(mutex);
    return shown;
  }

 private:
  std::mutex mutex;
  std::vector<std::string> shown;
};

class ExporterSessionClipTest : public ::testing::Test {
 protected:
  // The partition folder has to exist before the exporter checks paths against it. The message
  // module is registered and loaded before the exporter is made, so that errors have somewhere to
  // go from the first call on.
  void SetUp() override {
    std::filesystem::create_directories(partition);
    locations = std::make_shared<archive_test::FixedLocations>(
        std::vector<StoragePartition>{{partition.string(), ZqStorageType::InternalDrive}});
    engine = std::make_unique<ZqEngine>(nullptr, false);
    auto module = std::make_unique<ShownMessages>();
    // The raw pointer is taken before the module is moved into the engine, since the unique_ptr is
    // empty afterwards. It is valid only as long as the engine keeps the module.
    messages = module.get();
    engine->RegisterModule(std::move(module));
    engine->LoadModule(ShownMessages::kModuleId);
    ExporterSessionResource::Storage storage;
    // The exporter gets a function, not the list itself. It returns the fixture's own object, so a
    // later locations->Set() changes what the exporter sees.
    storage.locations = [this] { return locations; };
    exporter = std::make_shared<ExporterSessionResource>(engine.get(), storage);
  }
  // The exporter holds a plain pointer to the engine and goes first. The engine is null when SetUp
  // failed before creating it, and TearDown runs even then.
  void TearDown() override {
    exporter.reset();
    if (engine) engine->UnloadModule(ShownMessages::kModuleId);
  }

  // Sends the clip as a command, with times in nanoseconds. The reply comes when the clip is
  // accepted, not when it is done: call WaitForBackgroundTasks() before looking at the output. A
  // refused path throws out of this call.
  ZqKeyValueList ClipCommand(const std::filesystem::path& input, const std::filesystem::path& output, int64_t from,
                             int64_t to) {
    return exporter->HandleCommand("ClipFile", ZqKeyValueList{{"inputFile", ZqValue(input.string())},
                                                              {"outputFile", ZqValue(output.string())},
                                                              {"startTime", ZqValue(ZqTimestamp(from))},
                                                              {"EndTime", ZqValue(ZqTimestamp(to))}});
  }

  // The order of the members matters: partition is built from folder, and destruction runs in
  // reverse, so the exporter goes before the engine and the temporary folder goes last.
  ZqTestTempFolder folder;
  std::filesystem::path partition = folder / "partition";
  std::shared_ptr<archive_test::FixedLocations> locations;
  std::unique_ptr<ZqEngine> engine;
  ShownMessages* messages = nullptr;
  std::shared_ptr<ExporterSessionResource> exporter;
};

TEST_F(ExporterSessionClipTest, AClipHoldsExactlyTheBlocksOfItsRange) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  const std::filesystem::path input = partition / "take.vel";
  WriteRecording(input, 100, false);
  const std::filesystem::path output = partition / "clip.zql";
  // Both ends belong to the range: from block 20 to block 39 makes 20 blocks out of the 100, from
  // 200 ms to 390 ms after the start.
  const int64_t from = kStartNs + 20 * kBlockNs;
  const int64_t to = kStartNs + 39 * kBlockNs;
  EXPECT_EQ(ClipCommand(input, output, from, to).Get("status").GetString(), "Clipping");
  exporter->WaitForBackgroundTasks();
  ASSERT_TRUE(std::filesystem::exists(output));
  // The command names no file version; the clip it makes is expected in the 4.0 format, which the
  // script then checks independently of the engine's own reader.
  EXPECT_EQ(ZqlFileUtils::FindStorageVersion(output.string()), FileVersion::Storage_Version_4_0);
  std::vector<int64_t> expected;
  for (int b = 20; b <= 39; ++b) expected.push_back(kStartNs + b * kBlockNs);
  EXPECT_EQ(BlockTimes(output), expected);
  const auto checked =
      zqtest::Run("/usr/bin/python3 " + zqtest::Quoted(std::string(ZQ_SOURCE_DIR) + "/scripts/check-recording-4-0.py") +
                  " " + zqtest::Quoted(output.string()));
  EXPECT_EQ(checked.exitCode, 0) << checked.output;
  EXPECT_TRUE(messages->Shown().empty());

  // With a progress callback the clip reports to it.
  std::vector<std::string> texts;
  // The same range through the direct call, this time asking for version 5.1. The callback writes
  // to a local vector, so texts is read only after the wait.
  exporter->ClipFile(
      input.string(), (partition / "second.zql").string(), ZqTimestamp(from), ZqTimestamp(to),
      [&](double, std::string text) { texts.push_back(std::move(text)); }, FileVersion::Storage_Version_5_1,
      BlockSourceFormat::Unknown, BlockSourceFormat::Unknown);
  exporter->WaitForBackgroundTasks();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "Finishing...");
  EXPECT_EQ(BlockTimes(partition / "second.zql"), expected);
}

TEST_F(ExporterSessionClipTest, AnEncryptedRecordingIsNotClippedAndLeavesNoOutput) {
  const std::filesystem::path input = partition / "locked.vel";
  WriteRecording(input, 30, true);
  std::vector<std::pair<double, std::string>> reports;
  const std::filesystem::path output = partition / "clip.vel";
  // ClipFile returns normally here: the encryption is found by the background task, so the failure
  // arrives through the callback and not as an exception.
  exporter->ClipFile(
      input.string(), output.string(), ZqTimestamp(kStartNs), ZqTimestamp(kStartNs + 10 * kBlockNs),
      [&](double fraction, std::string text) { reports.emplace_back(fraction, std::move(text)); },
      FileVersion::Storage_Version_5_1, BlockSourceFormat::Unknown, BlockSourceFormat::Unknown);
  exporter->WaitForBackgroundTasks();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().first, 0.0);
  EXPECT_EQ(reports.back().second, "Failed... ClipFileInBackground::Run() Encrypted files not supported");
  EXPECT_FALSE(std::filesystem::exists(output));
  EXPECT_TRUE(messages->Shown().empty()) << "the progress callback was told";

  // Through the command nobody follows the progress: the user is told.
  EXPECT_EQ(ClipCommand(input, output, kStartNs, kStartNs + 10 * kBlockNs).Get("status").GetString(), "Clipping");
  exporter->WaitForBackgroundTasks();
  EXPECT_FALSE(std::filesystem::exists(output));
  // Exactly one message: the first attempt, which had a callback, added none.
  EXPECT_EQ(
      messages->Shown(),
      std::vector<std::string>{"0 Error: Failed... ClipFileInBackground::Run() Encrypted files not supported [Ok||]"});
}

TEST_F(ExporterSessionClipTest, PathsOutsideTheStorageLocationsAreRefusedAtOnce) {
  const std::filesystem::path input = partition / "take.vel";
  WriteRecording(input, 10, false);
  const std::filesystem::path outside = folder / "outside";
  std::filesystem::create_directories(outside);
  WriteRecording(outside / "other.vel", 10, false);
  // By its spelling a path through this link lies in the partition, but it resolves to the outside
  // folder. A check of the unresolved path would let it through.
  std::filesystem::create_symlink(outside, partition / "link");
  // "partition-b" begins with the text "partition", so comparing paths as plain strings would
  // accept it. The folder exists, so a refusal cannot come from a missing folder.
  std::filesystem::create_directories(folder / "partition-b");
  ZqTestTempFolder::WriteFile(partition / "taken.vel", "kept");
  struct Case {
    const char* name;
    std::filesystem::path input;
    std::filesystem::path output;
  };
  const Case cases[] = {
      {"an input outside", outside / "other.vel", partition / "a.vel"},
      {"an input through a link out", partition / "link" / "other.vel", partition / "b.vel"},
      {"a missing input", partition / "missing.vel", partition / "c.vel"},
      {"an output outside", input, outside / "d.vel"},
      {"an output through a link out", input, partition / "link" / "e.vel"},
      {"an output beside the location with its name as prefix", input, folder / "partition-b" / "f.vel"},
      {"an output climbing out", input, partition / ".." / "g.vel"},
      {"an output that exists", input, partition / "taken.vel"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> texts;
    const std::string error = ZqErrorText([&] {
      exporter->ClipFile(
          c.input.string(), c.output.string(), ZqTimestamp(kStartNs), ZqTimestamp(kStartNs + 5 * kBlockNs),
          [&](double, std::string text) { texts.push_back(std::move(text)); }, FileVersion::Storage_Version_5_1,
          BlockSourceFormat::Unknown, BlockSourceFormat::Unknown);
    });
    // rfind with position 0 tests for a prefix. The text "ClipFile: " differs from the background
    // task's "ClipFileInBackground::Run()", which shows that the refusal came from the call
    // itself.
    EXPECT_EQ(error.rfind("Failed... ClipFile: ", 0), 0u) << c.name << ": " << error;
    // The callback has the same text exactly once, and before any wait, so it was told during the
    // call. The command below has no callback and throws the same text.
    EXPECT_EQ(texts, std::vector<std::string>{error}) << c.name;
    EXPECT_EQ(ZqErrorText([&] { ClipCommand(c.input, c.output, kStartNs, kStartNs + 5 * kBlockNs); }), error) << c.name;
  }
  // Waiting first gives a task started by mistake the time to write its file, so that the checks
  // below would find it.
  exporter->WaitForBackgroundTasks();
  EXPECT_EQ(ZqTestTempFolder::ReadFile(partition / "taken.vel"), "kept");
  for (const char* name : {"a.vel", "b.vel", "c.vel", "e.vel", "g.vel"}) {
    EXPECT_FALSE(std::filesystem::exists(partition / name)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(outside / "d.vel"));
  EXPECT_FALSE(std::filesystem::exists(folder / "partition-b" / "f.vel"));
  EXPECT_FALSE(std::filesystem::exists(folder / "g.vel"));
}

TEST_F(ExporterSessionClipTest, CommandsAreKnownByTheirExactNamesAndAFullDiskExportsNothing) {
  // Three of the names differ from real commands only in upper and lower case, so the lookup must
  // not ignore case.
  for (const std::string name : {"startVideoExporting", "STOPAUDIOEXPORTING", "clipFile", "GetStatus", ""}) {
    EXPECT_EQ(ZqThrownText([&] { exporter->HandleCommand(name, ZqKeyValueList()); }),
              "invalid_argument: Unknown command: " + name);
  }
  // Asking for the status while idle is answered, but stopping while idle throws. The command and
  // the direct method throw different texts.
  EXPECT_EQ(exporter->HandleCommand("GetVideoExportStatus", {}).Get("status").GetString(), "Not exporting");
  EXPECT_EQ(exporter->HandleCommand("GetAudioExportStatus", {}).Get("status").GetString(), "Not exporting");
  for (const char* stop : {"StopVideoExporting", "StopAudioExporting"}) {
    EXPECT_EQ(ZqThrownText([&] { exporter->HandleCommand(stop, {}); }), "runtime_error: Not exporting") << stop;
  }
  EXPECT_EQ(ZqThrownText([&] { exporter->StopVideoExporting(); }),
            "runtime_error: ExporterSessionResource::StopVideoExporting Export Helper is not available");
  EXPECT_EQ(ZqThrownText([&] { exporter->StopAudioExporting(); }),
            "runtime_error: ExporterSessionResource::StopAudioExporting Export Helper is not available");

  // No partition has the room for recording.
  locations->Set({});
  EXPECT_EQ(exporter->HandleCommand("StartVideoExporting", {}).Get("status").GetString(), "Not exporting");
  // This is the only message so far, so the unknown commands and idle stops above showed the user
  // nothing.
  EXPECT_EQ(messages->Shown(),
            std::vector<std::string>{std::string("0 Error: ") + ExporterSessionResource::kDiskFullText + " [Ok||]"});
  EXPECT_EQ(ZqThrownText([&] { exporter->HandleCommand("StartAudioExporting", {}); }),
            "runtime_error: Not enough space for starting recording");
  EXPECT_FALSE(exporter->GetExportState());
  // The temporary folder is not even created when there is no room.
  EXPECT_FALSE(std::filesystem::exists(partition / ".exporterTemp"));
}

}  // namespace
