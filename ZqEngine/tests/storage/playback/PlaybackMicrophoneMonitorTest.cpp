/*
 * Plays a synthetic 64-channel recording through a playback group and checks that faulty channels
 * are reported and switched off. The fake reader supplies the array description and the block
 * data, and the group built on it exposes a connection that leads to both the monitor and the
 * array configuration. One trigger can therefore be followed from the published block to the
 * monitor's verdict and on to the changed configuration.
 */
#include <core/storage/playback/PlaybackStreamGroup.h>

#include "health/QualityTestSupport.h"
#include "recording/format/FakeRecordingReader.h"

#include <core/health/MicrophoneMonitor.h>
#include <core/storage/sync/FileStreamConnection.h>

#include <zqf/time/ZqTimeRange.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace playback_microphone_monitor_test {

namespace {

using enum MicrophoneClassification;

// A recording of the demo array whose every block carries the fault fixture: the monitor of the
// playback group judges it as it plays.
TEST(PlaybackMicrophoneMonitorTest, ThePlayedArraysMonitorSwitchesOffItsFaultyMicrophones) {
  const std::shared_ptr<const ZqDataBlock> description = ZqSpiral64Resources::MakeBinaryForm();
  ZQ_REQUIRE_PROVIDED(description, ZqSpiral64Resources::kNotWritten);
  const ZqKeyValueList arrayGroup{{"Type", ZqValue("MicrophoneArray")},
                                  {"ArraySampleRate", ZqValue(44100.0)},
                                  {"ArraySerial", ZqValue("SIM-0003")},
                                  {"ArrayFirmwareVersion", ZqValue("1.2.0")},
                                  {"ArrayDeviceConfiguration", ZqValue(description)}};
  const ZqKeyValueList audio{{"Type", ZqValue("ArrayAudio")}, {"ArrayAudioFormat", ZqValue("Int16Interleaved")}};
  const ZqTimeInterval blockPeriod(5804989);  // 256 samples at 44.1 kHz
  auto reader = std::make_shared<FakeRecordingReader>(std::vector<FakeRecordingReader::Group>{{arrayGroup, {audio}}},
                                                      ZqTimestamp(0), blockPeriod, 400);
  // The fixture's 256 samples per channel have to agree with the block period: 256 / 44100 s is
  // 5804988.7 ns, rounded to 5804989.
  reader->SetStreamData(StreamIdentifier{0, 0}, quality::Interleaved(quality::FaultFixture(64, 256), 0, 256));

  const auto group = PlaybackStreamGroup::Create(reader, {}, MicrophoneMonitorComplexity::Simple);
  const auto connection = std::dynamic_pointer_cast<FileStreamConnection>(group->GetInputStreamGroups().at(0));
  ASSERT_TRUE(connection);
  const std::shared_ptr<MicrophoneMonitor> monitor = connection->GetMicrophoneMonitor();
  ASSERT_TRUE(monitor);
  int results = 0;
  // The counter is a plain int because the signal is raised on the thread that triggers playback.
  // It is declared before the connection, so it outlives it.
  const ZqScopedConnection status = monitor->ConnectToMonitorStatusChangedSignal([&] { ++results; });
  group->Start();
  // Block 17 starts at 17 * 5804989 = 98684813 ns, so the range takes in the starts of 18 blocks,
  // yet one status change is expected.
  const ZqTimeRange first(ZqTimestamp(0), ZqTimeInterval::Seconds(0.1));
  ASSERT_TRUE(group->AwaitData(first, false));
  group->TriggerNextAudioFrame(first);
  // Delivered on the playing thread, the first block is judged at once.
  ASSERT_EQ(results, 1);
  const auto& elements = connection->GetArrayConfiguration()->GetMicrophoneElements();
  std::set<ArrayDescription::MicrophoneName> expected;
  // Statuses are indexed by channel while disabled microphones are reported by name, so the
  // element order of the configuration translates between them.
  for (const size_t channel : {0, 1, 2}) expected.insert(elements.at(channel).name);
  EXPECT_EQ(monitor->GetDisabledMicrophones(), expected) << "dead, high and extreme high";
  const std::vector<MicrophoneClassification> statuses = monitor->GetArrayStatus();
  ASSERT_EQ(statuses.size(), 64u);
  EXPECT_EQ(statuses[0], DEAD);
  EXPECT_EQ(statuses[1], HIGH);
  EXPECT_EQ(statuses[2], EXTREME_HIGH);
  EXPECT_EQ(statuses[3], OK) << "the simple instance has no noise test";
  // The verdict has to reach the connection's array configuration too, not just the monitor's own
  // set.
  EXPECT_TRUE(connection->GetArrayConfiguration()->GetDisabledMicrophones().contains(elements.at(0).name));
}

}  // namespace

}  // namespace playback_microphone_monitor_test
