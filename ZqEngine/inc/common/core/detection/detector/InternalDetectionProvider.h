#pragma once

#include <core/detection/candidates/DetectionIdentifiers.h>
#include <core/detection/detector/DetectionRecords.h>

#include <zqf/signal/ZqSignal.h>

// The detections of one detector: each one is announced added, then updated any number of
// times, then removed. Slots run on the detector's thread, synchronously.
class InternalDetectionProvider {
 public:
  using DetectionSlot = ZqSlot<void(const CandidateIdentifier&, const ClassifierSet&, const TrackPoint&)>;
  using RemovalSlot = ZqSlot<void(const CandidateIdentifier&, const TrackPoint&)>;

  virtual ~InternalDetectionProvider() = default;
  virtual ZqConnection ConnectToCandidateAdded(const DetectionSlot& slot) = 0;
  virtual ZqConnection ConnectToCandidateUpdated(const DetectionSlot& slot) = 0;
  virtual ZqConnection ConnectToCandidateRemoved(const RemovalSlot& slot) = 0;
};

// A provider whose owner fires its three signals itself.
class InternalDetectionProviderAdapter : public InternalDetectionProvider {
 public:
  ZqConnection ConnectToCandidateAdded(const DetectionSlot& slot) override { return added.connect(slot); }
  ZqConnection ConnectToCandidateUpdated(const DetectionSlot& slot) override { return updated.connect(slot); }
  ZqConnection ConnectToCandidateRemoved(const RemovalSlot& slot) override { return removed.connect(slot); }

  ZqSignal<void(const CandidateIdentifier&, const ClassifierSet&, const TrackPoint&)> added;
  ZqSignal<void(const CandidateIdentifier&, const ClassifierSet&, const TrackPoint&)> updated;
  ZqSignal<void(const CandidateIdentifier&, const TrackPoint&)> removed;
};

// The detections of several detectors, each announcement led by its detector's identifier. The
// signals fire on the threads of the detectors, possibly at the same time.
class CombinedInternalDetectionProvider {
 public:
  using DetectionSlot =
      ZqSlot<void(const DetectorIdentifier&, const CandidateIdentifier&, const ClassifierSet&, const TrackPoint&)>;
  using RemovalSlot = ZqSlot<void(const DetectorIdentifier&, const CandidateIdentifier&, const TrackPoint&)>;

  virtual ~CombinedInternalDetectionProvider() = default;
  virtual ZqConnection ConnectToCandidateAdded(const DetectionSlot& slot) = 0;
  virtual ZqConnection ConnectToCandidateUpdated(const DetectionSlot& slot) = 0;
  virtual ZqConnection ConnectToCandidateRemoved(const RemovalSlot& slot) = 0;
};
