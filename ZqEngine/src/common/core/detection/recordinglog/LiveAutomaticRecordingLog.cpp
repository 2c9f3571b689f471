#include <core/detection/recordinglog/LiveAutomaticRecordingLog.h>

#include <core/detection/classification/LiveDetection.h>
#include <core/detection/detector/SpatialAudioScannerController.h>
#include <core/detection/history/DetectorPlacementStore.h>
#include <core/detection/recordinglog/AutomaticRecordingManagerLog.h>
#include <core/detection/recordinglog/AutomaticRecordingManagerLogDb.h>
#include <core/detection/recordinglog/AutomaticRecordingSessions.h>
#include <core/detection/recordinglog/HaltvaneApplicationMetadataGenerator.h>
#include <core/storage/location/RecordingMetadataManager.h>

namespace {

// The live detectors; their placement is not set in this program, so it reads as the defaults.
class LiveDetectors : public DetectorManagerInterface {
 public:
  explicit LiveDetectors(LiveDetection& detection) : mDetection(detection) {}
  std::vector<DetectorIdentifier> ListDetectors() const override { return mDetection.ListDetectors(); }
  DetectorDescription GetDetectorDescription(const DetectorIdentifier& id) const override {
    DetectorDescription description;
    With(id, [&](const SpatialAudioScannerController& controller) { description.name = controller.GetName(); });
    return description;
  }
  DetectorPositioningOptions GetPositioningOptions(const DetectorIdentifier& id) const override {
    With(id, [](const SpatialAudioScannerController&) {});
    return {};
  }
  DetectorOrientationOptions GetOrientationOptions(const DetectorIdentifier& id) const override {
    With(id, [](const SpatialAudioScannerController&) {});
    return {};
  }
  DetectorAlertLevel GetAlertLevel(const DetectorIdentifier& id) const override {
    DetectorAlertLevel level{};
    With(id, [&](const SpatialAudioScannerController& controller) { level = controller.GetDetectorAlertLevel(); });
    return level;
  }
  ZqCoverageArea GetCoverageArea(const DetectorIdentifier& id) const override {
    ZqCoverageArea area;
    With(id, [&](const SpatialAudioScannerController& controller) { area = controller.GetCoverageArea(); });
    return area;
  }
  DetectorPosition GetPosition(const DetectorIdentifier& id) const override {
    With(id, [](const SpatialAudioScannerController&) {});
    return {};
  }
  DetectorOrientation GetOrientation(const DetectorIdentifier& id) const override {
    With(id, [](const SpatialAudioScannerController&) {});
    return {};
  }

 private:
  void With(const DetectorIdentifier& id, const std::function<void(const SpatialAudioScannerController&)>& use) const {
    if (!mDetection.WithController(id, use)) throw DetectorNotFoundError("Unknown detector: " + id);
  }
  LiveDetection& mDetection;
};

class LiveStores : public TrackingDatabaseManager {
 public:
  LiveStores(std::shared_ptr<Tracking::TrackingDataStore> tracks,
             std::shared_ptr<Tracking::DetectorPlacementStore> placement)
      : mTracks(std::move(tracks)), mPlacement(std::move(placement)) {}
  std::shared_ptr<Tracking::TrackingDataStore> GetTrackingDataStore() const override { return mTracks; }
  std::shared_ptr<Tracking::DetectorPlacementStore> GetDetectorPlacementStore() const override { return mPlacement; }

 private:
  std::shared_ptr<Tracking::TrackingDataStore> mTracks;
  std::shared_ptr<Tracking::DetectorPlacementStore> mPlacement;
};

}  // namespace

LiveAutomaticRecordingLog::LiveAutomaticRecordingLog(const std::filesystem::path& folder,
                                                     std::shared_ptr<StorageLocationManagerInterface> locations,
                                                     RecordingManagerInterface& recordings, LiveDetection& detection,
                                                     std::shared_ptr<ZqTimeController> time) {
  mDatabase = std::make_shared<AutomaticRecordingManagerLogDbImpl>(
      std::make_shared<RecordingMetadataManager>(std::move(locations)), folder / "AutomaticRecordingLog",
      AutomaticRecordingManagerLogDbImpl::Options{10000, 10});
  auto placement = std::make_shared<Tracking::DetectorPlacementStore>(
      folder / "DetectorPlacementStore", Tracking::DetectorPlacementStore::Options{100, 1, 10, 100000, 10, 1000});
  auto generator = std::make_unique<HaltvaneApplicationMetadataGenerator>(
      std::make_shared<LiveDetectors>(detection), std::move(time),
      std::make_shared<LiveStores>(detection.GetHistory(), std::move(placement)));
  auto log = std::make_shared<AutomaticRecordingManagerLog>(std::move(generator), mDatabase, "AutomaticRecording",
                                                            ZqKeyValueList{});
  mSessions = std::make_unique<AutomaticRecordingSessions>(recordings, std::move(log));
}

LiveAutomaticRecordingLog::~LiveAutomaticRecordingLog() = default;
