// A silent and a 12 dB loud microphone of the demo's simulated array, played live and recorded by
// the real storage module: the offline quality calculator and the microphone test find them, and
// every other microphone OK.
#include <modules/diagnostics/ZqArrayQualityAssuranceCalculator.h>
#include <modules/diagnostics/ZqMicrophoneTest.h>
#include <modules/diagnostics/ZqMicrophoneTestController.h>

#include <core/array/ArrayConfiguration.h>
#include <core/quality/MicrophonePassCriteria.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/source/discovery/ArraySimulatorDiscovery.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <modules/storage/StorageModule.h>

#include <zqf/platform/ZqPlatform.h>

#include "modules/diagnostics/DiagnosticsTestArrays.h"
#include "modules/diagnostics/DiagnosticsTestChirp.h"
#include "session/HeadlessDemoSession.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t kSilent = 5;
constexpr size_t kLoud = 9;
const float kTwelveDecibels = static_cast<float>(std::pow(10.0, 12.0 / 20.0));

// The demo's array before a loudspeaker that plays broadband noise, as the test signal is
// broadband. A tone would not do: a microphone whose tone lies a quarter period from the
// broadside beam's does not correlate with the beam, and is NOISY.
constexpr const char* kLoudspeaker = R"({
  "array": "VRC-Spiral64",
  "sampleRate": "44100",
  "fileDuration": 30,
  "ambientNoiseLevel": 30,
  "pointSources": [
    {"position": {"point": [-1.5, 0.5, 5]}, "soundSource": {"type": "noise", "spl": 70}, "label": "loudspeaker"}
  ]
})";

// Microphone i's sensitivity, within +-0.5 dB of the nominal one, each another, as the
// microphones of an array differ. With equal ones the levels of two microphones may round to the
// same float and both be taken for GHOST.
float Sensitivity(size_t i) {
  const double decibels = (static_cast<double>((i * 37) % 64) - 31.5) / 63.0;
  return static_cast<float>(std::pow(10.0, decibels / 20.0));
}

// The channels not classified OK, with their classification.
std::map<size_t, std::string> NotOk(const std::vector<MicrophoneQualityInfo>& infos) {
  std::map<size_t, std::string> found;
  for (size_t i = 0; i < infos.size(); ++i) {
    if (!infos[i].Is(MicrophoneClassification::OK)) found[i] = GetClassificationStr(infos[i].finalClassification);
  }
  return found;
}

TEST(ZqMicrophoneChannelsTest, ASilentAndALoudMicrophoneAreFoundDeadAndExtremeHighAndTheOthersOk) {
  const auto skipped = ZqRunWithFilesOnDisk(kZqAmpleDiskBytes, [] {
    ZQ_REQUIRE_TOOL("sox");
    // The process-wide array discovery, made here, lists the tested array for the diagnostics.
    DiagnosticsTestDiscovery discovery;
    session_test::HeadlessDemoSession demo;
    // The recording's audio is classified: the scene has no camera, which would render video
    // meanwhile.
    demo.demoConfig = kLoudspeaker;
    demo.addModules = [](ZqEngine& engine) {
      engine.RegisterModule(std::make_unique<StorageModule>());
      return std::vector<std::string>{StorageModule::kModuleId};
    };
    ZQ_REQUIRE_SET_UP(demo.Open());
    ASSERT_TRUE(MakeTestChirp(ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Resources), 2));
    auto* storage = FindModule<StorageModule>(*demo.engine);
    const std::shared_ptr<RecordingManager> manager = storage->GetRecordingManager();
    ASSERT_TRUE(ZqWaitUntil([&] { return manager->GetStreamGroupSources().size() == 1; }));
    demo.SelectArray();
    const std::shared_ptr<ArraySimulatorDiscovery> simulators =
        demo.sources->GetSourceDiscovery()->GetArraySimulatorDiscovery();
    ASSERT_EQ(simulators->ListSimulators().size(), 1u);
    for (size_t i = 0; i < 64; ++i)
      simulators->SetMicrophoneGain(simulators->ListSimulators().front(), i, Sensitivity(i));
    simulators->SetMicrophoneGain(simulators->ListSimulators().front(), kSilent, 0.0f);
    simulators->SetMicrophoneGain(simulators->ListSimulators().front(), kLoud, kTwelveDecibels);

    // The quality calculator over a recording.
    std::vector<std::string> recorded;
    const std::string recording = ZqMicrophoneTest::CaptureRecording(manager, storage->GetRecordingArchive(),
                                                                     manager->GetStreamGroupSources().at(0),
                                                                     ZqTimeInterval::Seconds(1.5), recorded);
    const std::vector<ArrayQualityResult> results = ZqArrayQualityAssuranceCalculator::AnalyzeMicrophones(
        PlaybackStreamGroup::Open(recording, MultiplexedInputStreams::PasswordOrDecryptionKey(), {}, {}, std::nullopt),
        ZqTimeInterval::Seconds(0.5), ZqTimestamp(), ZqTimeInterval::Seconds(10.0));
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0].arrayQualityInfo.size(), 64u);
    EXPECT_EQ(NotOk(results[0].arrayQualityInfo),
              (std::map<size_t, std::string>{{kSilent, "DEAD"}, {kLoud, "EXTREME HIGH"}}));

    // The microphone test of the array, as the diagnostics run it.
    const std::string identifier =
        demo.ArrayGroup()->GetInputStreamGroupAttributes().Get("ArrayIdentifier").ConvertToString();
    auto array = std::make_shared<DiagnosticsTestArray>(identifier, "QRY00064");
    array->description = std::dynamic_pointer_cast<ArrayInputStreamGroup>(demo.ArrayGroup())
                             ->GetArrayConfiguration()
                             ->GetArrayDescription();
    discovery.Add(array);
    ZqMicrophoneTestController controller(demo.engine.get());
    const MicrophoneTestReport report =
        controller.RunMicrophoneTest(identifier, ZqMicrophoneTest::AudioPlayback::External);
    ASSERT_EQ(report.mics.size(), 64u);
    std::vector<MicrophoneQualityInfo> infos(report.mics.size());
    for (size_t i = 0; i < infos.size(); ++i) infos[i].finalClassification = report.mics[i].classification;
    EXPECT_EQ(NotOk(infos), (std::map<size_t, std::string>{{kSilent, "DEAD"}, {kLoud, "EXTREME HIGH"}}));
    EXPECT_EQ(report.passed, MicrophonePassCriteria(*array).Apply(infos));
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace
