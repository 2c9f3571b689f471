/*
 * Keeps the track of one target: its current and previous entries, score and smoothed angular
 * rates. Positions given to the constructor, Move and DecrementScore pass through the placement
 * filter, whose state depends on the order of calls. Each new entry pushes the current one into
 * mPrevious, so comparing WasActive with IsActive shows a change of state.
 */
#include <core/detection/candidates/ZqTargetCandidate.h>

#include <core/detection/candidates/TrackingScoreWrapper.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

constexpr float kVelocityWeight = 0.2f;
constexpr float kVelocityMemory = 0.8f;

}  // namespace

ZqTargetCandidate::ZqTargetCandidate(CandidateIdentifier identifier, ZqPoint3<float> position, ZqTimestamp timestamp,
                                     ScoreConfig config, std::unique_ptr<TrackingPlacementFilter> filter)
    : mIdentifier(std::move(identifier)), mConfig(config), mFilter(std::move(filter)) {
  // Later methods dereference the filter unchecked, so null is refused here.
  if (!mFilter) {
    throw std::invalid_argument("ZqTargetCandidate: a candidate needs a placement filter");
  }
  mCurrent = TrackEntry{timestamp, mFilter->Update(position), std::min(mConfig.scoreIncrement, 1.0f)};
}

void ZqTargetCandidate::Move(ZqPoint3<float> position, ZqTimestamp timestamp, float factor) {
  const ZqPoint3<float> filtered = mFilter->Update(position);
  // Must run before mCurrent is overwritten. The cached direction is used if the last change was a
  // Move; otherwise the angles come from the stored position.
  const auto [previousAzimuth, previousElevation] =
      mCurrentDirection ? *mCurrentDirection : std::pair{mCurrent.position.Azimuth(), mCurrent.position.Elevation()};
  mPrevious = mCurrent;
  mCurrent = TrackEntry{timestamp, filtered, std::min(mPrevious->score + mConfig.scoreIncrement * factor, 1.0f)};
  mCurrentDirection.emplace(filtered.Azimuth(), filtered.Elevation());
  const ZqAngle<float> azimuthChange = mCurrentDirection->first - previousAzimuth;
  const ZqAngle<float> elevationChange = mCurrentDirection->second - previousElevation;
  // The change is per call, not per second. From a rate of 0, two changes of 10 degrees give 2 and
  // then 3.6.
  mAzimuthRate = azimuthChange * kVelocityWeight + mAzimuthRate * kVelocityMemory;
  mElevationRate = elevationChange * kVelocityWeight + mElevationRate * kVelocityMemory;
}

// Leaves entries and score alone, but a stateful filter still advances, as const does not reach
// through the pointer.
ZqPoint3<float> ZqTargetCandidate::Move(ZqPoint3<float> position) const { return mFilter->Update(position); }

void ZqTargetCandidate::DecrementScore(ZqTimestamp timestamp) {
  // Without a measurement, the last filtered position is fed back in.
  const ZqPoint3<float> filtered = mFilter->Update(mCurrent.position);
  mPrevious = mCurrent;
  mCurrent = TrackEntry{timestamp, filtered, mPrevious->score - mConfig.scoreDecrement};
  mCurrentDirection.reset();
}

void ZqTargetCandidate::UpdateTrackEntry(TrackEntry entry) {
  mPrevious = mCurrent;
  mCurrent = entry;
  mCurrentDirection.reset();
}

bool ZqTargetCandidate::IsActive() const { return TrackingScoreWrapper(mConfig).IsActive(mCurrent.score); }

bool ZqTargetCandidate::WasActive() const {
  return mPrevious && TrackingScoreWrapper(mConfig).IsActive(mPrevious->score);
}

bool ZqTargetCandidate::IsGone() const { return TrackingScoreWrapper(mConfig).IsGone(mCurrent.score); }

void ZqTargetCandidate::Save(Snapshot& snapshot) const {
  snapshot.current = mCurrent;
  snapshot.previous = mPrevious;
  snapshot.azimuthRate = mAzimuthRate;
  snapshot.elevationRate = mElevationRate;
  mFilter->SaveState(snapshot.filterState);
}

void ZqTargetCandidate::Restore(const Snapshot& snapshot) noexcept {
  mCurrent = snapshot.current;
  mPrevious = snapshot.previous;
  mAzimuthRate = snapshot.azimuthRate;
  mElevationRate = snapshot.elevationRate;
  mFilter->RestoreState(snapshot.filterState);
  // The cached direction is not in the snapshot and would belong to the replaced position.
  mCurrentDirection.reset();
}
