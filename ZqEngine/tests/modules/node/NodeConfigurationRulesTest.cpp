// The rules of the node module that need no engine: which recording state the unit shows, the
// system status of the engine's errors, the capability list and the system-time values refused.
#include <core/storage/recording/RecordingManagerTasks.h>
#include <modules/node/NodeConfigurationModule.h>
#include <modules/node/NodeStateRules.h>

#include "stream/block/StreamGroupTestFakes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

RecordingSourceState Source(const std::string& id, const StorageRecordingStatus& status, long long recorded,
                            std::vector<TriggerStateSnapshot> triggers) {
  RecordingSourceState state;
  state.sourceIdentifier = id;
  state.recordingState = status;
  state.recordedLength = ZqTimeInterval(recorded);
  state.triggerStates = std::move(triggers);
  return state;
}

TriggerStateSnapshot Trigger(TriggerType type, bool active) {
  TriggerStateSnapshot trigger;
  trigger.type = type;
  trigger.active = active;
  return trigger;
}

SystemEventHandler::SystemError Error(SystemEventSeverity severity, const std::string& title,
                                      const std::string& message = "text") {
  SystemEventHandler::SystemError error;
  error.severity = severity;
  error.key = title;
  std::strncpy(error.title, title.c_str(), sizeof(error.title) - 1);
  error.message = message;
  return error;
}

TEST(NodeConfigurationRules, TheUnitShowsASourceAsRecordingOnlyThroughItsManualTrigger) {
  const std::string recording = StorageRecordingStatus::Recording().GetRecordingStatus();
  const std::string notRecording = StorageRecordingStatus::NotRecording().GetRecordingStatus();
  const auto manual = [](bool active) { return Trigger(TriggerType::Manual, active); };
  const auto scheduled = Trigger(TriggerType::Scheduled, true);
  struct Case {
    const char* what;
    std::vector<RecordingSourceState> all;
    std::optional<RecordingSourceState> changed;
    std::string status;
    long long recorded;
  };
  const RecordingSourceState a = Source("a", StorageRecordingStatus::Recording(), 7, {manual(true)});
  const RecordingSourceState b = Source("b", StorageRecordingStatus::Recording(), 9, {manual(false), scheduled});
  const std::vector<Case> cases{
      {"no source", {}, std::nullopt, notRecording, 0},
      {"the only trigger counts, active or not",
       {Source("x", StorageRecordingStatus::Recording(), 5, {manual(false)})},
       std::nullopt,
       recording,
       5},
      {"one source whatever changed", {a}, b, recording, 7},
      {"the changed source of several", {a, b}, a, recording, 7},
      {"an inactive manual trigger beside others", {a, b}, b, notRecording, 0},
      {"no manual trigger",
       {Source("c", StorageRecordingStatus::Recording(), 3, {scheduled})},
       std::nullopt,
       notRecording,
       0},
  };
  for (const Case& c : cases) {
    const auto [status, length] = NodeConfigurationModule::ResolveRecordingSourceState(c.all, c.changed);
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(length.GetNanoSeconds(), c.recorded) << c.what;
  }
  EXPECT_THROW(NodeConfigurationModule::ResolveRecordingSourceState({a, b}, std::nullopt), std::runtime_error);
  EXPECT_THROW(NodeConfigurationModule::ResolveRecordingSourceState(
                   {a, b}, Source("z", StorageRecordingStatus::NotRecording(), 0, {})),
               std::runtime_error);
}

TEST(NodeConfigurationRules, TheSystemStatusShowsTheFirstOfTheMostSevereErrorsWithItsShortTitle) {
  using S = SystemEventSeverity;
  struct Case {
    std::list<SystemEventHandler::SystemError> errors;
    int32_t severity;
    std::string title;
  };
  const std::vector<Case> cases{
      {{}, 0, "Status ok"},
      {{Error(static_cast<S>(30), "Info")}, 0, "Status ok"},
      {{Error(S::Warning, "W"), Error(S::Error, "First"), Error(S::Error, "Second")}, 2, "First"},
      {{Error(S::Warning, "No recording disk")}, 1, "No SD-Card"},
      {{Error(S::Warning, "No recording Disk")}, 1, "No recording Disk"},
      {{Error(S::Error, "Not enough disk space")}, 2, "No disk space"},
      {{Error(S::Error, "Firmware upgrade is available")}, 2, "FW upgrade"},
      {{Error(S::Error, "Firmware upgrade required")}, 2, "FW upgrade"},
  };
  for (const Case& c : cases) {
    const WduState::SystemStatus status = NodeSystemStatusOf(c.errors);
    EXPECT_EQ(status.severity, c.severity) << c.title;
    EXPECT_EQ(status.title, c.title);
    EXPECT_EQ(status.message, c.severity == 0 ? "The system is working normally" : "text") << c.title;
  }
}

TEST(NodeConfigurationRules, CapabilitiesAreSerialisedUnderTheirNamesInTheirOrder) {
  NodeCapabilities capabilities;
  capabilities.filePlayback = true;
  const ZqKeyValueList list = Serialize(capabilities);
  std::vector<std::string> keys;
  for (const auto& pair : list) keys.push_back(pair.Key());
  const std::vector<std::string> expected{"time",
                                          "network",
                                          "networkEthernet",
                                          "networkWifi",
                                          "softwareUpdate",
                                          "droneDetection",
                                          "security",
                                          "publicApi",
                                          "recordingFileSplitting",
                                          "recordOnBoot",
                                          "recordingManual",
                                          "recordingScheduled",
                                          "diskActions",
                                          "multitile",
                                          "audioMonitoring",
                                          "tcut",
                                          "liveAudio",
                                          "liveVideo",
                                          "liveOnlyWhenRecording",
                                          "liveOnlyWhenNotRecording",
                                          "filePlayback",
                                          "audioIntensityPlotting",
                                          "permanentlyAttachedArray",
                                          "recoveryBoot"};
  EXPECT_EQ(keys, expected);
  for (const char* always : {"droneDetection", "publicApi", "recordingScheduled", "recordingManual", "multitile",
                             "audioMonitoring", "tcut", "liveAudio", "liveVideo", "filePlayback"}) {
    EXPECT_TRUE(list.Get(always).GetBoolean()) << always;
  }
  EXPECT_FALSE(list.Get("liveOnlyWhenRecording").GetBoolean());
  EXPECT_FALSE(list.Get("time").GetBoolean());
}

TEST(NodeConfigurationRules, SystemTimeValuesThatAreNoFiniteNumbersInRangeAreRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const double refused : {nan, inf, -inf, 1e300, -1.0, 9.3e9}) {
    EXPECT_THROW(NodeConfigurationModule::TimestampFromSeconds(refused), std::invalid_argument) << refused;
  }
  for (const double refused : {nan, inf, -inf, 1e300, -1e300, -9.3e9}) {
    EXPECT_THROW(NodeConfigurationModule::IntervalFromSeconds(refused), std::invalid_argument) << refused;
  }
  EXPECT_EQ(NodeConfigurationModule::TimestampFromSeconds(1.5).GetNanoSeconds(), 1500000000LL);
  EXPECT_EQ(NodeConfigurationModule::IntervalFromSeconds(-5400.0).GetNanoSeconds(), -5400000000000LL);
}

TEST(NodeConfigurationRules, TheModuleAnswersListCapabilitiesAndRefusesEveryOtherName) {
  NodeConfigurationModule module;
  EXPECT_EQ(module.GetModuleName(), "NodeConfigurationModule");
  EXPECT_EQ(module.GetModuleDependencies(),
            (std::list<std::string>{"com.brellix.scheduler.ZqTaskScheduler", "com.brellix.storage.StorageModule",
                                    "com.brellix.ExternalApiModule"}));
  const ZqKeyValueList reply = module.HandleCommand("ListCapabilities", ZqKeyValueList("any", 1));
  ASSERT_TRUE(reply.HasKey("capabilities"));
  EXPECT_EQ(reply.Size(), 1u);
  EXPECT_EQ(reply.Get("capabilities").GetKeyValueList().Size(), 24u);
  try {
    module.HandleCommand("listCapabilities", {});
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(" Unknown command: listCapabilities"), std::string::npos) << e.what();
  }
}

// An array's group with the attributes the test gives and a configuration.
class AttributedArrayGroup : public FakeGroupOf<ArrayInputStreamGroup> {
 public:
  AttributedArrayGroup(ZqKeyValueList attributes, std::shared_ptr<const ArrayConfiguration> configuration)
      : FakeGroupOf(std::move(attributes)), configuration_(std::move(configuration)) {}
  std::shared_ptr<const ArrayConfiguration> GetArrayConfiguration() const override { return configuration_; }

 private:
  std::shared_ptr<const ArrayConfiguration> configuration_;
};

TEST(NodeConfigurationRules, ALiveSourceWithoutArraysOrWithoutTheShownAttributesShowsAsNoSource) {
  const auto configuration = MakeConfigurationWithMicrophones({{0.0f, 0.0f, 0.0f}, {0.1f, 0.0f, 0.0f}});
  const auto attributes = [](bool complete) {
    ZqKeyValueList list{{"Type", "MicrophoneArray"},
                        {"ArraySerial", "S1"},
                        {"ArraySampleRate", 48000.0},
                        {"ArrayFirmwareVersion", "1.2.3"},
                        {"ArrayPartNumber", "P-7"}};
    if (complete) list.Add({"ArrayRevisionNumber", "B"});
    return list;
  };
  const auto source = [&](std::shared_ptr<InputStreamGroup> group, bool arrayGroup) {
    auto made = std::make_shared<FakeStreamGroupSource>("live");
    if (arrayGroup) made->SetArrayGroup(MakeArrayGroup({{"S1"}}));
    if (group) made->AddInputStreamGroup(std::move(group));
    return std::vector<std::shared_ptr<StreamGroupSource>>{made};
  };
  EXPECT_TRUE(NodeConnectedSourcesOf({}).empty());
  // No array configuration at all, and a group that lacks "ArrayRevisionNumber".
  EXPECT_TRUE(NodeConnectedSourcesOf(source(std::make_shared<FakeInputStreamGroup>(attributes(true)), false)).empty());
  EXPECT_TRUE(
      NodeConnectedSourcesOf(source(std::make_shared<AttributedArrayGroup>(attributes(false), configuration), true))
          .empty());
  const auto shown =
      NodeConnectedSourcesOf(source(std::make_shared<AttributedArrayGroup>(attributes(true), configuration), true));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].sampleRate, 48000.0);
  EXPECT_EQ(shown[0].firmwareVersion, ZqVersion("1.2.3"));
  EXPECT_EQ(shown[0].partNumber, "P-7");
  EXPECT_EQ(shown[0].revisionNumber, "B");
}

}  // namespace
