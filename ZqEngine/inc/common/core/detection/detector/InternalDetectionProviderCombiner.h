#pragma once

#include <core/detection/detector/InternalDetectionProvider.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <array>
#include <memory>
#include <mutex>
#include <unordered_map>

// Forwards the announcements of any number of detectors' providers, each under its detector's
// identifier, synchronously on the provider's thread. A detector is connected once: a second
// ConnectProvider for it logs "TrackingDataManager: trying to add already-existent detection
// provider" and the first connection stays. The signals live in a shared scope that forwarding
// slots still connected keep alive.
class InternalDetectionProviderCombiner : public CombinedInternalDetectionProvider {
 public:
  struct SignalScope {
    ZqSignal<void(const DetectorIdentifier&, const CandidateIdentifier&, const ClassifierSet&, const TrackPoint&)>
        added;
    ZqSignal<void(const DetectorIdentifier&, const CandidateIdentifier&, const ClassifierSet&, const TrackPoint&)>
        updated;
    ZqSignal<void(const DetectorIdentifier&, const CandidateIdentifier&, const TrackPoint&)> removed;
  };

  InternalDetectionProviderCombiner();

  ZqConnection ConnectToCandidateAdded(const DetectionSlot& slot) override;
  ZqConnection ConnectToCandidateUpdated(const DetectionSlot& slot) override;
  ZqConnection ConnectToCandidateRemoved(const RemovalSlot& slot) override;

  void ConnectProvider(const DetectorIdentifier& detector, InternalDetectionProvider& provider);
  // Disconnects the detector; false (and nothing logged) when it is not connected.
  bool DisconnectProvider(const DetectorIdentifier& detector);

 private:
  std::shared_ptr<SignalScope> mScope;
  std::unordered_map<DetectorIdentifier, std::array<ZqScopedConnection, 3>> mConnections;
  std::mutex mMutex;
};

// The two combiners of the system's detectors: the unfiltered one for the providers that announce
// every detection, the default one for those that announce only the detections passing their
// classification filter.
class TrackingDataManager {
 public:
  TrackingDataManager();

  void AddDetectionProvider(const DetectorIdentifier& detector, InternalDetectionProvider& provider);
  void AddFilteredProvider(const DetectorIdentifier& detector, InternalDetectionProvider& provider);
  // From both combiners; logs "TrackingDataManager: trying to remove non-existent detection
  // provider" once for each combiner that does not hold the detector.
  void RemoveDetectionProvider(const DetectorIdentifier& detector);

  CombinedInternalDetectionProvider& UnfilteredProvider() { return *mUnfiltered; }
  CombinedInternalDetectionProvider& DefaultProvider() { return *mDefault; }

 private:
  std::shared_ptr<InternalDetectionProviderCombiner> mUnfiltered;
  std::shared_ptr<InternalDetectionProviderCombiner> mDefault;
};
