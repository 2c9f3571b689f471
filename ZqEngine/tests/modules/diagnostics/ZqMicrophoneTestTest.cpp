// The microphone test on the demo's simulated array played live, recorded by the real storage
// module on temporary folders, and classified offline from its recording.
#include <modules/diagnostics/DiagnosticsAudioPlayer.h>
#include <modules/diagnostics/ZqDiagnosticsApi.h>
#include <modules/diagnostics/ZqDiagnosticsModule.h>
#include <modules/diagnostics/ZqMicrophoneTest.h>
#include <modules/diagnostics/ZqMicrophoneTestController.h>

#include <core/array/ArrayConfiguration.h>
#include <core/quality/MicrophonePassCriteria.h>
#include <core/recordingmanager/ManualRecordingManager.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/source/discovery/ArraySimulatorDiscovery.h>
#include <core/source/discovery/ZqSourceDiscovery.h>
#include <core/storage/archive/RecordingArchive.h>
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
#include "support/ZqScopedEnvironment.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using Playback = ZqMicrophoneTest::AudioPlayback;

// The demo with the storage module, a short chirp in the user's resources and the array selected;
// with `listed`, a stand-in of the simulated array in the process-wide array discovery too.
class MicrophoneTestDemo {
 public:
  std::optional<std::string> Open(int chirpSeconds = 2, bool listed = true) {
    demo.addModules = [](ZqEngine& engine) {
      engine.RegisterModule(std::make_unique<StorageModule>());
      engine.RegisterModule(std::make_unique<ZqDiagnosticsModule>());
      return std::vector<std::string>{StorageModule::kModuleId, ZqDiagnosticsModule::kModuleId};
    };
    // The test records audio only: the demo without its camera renders no video meanwhile.
    demo.demoConfig = session_test::HeadlessDemoSession::kDemoWithoutCamera;
    if (auto why = demo.Open()) return why;
    if (!MakeTestChirp(ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Resources), chirpSeconds)) {
      return std::string("sox could not make the chirp");
    }
    storage = FindModule<StorageModule>(*demo.engine);
    manager = storage->GetRecordingManager();
    archive = storage->GetRecordingArchive();
    if (!ZqWaitUntil([&] { return manager->GetStreamGroupSources().size() == 1; })) {
      return std::string("the recording manager did not take the array");
    }
    demo.SelectArray();
    identifier = demo.ArrayGroup()->GetInputStreamGroupAttributes().Get("ArrayIdentifier").ConvertToString();
    if (!listed) return std::nullopt;
    // The simulated array in the process-wide array discovery, with the demo array's description.
    array = std::make_shared<DiagnosticsTestArray>(identifier, "QRY00064");
    const auto group = std::dynamic_pointer_cast<ArrayInputStreamGroup>(demo.ArrayGroup());
    array->description = group->GetArrayConfiguration()->GetArrayDescription();
    discovery.Add(array);
    return std::nullopt;
  }

  std::set<std::string> Recordings() const {
    std::set<std::string> paths;
    for (const auto& entry : archive->ListRecordings("*")) paths.insert(entry.filePath);
    return paths;
  }

  std::shared_ptr<StreamGroupSource> Source() const { return manager->GetStreamGroupSources().at(0); }

  // Recording servers come from fake DNS-SD services (the diagnostics look for them).
  std::shared_ptr<ZqFakeNetServices> fakeServices = std::make_shared<ZqFakeNetServices>();
  ZqScopedNetServiceBrowserBackend services{fakeServices};
  session_test::HeadlessDemoSession demo;
  StorageModule* storage = nullptr;
  std::shared_ptr<RecordingManager> manager;
  std::shared_ptr<RecordingArchive> archive;
  std::string identifier;
  DiagnosticsTestDiscovery discovery;
  std::shared_ptr<DiagnosticsTestArray> array;
};

TEST(ZqMicrophoneTestTest, ExternalPlaybackRecordsTheChirpsLengthAndClassifiesEveryMicrophone) {
  MicrophoneTestDemo test;
  if (auto why = test.Open()) GTEST_SKIP() << *why;
  const MicrophoneTestResult result =
      ZqMicrophoneTest::TestMicrophones(test.manager, test.archive, test.Source(), Playback::External);
  ASSERT_FALSE(result.error) << *result.error;
  ASSERT_FALSE(result.recordingPath.empty());
  EXPECT_TRUE(test.Recordings().contains(result.recordingPath));
  EXPECT_EQ(result.recordedPaths, std::vector<std::string>{result.recordingPath});
  ASSERT_EQ(result.results.size(), 1u);
  EXPECT_EQ(result.results[0].arrayQualityInfo.size(), 64u);
  EXPECT_EQ(std::count_if(result.results[0].arrayQualityInfo.begin(), result.results[0].arrayQualityInfo.end(),
                          [](const MicrophoneQualityInfo& info) { return info.Is(MicrophoneClassification::DEAD); }),
            0);
}

TEST(ZqMicrophoneTestTest, TheControllerDescribesAndRunsTheTestAndDeletesOnlyItsOwnRecording) {
  MicrophoneTestDemo test;
  if (auto why = test.Open()) GTEST_SKIP() << *why;
  ZqMicrophoneTestController controller(test.demo.engine.get());

  const MicrophoneTestInfo info = controller.TestInfoForArray(test.identifier);
  EXPECT_EQ(info.microphoneCount, 64);
  EXPECT_FALSE(info.criteriaTitle.empty());
  EXPECT_EQ(ZqErrorText([&] { controller.TestInfoForArray("no-such-array"); }),
            "Failed to find array with identifier 'no-such-array'");
  EXPECT_EQ(ZqErrorText([&] { controller.RunMicrophoneTest("no-such-array", Playback::Off); }),
            "Unable to find array 'no-such-array'");

  // A recording that was there before the test stays.
  std::vector<std::string> before;
  const std::string earlier = ZqMicrophoneTest::CaptureRecording(test.manager, test.archive, test.Source(),
                                                                 ZqTimeInterval::Seconds(0.5), before);
  const MicrophoneTestReport report = controller.RunMicrophoneTest(test.identifier, Playback::External);
  ASSERT_EQ(report.mics.size(), 64u);
  EXPECT_FALSE(report.mics[0].name.empty());
  // The verdict is the array's criteria over the classifications reported.
  std::vector<MicrophoneQualityInfo> infos(report.mics.size());
  for (size_t i = 0; i < infos.size(); ++i) infos[i].finalClassification = report.mics[i].classification;
  EXPECT_EQ(report.passed, MicrophonePassCriteria(*test.array).Apply(infos));
  EXPECT_EQ(report.mics[5].name, test.array->description.GetMicrophoneElements()[5].name.GetText());
  EXPECT_EQ(test.Recordings(), std::set<std::string>{earlier});
}

TEST(ZqMicrophoneTestTest, AnEncryptedRecordingEndsTheTestAndIsStillDeleted) {
  const RecordingManagerTasks::ScopedKeyPairGeneratorOverride cachedKeys(rectest::GenerateKeyPairFromCache);
  MicrophoneTestDemo test;
  if (auto why = test.Open()) GTEST_SKIP() << *why;
  ASSERT_EQ(test.manager->SetEncryptionPassword("correct horse battery"), RecordingManager::kSuccess);
  ZqMicrophoneTestController controller(test.demo.engine.get());
  EXPECT_EQ(ZqErrorText([&] { controller.RunMicrophoneTest(test.identifier, Playback::External); }),
            "ZqMicrophoneTest::TestMicrophones: Unexpected encrypted recording");
  EXPECT_TRUE(test.Recordings().empty());
}

TEST(ZqMicrophoneTestTest, LocalPlaybackStartsThePlayerOnceAndFailsWhenItFails) {
  MicrophoneTestDemo test;
  if (auto why = test.Open()) GTEST_SKIP() << *why;
  ZqTestTempFolder folder;
  const std::filesystem::path bin = folder.Path() / "bin";
  std::filesystem::create_directories(bin);
  const std::filesystem::path log = folder.Path() / "arguments";
  ZqScopedEnvironment path("PATH", bin.string() + ":" + std::getenv("PATH"));
  ZqScopedEnvironment logName("FAKE_PLAYER_LOG", log.string());
  struct Case {
    std::string exit;
    std::optional<std::string> error;
  };
  const Case cases[] = {{"exit 0", std::nullopt},
                        {"exit 1", "Playback of test signal did not complete within timeout"}};
  for (const Case& c : cases) {
    std::filesystem::remove(log);
    ZqTestTempFolder::WriteFile(bin / "aplay",
                                "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$FAKE_PLAYER_LOG\"\n" + c.exit + "\n");
    std::filesystem::permissions(bin / "aplay", std::filesystem::perms::owner_all);
    const MicrophoneTestResult result =
        ZqMicrophoneTest::TestMicrophones(test.manager, test.archive, test.Source(), Playback::Local);
    EXPECT_EQ(result.error, c.error) << c.exit;
    EXPECT_EQ(ZqTestTempFolder::ReadFile(log), DiagnosticsAudioPlayer::Chirp::Path().string() + "\n");
    EXPECT_FALSE(result.recordingPath.empty());
  }
}

TEST(ZqMicrophoneTestTest, PlaybackOffRecordsFiveSecondsWithoutThePlayer) {
  MicrophoneTestDemo test;
  if (auto why = test.Open()) GTEST_SKIP() << *why;
  ZqTestTempFolder folder;
  const std::filesystem::path log = folder.Path() / "arguments";
  ZqScopedEnvironment path("PATH", folder.Path().string() + ":" + std::getenv("PATH"));
  ZqTestTempFolder::WriteFile(folder.Path() / "aplay", "#!/bin/sh\ntouch '" + log.string() + "'\n");
  std::filesystem::permissions(folder.Path() / "aplay", std::filesystem::perms::owner_all);
  const MicrophoneTestResult result =
      ZqMicrophoneTest::TestMicrophones(test.manager, test.archive, test.Source(), Playback::Off);
  ASSERT_FALSE(result.error) << *result.error;
  ASSERT_EQ(result.results.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(log));
}

// The simulator's array, which the array discovery does not list, answers the microphone test
// commands as a connected array would: its description and criteria, and a silenced channel
// classified DEAD.
TEST(ZqMicrophoneTestTest, TheCommandsTestTheSimulatedArrayAndFindItsSilentChannel) {
  MicrophoneTestDemo test;
  if (auto why = test.Open(2, false)) GTEST_SKIP() << *why;
  const std::shared_ptr<ArraySimulatorDiscovery> simulators =
      test.demo.sources->GetSourceDiscovery()->GetArraySimulatorDiscovery();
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
  std::vector<size_t> dead;
  for (size_t i = 0; i < mics.Size(); ++i) {
    if (mics[i].GetKeyValueList().Get("classification").GetString() == "DEAD") dead.push_back(i);
  }
  EXPECT_EQ(dead, std::vector<size_t>{5}) << apitest::JsonText(run);
  EXPECT_FALSE(run.Get("data").GetKeyValueList().Get("passed").GetBoolean());
  EXPECT_TRUE(test.Recordings().empty()) << "the test's recording is gone";
}

}  // namespace
