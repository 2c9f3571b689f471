#pragma once

#include <core/detection/detector/DetectionRecords.h>
#include <core/detection/detector/InternalDetectionProviderCombiner.h>
#include <core/detection/history/DetectorPlacementOptions.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <zqf/time/ZqTimeInterval.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tracking {
class DetectorPlacementStore;
class TrackingDataStore;
}  // namespace Tracking
class DetectorPlacementController;
class RecordOnDetectManager;
class RecordingTriggerManager;
class SourceQueryResult;
class SpatialAudioScannerController;
class SystemEventHandler;

// The live detection of a product: one detector per live source with arrays (detector identifier
// = source identifier), each a scanner controller whose pipelines classify every detection on a
// target beam taken from the detector's own scan results. Each detector's detections also become
// classified tracks whose unfiltered and filtered providers feed the tracking data manager;
// record-on-detect follows the filtered (default) combined provider and switches the sources'
// detection triggers of the recording manager. With a system event handler, each detector also
// has a placement controller that takes its position from the source's GNSS stream (or gpsd on
// this machine) and its orientation from the source's sensor stream, as the placement options
// say, and logs every change in the placement store under the history root.
//
// Threads: UpdateSources from any thread (one lock); the detectors run on their scanners' threads.
// A detector takes its arrays' blocks on the thread that publishes them, into its scanner's own
// queue, which keeps 3 buffers while the scans fall behind and counts what it drops beyond them.
class LiveDetection {
 public:
  struct Options {
    DetectorAlertLevel level{5};
    ZqTimeInterval segmentLength = ZqTimeInterval::Seconds(0.1);
    // Sustained pipelines (no classifier) instead of drone ones.
    bool sustained = false;
    // Classifiers work on the scanner's thread instead of threads of their own. A target beam
    // hands on a whole scan's audio at once (17 blocks at 0.1 s), more than the input queue of a
    // classifier on threads of its own holds (5 blocks): that classifier would lose most of it.
    bool synchronousClassifiers = true;
    // Where the candidate history of every detector is kept; empty: none is kept.
    std::filesystem::path historyRoot;
    // Where the placement warnings go; null: the detectors have no placement.
    SystemEventHandler* events = nullptr;
    // The placement options every new detector starts with.
    DetectorPositioningOptions positioning;
    DetectorOrientationOptions orientation;
  };

  // Without a trigger manager there is no record-on-detect.
  LiveDetection(std::shared_ptr<RecordingTriggerManager> triggers, Options options);
  // Ends every detector (their detections announced removed) before record-on-detect goes.
  ~LiveDetection();
  LiveDetection(const LiveDetection&) = delete;
  LiveDetection& operator=(const LiveDetection&) = delete;

  // A detector for each new source with arrays, none for sources gone; a source whose detector
  // cannot be made is logged and skipped. Then record-on-detect learns the present sources.
  void UpdateSources(const std::vector<std::shared_ptr<StreamGroupSource>>& sources);
  // Keeps the detectors in line with the list, now and at every update of it, until destruction.
  void Follow(std::shared_ptr<SourceQueryResult> live);

  std::vector<DetectorIdentifier> ListDetectors() const;
  // Null for an unknown detector; valid until the next UpdateSources.
  SpatialAudioScannerController* GetController(const DetectorIdentifier& detector) const;
  // Runs `use` on the detector's controller under the detection's lock (the controller cannot go
  // meanwhile); false for an unknown detector. `use` must not call back into the detection.
  bool WithController(const DetectorIdentifier& detector,
                      const std::function<void(const SpatialAudioScannerController&)>& use) const;
  TrackingDataManager& GetTracking() { return mTracking; }
  RecordOnDetectManager* GetRecordOnDetect() const { return mRecordOnDetect.get(); }
  // Null without a history root, or when the history could not be opened.
  std::shared_ptr<Tracking::TrackingDataStore> GetHistory() const { return mHistory; }
  // Null without a history root or events, or when the store could not be opened.
  std::shared_ptr<Tracking::DetectorPlacementStore> GetPlacements() const { return mPlacements; }
  // Null for an unknown detector or one without placement; valid until the next UpdateSources.
  DetectorPlacementController* GetPlacement(const DetectorIdentifier& detector) const;
  // Runs `use` on the detector's placement under the detection's lock; false for an unknown
  // detector or one without placement. `use` must not call back into the detection.
  bool WithPlacement(const DetectorIdentifier& detector,
                     const std::function<void(const DetectorPlacementController&)>& use) const;

  struct Detector;

 private:
  std::unique_ptr<Detector> MakeDetector(const std::shared_ptr<StreamGroupSource>& source);
  std::unique_ptr<DetectorPlacementController> MakePlacement(const std::shared_ptr<StreamGroupSource>& source);

  // What the list's slot shares with the detection: cleared, under its lock, by destruction.
  struct Alive {
    std::mutex mutex;
    LiveDetection* detection = nullptr;
  };

  Options mOptions;
  TrackingDataManager mTracking;
  std::shared_ptr<Tracking::TrackingDataStore> mHistory;
  std::shared_ptr<Tracking::DetectorPlacementStore> mPlacements;
  std::unique_ptr<RecordOnDetectManager> mRecordOnDetect;
  mutable std::mutex mMutex;
  std::map<DetectorIdentifier, std::unique_ptr<Detector>> mDetectors;
  std::shared_ptr<Alive> mAlive;
  std::shared_ptr<SourceQueryResult> mLive;
  ZqScopedConnection mLiveConnection;
};
