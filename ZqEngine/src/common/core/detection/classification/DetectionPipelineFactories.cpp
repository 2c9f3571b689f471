/*
 * Assembles detection pipelines from an alert level, a scan interval and a grid. Both factories
 * take the position provider and candidate manager from MakeCommonParts and differ in the last
 * stage: one classifies the detections through beams, the other stamps the same label and
 * confidence on each of them. A level selects one table row, which sets the provider's sensitivity
 * and, for the classifying pipeline, the model and threshold. Classifiers made for a pipeline
 * report drops through raw pointers to loggers owned by the factory, so the factory has to outlive
 * their use.
 */
#include <core/detection/classification/DetectionPipelineFactories.h>

#include <core/classifier/ZqClassifier.h>
#include <core/classifier/ZqClassifierFactory.h>
#include <core/detection/candidates/TargetCandidateManager.h>
#include <core/detection/classification/TargetBeam.h>
#include <core/detection/targets/TargetPositionProviderBandPowerChange.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/spatialscanner/DataDropMetricsLogger.h>
#include <core/spatialscanner/ScoreConfig.h>

#include <zqf/log/ZqLog.h>

#include <array>
#include <stdexcept>
#include <string>

namespace {

using Config = TensorflowLiteConfig;

// One alert level: the sensitivity goes to the position provider, the configuration and threshold
// to the classifier.
struct LevelRow {
  int level;
  int sensitivity;
  Config configuration;
  double threshold;
};

const std::array<LevelRow, 21>& LevelTable() {
  static const std::array<LevelRow, 21> table{{
      {-3, -7, Config::QuadFwDroneV14Min2Max5{}, 0.9593},    {-2, 0, Config::QuadFwDroneV14Max5{}, 0.932},
      {-1, 7, Config::QuadFwDroneV14Max5{}, 0.3051},         {1, -9, Config::QuadFwDroneV14Min2Max5{}, 0.9763},
      {2, -7, Config::QuadFwDroneV14Min2Max5{}, 0.9593},     {3, -5, Config::QuadFwDroneV14Min2Max5{}, 0.93},
      {4, -3, Config::QuadFwDroneV14Min2Max5{}, 0.8328},     {5, 0, Config::QuadFwDroneV14Max5{}, 0.932},
      {6, 3, Config::QuadFwDroneV14Max5{}, 0.8242},          {7, 5, Config::QuadFwDroneV14Max5{}, 0.6818},
      {8, 7, Config::QuadFwDroneV14Max5{}, 0.3051},          {9, 9, Config::QuadFwDroneV14Max5{}, 0.1462},
      {10, -9, Config::QuadDroneV14Calib5Min3Max5{}, 0.9},   {11, -7, Config::QuadDroneV14Calib5Min3Max5{}, 0.882},
      {12, -5, Config::QuadDroneV14Calib5Min3Max5{}, 0.765}, {13, -3, Config::QuadDroneV14Calib5Min3Max5{}, 0.559},
      {14, 0, Config::QuadDroneV14Calib5Min3Max5{}, 0.288},  {15, 3, Config::QuadDroneV14Calib5Max5{}, 0.834},
      {16, 5, Config::QuadDroneV14Calib5Max5{}, 0.606},      {17, 7, Config::QuadDroneV14Calib5Max5{}, 0.262},
      {18, 9, Config::QuadDroneV14Calib5Max5{}, 0.152},
  }};
  return table;
}

// The provider and the candidate manager that both factories give a pipeline.
struct CommonParts {
  TargetPositionProviderBandPowerChange provider;
  TargetCandidateManager candidates;
};

CommonParts MakeCommonParts(const DetectorIdentifier& detector, DetectorAlertLevel level, ZqTimeInterval interval,
                            const ScanGrid& grid) {
  const DetectorAlertLevelSettings settings = GetDetectorAlertLevelSettings(level);
  TargetPositionProviderBandPowerChange provider(grid, settings.sensitivity, {});
  // Two of the times are fixed, while the last follows the scan interval: a scan every 0.1 s gives
  // 0.3 s.
  const ScoreConfig score(interval, ZqTimeInterval::Seconds(3.0), ZqTimeInterval::Seconds(1.0), interval * 3.0, 1.0f,
                          1.0f);
  return CommonParts{std::move(provider), TargetCandidateManager(detector, score)};
}

LmdbMetricsLog::EnvironmentOptions DropLoggerOptions() {
  LmdbMetricsLog::EnvironmentOptions options;
  options.maxEntries = 50000;
  options.mapSize = 0;
  options.estimateMapSize = true;
  options.truncateCount = 2000;
  options.reserved = 1;
  return options;
}

// Without a logger the callback is empty. Otherwise it holds the bare pointer, so the logger must
// live as long as the callback can be called.
ZqClassifierFactory::DropCallback DropCallbackOf(DataDropMetricsLogger* logger) {
  if (logger == nullptr) return {};
  return [logger](ZqTimeInterval length) { logger->RecordDrop(length); };
}

}  // namespace

DetectorAlertLevelSettings GetDetectorAlertLevelSettings(DetectorAlertLevel level) {
  const int value = static_cast<int>(level);
  for (const LevelRow& row : LevelTable()) {
    if (row.level == value) return DetectorAlertLevelSettings{row.sensitivity, row.configuration, row.threshold};
  }
  // Reached for any value without a row, such as 0 or 19.
  throw std::runtime_error("Invalid alert level (" + std::to_string(value) + ")");
}

// The factory must not be null, as it is dereferenced at once. The thresholds need one entry per
// output label, or the manager built from this setup throws.
DetectionClassificationManager::ClassifierSetup CreateClassifierSetup(std::shared_ptr<ZqClassifierFactory> factory,
                                                                      std::vector<double> thresholds,
                                                                      DataDropMetricsLogger* classificationLogger,
                                                                      DataDropMetricsLogger* preProcessingLogger) {
  DetectionClassificationManager::ClassifierSetup setup;
  setup.classNames = factory->GetOutputLabels();
  // Sized from the labels, so this part of the setup passes the manager's check by construction.
  setup.defaultConfidences.assign(setup.classNames.size(), 0.0);
  setup.thresholds = std::move(thresholds);
  // The captured shared pointer keeps the classifier factory alive for as long as the setup or a
  // copy of it exists.
  setup.classifierFactory = [factory, classificationLogger, preProcessingLogger]() {
    return factory->CreateClassifier(DropCallbackOf(classificationLogger), DropCallbackOf(preProcessingLogger));
  };
  return setup;
}

DroneDetectionPipelineFactory::DroneDetectionPipelineFactory(DetectorIdentifier detector,
                                                             std::unique_ptr<TargetBeamFactory> beamFactory,
                                                             ZqClassifierFactoryFactory classifiers, bool synchronous)
    : mDetector(std::move(detector)),
      mBeamFactory(std::move(beamFactory)),
      mClassifiers(std::move(classifiers)),
      mSynchronous(synchronous) {
  if (!mBeamFactory) throw std::invalid_argument("DroneDetectionPipelineFactory: a target beam factory is needed");
  // Metrics are optional: without a metrics logger both members stay null and drops are not
  // recorded.
  if (const std::shared_ptr<LmdbMetricsLogger> metrics = ZqEngine::GetMainModule().GetMetricsLogger()) {
    mClassifyLogger = std::make_unique<DataDropMetricsLogger>(*metrics, kClassifyLoggerName,
                                                              ZqTimeInterval::Seconds(60.0), DropLoggerOptions());
    mPreProcessLogger = std::make_unique<DataDropMetricsLogger>(*metrics, kPreProcessLoggerName,
                                                                ZqTimeInterval::Seconds(60.0), DropLoggerOptions());
  }
}

DroneDetectionPipelineFactory::~DroneDetectionPipelineFactory() = default;
// Only the pointers change hands, so loggers and beam factory keep their addresses and pipelines
// built earlier still refer to live objects.
DroneDetectionPipelineFactory::DroneDetectionPipelineFactory(DroneDetectionPipelineFactory&&) noexcept = default;
// Assignment destroys the loggers and beam factory that the target held, so pipelines it built
// before must no longer use them.
DroneDetectionPipelineFactory& DroneDetectionPipelineFactory::operator=(DroneDetectionPipelineFactory&&) noexcept =
    default;

DetectionPipeline DroneDetectionPipelineFactory::operator()(DetectorAlertLevel level, ZqTimeInterval scanInterval,
                                                            const ScanGrid& grid) const {
  // An invalid level throws here, before any classifier factory is requested.
  CommonParts parts = MakeCommonParts(mDetector, level, scanInterval, grid);
  const DetectorAlertLevelSettings settings = GetDetectorAlertLevelSettings(level);
  const std::string name = settings.configuration.Name();
  ZqPrintMessage("Creating classifier setup for %s with threshold: %f", name.c_str(), settings.threshold);
  std::shared_ptr<ZqClassifierFactory> factory =
      mClassifiers.Create(ZqClassifierConfigName(settings.configuration), 256, 44100.0, mSynchronous);
  // CreateClassifierSetup dereferences the factory, so null has to stop here.
  if (!factory) throw std::runtime_error("DroneDetectionPipelineFactory: no classifier factory for " + name);
  auto manager = std::make_unique<DetectionClassificationManager>(
      CreateClassifierSetup(std::move(factory), {settings.threshold}, mClassifyLogger.get(), mPreProcessLogger.get()),
      *mBeamFactory);
  return DetectionPipeline(std::move(parts.provider), std::move(parts.candidates),
                           [manager = std::move(manager)](std::vector<DetectionList::Detection>& detections) {
                             manager->Update(detections);
                           });
}

SustainedDetectionPipelineFactory::SustainedDetectionPipelineFactory(DetectorIdentifier detector)
    : mDetector(std::move(detector)) {}

DetectionPipeline SustainedDetectionPipelineFactory::operator()(DetectorAlertLevel level, ZqTimeInterval scanInterval,
                                                                const ScanGrid& grid) const {
  CommonParts parts = MakeCommonParts(mDetector, level, scanInterval, grid);
  // The last stage is a plain function without state, so this pipeline needs nothing from the
  // factory once built.
  return DetectionPipeline(std::move(parts.provider), std::move(parts.candidates), &Classify);
}

void SustainedDetectionPipelineFactory::Classify(std::vector<DetectionList::Detection>& detections) {
  for (DetectionList::Detection& detection : detections) {
    // A confidence of 0.0 lies above the threshold of -1.0, so a test such as PassesAnyThreshold
    // accepts each detection. The values are written again on every call, also for detections
    // marked as removed.
    detection.classifierSet.thresholds = {-1.0};
    detection.trackPoint.confidences = {0.0};
    detection.classifierSet.classNames = {kLabel};
  }
}
