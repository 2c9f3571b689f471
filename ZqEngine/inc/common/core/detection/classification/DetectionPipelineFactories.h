#pragma once

#include <core/classifier/ZqClassifierConfigName.h>
#include <core/classifierconfig/ZqClassifierFactoryFactory.h>
#include <core/detection/candidates/DetectionIdentifiers.h>
#include <core/detection/classification/DetectionClassificationManager.h>
#include <core/detection/detector/DetectionPipeline.h>
#include <core/detection/detector/DetectionRecords.h>

#include <zqf/time/ZqTimeInterval.h>

#include <memory>
#include <optional>
#include <vector>

class DataDropMetricsLogger;
class ScanGrid;
class TargetBeamFactory;
class ZqClassifierFactory;

// What one alert level selects: the position provider's sensitivity, and for the drone pipelines
// a built-in classifier configuration and its threshold.
struct DetectorAlertLevelSettings {
  int sensitivity = 0;
  TensorflowLiteConfig configuration;
  double threshold = 0.0;
};

// Levels -3 to -1 and 1 to 18; any other throws std::runtime_error "Invalid alert level (<n>)".
DetectorAlertLevelSettings GetDetectorAlertLevelSettings(DetectorAlertLevel level);

// The classification step's setup for classifiers of the factory: its labels, 0.0 per label,
// the thresholds, and a creation function whose classifiers report dropped input blocks to the
// first logger and dropped model inputs to the second (no callback for a null logger).
DetectionClassificationManager::ClassifierSetup CreateClassifierSetup(std::shared_ptr<ZqClassifierFactory> factory,
                                                                      std::vector<double> thresholds,
                                                                      DataDropMetricsLogger* classificationLogger,
                                                                      DataDropMetricsLogger* preProcessingLogger);

// Pipelines whose detections are classified by the level's built-in drone classifier on a target
// beam each. The factory outlives every pipeline it made (the scanner controller owns both).
class DroneDetectionPipelineFactory {
 public:
  static constexpr const char* kClassifyLoggerName = "DetectionClassifierClassify";
  static constexpr const char* kPreProcessLoggerName = "DetectionClassifierPreProcess";

  // The beam factory must not be null (std::invalid_argument). With the main module's metrics
  // logger the two data-drop loggers report once a minute; without one there are none.
  DroneDetectionPipelineFactory(DetectorIdentifier detector, std::unique_ptr<TargetBeamFactory> beamFactory,
                                ZqClassifierFactoryFactory classifiers, bool synchronous);
  ~DroneDetectionPipelineFactory();
  DroneDetectionPipelineFactory(DroneDetectionPipelineFactory&&) noexcept;
  DroneDetectionPipelineFactory& operator=(DroneDetectionPipelineFactory&&) noexcept;

  // A new, independent pipeline (candidates numbered from 1). Logs "Creating classifier setup
  // for %s with threshold: %f". The level's, the classifier factory's and the setup's errors
  // pass on.
  DetectionPipeline operator()(DetectorAlertLevel level, ZqTimeInterval scanInterval, const ScanGrid& grid) const;

  bool HasDataDropLoggers() const { return mClassifyLogger != nullptr; }
  DataDropMetricsLogger* GetClassifyLogger() const { return mClassifyLogger.get(); }
  DataDropMetricsLogger* GetPreProcessLogger() const { return mPreProcessLogger.get(); }

 private:
  DetectorIdentifier mDetector;
  std::unique_ptr<TargetBeamFactory> mBeamFactory;
  ZqClassifierFactoryFactory mClassifiers;
  std::unique_ptr<DataDropMetricsLogger> mClassifyLogger;
  std::unique_ptr<DataDropMetricsLogger> mPreProcessLogger;
  bool mSynchronous;
};

// Pipelines without a classifier: every detection carries the one class "sustained" with
// threshold -1.0 and confidence 0.0, so that it always passes the filtered providers.
class SustainedDetectionPipelineFactory {
 public:
  static constexpr const char* kLabel = "sustained";

  explicit SustainedDetectionPipelineFactory(DetectorIdentifier detector);
  DetectionPipeline operator()(DetectorAlertLevel level, ZqTimeInterval scanInterval, const ScanGrid& grid) const;

  // The step every sustained pipeline runs on its detections.
  static void Classify(std::vector<DetectionList::Detection>& detections);

 private:
  DetectorIdentifier mDetector;
};
