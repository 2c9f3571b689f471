#pragma once

#include <core/detection/candidates/CandidateTrackPoint.h>
#include <core/detection/candidates/DetectionIdentifiers.h>
#include <core/detection/detector/DetectionRecords.h>
#include <core/detection/detector/InternalDetectionProvider.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// Receives one candidate's classified track: added when it becomes active, updated with its
// latest confidences, removed when it ends. The confidences are one per label of the detector.
class ClassifiedTrackHandler {
 public:
  virtual ~ClassifiedTrackHandler() = default;
  virtual void OnDetectionAdd(const CandidateIdentifier& candidate, CandidateTrackPoint&& point,
                              std::vector<double>&& confidences) = 0;
  virtual void OnDetectionUpdate(const CandidateIdentifier& candidate, CandidateTrackPoint&& point,
                                 std::vector<double>&& confidences) = 0;
  virtual void OnDetectionRemove(const CandidateIdentifier& candidate, CandidateTrackPoint&& point,
                                 std::vector<double>&& confidences) = 0;
};

// Joins candidates' track points with the confidences that arrive for them separately and hands
// each track event, with the candidate's current confidences, to the candidate's handler. Any
// thread; the lock is never held while a handler runs.
class ClassifiedTrackGenerator {
 public:
  // A candidate already recorded logs "TargetCandidateManager::CandidateActivated(...) Candidate
  // already exists" and keeps its first confidences and handler.
  void CandidateActivated(CandidateIdentifier candidate, CandidateTrackPoint point, std::vector<double> confidences,
                          std::shared_ptr<ClassifiedTrackHandler> handler);
  // Unknown candidates log "...CandidateUpdated(...) Candidate does not exist" (respectively
  // CandidateDeactivated) and call nothing.
  void CandidateUpdated(CandidateIdentifier candidate, CandidateTrackPoint point);
  void CandidateDeactivated(CandidateIdentifier candidate, CandidateTrackPoint point);
  // Overwrites the stored confidences from index first on; an unknown candidate is ignored, and
  // values reaching past the stored confidences are ignored with a warning.
  void CandidateClassified(CandidateIdentifier candidate, size_t first, const std::vector<double>& values);

  size_t CandidateCount() const;

 private:
  struct Entry {
    std::vector<double> confidences;
    std::shared_ptr<ClassifiedTrackHandler> handler;
  };
  std::unordered_map<CandidateIdentifier, Entry> mCandidates;
  mutable std::mutex mMutex;
};

// Turns classified tracks into announcements of two providers: the unfiltered one announces every
// candidate, the filtered one only while its confidences pass the filter (a candidate that starts
// or stops passing is added or removed there). Any thread; the signals fire after the lock is
// released, on the caller's thread.
class FilteredTransformClassifiedTrackHandler : public ClassifiedTrackHandler {
 public:
  using Filter = std::function<bool(const std::vector<double>& confidences, const std::vector<double>& thresholds)>;

  FilteredTransformClassifiedTrackHandler(Filter filter, std::vector<double> thresholds,
                                          std::vector<std::string> labels);

  // The filter of the detection signal handler: some confidence above its threshold minus 1e-8.
  static bool PassesAnyThreshold(const std::vector<double>& confidences, const std::vector<double>& thresholds);

  InternalDetectionProvider& GetUnfilteredProvider() { return *mUnfiltered; }
  InternalDetectionProvider& GetFilteredProvider() { return *mFiltered; }
  const ClassifierSet& GetClassifierSet() const { return mSet; }

  void OnDetectionAdd(const CandidateIdentifier& candidate, CandidateTrackPoint&& point,
                      std::vector<double>&& confidences) override;
  void OnDetectionUpdate(const CandidateIdentifier& candidate, CandidateTrackPoint&& point,
                         std::vector<double>&& confidences) override;
  void OnDetectionRemove(const CandidateIdentifier& candidate, CandidateTrackPoint&& point,
                         std::vector<double>&& confidences) override;

 private:
  std::mutex mMutex;
  std::unordered_map<CandidateIdentifier, bool> mDecisions;
  Filter mFilter;
  ClassifierSet mSet;
  std::shared_ptr<InternalDetectionProviderAdapter> mUnfiltered;
  std::shared_ptr<InternalDetectionProviderAdapter> mFiltered;
};
