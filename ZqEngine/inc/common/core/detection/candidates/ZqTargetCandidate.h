#pragma once

#include <core/detection/candidates/DetectionIdentifiers.h>
#include <core/detection/candidates/TrackingPlacementFilter.h>
#include <core/spatialscanner/ScoreConfig.h>

#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqPoint3.h>
#include <zqf/time/ZqTimestamp.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

// One tracked sound source: a direction that keeps coming back in a detector's detections. Its
// score rises by the score settings' increment with each detection (to at most 1) and falls by the
// decrement with each miss (without lower bound); every stored position passes through the
// candidate's placement filter. It keeps the current and the previous point of its track and a
// smoothed angular velocity (change per update: 0.2 x the latest change + 0.8 x the old rate).
//
// Score bands, in double with 1e-8 of slack: active while score >= gone limit and score > active
// limit; gone once score < gone limit; WasActive asks the same of the previous entry (false
// before the first change).
//
// Owns its filter, so it moves but is not copied. Not synchronised: its owner serialises every
// call.
class ZqTargetCandidate {
 public:
  struct TrackEntry {
    ZqTimestamp timestamp;
    ZqPoint3<float> position;
    float score = 0.0f;
  };

  // The first entry is (timestamp, filter's Update(position), min(scoreIncrement, 1)). The
  // filter must not be null (std::invalid_argument otherwise).
  ZqTargetCandidate(CandidateIdentifier identifier, ZqPoint3<float> position, ZqTimestamp timestamp, ScoreConfig config,
                    std::unique_ptr<TrackingPlacementFilter> filter);

  ZqTargetCandidate(ZqTargetCandidate&&) noexcept = default;
  ZqTargetCandidate& operator=(ZqTargetCandidate&&) noexcept = default;

  // A new detection: the filtered position with the score raised by factor x increment.
  void Move(ZqPoint3<float> position, ZqTimestamp timestamp, float factor);
  // What the filter makes of the position; entries and score stay, but a stateful filter takes
  // the position as a measurement.
  ZqPoint3<float> Move(ZqPoint3<float> position) const;
  // A missed update: the current position through the filter again, the score lowered.
  void DecrementScore(ZqTimestamp timestamp);
  // The current entry becomes the previous one; filter, settings and velocity stay.
  void UpdateTrackEntry(TrackEntry entry);

  const CandidateIdentifier& GetIdentifier() const { return mIdentifier; }
  ZqPoint3<float> GetPosition() const { return mCurrent.position; }
  float GetScore() const { return mCurrent.score; }
  TrackEntry GetTrackPoint() const { return mCurrent; }
  std::optional<TrackEntry> GetPreviousTrackPoint() const { return mPrevious; }
  // Azimuth rate, then elevation rate.
  std::pair<ZqAngle<float>, ZqAngle<float>> GetAngularVelocity() const { return {mAzimuthRate, mElevationRate}; }
  const ScoreConfig& GetScoreConfig() const { return mConfig; }

  bool IsActive() const;
  bool WasActive() const;
  bool IsGone() const;

  // Everything that Move and DecrementScore change, filter state included.
  struct Snapshot {
    TrackEntry current;
    std::optional<TrackEntry> previous;
    ZqAngle<float> azimuthRate;
    ZqAngle<float> elevationRate;
    std::vector<float> filterState;
  };
  // Save reuses the snapshot's storage; Restore neither allocates nor throws.
  void Save(Snapshot& snapshot) const;
  void Restore(const Snapshot& snapshot) noexcept;

 private:
  CandidateIdentifier mIdentifier;
  ScoreConfig mConfig;
  std::unique_ptr<TrackingPlacementFilter> mFilter;
  TrackEntry mCurrent;
  std::optional<TrackEntry> mPrevious;
  ZqAngle<float> mAzimuthRate;
  ZqAngle<float> mElevationRate;
  // The current position's azimuth and elevation when Move computed them (the next Move's
  // previous ones), or nothing.
  std::optional<std::pair<ZqAngle<float>, ZqAngle<float>>> mCurrentDirection;
};
