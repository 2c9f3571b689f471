#include <core/detection/detector/DetectionList.h>

#include <algorithm>

void DetectionList::Update(const TargetCandidateManager::TargetCandidate& candidate) {
  const auto found = std::find_if(mDetections.begin(), mDetections.end(),
                                  [&](const Detection& d) { return d.identifier == candidate.identifier; });
  if (found != mDetections.end()) {
    found->trackPoint.point = candidate.trackPoint;
    found->removed = !candidate.isActive;
    return;
  }
  if (candidate.isActive) {
    Detection detection;
    detection.identifier = candidate.identifier;
    detection.trackPoint.point = candidate.trackPoint;
    mDetections.push_back(std::move(detection));
  }
}

void DetectionList::EraseRemoved() {
  std::erase_if(mDetections, [](const Detection& d) { return d.removed; });
}

void DetectionList::RemoveAll() {
  EraseRemoved();
  for (Detection& detection : mDetections) detection.removed = true;
}
