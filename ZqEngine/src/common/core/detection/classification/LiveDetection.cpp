#include <core/detection/classification/LiveDetection.h>

#include <core/classifierconfig/ZqClassifierFactoryFactory.h>
#include <core/detection/classification/ClassifiedTrack.h>
#include <core/detection/classification/DetectionPipelineFactories.h>
#include <core/detection/classification/RecordOnDetectManager.h>
#include <core/detection/classification/ScanGridTargetBeamFactory.h>
#include <core/detection/detector/SpatialAudioScannerController.h>
#include <core/detection/history/TrackingDataStore.h>
#include <core/source/query/SourceQueryResult.h>
#include <core/spatialscanner/ScanGridBeamformedData.h>
#include <core/spatialscanner/SpatialAudioScanner.h>
#include <core/stream/block/ArrayInputStreamGroup.h>

#include <zqf/log/ZqLog.h>
#include <zqf/signal/ZqScopedConnection.h>

#include <exception>
#include <unordered_map>

// One detector and the classified tracks of its detections.
struct LiveDetection::Detector {
  DetectorIdentifier identifier;
  TrackingDataManager* tracking = nullptr;
  std::shared_ptr<Tracking::TrackingDataStore> history;
  std::unique_ptr<SpatialAudioScannerController> controller;
  ZqScopedConnection beamData;
  ClassifiedTrackGenerator tracks;
  // Made at the first detection, from its classifier set; remade when the set changes (another
  // alert level), only on the scanner's thread.
  std::shared_ptr<FilteredTransformClassifiedTrackHandler> handler;
  std::vector<ZqScopedConnection> connections;
  ZqScopedConnection handlerLog;
  std::vector<ZqScopedConnection> historyLog;

  ~Detector() {
    // The detections end (announced removed through the tracks) before the handler goes.
    beamData = ZqScopedConnection();
    controller.reset();
    connections.clear();
    historyLog.clear();
    if (handler) tracking->RemoveDetectionProvider(identifier);
  }

  void HandlerFor(const ClassifierSet& set) {
    if (handler && handler->GetClassifierSet() == set) return;
    if (handler) tracking->RemoveDetectionProvider(identifier);
    handler = std::make_shared<FilteredTransformClassifiedTrackHandler>(
        &FilteredTransformClassifiedTrackHandler::PassesAnyThreshold, set.thresholds, set.classNames);
    tracking->AddDetectionProvider(identifier, handler->GetUnfilteredProvider());
    tracking->AddFilteredProvider(identifier, handler->GetFilteredProvider());
    historyLog.clear();
    if (history) {
      for (ZqConnection& connection : Tracking::TrackingDataStoreInternal::ConnectToDetectionProvider(
               history->CreateLog(identifier), handler->GetUnfilteredProvider())) {
        historyLog.emplace_back(std::move(connection));
      }
    }
    const DetectorIdentifier name = identifier;
    handlerLog = handler->GetFilteredProvider().ConnectToCandidateAdded(
        [name](const CandidateIdentifier& candidate, const ClassifierSet& classes, const TrackPoint& point) {
          const std::string label = classes.classNames.empty() ? std::string() : classes.classNames.front();
          ZqPrintMessage("LiveDetection: detector %s classified candidate %s as %s (%.3f)", name.c_str(),
                         candidate.c_str(), label.c_str(), point.confidences.empty() ? 0.0 : point.confidences.front());
        });
  }

  void Connect() {
    InternalDetectionProvider& provider = controller->GetUnfilteredDetectionProvider();
    connections.emplace_back(provider.ConnectToCandidateAdded(
        [this](const CandidateIdentifier& candidate, const ClassifierSet& set, const TrackPoint& point) {
          HandlerFor(set);
          ZqPrintMessage("LiveDetection: detector %s follows candidate %s with a target beam and its classifier",
                         identifier.c_str(), candidate.c_str());
          tracks.CandidateActivated(candidate, point.point, point.confidences, handler);
        }));
    connections.emplace_back(provider.ConnectToCandidateUpdated(
        [this](const CandidateIdentifier& candidate, const ClassifierSet&, const TrackPoint& point) {
          tracks.CandidateClassified(candidate, 0, point.confidences);
          tracks.CandidateUpdated(candidate, point.point);
        }));
    connections.emplace_back(
        provider.ConnectToCandidateRemoved([this](const CandidateIdentifier& candidate, const TrackPoint& point) {
          tracks.CandidateClassified(candidate, 0, point.confidences);
          tracks.CandidateDeactivated(candidate, point.point);
        }));
  }
};

namespace {

// Bounds of the live candidate history: the newest 200,000 track points of each detector and
// label list.
Tracking::CandidateStore::Options HistoryOptions() {
  Tracking::CandidateStore::Options options;
  options.maxDetectionConfigs = 100;
  options.detectionConfigBufferChunk = 1;
  options.detectionConfigTruncateChunk = 10;
  options.maxCandidateDescriptions = 20000;
  options.descriptionBufferChunk = 1;
  options.descriptionTruncateChunk = 1000;
  options.maxTrackPoints = 200000;
  options.trackBufferChunk = 100;
  options.trackTruncateChunk = 10000;
  return options;
}

}  // namespace

LiveDetection::LiveDetection(std::shared_ptr<RecordingTriggerManager> triggers, Options options)
    : mOptions(options), mAlive(std::make_shared<Alive>()) {
  mAlive->detection = this;
  if (!options.historyRoot.empty()) {
    try {
      mHistory = std::make_shared<Tracking::TrackingDataStore>(options.historyRoot, HistoryOptions());
      ZqPrintMessage("LiveDetection: candidate history in %s", options.historyRoot.c_str());
    } catch (const std::exception& error) {
      ZqPrintError("LiveDetection: the candidate history could not be opened: %s", error.what());
    }
  }
  if (triggers) mRecordOnDetect = std::make_unique<RecordOnDetectManager>(mTracking.DefaultProvider(), triggers);
}

LiveDetection::~LiveDetection() {
  mLiveConnection = ZqScopedConnection();
  {
    // A list update under way ends first; later ones find nothing.
    std::lock_guard<std::mutex> alive(mAlive->mutex);
    mAlive->detection = nullptr;
  }
  std::lock_guard<std::mutex> lock(mMutex);
  mDetectors.clear();
  mRecordOnDetect.reset();
}

std::unique_ptr<LiveDetection::Detector> LiveDetection::MakeDetector(const std::shared_ptr<StreamGroupSource>& source) {
  auto detector = std::make_unique<Detector>();
  detector->identifier = source->GetUniqueIdentifier();
  detector->tracking = &mTracking;
  detector->history = mHistory;
  auto scanner = std::make_unique<SpatialAudioScanner>(source, mOptions.segmentLength, false);
  SpatialAudioScanner* scannerView = scanner.get();
  ScanGridTargetBeamFactory* beams = nullptr;
  SpatialAudioScannerController::PipelineFactory factory;
  if (mOptions.sustained) {
    factory = SustainedDetectionPipelineFactory(detector->identifier);
  } else {
    auto beamFactory = std::make_unique<ScanGridTargetBeamFactory>();
    beams = beamFactory.get();
    factory = DroneDetectionPipelineFactory(detector->identifier, std::move(beamFactory), ZqClassifierFactoryFactory(),
                                            mOptions.synchronousClassifiers);
  }
  detector->controller =
      std::make_unique<SpatialAudioScannerController>(mOptions.level, std::move(scanner), std::move(factory));
  detector->controller->SetCoverageArea(SpatialAudioScannerController::GetDefaultCoverageArea());
  // After the controller's own subscription: the beams hear each scan after its pipeline step.
  if (beams != nullptr) {
    detector->beamData =
        scannerView->SubscribeToSpatialAudioScanData([beams](const std::shared_ptr<ScanGridBeamformedData>& data) {
          if (data) beams->Deliver(*data);
        });
  }
  detector->Connect();
  detector->controller->ConnectToBlockInputStreams(source->GetSortedArrayInputStreamGroups(), false);
  return detector;
}

void LiveDetection::UpdateSources(const std::vector<std::shared_ptr<StreamGroupSource>>& sources) {
  std::unordered_map<StreamGroupSourceIdentifier, DetectorIdentifier> present;
  std::lock_guard<std::mutex> lock(mMutex);
  std::map<DetectorIdentifier, std::unique_ptr<Detector>> kept;
  for (const std::shared_ptr<StreamGroupSource>& source : sources) {
    if (!source || source->GetSortedArrayInputStreamGroups().empty()) continue;
    const std::string identifier = source->GetUniqueIdentifier();
    const auto found = mDetectors.find(identifier);
    if (found != mDetectors.end()) {
      kept.emplace(identifier, std::move(found->second));
    } else {
      try {
        kept.emplace(identifier, MakeDetector(source));
        ZqPrintMessage("LiveDetection: detector %s runs at alert level %d (%s pipeline)", identifier.c_str(),
                       static_cast<int>(mOptions.level), mOptions.sustained ? "sustained" : "drone");
      } catch (const std::exception& error) {
        ZqPrintError("LiveDetection: no detector for source %s: %s", identifier.c_str(), error.what());
        continue;
      }
    }
    present.emplace(identifier, identifier);
  }
  mDetectors.swap(kept);
  kept.clear();  // the detectors of sources gone
  if (mRecordOnDetect) {
    try {
      mRecordOnDetect->UpdateCurrentSources(present);
    } catch (const std::exception& error) {
      ZqPrintError("LiveDetection: record-on-detect could not follow the sources: %s", error.what());
    }
  }
}

void LiveDetection::Follow(std::shared_ptr<SourceQueryResult> live) {
  if (!live) return;
  const std::weak_ptr<SourceQueryResult> list = live;
  const std::shared_ptr<Alive> alive = mAlive;
  mLiveConnection = live->ConnectToListUpdated([list, alive] {
    const std::shared_ptr<SourceQueryResult> held = list.lock();
    std::lock_guard<std::mutex> lock(alive->mutex);
    if (held && alive->detection != nullptr) alive->detection->UpdateSources(held->GetStreamGroupSources());
  });
  mLive = std::move(live);
  UpdateSources(mLive->GetStreamGroupSources());
}

std::vector<DetectorIdentifier> LiveDetection::ListDetectors() const {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<DetectorIdentifier> list;
  for (const auto& entry : mDetectors) list.push_back(entry.first);
  return list;
}

bool LiveDetection::WithController(const DetectorIdentifier& detector,
                                   const std::function<void(const SpatialAudioScannerController&)>& use) const {
  std::lock_guard<std::mutex> lock(mMutex);
  const auto found = mDetectors.find(detector);
  if (found == mDetectors.end()) return false;
  use(*found->second->controller);
  return true;
}

SpatialAudioScannerController* LiveDetection::GetController(const DetectorIdentifier& detector) const {
  std::lock_guard<std::mutex> lock(mMutex);
  const auto found = mDetectors.find(detector);
  return found == mDetectors.end() ? nullptr : found->second->controller.get();
}
