// The application metadata of running detectors over real detection and placement stores.
#include <core/detection/history/CandidateStore.h>
#include <core/detection/history/DetectorPlacementStore.h>
#include <core/detection/history/TrackingDataStore.h>
#include <core/detection/recordinglog/HaltvaneApplicationMetadataGenerator.h>

#include <zqf/platform/ZqTimeController.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"

#include <map>
#include <string>
#include <vector>

namespace {

// Checks the metadata that describes the running detectors, their tracks and the time
// synchronization over a span of time. The generator gets a detector manager and a time
// controller, both faked with public fields the tests write to, and a holder of two real stores in
// a temporary folder. CreateMetadata combines what the manager says about a detector with the
// detections and placements stored in the span, and adds the state of the time controller. The
// tests share these objects with the generator, so a changed status or a removed store shows at
// the next call.
struct FakeDetector {
  std::string name;
  int level = 5;
  bool gone = false;
};

// Answers from a map that the tests fill directly. The map is ordered by identifier, and the tests
// rely on that order when they read the first and second entry of the metadata.
class FakeDetectors : public DetectorManagerInterface {
 public:
  std::vector<DetectorIdentifier> ListDetectors() const override {
    std::vector<DetectorIdentifier> ids;
    for (const auto& [id, detector] : mDetectors) ids.push_back(id);
    return ids;
  }
  DetectorDescription GetDetectorDescription(const DetectorIdentifier& id) const override { return {Find(id).name}; }
  DetectorPositioningOptions GetPositioningOptions(const DetectorIdentifier& id) const override {
    // The lookup is made for its exception alone: an unknown identifier must not get a default
    // answer.
    Find(id);
    return {};
  }
  DetectorOrientationOptions GetOrientationOptions(const DetectorIdentifier& id) const override {
    Find(id);
    return {};
  }
  DetectorAlertLevel GetAlertLevel(const DetectorIdentifier& id) const override {
    return DetectorAlertLevel{Find(id).level};
  }
  ZqCoverageArea GetCoverageArea(const DetectorIdentifier& id) const override {
    // A detector marked gone is still listed and still has a name, but is lost by the time its
    // coverage is read. This stands for a connection that drops while the metadata is being
    // collected.
    if (Find(id).gone) throw DetectorNotFoundError("gone");
    return ZqCoverageArea({Deg(-10, -5), Deg(-10, 5), Deg(10, 5)});
  }
  DetectorPosition GetPosition(const DetectorIdentifier& id) const override {
    Find(id);
    return {};
  }
  DetectorOrientation GetOrientation(const DetectorIdentifier& id) const override {
    Find(id);
    return {};
  }
  // Azimuth comes first, elevation second.
  static ZqAzimuthElevation<double> Deg(double az, double el) {
    return {ZqAngle<double>::Deg(az), ZqAngle<double>::Deg(el)};
  }
  // The reference points into the map, so it is valid as long as that entry stays.
  const FakeDetector& Find(const DetectorIdentifier& id) const {
    const auto it = mDetectors.find(id);
    if (it == mDetectors.end()) throw DetectorNotFoundError(id);
    return it->second;
  }
  std::map<DetectorIdentifier, FakeDetector> mDetectors;
};

// The status is read from a public field at each call, so a test can change it between two calls.
// The settings signal is not imitated: connecting returns an empty connection.
class FakeTime : public ZqTimeController {
 public:
  SynchronizationStatus GetSynchronizationStatus() const override { return {mStatus, "", ""}; }
  std::vector<std::shared_ptr<const ZqParameterDescription>> GetParameterDescriptions() const override { return {}; }
  Settings GetSynchronizationSettings() const override { return mSettings; }
  void SetSynchronizationSettings(Settings settings) override { mSettings = std::move(settings); }
  ZqConnection ConnectToSynchronizationSettingsChanged(SettingsChangedSlot) override { return {}; }
  // The first test expects these initial values, the warning status and the two settings, in the
  // device metadata.
  Status mStatus = Status::Warning;
  Settings mSettings{{ZqTimeControllerKeys::strategy, ZqTimeControllerKeys::ntpTimeSync},
                     {ZqTimeControllerKeys::ntpServer, "ntp.example"}};
};

// Hands out the pointers as they are, so resetting one stands for a missing store.
class Stores : public TrackingDatabaseManager {
 public:
  std::shared_ptr<Tracking::TrackingDataStore> GetTrackingDataStore() const override { return mTracks; }
  std::shared_ptr<Tracking::DetectorPlacementStore> GetDetectorPlacementStore() const override { return mPlacement; }
  std::shared_ptr<Tracking::TrackingDataStore> mTracks;
  std::shared_ptr<Tracking::DetectorPlacementStore> mPlacement;
};

// The limits lie well above what the tests write, three track points against 1000 for instance, so
// no truncation affects the results.
Tracking::CandidateStore::Options StoreOptions() {
  Tracking::CandidateStore::Options options;
  options.maxDetectionConfigs = 10;
  options.detectionConfigTruncateChunk = 1;
  options.maxCandidateDescriptions = 100;
  options.descriptionTruncateChunk = 10;
  options.maxTrackPoints = 1000;
  options.trackBufferChunk = 10;
  options.trackTruncateChunk = 100;
  return options;
}

TEST(ApplicationMetadataTest, DescribesEveryDetectorStillRunningAndTheTimeState) {
  ZqTestTempFolder folder;
  auto detectors = std::make_shared<FakeDetectors>();
  // The entries b and c leave out the last field, which stays false; only a-gone gets lost.
  detectors->mDetectors = {{"a-gone", {"Lost", 5, true}}, {"b", {"North", -3}}, {"c", {"South", 12}}};
  auto stores = std::make_shared<Stores>();
  stores->mTracks = std::make_shared<Tracking::TrackingDataStore>(folder.Path() / "tracks", StoreOptions());
  stores->mPlacement = std::make_shared<Tracking::DetectorPlacementStore>(
      folder.Path() / "placement", Tracking::DetectorPlacementStore::Options{10, 1, 1, 100, 1, 10});
  auto writer = stores->mTracks->CreateLog("b");
  writer->AddCandidate("c1", {"drone", "bird"}, {"c1", DbPositionType::Point});
  writer->UpdateCandidateTrack("c1", DbCandidateTrackPoint{ZqTimestamp(10LL), {1, 0, 1}, {0.75, 0.25}});
  writer->UpdateCandidateTrack("c1", DbCandidateTrackPoint{ZqTimestamp(20LL), {0, 1, 0}, {0.5, 0.5}});
  // This point lies beyond the end of the queried span of 0 to 100 ns and must not appear in the
  // metadata.
  writer->UpdateCandidateTrack("c1", DbCandidateTrackPoint{ZqTimestamp(500LL), {0, 1, 0}, {0.5, 0.5}});
  // The returned key leads to the log of this detector's positions.
  const uint64_t key = stores->mPlacement->AddDetector({"b"});
  stores->mPlacement->GetDetectorTrackLog(key)->AddDetectorPosition({ZqTimestamp(15LL), {std::nullopt, 12.0}});
  auto time = std::make_shared<FakeTime>();
  HaltvaneApplicationMetadataGenerator generator(detectors, time, stores);

  // The capture has to exist before the call whose message it counts.
  ZqLogCapture capture;
  const ZqKeyValueList metadata = generator.CreateMetadata(ZqTimestamp(0LL), ZqTimestamp(100LL));
  EXPECT_EQ(capture.Count("Lost metadata for detector a-gone. Connection lost."), 1u);
  // This and the references below point into metadata, which therefore has to stay in scope.
  const ZqValueList& entries = metadata.Get("detectorMetadata").GetValueList();
  // The lost detector costs a log message and its own entry, while the other two are still
  // described.
  ASSERT_EQ(entries.Size(), 2u);
  const ZqKeyValueList& b = entries.begin()->GetKeyValueList();
  EXPECT_EQ(b.Get("detectorIdentifier").GetString(), "b");
  EXPECT_EQ(b.Get("description").GetKeyValueList().Get("name").GetString(), "North");
  EXPECT_EQ(b.Get("alertLevel").GetString(), "low");
  // The polygon has one point more than the three corners of the fake's coverage.
  EXPECT_EQ(b.Get("coverage").GetKeyValueList().Get("relativePolygon").GetValueList().Size(), 4u);
  const ZqValueList& detections = b.Get("tracks").GetKeyValueList().Get("detections").GetValueList();
  ASSERT_EQ(detections.Size(), 2u);
  const ZqKeyValueList& first = detections.begin()->GetKeyValueList();
  const ZqKeyValueList& second = std::next(detections.begin())->GetKeyValueList();
  EXPECT_EQ(first.Get("candidateIdentifier").GetString(), "c1");
  // Nine decimals are needed to keep a time of 10 ns visible.
  EXPECT_EQ(first.Get("timeStamp").GetString(), ZqTimestamp(10LL).ToIso8601(9));
  // The stored direction (1, 0, 1) has equal x and z and no height, which gives 45 degrees of
  // azimuth and no elevation.
  EXPECT_NEAR(first.Get("azimuth").GetDouble(), 45.0, 1e-4);
  EXPECT_NEAR(first.Get("elevation").GetDouble(), 0.0, 1e-4);
  // The direction (0, 1, 0) points straight up along y. With x and z both zero no azimuth is
  // defined by the geometry, and 0 is expected.
  EXPECT_NEAR(second.Get("azimuth").GetDouble(), 0.0, 1e-4);
  EXPECT_NEAR(second.Get("elevation").GetDouble(), 90.0, 1e-4);
  // Both labels are listed in the order they were added, not just the one with the higher
  // confidence.
  EXPECT_EQ(first.Get("labels").GetValueList(), (ZqValueList{ZqValue("drone"), ZqValue("bird")}));
  const ZqKeyValueList& placement = b.Get("tracks").GetKeyValueList().Get("placement").GetKeyValueList();
  ASSERT_EQ(placement.Get("position").GetValueList().Size(), 1u);
  EXPECT_EQ(placement.Get("position").GetValueList().begin()->GetKeyValueList().Get("timeStamp").GetTimeStamp(),
            ZqTimestamp(15LL));
  // The second entry is c with level 12, and 12 - 9 = 3 gives the number in the text.
  EXPECT_EQ(std::next(entries.begin())->GetKeyValueList().Get("alertLevel").GetString(), "3-quadcopter");
  const ZqKeyValueList& timeSync = metadata.Get("deviceMetadata").GetKeyValueList().Get("timeSync").GetKeyValueList();
  EXPECT_EQ(timeSync.Get("status").GetString(), "warning");
  EXPECT_EQ(timeSync.Get("settings").GetKeyValueList(),
            (ZqKeyValueList{{"strategy", ZqValue("ntp")}, {"ntpServer", ZqValue("ntp.example")}}));

  // Without a time controller the device metadata is empty; a missing store ends the operation.
  HaltvaneApplicationMetadataGenerator noTime(detectors, nullptr, stores);
  EXPECT_TRUE(noTime.CreateDeviceMetadata().IsEmpty());
  // The generator shares the holder instead of keeping the stores it had at construction, so the
  // reset reaches it.
  stores->mPlacement.reset();
  EXPECT_EQ(ZqThrownText([&] { noTime.CreateMetadata(ZqTimestamp(0LL), ZqTimestamp(1LL)); }),
            "runtime_error: HaltvaneApplicationMetadataGenerator missing detector track database");
  // A null holder is refused by the constructor, whereas a null time controller is accepted above.
  EXPECT_EQ(ZqThrownText([&] { HaltvaneApplicationMetadataGenerator(detectors, time, nullptr); }),
            "runtime_error: HaltvaneApplicationMetadataGenerator got nullptr in ctor");
}

// Each state of the time controller in the device metadata, read at every call; a state the
// controller does not know ends the operation.
TEST(ApplicationMetadataTest, NamesEveryStateOfTheTimeController) {
  ZqTestTempFolder folder;
  auto stores = std::make_shared<Stores>();
  stores->mTracks = std::make_shared<Tracking::TrackingDataStore>(folder.Path() / "tracks", StoreOptions());
  stores->mPlacement = std::make_shared<Tracking::DetectorPlacementStore>(
      folder.Path() / "placement", Tracking::DetectorPlacementStore::Options{10, 1, 1, 100, 1, 10});
  auto time = std::make_shared<FakeTime>();
  // No detectors are listed, so the calls depend on the time state alone.
  HaltvaneApplicationMetadataGenerator generator(std::make_shared<FakeDetectors>(), time, stores);
  // Good comes back after Bad, so a state that stuck at an earlier value would show.
  const std::vector<std::pair<ZqTimeController::Status, std::string>> cases{
      {ZqTimeController::Status::Good, "good"},
      {ZqTimeController::Status::Warning, "warning"},
      {ZqTimeController::Status::Bad, "bad"},
      {ZqTimeController::Status::Good, "good"},
  };
  for (const auto& [status, text] : cases) {
    time->mStatus = status;
    const ZqKeyValueList metadata = generator.CreateMetadata(ZqTimestamp(0LL), ZqTimestamp(1LL));
    EXPECT_EQ(metadata.Get("deviceMetadata").GetKeyValueList().Get("timeSync").GetKeyValueList().Get("status"),
              ZqValue(text))
        << text;
  }
  // The cast produces a status outside the three named ones.
  time->mStatus = static_cast<ZqTimeController::Status>(3);
  EXPECT_EQ(ZqThrownText([&] { generator.CreateMetadata(ZqTimestamp(0LL), ZqTimestamp(1LL)); }),
            "runtime_error: Unknown time status");
}

TEST(ApplicationMetadataTest, NamesAlertLevels) {
  // Levels from -3 to -1 have names, 1 to 9 appear as the plain number, and 10 to 18 appear less 9
  // with a suffix: 18 becomes 9-quadcopter.
  const std::vector<std::pair<int, std::string>> cases{{-3, "low"}, {-2, "normal"},       {-1, "high"},        {1, "1"},
                                                       {9, "9"},    {10, "1-quadcopter"}, {18, "9-quadcopter"}};
  for (const auto& [level, text] : cases) {
    EXPECT_EQ(HaltvaneApplicationMetadataGenerator::AlertLevelText(DetectorAlertLevel{level}), text) << level;
  }
  // These values border the valid ranges: 0 lies between the named and the numbered levels, -4 and
  // 19 just outside.
  for (int level : {0, 19, -4}) {
    EXPECT_EQ(ZqThrownText([&] { HaltvaneApplicationMetadataGenerator::AlertLevelText(DetectorAlertLevel{level}); }),
              "runtime_error: Unknown sensitivity mode")
        << level;
  }
}

}  // namespace
