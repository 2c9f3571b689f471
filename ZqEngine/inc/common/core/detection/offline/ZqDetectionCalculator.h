#pragma once

#include <core/detection/candidates/DetectionIdentifiers.h>
#include <core/detection/coverage/ZqCoverageArea.h>
#include <core/detection/detector/DetectionRecords.h>
#include <core/spatialscanner/ScanGrid.h>
#include <zqf/time/ZqTimeInterval.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DetachedSignalPath;
class DetachedTerminatingNode;
class OfflineAudioEndpoint;
class SeekableStreamGroupSource;
class SpatialAudioScannerController;
class ZqClassifierFactoryFactory;

// Asks a running offline pass to stop; set from any thread, only read by the pass.
struct CancellationToken {
  std::atomic<bool> cancelled{false};
};

// The detection of a live detector run over a stored recording: the source is played through an
// offline endpoint as fast as it can be read, into the spatial scanner and the drone or sustained
// pipeline, and every candidate the pipeline announces is collected with its track points. One
// calculator serves one pass; everything runs on the thread that calls Run.
class ZqDetectionCalculator {
 public:
  enum DetectionType : uint32_t { Drone = 0, Sustained = 1 };

  // Every field is the caller's; the empty optionals take the scanner's defaults.
  struct Parameters {
    uint32_t detectionType;
    DetectorAlertLevel alertLevel;
    ZqCoverageArea coverageArea;
    std::optional<ScanGrid::GridBounds> gridBounds;
    std::optional<ScanGrid::GridRadius> gridRadius;
    std::optional<double> gridFrequency;
    ZqTimeInterval segmentLength;
    std::optional<std::string> elementSet;
  };

  // One candidate: its identifier, the classifier set of its first announcement, and every track
  // point it was announced with, in arrival order.
  struct Detection {
    CandidateIdentifier candidate;
    ClassifierSet classifiers;
    std::vector<TrackPoint> track;
  };

  static constexpr const char* kUnknownDetectionType = "Unknown detection type";
  static constexpr const char* kRunOnce = "ZqDetectionCalculator: Can only be run once";

  // Builds the chain over the source. Throws std::runtime_error kUnknownDetectionType for a type
  // other than Drone and Sustained, std::out_of_range when the synchroniser lists no source, and
  // the errors of the scanner, the pipeline factories and the classifiers.
  ZqDetectionCalculator(const std::shared_ptr<SeekableStreamGroupSource>& source, const Parameters& parameters,
                        ZqClassifierFactoryFactory classifiers);
  ~ZqDetectionCalculator();

  ZqDetectionCalculator(const ZqDetectionCalculator&) = delete;
  ZqDetectionCalculator& operator=(const ZqDetectionCalculator&) = delete;

  // Plays the source from its start to its end once and returns the candidates in order of
  // their first announcement. progress (may be empty) is told the fraction done after every
  // frame; a set token stops the pass within a frame and what was collected is returned. A
  // second call throws std::runtime_error kRunOnce; the endpoint's errors and those of progress
  // pass out.
  std::vector<Detection> Run(std::function<void(double)> progress, const CancellationToken& token);

  // Stops a running pass and waits for it; before Run it makes Run process nothing. Not from
  // inside the pass.
  void Cancel();

 private:
  std::shared_ptr<SeekableStreamGroupSource> mSource;
  std::unique_ptr<OfflineAudioEndpoint> mEndpoint;
  std::unique_ptr<DetachedTerminatingNode> mTerminatingNode;
  std::shared_ptr<DetachedSignalPath> mSignalPath;
  std::unique_ptr<SpatialAudioScannerController> mController;
};
