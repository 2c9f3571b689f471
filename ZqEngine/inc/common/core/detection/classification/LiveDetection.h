#pragma once

#include <core/detection/detector/DetectionRecords.h>
#include <core/detection/detector/InternalDetectionProviderCombiner.h>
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
class TrackingDataStore;
}
class RecordOnDetectManager;
class RecordingTriggerManager;
class SourceQueryResult;
class SpatialAudioScannerController;

// The live detection of a product: one detector per live source with arrays (detector identifier
// = source identifier), each a scanner controller whose pipelines classify every detection on a
// target beam taken from the detector's own scan results. Each detector's detections also become
// classified tracks whose unfiltered and filtered providers feed the tracking data manager;
// record-on-detect follows the filtered (default) combined provider and switches the sources'
// detection triggers of the recording manager.
//
// Threads: UpdateSources from any thread (one lock); the detectors run on their scanners' threads.
class LiveDetection {
 public:
  struct Options {
    DetectorAlertLevel level{5};
    ZqTimeInterval segmentLength = ZqTimeInterval::Seconds(0.1);
    // Sustained pipelines (no classifier) instead of drone ones.
    bool sustained = false;
    // Classifiers work on the scanner's thread instead of threads of their own.
    bool synchronousClassifiers = false;
    // Where the candidate history of every detector is kept; empty: none is kept.
    std::filesystem::path historyRoot;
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

  struct Detector;

 private:
  std::unique_ptr<Detector> MakeDetector(const std::shared_ptr<StreamGroupSource>& source);

  // What the list's slot shares with the detection: cleared, under its lock, by destruction.
  struct Alive {
    std::mutex mutex;
    LiveDetection* detection = nullptr;
  };

  Options mOptions;
  TrackingDataManager mTracking;
  std::shared_ptr<Tracking::TrackingDataStore> mHistory;
  std::unique_ptr<RecordOnDetectManager> mRecordOnDetect;
  mutable std::mutex mMutex;
  std::map<DetectorIdentifier, std::unique_ptr<Detector>> mDetectors;
  std::shared_ptr<Alive> mAlive;
  std::shared_ptr<SourceQueryResult> mLive;
  ZqScopedConnection mLiveConnection;
};
