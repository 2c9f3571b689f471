// The microphone test on the demo's simulated array played live, recorded by the real storage
// module on temporary folders, and classified offline from its recording.
#include <modules/diagnostics/DiagnosticsAudioPlayer.h>
#include <modules/diagnostics/ZqDiagnosticsApi.h>
#include <modules/diagnostics/ZqDiagnosticsModule.h>
#include <modules/diagnostics/ZqMicrophoneTest.h>
#include <modules/diagnostics/ZqMicrophoneTestController.h>

#include <core/array/ArrayConfiguration.h>
#include <core/quality/MicrophonePassCriteria.h>
#include <core/recording/format/ZqSourceFile.h>
#include <core/recordingmanager/ManualRecordingManager.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/source/discovery/ArraySimulatorDiscovery.h>
#include <core/source/discovery/ZqSourceDiscovery.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/storage/recording/RecordingManagerTasks.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/InputStreamGroup.h>
#include <modules/storage/StorageModule.h>

#include <zqf/api/framework/ExternalApi.h>
#include <zqf/network/dnssd/ZqNetServiceBrowser.h>
#include <zqf/platform/ZqPlatform.h>

#include "api/framework/ApiMessageRecorder.h"

#include "modules/diagnostics/DiagnosticsTestArrays.h"
#include "modules/diagnostics/DiagnosticsTestChirp.h"
#include "network/dnssd/ZqFakeNetServices.h"
#include "session/HeadlessDemoSession.h"
#include "storage/recording/CachedKeyPairs.h"
#include "support/ZqErrorText.h"
#include "support/ZqNetArrayResources.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Playback = ZqMicrophoneTest::AudioPlayback;

// A group without the attribute gives an empty string, so Source() can compare the identifiers of
// all groups without first checking which of them are arrays.
std::string IdentifierOf(const InputStreamGroup& group) {
  const ZqKeyValueList attributes = group.GetInputStreamGroupAttributes();
  return attributes.HasKey("ArrayIdentifier") ? attributes.Get("ArrayIdentifier").ConvertToString() : std::string();
}

// The demo with the storage module, a short chirp in the user's resources (or, without a length,
// the installed one) and the array selected; with `listed`, a stand-in of the simulated array in
// the process-wide array discovery too.
class MicrophoneTestDemo {
 public:
  // The order of the steps matters. The modules and the configuration are set before demo.Open()
  // uses them, and the storage pointers are taken once the engine exists. A step that fails
  // returns its own ZqSetUp at once and leaves the members filled by later steps null or empty, so
  // a caller checks the result before touching them.
  ZqSetUp Open(std::optional<int> chirpSeconds = 2, bool listed = true) {
    demo.addModules = [](ZqEngine& engine) {
      engine.RegisterModule(std::make_unique<StorageModule>());
      engine.RegisterModule(std::make_unique<ZqDiagnosticsModule>());
      return std::vector<std::string>{StorageModule::kModuleId, ZqDiagnosticsModule::kModuleId};
    };
    // The test records audio only: the demo without its camera renders no video meanwhile.
    demo.demoConfig = session_test::HeadlessDemoSession::kDemoWithoutCamera;
    if (ZqSetUp opened = demo.Open(); !opened.IsDone()) return opened;
    if (!MakeTestChirp(ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Resources), chirpSeconds)) {
      return ZqSetUp::NotProvided("sox did not make the test chirp");
    }
    // The module is owned by the engine, which makes `storage` a borrowed pointer, valid for as
    // long as `demo` keeps that engine.
    storage = FindModule<StorageModule>(*demo.engine);
    manager = storage->GetRecordingManager();
    archive = storage->GetRecordingArchive();
    // The manager takes the array on its own time after the session opens. Waiting for exactly one
    // source gives tests a known start: one that adds a simulator can then wait for two.
    if (!ZqWaitUntil([&] { return manager->GetStreamGroupSources().size() == 1; })) {
      return ZqSetUp::Failed("the recording manager did not take the array");
    }
    demo.SelectArray();
    // Read after SelectArray(), so that it names the selected array. Source() and the controller
    // and API calls all find the array by this text.
    identifier = demo.ArrayGroup()->GetInputStreamGroupAttributes().Get("ArrayIdentifier").ConvertToString();
    // On this path `array` stays null, so a test that opens the demo unlisted builds its own
    // DiagnosticsTestArray when it needs one.
    if (!listed) return ZqSetUp::Done();
    // The simulated array in the process-wide array discovery, with the demo array's description.
    array = std::make_shared<DiagnosticsTestArray>(identifier, "QRY00064");
    // The cast is needed because the array configuration is reached through ArrayInputStreamGroup.
    // The description is filled in before discovery.Add(), so that the array is complete from the
    // moment it is listed.
    const auto group = std::dynamic_pointer_cast<ArrayInputStreamGroup>(demo.ArrayGroup());
    array->description = group->GetArrayConfiguration()->GetArrayDescription();
    discovery.Add(array);
    return ZqSetUp::Done();
  }

  // A set makes comparisons independent of the order in which the archive lists its entries.
  std::set<std::string> Recordings() const {
    std::set<std::string> paths;
    for (const auto& entry : archive->ListRecordings("*")) paths.insert(entry.filePath);
    return paths;
  }

  // The live source of the tested array.
  std::shared_ptr<StreamGroupSource> Source() const {
    // Searches by identifier and not by position, because a test may add a second source and the
    // order of the sources is not relied on. Returns null when no group matches.
    for (const std::shared_ptr<StreamGroupSource>& source : manager->GetStreamGroupSources()) {
      for (const std::shared_ptr<InputStreamGroup>& group : source->GetInputStreamGroups()) {
        if (IdentifierOf(*group) == identifier) return source;
      }
    }
    return nullptr;
  }

  // How long a recording lasts by its archive entry and by the project's reader, and one audio
  // block of it.
  struct Length {
    double entrySeconds = 0.0;
    double readerSeconds = 0.0;
    double blockSeconds = 0.0;
  };
  Length LengthOf(const std::string& path) const {
    const ZqSourceFile entry = archive->GetSourceFileForPath(path);
    const std::shared_ptr<PlaybackStreamGroup> reader =
        PlaybackStreamGroup::Open(path, MultiplexedInputStreams::PasswordOrDecryptionKey(), {}, {}, std::nullopt);
    const auto group =
        std::dynamic_pointer_cast<ArrayInputStreamGroup>(reader->GetSortedArrayInputStreamGroups().at(0));
    const std::shared_ptr<const ArrayConfiguration> configuration = group->GetArrayConfiguration();
    // The block's length is its samples per channel times the sample period: 256 samples at 44100
    // Hz, for instance, last about 5.8 ms.
    return {(entry.end - entry.start).GetSeconds(),
            (reader->GetEndPosition() - reader->GetStartPosition()).GetSeconds(),
            configuration->GetSamplesPerChannel() * configuration->GetAudioSamplePeriod().GetSeconds()};
  }
  // Allows one audio block either way. The archive's entry and the reader are checked apart, so
  // that a failure tells which of the two disagrees with the expected length.
  void ExpectLasts(const std::string& path, double seconds) const {
    const Length length = LengthOf(path);
    EXPECT_NEAR(length.entrySeconds, seconds, length.blockSeconds) << "the archive's entry";
    EXPECT_NEAR(length.readerSeconds, seconds, length.blockSeconds) << "the reader";
  }

  // Recording servers come from fake DNS-SD services (the diagnostics look for them).
  std::shared_ptr<ZqFakeNetServices> fakeServices = std::make_shared<ZqFakeNetServices>();
  // Members are constructed in the order of their declaration and destroyed in reverse. Standing
  // before `demo`, the fake backend is in place when the session is made and remains until the
  // session is gone.
  ZqScopedNetServiceBrowserBackend services{fakeServices};
  session_test::HeadlessDemoSession demo;
  StorageModule* storage = nullptr;
  // Declared after `demo`, so these shared pointers are released before the session and its engine
  // are destroyed.
  std::shared_ptr<RecordingManager> manager;
  std::shared_ptr<RecordingArchive> archive;
  std::string identifier;
  DiagnosticsTestDiscovery discovery;
  std::shared_ptr<DiagnosticsTestArray> array;
};

// Records another source while the tested one records: the other recording starts once the tested
// source is recording and stops once it holds half a second. Notes the sources whose recordings
// closed, in order, and the other's files.
class RecordingBeside {
 public:
  // Initialisation follows the order of the member declarations: the mutex, condition and
  // containers first, then the two connections, and the thread last. The worker therefore starts
  // with its data constructed and both slots connected. Declaring mWorker earlier would let it run
  // on members that do not exist yet.
  RecordingBeside(RecordingManager& manager, StreamGroupSourceIdentifier tested, StreamGroupSourceIdentifier other)
      : mTested(std::move(tested)),
        mOther(std::move(other)),
        mStates(manager.ConnectToRecordingSourceStateChanged(RecordingManager::SourceStateSlot(
            [this](const RecordingSourceState& state, const std::vector<RecordingSourceState>&) {
              // A source is noted when it reaches the recording state and is not removed when it
              // stops. The worker thus cannot miss a recording that began before it started to
              // wait.
              if (state.recordingState != StorageRecordingStatus::Recording()) return;
              std::lock_guard lock(mMutex);
              mRecording.insert(state.sourceIdentifier);
              mChanged.notify_all();
            }))),
        mClosed(manager.ConnectToRecordingsClosed(RecordingManager::RecordingsClosedSlot(
            [this](const StreamGroupSourceIdentifier& from, const std::vector<std::string>& paths) {
              std::lock_guard lock(mMutex);
              mClosedOrder.push_back(from);
              // The closing order is kept for both sources, but paths are kept for the other
              // source alone, since those files must survive the microphone test.
              if (from == mOther) mOtherPaths.insert(mOtherPaths.end(), paths.begin(), paths.end());
              mChanged.notify_all();
            }))),
        mWorker([this, &manager] {
          // If the tested source does not record within the time limit, the worker ends without
          // starting the other one. OtherPaths() then stays empty and the test fails on its count
          // instead of hanging.
          if (!WaitUntilRecording(mTested)) return;
          const std::shared_ptr<ManualRecordingManagerInterface> manual = manager.GetManualRecordingManager();
          manual->StartManualRecording(mOther);
          // A source that is not among the states yet counts as not ready. Whatever the wait
          // returns, the stop below is still called, so the other recording is not left running.
          ZqWaitUntil([&] {
            for (const RecordingSourceState& state : manager.GetRecordingSourceStates()) {
              if (state.sourceIdentifier == mOther) return state.recordedLength >= ZqTimeInterval::Seconds(0.5);
            }
            return false;
          });
          manual->StopManualRecording(mOther);
        }) {}
  // Destroying a joinable std::thread terminates the program. This join covers the case where the
  // test leaves its scope, by an exception for example, before it calls Join().
  ~RecordingBeside() {
    if (mWorker.joinable()) mWorker.join();
  }

  // To be called once, as joining a thread a second time throws. When it returns, the worker has
  // finished its start and stop calls or given up waiting.
  void Join() { mWorker.join(); }
  // Returns a copy made under the lock, because the connection is still live and its slot may
  // append while the caller compares.
  std::vector<StreamGroupSourceIdentifier> ClosedOrder() {
    std::lock_guard lock(mMutex);
    return mClosedOrder;
  }
  std::vector<std::string> OtherPaths() {
    std::lock_guard lock(mMutex);
    return mOtherPaths;
  }

 private:
  bool WaitUntilRecording(const StreamGroupSourceIdentifier& source) {
    std::unique_lock lock(mMutex);
    // The predicate is tested before the first sleep, so a state noted earlier returns at once.
    // The lock is released during the wait, which lets the slot insert. The result is false after
    // 30 s without the source.
    return mChanged.wait_for(lock, std::chrono::seconds(30), [&] { return mRecording.contains(source); });
  }

  // The constructor moves its arguments into these two, so the slots and the worker must use the
  // members. Being const, they can be read from several threads without the mutex.
  const StreamGroupSourceIdentifier mTested;
  const StreamGroupSourceIdentifier mOther;
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::set<StreamGroupSourceIdentifier> mRecording;
  std::vector<StreamGroupSourceIdentifier> mClosedOrder;
  std::vector<std::string> mOtherPaths;
  // Declared after the data its slot writes, so the connection is destroyed before the containers
  // and the mutex.
  ZqScopedConnection mStates;
  ZqScopedConnection mClosed;
  std::thread mWorker;
};

TEST(ZqMicrophoneTestTest, ExternalPlaybackRecordsTheChirpsLengthAndClassifiesEveryMicrophone) {
  // The body is a lambda, and a failed ASSERT or a skip inside it leaves the lambda only. The
  // reason for a skip comes back as the return value, and the test function itself turns it into a
  // skip below.
  const auto skipped = ZqRunWithFilesOnDisk(kZqAmpleDiskBytes, [] {
    ZQ_REQUIRE_TOOL("sox");
    MicrophoneTestDemo test;
    ZQ_REQUIRE_SET_UP(test.Open());
    const MicrophoneTestResult result =
        ZqMicrophoneTest::TestMicrophones(test.manager, test.archive, test.Source(), Playback::External);
    // The streamed text is evaluated only when the assertion fails, and then the optional holds a
    // value to dereference.
    ASSERT_FALSE(result.error) << *result.error;
    ASSERT_FALSE(result.recordingPath.empty());
    EXPECT_TRUE(test.Recordings().contains(result.recordingPath));
    // Exactly one file was recorded, and it is the one that was classified.
    EXPECT_EQ(result.recordedPaths, std::vector<std::string>{result.recordingPath});
    // With the 2 s chirp that Open() makes by default, this expects 2.2 s, give or take one block.
    test.ExpectLasts(result.recordingPath,
                     (DiagnosticsAudioPlayer::Chirp::Duration() + ZqTimeInterval::Seconds(0.2)).GetSeconds());
    ASSERT_EQ(result.results.size(), 1u);
    EXPECT_EQ(result.results[0].arrayQualityInfo.size(), 64u);
    // No channel is silenced here, so none may be DEAD. The last test of this group turns one
    // channel off as the counterpart.
    EXPECT_EQ(std::count_if(result.results[0].arrayQualityInfo.begin(), result.results[0].arrayQualityInfo.end(),
                            [](const MicrophoneQualityInfo& info) { return info.Is(MicrophoneClassification::DEAD); }),
              0);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqMicrophoneTestTest, TheControllerDescribesAndRunsTheTestAndDeletesOnlyItsOwnRecording) {
  const auto skipped = ZqRunWithFilesOnDisk(kZqAmpleDiskBytes, [] {
    ZQ_REQUIRE_TOOL("sox");
    MicrophoneTestDemo test;
    ZQ_REQUIRE_SET_UP(test.Open());
    // Takes a plain pointer to the engine. Declared after `test`, the controller is destroyed
    // before the engine it points to.
    ZqMicrophoneTestController controller(test.demo.engine.get());

    const MicrophoneTestInfo info = controller.TestInfoForArray(test.identifier);
    EXPECT_EQ(info.microphoneCount, 64);
    EXPECT_FALSE(info.criteriaTitle.empty());
    // Both entry points refuse an unknown identifier, each in its own wording, and the texts are
    // compared in full.
    EXPECT_EQ(ZqErrorText([&] { controller.TestInfoForArray("no-such-array"); }),
              "Failed to find array with identifier 'no-such-array'");
    EXPECT_EQ(ZqErrorText([&] { controller.RunMicrophoneTest("no-such-array", Playback::Off); }),
              "Unable to find array 'no-such-array'");

    // A recording that was there before the test stays, and so does one of a second simulated array
    // that starts and ends while the test records.
    std::vector<std::string> before;
    // Made by CaptureRecording directly and not by the controller, so it is not a recording the
    // controller may delete. It must still be in the final set.
    const std::string earlier = ZqMicrophoneTest::CaptureRecording(test.manager, test.archive, test.Source(),
                                                                   ZqTimeInterval::Seconds(0.5), before);
    // Another array type: arrays of one type are one source to the system.
    ZQ_REQUIRE_PROVIDED(ZqNetArrayResources::WriteStore(), ZqNetArrayResources::kNotWritten);
    const ZqTestTempFolder second;
    std::filesystem::create_directories(second / "Second.zqsimulation");
    ZqTestTempFolder::WriteFile(
        second / "Second.zqsimulation" / "config.json",
        R"({"array": "P1", "sampleRate": "44100", "fileDuration": 30, "ambientNoiseLevel": 30})");
    ASSERT_TRUE(test.demo.sources->StartSimulator(second / "Second.zqsimulation"));
    ASSERT_TRUE(ZqWaitUntil([&] { return test.manager->GetStreamGroupSources().size() == 2; }));
    const StreamGroupSourceIdentifier tested = test.Source()->GetUniqueIdentifier();
    StreamGroupSourceIdentifier other;
    // The wait above left exactly two sources, so the one that does not carry the tested
    // identifier is the other.
    for (const auto& source : test.manager->GetStreamGroupSources()) {
      if (source->GetUniqueIdentifier() != tested) other = source->GetUniqueIdentifier();
    }
    // Must exist before the microphone test starts, because its slots have to see the tested
    // source begin to record. The test records about 2.2 s and the other recording needs 0.5 s of
    // that, which leaves some 1.7 s to spare.
    RecordingBeside beside(*test.manager, tested, other);
    const MicrophoneTestReport report = controller.RunMicrophoneTest(test.identifier, Playback::External);
    beside.Join();
    // The opposite order would mean that the other recording outlasted the test, and its survival
    // would then prove nothing about what the controller deletes.
    EXPECT_EQ(beside.ClosedOrder(), (std::vector<StreamGroupSourceIdentifier>{other, tested}))
        << "the other recording ends while the test records";
    ASSERT_EQ(beside.OtherPaths().size(), 1u);
    const std::string besidePath = beside.OtherPaths().front();
    ASSERT_EQ(report.mics.size(), 64u);
    EXPECT_FALSE(report.mics[0].name.empty());
    // The verdict is the array's criteria over the classifications reported.
    std::vector<MicrophoneQualityInfo> infos(report.mics.size());
    // Filled from the report alone, with the other fields left at their defaults, so the verdict
    // has to follow from what the caller is shown.
    for (size_t i = 0; i < infos.size(); ++i) infos[i].finalClassification = report.mics[i].classification;
    EXPECT_EQ(report.passed, MicrophonePassCriteria(*test.array).Apply(infos));
    // An index other than 0 shows that the report keeps the order of the array description.
    EXPECT_EQ(report.mics[5].name, test.array->description.GetMicrophoneElements()[5].name.GetText());
    EXPECT_TRUE(ZqWaitUntil([&] { return test.Recordings().contains(besidePath); }));
    // Set equality checks both directions: the two foreign recordings are still there, and the
    // test's own is gone.
    EXPECT_EQ(test.Recordings(), (std::set<std::string>{earlier, besidePath}));
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqMicrophoneTestTest, AnEncryptedRecordingEndsTheTestAndIsStillDeleted) {
  const auto skipped = ZqRunWithFilesOnDisk(kZqAmpleDiskBytes, [] {
    // In force before the password is set and until the lambda ends, so that key pairs asked for
    // in between come from the cache.
    const RecordingManagerTasks::ScopedKeyPairGeneratorOverride cachedKeys(rectest::GenerateKeyPairFromCache);
    ZQ_REQUIRE_TOOL("sox");
    MicrophoneTestDemo test;
    ZQ_REQUIRE_SET_UP(test.Open());
    ASSERT_EQ(test.manager->SetEncryptionPassword("correct horse battery"), RecordingManager::kSuccess);
    ZqMicrophoneTestController controller(test.demo.engine.get());
    EXPECT_EQ(ZqErrorText([&] { controller.RunMicrophoneTest(test.identifier, Playback::External); }),
              "ZqMicrophoneTest::TestMicrophones: Unexpected encrypted recording");
    // Nothing else was recorded in this demo, so an empty archive shows that the deletion took
    // place although the run ended in an error.
    EXPECT_TRUE(test.Recordings().empty());
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqMicrophoneTestTest, LocalPlaybackStartsThePlayerOnceAndFailsWhenItFails) {
  const auto skipped = ZqRunWithFilesOnDisk(kZqAmpleDiskBytes, [] {
    ZQ_REQUIRE_TOOL("sox");
    MicrophoneTestDemo test;
    ZQ_REQUIRE_SET_UP(test.Open());
    ZqTestTempFolder folder;
    const std::filesystem::path bin = folder.Path() / "bin";
    std::filesystem::create_directories(bin);
    const std::filesystem::path log = folder.Path() / "arguments";
    // The folder goes in front of the existing PATH, so the script named aplay is found before an
    // installed player, while other programs can still be found.
    ZqScopedEnvironment path("PATH", bin.string() + ":" + std::getenv("PATH"));
    ZqScopedEnvironment logName("FAKE_PLAYER_LOG", log.string());
    struct Case {
      std::string exit;
      std::optional<std::string> error;
    };
    // A player that exits with 1 is reported with the same text as one that runs out of time.
    const Case cases[] = {{"exit 0", std::nullopt},
                          {"exit 1", "Playback of test signal did not complete within timeout"}};
    for (const Case& c : cases) {
      // The script appends to the log, so each case begins without one. A player started twice
      // would leave two lines.
      std::filesystem::remove(log);
      // Prints each argument on a line of its own. A log holding the chirp's path and one newline
      // thus proves both a single start and a single argument.
      ZqTestTempFolder::WriteFile(bin / "aplay",
                                  "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$FAKE_PLAYER_LOG\"\n" + c.exit + "\n");
      std::filesystem::permissions(bin / "aplay", std::filesystem::perms::owner_all);
      const MicrophoneTestResult result =
          ZqMicrophoneTest::TestMicrophones(test.manager, test.archive, test.Source(), Playback::Local);
      EXPECT_EQ(result.error, c.error) << c.exit;
      EXPECT_EQ(ZqTestTempFolder::ReadFile(log), DiagnosticsAudioPlayer::Chirp::Path().string() + "\n");
      // Holds for both cases: the path of the recording is returned even when the playback failed.
      EXPECT_FALSE(result.recordingPath.empty());
    }
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqMicrophoneTestTest, PlaybackOffRecordsFiveSecondsWithoutThePlayer) {
  const auto skipped = ZqRunWithFilesOnDisk(kZqAmpleDiskBytes, [] {
    ZQ_REQUIRE_TOOL("sox");
    MicrophoneTestDemo test;
    ZQ_REQUIRE_SET_UP(test.Open());
    ZqTestTempFolder folder;
    const std::filesystem::path log = folder.Path() / "arguments";
    ZqScopedEnvironment path("PATH", folder.Path().string() + ":" + std::getenv("PATH"));
    // This player leaves a file merely by being started, so the absence of that file shows it
    // never ran.
    ZqTestTempFolder::WriteFile(folder.Path() / "aplay", "#!/bin/sh\ntouch '" + log.string() + "'\n");
    std::filesystem::permissions(folder.Path() / "aplay", std::filesystem::perms::owner_all);
    const MicrophoneTestResult result =
        ZqMicrophoneTest::TestMicrophones(test.manager, test.archive, test.Source(), Playback::Off);
    ASSERT_FALSE(result.error) << *result.error;
    ASSERT_EQ(result.results.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(log));
    // The 5 s are the length for playback that is off. They do not depend on the chirp, which
    // lasts 2 s here.
    test.ExpectLasts(result.recordingPath, 5.0);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// The simulator's array, which the array discovery does not list, answers the microphone test
// commands as a connected array would: its description and criteria, and a silenced channel
// classified DEAD. The test plays the installed 20 s chirp, from the command to the deleted
// recording.
TEST(ZqMicrophoneTestTest, TheCommandsTestTheSimulatedArrayWithTheInstalledChirpAndFindItsSilentChannel) {
  const auto skipped = ZqRunWithFilesOnDisk(kZqAmpleDiskBytes, [] {
    ZQ_REQUIRE_TOOL("sox");
    MicrophoneTestDemo test;
    ZQ_REQUIRE_SET_UP(test.Open(std::nullopt, false));
    // Compared exactly, because the 20.2 s expected at the end are built on it.
    ASSERT_EQ(DiagnosticsAudioPlayer::Chirp::Duration().GetSeconds(), 20.0);
    // The lengths of the recordings as the archive indexes them, before the test deletes its own.
    std::mutex mutex;
    std::map<std::string, double> indexed;
    // The test deletes its recording before the command returns, so the length has to be noted
    // while the archive still lists the file. The map is keyed by path: repeated updates overwrite
    // the entry and do not add another.
    const ZqScopedConnection indexing(test.archive->ConnectToUpdateSignal(ZqSlot<void()>([&] {
      for (const ZqSourceFile& file : test.archive->ListSourceFiles()) {
        std::lock_guard lock(mutex);
        indexed[file.filePath] = (file.end - file.start).GetSeconds();
      }
    })));
    const std::shared_ptr<ArraySimulatorDiscovery> simulators =
        test.demo.sources->GetSourceDiscovery()->GetArraySimulatorDiscovery();
    // Channels count from 0, so the microphone with index 5 must be the dead one in the reply. The
    // gain is set before the command starts its recording.
    simulators->SetMicrophoneGain(simulators->ListSimulators().at(0), 5, 0.0f);
    Api::ExternalApi api(Api::AccessLevel::Extended, "External API", "", "stream", 8);
    apitest::ApiMessageRecorder recorder(api);
    Api::ZqDiagnosticsApi::RegisterCommands(Api::CommandCategory("Diagnostics"), api,
                                            FindModule<ZqDiagnosticsModule>(*test.demo.engine));
    const ZqKeyValueList info = recorder.Run(
        ZqKeyValueList{{"command", "GetMicrophoneTestInfo"}, {"id", 1}, {"arrayIdentifier", test.identifier}});
    ASSERT_TRUE(info.Get("ok").GetBoolean()) << apitest::JsonText(info);
    const ZqKeyValueList& data = info.Get("data").GetKeyValueList();
    EXPECT_FALSE(data.Get("criteriaTitle").GetString().empty());
    EXPECT_FALSE(data.Get("criteriaDescription").GetString().empty());
    EXPECT_EQ(data.Get("criteriaVersion").GetInt(), 1);
    EXPECT_EQ(data.Get("microphoneCount").GetInt(), 64);

    const ZqKeyValueList run = recorder.Run(ZqKeyValueList{{"command", "RunMicrophoneTest"},
                                                           {"id", 2},
                                                           {"arrayIdentifier", test.identifier},
                                                           {"audioPlayback", "external"}});
    ASSERT_TRUE(run.Get("ok").GetBoolean()) << apitest::JsonText(run);
    const ZqValueList& mics = run.Get("data").GetKeyValueList().Get("mics").GetValueList();
    ASSERT_EQ(mics.Size(), 64u);
    // Collects all dead channels and does not just look at channel 5, so that a working microphone
    // reported as DEAD fails too.
    std::vector<size_t> dead;
    for (size_t i = 0; i < mics.Size(); ++i) {
      if (mics[i].GetKeyValueList().Get("classification").GetString() == "DEAD") dead.push_back(i);
    }
    EXPECT_EQ(dead, std::vector<size_t>{5}) << apitest::JsonText(run);
    // The verdict is the criteria of the array's serial number over the classifications.
    const ZqKeyValueList attributes = test.demo.ArrayGroup()->GetInputStreamGroupAttributes();
    const MicrophonePassCriteria criteria(
        DiagnosticsTestArray(test.identifier, attributes.Get("ArraySerial").ConvertToString()));
    EXPECT_EQ(data.Get("criteriaTitle").GetString(), criteria.Title());
    std::vector<MicrophoneQualityInfo> infos(mics.Size());
    for (size_t i = 0; i < mics.Size(); ++i) {
      // The reply carries classifications as text, which are turned back into the enumeration for
      // the criteria.
      infos[i].finalClassification = GetClassificationType(mics[i].GetKeyValueList().Get("classification").GetString());
    }
    EXPECT_EQ(run.Get("data").GetKeyValueList().Get("passed").GetBoolean(), criteria.Apply(infos));
    // Together with the line above, this pins the reported verdict to false and not merely to
    // agreement with the criteria.
    EXPECT_FALSE(criteria.Apply(infos)) << "a dead microphone fails";
    EXPECT_TRUE(test.Recordings().empty()) << "the test's recording is gone";
    // The chirp and 0.2 s, within one block.
    const auto group = std::dynamic_pointer_cast<ArrayInputStreamGroup>(test.demo.ArrayGroup());
    const std::shared_ptr<const ArrayConfiguration> configuration = group->GetArrayConfiguration();
    const double block = configuration->GetSamplesPerChannel() * configuration->GetAudioSamplePeriod().GetSeconds();
    // The indexing connection is still live here, so the map is read under its mutex.
    std::lock_guard lock(mutex);
    // The archive is empty by now, yet exactly one path must have passed through it.
    ASSERT_EQ(indexed.size(), 1u);
    EXPECT_NEAR(indexed.begin()->second, 20.2, block);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace
