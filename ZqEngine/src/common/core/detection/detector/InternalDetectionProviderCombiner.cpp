#include <core/detection/detector/InternalDetectionProviderCombiner.h>

#include <zqf/log/ZqLog.h>

InternalDetectionProviderCombiner::InternalDetectionProviderCombiner() : mScope(std::make_shared<SignalScope>()) {
  mConnections.max_load_factor(1.0f);
}

ZqConnection InternalDetectionProviderCombiner::ConnectToCandidateAdded(const DetectionSlot& slot) {
  return mScope->added.connect(slot);
}

ZqConnection InternalDetectionProviderCombiner::ConnectToCandidateUpdated(const DetectionSlot& slot) {
  return mScope->updated.connect(slot);
}

ZqConnection InternalDetectionProviderCombiner::ConnectToCandidateRemoved(const RemovalSlot& slot) {
  return mScope->removed.connect(slot);
}

void InternalDetectionProviderCombiner::ConnectProvider(const DetectorIdentifier& detector,
                                                        InternalDetectionProvider& provider) {
  const std::shared_ptr<SignalScope> scope = mScope;
  std::array<ZqScopedConnection, 3> connections{
      provider.ConnectToCandidateAdded(
          [detector, scope](const CandidateIdentifier& candidate, const ClassifierSet& set, const TrackPoint& point) {
            scope->added(detector, candidate, set, point);
          }),
      provider.ConnectToCandidateUpdated(
          [detector, scope](const CandidateIdentifier& candidate, const ClassifierSet& set, const TrackPoint& point) {
            scope->updated(detector, candidate, set, point);
          }),
      provider.ConnectToCandidateRemoved(
          [detector, scope](const CandidateIdentifier& candidate, const TrackPoint& point) {
            scope->removed(detector, candidate, point);
          })};
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mConnections.emplace(detector, std::move(connections)).second) {
    // The new connections end here; the first registration stays.
    ZqPrintError("TrackingDataManager: trying to add already-existent detection provider");
  }
}

bool InternalDetectionProviderCombiner::DisconnectProvider(const DetectorIdentifier& detector) {
  std::array<ZqScopedConnection, 3> ending;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mConnections.find(detector);
    if (found == mConnections.end()) return false;
    ending = std::move(found->second);
    mConnections.erase(found);
  }
  return true;
}

TrackingDataManager::TrackingDataManager()
    : mUnfiltered(std::make_shared<InternalDetectionProviderCombiner>()),
      mDefault(std::make_shared<InternalDetectionProviderCombiner>()) {}

void TrackingDataManager::AddDetectionProvider(const DetectorIdentifier& detector,
                                               InternalDetectionProvider& provider) {
  mUnfiltered->ConnectProvider(detector, provider);
}

void TrackingDataManager::AddFilteredProvider(const DetectorIdentifier& detector, InternalDetectionProvider& provider) {
  mDefault->ConnectProvider(detector, provider);
}

void TrackingDataManager::RemoveDetectionProvider(const DetectorIdentifier& detector) {
  for (InternalDetectionProviderCombiner* combiner : {mUnfiltered.get(), mDefault.get()}) {
    if (!combiner->DisconnectProvider(detector)) {
      ZqPrintError("TrackingDataManager: trying to remove non-existent detection provider");
    }
  }
}
