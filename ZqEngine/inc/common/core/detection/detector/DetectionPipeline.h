#pragma once

#include <core/detection/candidates/TargetCandidateManager.h>
#include <core/detection/detector/DetectionList.h>
#include <core/detection/targets/TargetPositionProviderBandPowerChange.h>
#include <core/detection/targets/TargetPositionsMap.h>

#include <zqf/thread/ZqMoveOnlyFunction.h>

#include <vector>

struct ScanGridBeamformedData;
class ZqCoverageArea;

// One detector's chain from a scan result to its detection list. Made by a pipeline factory,
// moved into its owner and replaced whole. No lock: one thread at a time.
class DetectionPipeline {
 public:
  using PostProcessing = zqf::move_only_function<void(std::vector<DetectionList::Detection>&)>;

  // The post-processing step must be set (std::invalid_argument otherwise).
  DetectionPipeline(TargetPositionProviderBandPowerChange positionProvider, TargetCandidateManager candidateManager,
                    PostProcessing postProcessing);

  DetectionPipeline(DetectionPipeline&&) noexcept = default;
  DetectionPipeline& operator=(DetectionPipeline&&) noexcept = default;

  // The scan's target positions inside the area update the candidates; the detections removed
  // at the previous step go, every candidate that is or was active updates its detection, and
  // the post-processing step runs on the list.
  void Process(const ScanGridBeamformedData& data, const ZqCoverageArea& area);
  // The same step from the scan's target positions on.
  void ProcessPositions(TargetPositionsMap map, const ZqCoverageArea& area);

  DetectionList& GetDetectionList() { return mDetectionList; }
  const TargetCandidateManager& GetCandidateManager() const { return mCandidateManager; }

 private:
  DetectionList mDetectionList;
  TargetPositionProviderBandPowerChange mPositionProvider;
  TargetCandidateManager mCandidateManager;
  PostProcessing mPostProcessing;
};
