#pragma once

#include <core/detection/candidates/DetectionIdentifiers.h>
#include <core/detection/candidates/TargetCandidateManager.h>
#include <core/detection/detector/DetectionRecords.h>

#include <vector>

// The detections of one detector, in the order they appeared: one per candidate that is or was
// active. A detection marked removed stays until the next pipeline step, so that the signal
// handler announces its end once. No lock: one thread at a time.
class DetectionList {
 public:
  struct Detection {
    CandidateIdentifier identifier;
    ClassifierSet classifierSet;
    TrackPoint trackPoint;
    bool removed = false;
  };

  // Moves the candidate's detection (removed once the candidate is inactive; classification
  // kept), or appends a new one for an active candidate without one.
  void Update(const TargetCandidateManager::TargetCandidate& candidate);
  void EraseRemoved();
  // Erases the removed detections and marks all others removed.
  void RemoveAll();

  std::vector<Detection>& GetDetections() { return mDetections; }
  const std::vector<Detection>& GetDetections() const { return mDetections; }

 private:
  std::vector<Detection> mDetections;
};
