#include <core/detection/detector/DetectionAlertManager.h>

#include <core/detection/detector/InternalDetectionProvider.h>

#include <algorithm>

DetectionAlerter::DetectionAlerter(std::function<void()> callback) : mCallback(std::move(callback)) {
  mActive.max_load_factor(1.0f);
}

void DetectionAlerter::AddDetection(const CandidateIdentifier& candidate) {
  bool wasEmpty = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    wasEmpty = mActive.empty();
    mActive.insert(candidate);
  }
  if (wasEmpty) mCallback();
}

void DetectionAlerter::RemoveDetection(const CandidateIdentifier& candidate) {
  bool empty = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mActive.erase(candidate);
    empty = mActive.empty();
  }
  if (empty) mCallback();
}

bool DetectionAlerter::GetAlertState() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return !mActive.empty();
}

DetectionAlertDetectorManager::DetectionAlertDetectorManager() { mAlerters.max_load_factor(1.0f); }

void DetectionAlertDetectorManager::AddDetector(const DetectorIdentifier& detector, std::function<void()> callback) {
  auto alerter = std::make_shared<DetectionAlerter>(std::move(callback));
  std::lock_guard<std::mutex> lock(mMutex);
  mAlerters.emplace(detector, std::move(alerter));
}

void DetectionAlertDetectorManager::RemoveDetector(const DetectorIdentifier& detector) {
  std::shared_ptr<DetectionAlerter> leaving;
  std::lock_guard<std::mutex> lock(mMutex);
  const auto found = mAlerters.find(detector);
  if (found == mAlerters.end()) return;
  leaving = std::move(found->second);
  mAlerters.erase(found);
}

void DetectionAlertDetectorManager::RemoveDeadDetectors(const std::vector<DetectorIdentifier>& living) {
  std::lock_guard<std::mutex> lock(mMutex);
  std::erase_if(mAlerters, [&](const auto& entry) {
    return std::find(living.begin(), living.end(), entry.first) == living.end();
  });
}

std::shared_ptr<DetectionAlerter> DetectionAlertDetectorManager::Find(const DetectorIdentifier& detector) const {
  std::lock_guard<std::mutex> lock(mMutex);
  const auto found = mAlerters.find(detector);
  return found == mAlerters.end() ? nullptr : found->second;
}

bool DetectionAlertDetectorManager::GetAlertState(const DetectorIdentifier& detector) const {
  const std::shared_ptr<DetectionAlerter> alerter = Find(detector);
  return alerter && alerter->GetAlertState();
}

void DetectionAlertDetectorManager::AddDetectionForDetector(const DetectorIdentifier& detector,
                                                            const CandidateIdentifier& candidate) {
  if (const std::shared_ptr<DetectionAlerter> alerter = Find(detector)) alerter->AddDetection(candidate);
}

void DetectionAlertDetectorManager::RemoveDetectionForDetector(const DetectorIdentifier& detector,
                                                               const CandidateIdentifier& candidate) {
  if (const std::shared_ptr<DetectionAlerter> alerter = Find(detector)) alerter->RemoveDetection(candidate);
}

DetectionAlertManager::DetectionAlertManager(CombinedInternalDetectionProvider& provider)
    : mLifetime(std::make_shared<Lifetime>()), mDetectors(std::make_unique<DetectionAlertDetectorManager>()) {
  mLifetime->detectors = mDetectors.get();
  // The slots hold the lifetime, not the manager: once destruction has cleared it under its lock,
  // a late notification finds no detectors and returns.
  const std::weak_ptr<Lifetime> lifetime = mLifetime;
  provider.ConnectToCandidateAdded([lifetime](const DetectorIdentifier& detector, const CandidateIdentifier& candidate,
                                              const ClassifierSet&, const TrackPoint&) {
    const std::shared_ptr<Lifetime> alive = lifetime.lock();
    if (!alive) return;
    std::lock_guard<std::mutex> lock(alive->mutex);
    if (alive->detectors) alive->detectors->AddDetectionForDetector(detector, candidate);
  });
  provider.ConnectToCandidateRemoved(
      [lifetime](const DetectorIdentifier& detector, const CandidateIdentifier& candidate, const TrackPoint&) {
        const std::shared_ptr<Lifetime> alive = lifetime.lock();
        if (!alive) return;
        std::lock_guard<std::mutex> lock(alive->mutex);
        if (alive->detectors) alive->detectors->RemoveDetectionForDetector(detector, candidate);
      });
}

DetectionAlertManager::~DetectionAlertManager() {
  {
    // Waits for a notification under way; the ones after it find no detectors.
    std::lock_guard<std::mutex> lock(mLifetime->mutex);
    mLifetime->detectors = nullptr;
  }
  mDetectors.reset();
  mLifetime.reset();
}

void DetectionAlertManager::AddDetector(const DetectorIdentifier& detector, std::function<void()> callback) {
  mDetectors->AddDetector(detector, std::move(callback));
}

void DetectionAlertManager::RemoveDetector(const DetectorIdentifier& detector) { mDetectors->RemoveDetector(detector); }

void DetectionAlertManager::RemoveDeadDetectors(const std::vector<DetectorIdentifier>& living) {
  mDetectors->RemoveDeadDetectors(living);
}

bool DetectionAlertManager::GetAlertState(const DetectorIdentifier& detector) const {
  return mDetectors->GetAlertState(detector);
}
