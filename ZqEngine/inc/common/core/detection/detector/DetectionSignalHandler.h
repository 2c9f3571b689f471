#pragma once

#include <core/detection/detector/DetectionList.h>
#include <core/detection/detector/InternalDetectionProvider.h>

#include <unordered_map>
#include <vector>

// Announces the changes of a detection list through two providers: the unfiltered one every
// detection, the filtered one only while a detection passes (some class's confidence above its
// threshold minus 1e-8). For one detection the unfiltered signal fires first. No lock: it runs on
// the thread of the pipeline step.
class DetectionSignalHandler {
 public:
  DetectionSignalHandler();

  void Update(const std::vector<DetectionList::Detection>& detections);
  // Throws std::out_of_range, before any signal, when the detection has more confidences than
  // thresholds.
  void Update(const DetectionList::Detection& detection);

  void SignalAdd(const DetectionList::Detection& detection, bool passes);
  void SignalRemove(const DetectionList::Detection& detection, bool passedBefore);
  void SignalUpdate(const DetectionList::Detection& detection, bool passes, bool passedBefore);

  static bool Passes(const DetectionList::Detection& detection);

  InternalDetectionProvider& GetUnfilteredProvider() { return mUnfiltered; }
  InternalDetectionProvider& GetFilteredProvider() { return mFiltered; }
  // The detections announced and not yet removed.
  size_t GetKnownCount() const { return mKnown.size(); }

 private:
  std::unordered_map<CandidateIdentifier, bool> mKnown;
  InternalDetectionProviderAdapter mUnfiltered;
  InternalDetectionProviderAdapter mFiltered;
};
