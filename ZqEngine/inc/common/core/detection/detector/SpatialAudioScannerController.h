#pragma once

#include <core/detection/coverage/ZqCoverageArea.h>
#include <core/detection/detector/DetectionPipeline.h>
#include <core/detection/detector/DetectionRecords.h>
#include <core/detection/detector/DetectionSignalHandler.h>
#include <core/spatialscanner/ScanGridBeamformedDataMovingAverage.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/thread/ZqMoveOnlyFunction.h>
#include <zqf/time/ZqTimeInterval.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ArrayInputStreamGroup;
class BlockInputStream;
class CoverageAreaLogger;
class ScanGrid;
class SpatialAudioScanner;
struct ScanGridBeamformedData;

// Runs one detector: its scanner's scan results go, on the scanner's calculation thread, through
// the moving average, the pipeline (built by the factory for the alert level) inside the coverage
// area, and the signal handler's unfiltered and filtered providers. A changed alert level (or a
// reset) announces every detection removed and rebuilds the pipeline at the next scan result; a
// changed area only filters positions from the next scan on. The area starts empty: nothing is
// detected until the owner sets one.
//
// Threads: getters and setters from any thread (one lock guards the requested level and area, never
// held while a signal fires); the pipeline and the signal handler only on the calculation thread,
// or in Process and Terminate while the scanner does not run.
class SpatialAudioScannerController {
 public:
  using PipelineFactory =
      zqf::move_only_function<DetectionPipeline(DetectorAlertLevel, ZqTimeInterval, const ScanGrid&)>;
  using SplLevelsSlot = ZqSlot<void(const ScanGridBeamformedDataMovingAverage::ScangridSplLevels&)>;

  static constexpr const char* kStopEventCategory = "TargetMonitoringAndTrackingModule";
  static constexpr const char* kStopEventName = "Spatial audio scanner stopped";

  // The factory's exception passes to the caller.
  SpatialAudioScannerController(DetectorAlertLevel level, std::unique_ptr<SpatialAudioScanner> scanner,
                                PipelineFactory factory);
  ~SpatialAudioScannerController();

  SpatialAudioScannerController(const SpatialAudioScannerController&) = delete;
  SpatialAudioScannerController& operator=(const SpatialAudioScannerController&) = delete;

  // Subscribes the scanner to the first "ArrayAudio" stream of each group: Direct (on the
  // publishing thread) when synchronous, else Lossy. A group without one is skipped, and so is,
  // with a warning, a stream the scanner is already subscribed to.
  void ConnectToBlockInputStreams(const std::vector<std::shared_ptr<ArrayInputStreamGroup>>& groups, bool synchronous);
  // Unsubscribes, terminates the scanner, announces every detection removed and logs the system
  // event "TargetMonitoringAndTrackingModule" / "Spatial audio scanner stopped".
  void Terminate();

  // One pipeline step on the data in the area, and its announcements; not while the scanner runs.
  void Process(const ScanGridBeamformedData& data, const ZqCoverageArea& area);
  // Brings the applied level and area up to date, rebuilding the pipeline on a level change or a
  // reset request. A factory that fails leaves the old pipeline working (its detections announced
  // removed) and passes the exception on.
  void UpdateProcessingParameters(DetectorAlertLevel& appliedLevel, ZqCoverageArea& appliedArea);

  std::string GetName() const;
  ZqCoverageArea GetCoverageArea() const;
  void SetCoverageArea(const ZqCoverageArea& area);
  ZqConnection ConnectToCoverageAreaChanged(const ZqSlot<void()>& slot);
  DetectorAlertLevel GetDetectorAlertLevel() const;
  void SetDetectorAlertLevel(DetectorAlertLevel level);
  ZqConnection ConnectToAlertLevelChanged(const ZqSlot<void()>& slot);
  // The pipeline is rebuilt at the next scan result; the scanner drops the samples it gathered
  // (unless terminated).
  void ResetDetectionAlgorithms();

  InternalDetectionProvider& GetUnfilteredDetectionProvider() { return mSignalHandler.GetUnfilteredProvider(); }
  InternalDetectionProvider& GetFilteredDetectionProvider() { return mSignalHandler.GetFilteredProvider(); }
  // The averaged levels of every scan result while a slot is connected.
  ZqConnection ConnectToAverageSplLevelsCalculatedSignal(const SplLevelsSlot& slot);

  SpatialAudioScanner& GetScanner() { return *mScanner; }
  std::shared_ptr<ScanGridBeamformedDataMovingAverage> GetMovingAverage() const { return mAverage; }

  static ZqCoverageArea GetDefaultCoverageArea();
  static ZqCoverageArea GetFullCoverageArea();
  static ZqCoverageArea GetHalfsphereCoverageArea();

 private:
  struct Subscription {
    std::weak_ptr<BlockInputStream> stream;
    std::string id;
  };
  // What the scan-data handler works with: the values the current pipeline applies.
  struct Applied {
    DetectorAlertLevel level;
    ZqCoverageArea area;
  };

  void HandleScanData(const std::shared_ptr<ScanGridBeamformedData>& data);

  DetectorAlertLevel mAlertLevel;
  ZqCoverageArea mCoverageArea;
  mutable std::mutex mMutex;
  std::unique_ptr<SpatialAudioScanner> mScanner;
  DetectionSignalHandler mSignalHandler;
  std::vector<Subscription> mSubscriptions;
  PipelineFactory mFactory;
  DetectionPipeline mPipeline;
  std::atomic<bool> mResetRequested{false};
  std::atomic<bool> mTerminated{false};
  ZqSignal<void(const ScanGridBeamformedDataMovingAverage::ScangridSplLevels&)> mSplLevelsSignal;
  ZqSignal<void()> mCoverageAreaChanged;
  ZqSignal<void()> mAlertLevelChanged;
  std::shared_ptr<ScanGridBeamformedDataMovingAverage> mAverage;
  std::unique_ptr<CoverageAreaLogger> mCoverageAreaLogger;
  Applied mApplied;
  ZqScopedConnection mScanDataConnection;
};
