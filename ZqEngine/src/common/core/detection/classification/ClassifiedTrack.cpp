/*
 * Relays the life of each candidate to its handler and splits the result into an unfiltered and a
 * filtered stream. The generator stores the latest confidences per candidate; CandidateClassified
 * only rewrites them, and they go out with the next update or removal. The filtering handler
 * remembers its last decision per candidate, which keeps added, updated and removed in a
 * consistent order for listeners of the filtered stream. Both classes change their maps under a
 * mutex and notify after releasing it.
 */
#include <core/detection/classification/ClassifiedTrack.h>

#include <zqf/log/ZqLog.h>

void ClassifiedTrackGenerator::CandidateActivated(CandidateIdentifier candidate, CandidateTrackPoint point,
                                                  std::vector<double> confidences,
                                                  std::shared_ptr<ClassifiedTrackHandler> handler) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // A duplicate identifier keeps the first entry, and the new handler is not notified. The
    // confidences are copied here because they are moved to the handler below.
    if (!mCandidates.emplace(candidate, Entry{confidences, handler}).second) {
      ZqPrintError("TargetCandidateManager::CandidateActivated(...) Candidate already exists");
      return;
    }
  }
  // Called without the lock, so the handler may call back into the generator without deadlock. A
  // null handler is allowed: the candidate is still tracked.
  if (handler) handler->OnDetectionAdd(candidate, std::move(point), std::move(confidences));
}

void ClassifiedTrackGenerator::CandidateUpdated(CandidateIdentifier candidate, CandidateTrackPoint point) {
  std::vector<double> confidences;
  std::shared_ptr<ClassifiedTrackHandler> handler;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mCandidates.find(candidate);
    if (found == mCandidates.end()) {
      ZqPrintError("TargetCandidateManager::CandidateUpdated(...) Candidate does not exist");
      return;
    }
    // Copied, since the entry lives on. The shared pointer keeps the handler alive even if another
    // thread erases the entry before the call below.
    confidences = found->second.confidences;
    handler = found->second.handler;
  }
  if (handler) handler->OnDetectionUpdate(candidate, std::move(point), std::move(confidences));
}

void ClassifiedTrackGenerator::CandidateDeactivated(CandidateIdentifier candidate, CandidateTrackPoint point) {
  std::vector<double> confidences;
  std::shared_ptr<ClassifiedTrackHandler> handler;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mCandidates.find(candidate);
    if (found == mCandidates.end()) {
      ZqPrintError("TargetCandidateManager::CandidateDeactivated(...) Candidate does not exist");
      return;
    }
    // The entry is erased next, so its contents can be moved out instead of copied.
    confidences = std::move(found->second.confidences);
    handler = std::move(found->second.handler);
    mCandidates.erase(found);
  }
  if (handler) handler->OnDetectionRemove(candidate, std::move(point), std::move(confidences));
}

void ClassifiedTrackGenerator::CandidateClassified(CandidateIdentifier candidate, size_t first,
                                                   const std::vector<double>& values) {
  std::lock_guard<std::mutex> lock(mMutex);
  const auto found = mCandidates.find(candidate);
  // A result for an unknown candidate is dropped without a log line, unlike an update or a
  // deactivation.
  if (found == mCandidates.end()) return;
  std::vector<double>& stored = found->second.confidences;
  // Checking first against the size keeps the unsigned subtraction from wrapping. With 3 stored
  // values and first = 2, one value fits and two are refused as a whole.
  if (first > stored.size() || values.size() > stored.size() - first) {
    ZqPrintWarning(
        "ClassifiedTrackGenerator: ignored %zu confidences from index %zu of candidate %s, which has %zu classes",
        values.size(), first, candidate.c_str(), stored.size());
    return;
  }
  // Only the given range changes: two values at first = 1 replace indexes 1 and 2 and leave index
  // 0.
  std::copy(values.begin(), values.end(), stored.begin() + static_cast<std::ptrdiff_t>(first));
}

size_t ClassifiedTrackGenerator::CandidateCount() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCandidates.size();
}

FilteredTransformClassifiedTrackHandler::FilteredTransformClassifiedTrackHandler(Filter filter,
                                                                                 std::vector<double> thresholds,
                                                                                 std::vector<std::string> labels)
    : mFilter(std::move(filter)),
      mSet{std::move(thresholds), std::move(labels)},
      mUnfiltered(std::make_shared<InternalDetectionProviderAdapter>()),
      mFiltered(std::make_shared<InternalDetectionProviderAdapter>()) {}

bool FilteredTransformClassifiedTrackHandler::PassesAnyThreshold(const std::vector<double>& confidences,
                                                                 const std::vector<double>& thresholds) {
  // Surplus entries in the longer vector are ignored, and an empty vector on either side gives
  // false.
  for (size_t i = 0; i < confidences.size() && i < thresholds.size(); ++i) {
    // The small tolerance lets a confidence equal to its threshold pass.
    if (confidences[i] > thresholds[i] - 1e-8) return true;
  }
  return false;
}

void FilteredTransformClassifiedTrackHandler::OnDetectionAdd(const CandidateIdentifier& candidate,
                                                             CandidateTrackPoint&& point,
                                                             std::vector<double>&& confidences) {
  // The filter has to read the confidences before the next line moves them away.
  const bool passes = mFilter(confidences, mSet.thresholds);
  const TrackPoint trackPoint{point, std::move(confidences)};
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // For a known candidate the earlier decision stands and neither stream is told.
    if (!mDecisions.emplace(candidate, passes).second) return;
  }
  mUnfiltered->added(candidate, mSet, trackPoint);
  if (passes) mFiltered->added(candidate, mSet, trackPoint);
}

void FilteredTransformClassifiedTrackHandler::OnDetectionUpdate(const CandidateIdentifier& candidate,
                                                                CandidateTrackPoint&& point,
                                                                std::vector<double>&& confidences) {
  bool passedBefore = false;
  bool passes = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mDecisions.find(candidate);
    if (found == mDecisions.end()) return;
    passedBefore = found->second;
    // Runs with mMutex held, so the filter must not call back into this handler.
    passes = mFilter(confidences, mSet.thresholds);
    found->second = passes;
  }
  const TrackPoint trackPoint{point, std::move(confidences)};
  mUnfiltered->updated(candidate, mSet, trackPoint);
  // Turns changes of the decision into events. With PassesAnyThreshold and a threshold of 0.5,
  // confidences of 0.4, 0.6, 0.7 and 0.3 give nothing, added, updated and removed.
  if (!passedBefore && passes) {
    mFiltered->added(candidate, mSet, trackPoint);
  } else if (passedBefore && passes) {
    mFiltered->updated(candidate, mSet, trackPoint);
  } else if (passedBefore && !passes) {
    mFiltered->removed(candidate, trackPoint);
  }
}

void FilteredTransformClassifiedTrackHandler::OnDetectionRemove(const CandidateIdentifier& candidate,
                                                                CandidateTrackPoint&& point,
                                                                std::vector<double>&& confidences) {
  bool passed = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mDecisions.find(candidate);
    if (found == mDecisions.end()) return;
    passed = found->second;
    mDecisions.erase(found);
  }
  const TrackPoint trackPoint{point, std::move(confidences)};
  mUnfiltered->removed(candidate, trackPoint);
  // Uses the last stored decision, not the final confidences, so a removal is sent only to
  // listeners that saw the candidate added.
  if (passed) mFiltered->removed(candidate, trackPoint);
}
