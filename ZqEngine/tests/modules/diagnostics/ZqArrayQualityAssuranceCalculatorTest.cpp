// The offline array quality calculator over recordings of the demo's simulated array: its results
// and list forms, and a source analysed twice.
#include <modules/diagnostics/ZqArrayQualityAssuranceCalculator.h>
#include <modules/diagnostics/ZqMicrophoneTest.h>

#include <core/quality/ArrayQualityAssuranceCalculator.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/stream/block/InputStreamGroup.h>
#include <modules/storage/StorageModule.h>

#include <zqf/value/ZqValue.h>

#include "session/HeadlessDemoSession.h"
#include "support/ZqErrorText.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::shared_ptr<PlaybackStreamGroup> OpenRecording(const std::string& path) {
  return PlaybackStreamGroup::Open(path, MultiplexedInputStreams::PasswordOrDecryptionKey(), {}, {}, std::nullopt);
}

TEST(ZqArrayQualityAssuranceCalculatorTest, ClassifiesEveryMicrophoneOfARecordingOnce) {
  ZQ_REQUIRE_TOOL("jq");
  session_test::HeadlessDemoSession demo;
  // The recording's audio is classified: the demo without its camera renders no video meanwhile.
  demo.demoConfig = session_test::HeadlessDemoSession::kDemoWithoutCamera;
  demo.addModules = [](ZqEngine& engine) {
    engine.RegisterModule(std::make_unique<StorageModule>());
    return std::vector<std::string>{StorageModule::kModuleId};
  };
  if (auto why = demo.Open()) GTEST_SKIP() << *why;
  auto* storage = FindModule<StorageModule>(*demo.engine);
  const std::shared_ptr<RecordingManager> manager = storage->GetRecordingManager();
  ASSERT_TRUE(ZqWaitUntil([&] { return manager->GetStreamGroupSources().size() == 1; }));
  demo.SelectArray();
  std::vector<std::string> recorded;
  const std::string recording = ZqMicrophoneTest::CaptureRecording(manager, storage->GetRecordingArchive(),
                                                                   manager->GetStreamGroupSources().at(0),
                                                                   ZqTimeInterval::Seconds(1.5), recorded);

  const std::shared_ptr<PlaybackStreamGroup> source = OpenRecording(recording);
  const ZqValueList lists =
      ZqArrayQualityAssuranceCalculator::CalculateArrayQuality(source, ZqTimeInterval::Seconds(0.5), ZqTimestamp());
  ASSERT_EQ(lists.Size(), 1u);
  const ZqKeyValueList result = lists[0].GetKeyValueList();
  EXPECT_EQ(result.Get("name").GetString(), source->GetSortedArrayInputStreamGroups().at(0)->GetShortName());
  EXPECT_EQ(result.Get("arrayQualityInfo").GetValueList().Size(), 64u);

  // The list form as JSON: eight keys per microphone, in order, checked by jq.
  ZqTestTempFolder folder;
  ZqTestTempFolder::WriteFile(folder / "quality.json", ZqValue(lists).ToJson(false));
  const std::string filter =
      "all(.[0].arrayQualityInfo[]; keys_unsorted == [\"finalClassification\", \"initialClassification\", "
      "\"variance\", \"varianceDeviation\", \"highFrequencyBandVariance\", \"highFrequencyBandVarianceDeviation\", "
      "\"kurtosisOfCorrelationValues\", \"hasNoisyHistory\"]) and (.[0] | keys_unsorted == [\"name\", "
      "\"timestamp\", \"arrayQualityInfo\"])";
  const zqtest::CommandResult jq = zqtest::Run("jq -e '" + filter + "' '" + (folder / "quality.json").string() + "'");
  EXPECT_EQ(jq.exitCode, 0) << jq.output;

  // The signal path plays copies of the source, so the same source object analyses again.
  EXPECT_EQ(ZqArrayQualityAssuranceCalculator::AnalyzeMicrophones(source, ZqTimeInterval::Seconds(0.5), ZqTimestamp(),
                                                                  ZqTimeInterval::Seconds(10.0))
                .size(),
            1u);
}

TEST(ZqArrayQualityAssuranceCalculatorTest, AStateHasNoListFormBeforeItsClassificationFinished) {
  ArrayQualityAssuranceCalculatorState state("array", ArrayQualityAssuranceCalculatorSelectedTests::FullVersion(), 2,
                                             {{StreamIdentifier(), 2}}, ZqTimeInterval::Seconds(0.5), 44100.0,
                                             ZqTimeInterval(), true);
  EXPECT_FALSE(state.IsFinished());
  EXPECT_FALSE(state.GetArrayQualityInfo());
  EXPECT_EQ(ZqErrorText([&] { state.AsList(); }), "Classification has not finished.");
}

}  // namespace
