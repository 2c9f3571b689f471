#include <core/detection/detector/DetectionPipeline.h>

#include <core/detection/coverage/ZqCoverageArea.h>
#include <core/detection/targets/TargetPositionsMap.h>
#include <core/spatialscanner/ScanGridBeamformedData.h>

#include <stdexcept>

DetectionPipeline::DetectionPipeline(TargetPositionProviderBandPowerChange positionProvider,
                                     TargetCandidateManager candidateManager, PostProcessing postProcessing)
    : mPositionProvider(std::move(positionProvider)),
      mCandidateManager(std::move(candidateManager)),
      mPostProcessing(std::move(postProcessing)) {
  if (!mPostProcessing) throw std::invalid_argument("DetectionPipeline: a pipeline needs a post-processing step");
}

void DetectionPipeline::Process(const ScanGridBeamformedData& data, const ZqCoverageArea& area) {
  ProcessPositions(mPositionProvider.Calculate(data), area);
}

void DetectionPipeline::ProcessPositions(TargetPositionsMap map, const ZqCoverageArea& area) {
  std::erase_if(map.positions, [&](const TargetPosition& target) {
    return !area.AnglePairInside(ZqAzimuthElevation<double>(target.position.AzimuthElevation()));
  });
  mCandidateManager.HungarianUpdateTargetCandidates(map);
  mDetectionList.EraseRemoved();
  for (const ZqTargetCandidate& candidate : mCandidateManager.GetCandidates()) {
    if (candidate.IsActive() || candidate.WasActive()) {
      mDetectionList.Update(TargetCandidateManager::TargetCandidate::From(candidate));
    }
  }
  mPostProcessing(mDetectionList.GetDetections());
}
