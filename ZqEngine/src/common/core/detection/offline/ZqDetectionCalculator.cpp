#include <core/detection/offline/ZqDetectionCalculator.h>

#include <core/classifierconfig/ZqClassifierFactoryFactory.h>
#include <core/detection/classification/DetectionPipelineFactories.h>
#include <core/detection/classification/OfflineProcessingTargetBeam.h>
#include <core/detection/detector/InternalDetectionProvider.h>
#include <core/detection/detector/SpatialAudioScannerController.h>
#include <core/graph/node/DetachedTerminatingNode.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/signalpath/DetachedSignalPath.h>
#include <core/signalpath/OfflineAudioEndpoint.h>
#include <core/spatialscanner/SpatialAudioScanner.h>
#include <core/stream/block/SeekableStreamGroupSource.h>
#include <zqf/signal/ZqScopedConnection.h>

#include <stdexcept>
#include <utility>

namespace {

// The candidates of one pass, in order of their first announcement. Announcements of the single
// detector arrive one at a time, so it takes no lock.
struct DetectionAccumulator {
  std::vector<ZqDetectionCalculator::Detection> detections;

  void Add(const CandidateIdentifier& candidate, const ClassifierSet& classifiers, const TrackPoint& point) {
    for (ZqDetectionCalculator::Detection& detection : detections) {
      if (detection.candidate == candidate) {
        detection.track.push_back(point);
        return;
      }
    }
    detections.push_back({candidate, classifiers, {point}});
  }
};

using PipelineFactory = zqf::move_only_function<DetectionPipeline(DetectorAlertLevel, ZqTimeInterval, const ScanGrid&)>;

}  // namespace

ZqDetectionCalculator::ZqDetectionCalculator(const std::shared_ptr<SeekableStreamGroupSource>& source,
                                             const Parameters& parameters, ZqClassifierFactoryFactory classifiers)
    : mSource(source),
      mEndpoint(std::make_unique<OfflineAudioEndpoint>()),
      mTerminatingNode(std::make_unique<DetachedTerminatingNode>()) {
  mSignalPath = std::make_shared<DetachedSignalPath>(mEndpoint.get(), true, true, std::nullopt);
  mSignalPath->SetupGraph(StreamDataSynchronizer::Create({mSource}), *mTerminatingNode);
  const std::shared_ptr<StreamGroupSource> scanned =
      mSignalPath->GetDataSynchronizer()->GetSyncedSources().at(0).source;

  auto scanner =
      std::make_unique<SpatialAudioScanner>(scanned, parameters.segmentLength, true, parameters.elementSet,
                                            parameters.gridRadius, parameters.gridFrequency, parameters.gridBounds);
  const DetectorIdentifier detector = scanned->GetUniqueIdentifier();

  PipelineFactory factory;
  switch (parameters.detectionType) {
    case Sustained:
      factory = PipelineFactory(SustainedDetectionPipelineFactory(detector));
      break;
    case Drone: {
      std::unique_ptr<TargetBeamFactory> beams = std::make_unique<OfflineProcessingTargetBeamFactory>(mSignalPath);
      factory =
          PipelineFactory(DroneDetectionPipelineFactory(detector, std::move(beams), std::move(classifiers), true));
      break;
    }
    default:
      mSignalPath->TerminateGraph();
      throw std::runtime_error(kUnknownDetectionType);
  }

  auto controller =
      std::make_unique<SpatialAudioScannerController>(parameters.alertLevel, std::move(scanner), std::move(factory));
  controller->ConnectToBlockInputStreams(scanned->GetSortedArrayInputStreamGroups(), true);
  controller->SetCoverageArea(parameters.coverageArea);
  mController = std::move(controller);
}

ZqDetectionCalculator::~ZqDetectionCalculator() {
  mController.reset();
  if (mSignalPath) mSignalPath->TerminateGraph();
}

std::vector<ZqDetectionCalculator::Detection> ZqDetectionCalculator::Run(std::function<void(double)> progress,
                                                                         const CancellationToken& token) {
  if (!mController) throw std::runtime_error(kRunOnce);

  DetectionAccumulator accumulator;
  const auto add = [&accumulator](const CandidateIdentifier& candidate, const ClassifierSet& classifiers,
                                  const TrackPoint& point) { accumulator.Add(candidate, classifiers, point); };
  InternalDetectionProvider& provider = mController->GetUnfilteredDetectionProvider();
  ZqScopedConnection added(provider.ConnectToCandidateAdded(add));
  ZqScopedConnection updated(provider.ConnectToCandidateUpdated(add));

  const ZqTimestamp start = mSource->GetStartPosition();
  const ZqTimestamp end = mSource->GetEndPosition();
  // Runs inside the pass: only the cancel that does not wait may be used here.
  const auto relay = [this, &progress, &token](double fraction) {
    if (progress) progress(fraction);
    if (token.cancelled.load()) mEndpoint->CancelWithoutWaiting();
  };
  mEndpoint->RunEndpoint(*mSignalPath, *mTerminatingNode, start, end, relay);

  mController.reset();
  mSignalPath->TerminateGraph();
  return std::move(accumulator.detections);
}

void ZqDetectionCalculator::Cancel() { mEndpoint->Cancel(); }
