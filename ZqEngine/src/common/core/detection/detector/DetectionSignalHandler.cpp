#include <core/detection/detector/DetectionSignalHandler.h>

DetectionSignalHandler::DetectionSignalHandler() { mKnown.max_load_factor(1.0f); }

bool DetectionSignalHandler::Passes(const DetectionList::Detection& detection) {
  const std::vector<double>& confidences = detection.trackPoint.confidences;
  bool passes = false;
  // Every threshold is read, so that a detection with more confidences than thresholds is refused
  // whether or not an earlier class passes.
  for (size_t i = 0; i < confidences.size(); ++i) {
    if (confidences[i] > detection.classifierSet.thresholds.at(i) - 1e-8) passes = true;
  }
  return passes;
}

void DetectionSignalHandler::Update(const std::vector<DetectionList::Detection>& detections) {
  for (const DetectionList::Detection& detection : detections) Update(detection);
}

void DetectionSignalHandler::Update(const DetectionList::Detection& detection) {
  const bool passes = Passes(detection);
  const auto known = mKnown.find(detection.identifier);
  if (known == mKnown.end()) {
    mKnown.emplace(detection.identifier, passes);
    SignalAdd(detection, passes);
    return;
  }
  const bool passedBefore = known->second;
  if (detection.removed) {
    mKnown.erase(known);
    SignalRemove(detection, passedBefore);
    return;
  }
  known->second = passes;
  SignalUpdate(detection, passes, passedBefore);
}

void DetectionSignalHandler::SignalAdd(const DetectionList::Detection& detection, bool passes) {
  mUnfiltered.added(detection.identifier, detection.classifierSet, detection.trackPoint);
  if (passes) mFiltered.added(detection.identifier, detection.classifierSet, detection.trackPoint);
}

void DetectionSignalHandler::SignalRemove(const DetectionList::Detection& detection, bool passedBefore) {
  mUnfiltered.removed(detection.identifier, detection.trackPoint);
  if (passedBefore) mFiltered.removed(detection.identifier, detection.trackPoint);
}

void DetectionSignalHandler::SignalUpdate(const DetectionList::Detection& detection, bool passes, bool passedBefore) {
  mUnfiltered.updated(detection.identifier, detection.classifierSet, detection.trackPoint);
  if (passes && !passedBefore) {
    mFiltered.added(detection.identifier, detection.classifierSet, detection.trackPoint);
  } else if (passes) {
    mFiltered.updated(detection.identifier, detection.classifierSet, detection.trackPoint);
  } else if (passedBefore) {
    mFiltered.removed(detection.identifier, detection.trackPoint);
  }
}
