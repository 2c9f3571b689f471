#pragma once

#include <core/detection/candidates/DetectionIdentifiers.h>
#include <core/detection/coverage/ZqCoverageArea.h>
#include <core/detection/detector/DetectionRecords.h>
#include <core/detection/history/DetectorPlacementOptions.h>
#include <core/detection/recordinglog/AutomaticRecordingManagerLog.h>
#include <core/store/lmdb/ZqMessageError.h>

#include <zqf/value/ZqValueList.h>

#include <memory>
#include <string>
#include <vector>

class ZqTimeController;
namespace Tracking {
class TrackingDataStore;
class DetectorPlacementStore;
}  // namespace Tracking

// A detector that went away while it was asked about.
class DetectorNotFoundError : public ZqMessageError {
 public:
  using ZqMessageError::ZqMessageError;
};

struct DetectorDescription {
  std::string name;
};

// The running detectors as the session metadata reads them; every per-detector operation throws
// DetectorNotFoundError for a detector that is gone.
class DetectorManagerInterface {
 public:
  virtual ~DetectorManagerInterface() = default;
  virtual std::vector<DetectorIdentifier> ListDetectors() const = 0;
  virtual DetectorDescription GetDetectorDescription(const DetectorIdentifier& detector) const = 0;
  virtual DetectorPositioningOptions GetPositioningOptions(const DetectorIdentifier& detector) const = 0;
  virtual DetectorOrientationOptions GetOrientationOptions(const DetectorIdentifier& detector) const = 0;
  virtual DetectorAlertLevel GetAlertLevel(const DetectorIdentifier& detector) const = 0;
  virtual ZqCoverageArea GetCoverageArea(const DetectorIdentifier& detector) const = 0;
  virtual DetectorPosition GetPosition(const DetectorIdentifier& detector) const = 0;
  virtual DetectorOrientation GetOrientation(const DetectorIdentifier& detector) const = 0;
};

// The stores of detection tracks and placement tracks; either may be empty.
class TrackingDatabaseManager {
 public:
  virtual ~TrackingDatabaseManager() = default;
  virtual std::shared_ptr<Tracking::TrackingDataStore> GetTrackingDataStore() const = 0;
  virtual std::shared_ptr<Tracking::DetectorPlacementStore> GetDetectorPlacementStore() const = 0;
};

// The application metadata of a session: every running detector ("detectorMetadata": name, alert
// level, placement, coverage area, and its detections and placement changes in the span) and the
// time synchronisation ("deviceMetadata"). A detector that goes away meanwhile is left out with a
// warning. Runs on the caller's thread.
class HaltvaneApplicationMetadataGenerator : public AutomaticRecordingManagerApplicationMetadataGenerator {
 public:
  // The time controller may be empty.
  HaltvaneApplicationMetadataGenerator(std::shared_ptr<DetectorManagerInterface> detectors,
                                       std::shared_ptr<ZqTimeController> time,
                                       std::shared_ptr<TrackingDatabaseManager> tracking);

  ZqKeyValueList CreateMetadata(const ZqTimestamp& start, const ZqTimestamp& end) const override;
  ZqValueList CreateDetectorMetadata(const ZqTimestamp& start, const ZqTimestamp& end) const;
  ZqValueList LoadDetectionTracks(const DetectorIdentifier& detector, const ZqTimestamp& start,
                                  const ZqTimestamp& end) const;
  ZqKeyValueList LoadPlacementTracks(const DetectorIdentifier& detector, const ZqTimestamp& start,
                                     const ZqTimestamp& end) const;
  ZqKeyValueList CreateDeviceMetadata() const;

  // "low", "normal", "high", "1".."9", "1-quadcopter".."9-quadcopter"; std::runtime_error "Unknown
  // sensitivity mode" otherwise.
  static std::string AlertLevelText(DetectorAlertLevel level);

 private:
  std::shared_ptr<DetectorManagerInterface> mDetectors;
  std::shared_ptr<ZqTimeController> mTime;
  std::shared_ptr<TrackingDatabaseManager> mTracking;
};
