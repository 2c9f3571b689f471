#pragma once

#include <core/detection/candidates/DetectionIdentifiers.h>

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class CombinedInternalDetectionProvider;

// One detector's alert: on while it has at least one detection. The callback runs, outside the
// lock, when the state may have changed: at the first detection and whenever the set is empty
// after a removal. An empty callback throws std::bad_function_call from that call.
class DetectionAlerter {
 public:
  explicit DetectionAlerter(std::function<void()> callback);

  void AddDetection(const CandidateIdentifier& candidate);
  void RemoveDetection(const CandidateIdentifier& candidate);
  bool GetAlertState() const;

 private:
  std::function<void()> mCallback;
  std::unordered_set<CandidateIdentifier> mActive;
  mutable std::mutex mMutex;
};

// The alerters of the registered detectors. Detections of an unknown detector are ignored. The
// alerters are called after the map's lock is released, so callbacks may call back in.
class DetectionAlertDetectorManager {
 public:
  DetectionAlertDetectorManager();

  // A detector that already has an alerter keeps it (and its callback).
  void AddDetector(const DetectorIdentifier& detector, std::function<void()> callback);
  void RemoveDetector(const DetectorIdentifier& detector);
  void RemoveDeadDetectors(const std::vector<DetectorIdentifier>& living);
  bool GetAlertState(const DetectorIdentifier& detector) const;
  void AddDetectionForDetector(const DetectorIdentifier& detector, const CandidateIdentifier& candidate);
  void RemoveDetectionForDetector(const DetectorIdentifier& detector, const CandidateIdentifier& candidate);

 private:
  std::shared_ptr<DetectionAlerter> Find(const DetectorIdentifier& detector) const;

  mutable std::mutex mMutex;
  std::unordered_map<DetectorIdentifier, std::shared_ptr<DetectionAlerter>> mAlerters;
};

// The alert states of several detectors, fed by the added and removed announcements of a
// combined provider. Destruction waits for a notification under way; notifications that come
// later (or while it waits) do nothing. Announcements racing with each other are serialised.
class DetectionAlertManager {
 public:
  explicit DetectionAlertManager(CombinedInternalDetectionProvider& provider);
  ~DetectionAlertManager();

  DetectionAlertManager(const DetectionAlertManager&) = delete;
  DetectionAlertManager& operator=(const DetectionAlertManager&) = delete;

  void AddDetector(const DetectorIdentifier& detector, std::function<void()> callback);
  void RemoveDetector(const DetectorIdentifier& detector);
  void RemoveDeadDetectors(const std::vector<DetectorIdentifier>& living);
  bool GetAlertState(const DetectorIdentifier& detector) const;

  // What the slots share with the manager: the detectors while the manager lives.
  struct Lifetime {
    std::mutex mutex;
    DetectionAlertDetectorManager* detectors = nullptr;
  };

 private:
  std::shared_ptr<Lifetime> mLifetime;
  std::unique_ptr<DetectionAlertDetectorManager> mDetectors;
};
