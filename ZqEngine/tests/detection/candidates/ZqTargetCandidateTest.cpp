// Target candidates: their scores, activity bands, track entries and angular velocity.

#include <core/detection/candidates/ZqTargetCandidate.h>

#include <core/detection/candidates/TrackingScoreWrapper.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"

#include <cmath>
#include <memory>
#include <vector>

namespace zq_target_candidate_test {

namespace candidate_test {

// Drives single candidates through detections and misses and checks score, track entries, angular
// velocity and placement after each step. A detection goes in through Move and a miss through
// DecrementScore; both write a new track entry, and the one before it stays readable as the
// previous entry. The score decides between active, neither and gone, while the position stored is
// what the candidate's own placement filter returns. The helpers fix the rest of the setup, so
// that a test names only the numbers it depends on.
ScoreConfig Config(float increment, float decrement, float activeLimit, float goneLimit) {
  ScoreConfig config;
  config.timePerScore = ZqTimeInterval::Seconds(0.1);
  config.scoreIncrement = increment;
  config.scoreDecrement = decrement;
  config.scoreIsActiveLimit = activeLimit;
  config.scoreIsGoneLimit = goneLimit;
  return config;
}

// Points on the unit sphere, so a test can state its moves in degrees and read the angular
// velocity back in the same unit.
ZqPoint3<float> Direction(float azimuthDegrees, float elevationDegrees) {
  return ZqPoint3<float>::FromAzimuthElevationAndDistance(ZqAngle<float>::Deg(azimuthDegrees),
                                                          ZqAngle<float>::Deg(elevationDegrees), 1.0f);
}

// The filter passes positions through, so the stored position is the one given. The first entry
// has timestamp 100, which is why the tests continue from 200.
ZqTargetCandidate Candidate(const ScoreConfig& config, ZqPoint3<float> position = Direction(0, 0)) {
  return ZqTargetCandidate("det-1", position, ZqTimestamp(100), config,
                           std::make_unique<NoopTrackingPlacementFilter>());
}

TEST(ZqTargetCandidateTest, ScoresRiseToOneAndFallWithoutBound) {
  struct Case {
    const char* name;
    ScoreConfig config;
    std::vector<char> steps;    // 'm' Move, 'd' DecrementScore
    // One longer than steps, since construction already counts as a detection and yields the first
    // score.
    std::vector<float> scores;  // the first, then after each step
  };
  // The cap acts on both ways up: 0.8 + 0.4 stops at 1, and a first increment of 1.5 starts at 1.
  // Nothing stops the way down, so 0.2 - 0.3 gives -0.1 and another miss -0.4.
  const Case cases[] = {
      {"0.4 per detection", Config(0.4f, 0.3f, 0.6f, 0.0f), {'m', 'm', 'm'}, {0.4f, 0.8f, 1.0f, 1.0f}},
      {"an increment above 1 starts at 1", Config(1.5f, 0.3f, 0.6f, 0.0f), {'d'}, {1.0f, 0.7f}},
      {"misses fall below zero", Config(0.5f, 0.3f, 0.6f, 0.0f), {'d', 'd', 'd'}, {0.5f, 0.2f, -0.1f, -0.4f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZqTargetCandidate candidate = Candidate(c.config);
    EXPECT_FLOAT_EQ(candidate.GetScore(), c.scores[0]);
    for (size_t k = 0; k < c.steps.size(); ++k) {
      // A different time for each step, so the timestamp check below proves that misses, too,
      // write an entry of their own.
      const ZqTimestamp time(200 + static_cast<long long>(k));
      if (c.steps[k] == 'm') {
        candidate.Move(Direction(0, 0), time, 1.0f);
      } else {
        candidate.DecrementScore(time);
      }
      EXPECT_FLOAT_EQ(candidate.GetScore(), c.scores[k + 1]) << "step " << k;
      EXPECT_EQ(candidate.GetTrackPoint().timestamp, time);
    }
  }
  // The factor scales the increment.
  ZqTargetCandidate half = Candidate(Config(0.4f, 0.3f, 0.6f, 0.0f));
  half.Move(Direction(0, 0), ZqTimestamp(200), 0.5f);
  // 0.4 from construction plus 0.5 * 0.4.
  EXPECT_FLOAT_EQ(half.GetScore(), 0.6f);
}

TEST(ZqTargetCandidateTest, TellsActiveNeitherAndGoneByTheLimits) {
  const ScoreConfig config = Config(0.3f, 0.3f, 0.6f, 0.0f);
  struct Case {
    float score;
    bool active;
    bool gone;
  };
  // Both limits belong to their band: exactly 0.6 is active and exactly 0 is gone, while 0.5999
  // and 1e-7 are neither.
  const Case cases[] = {
      {1.0f, true, false},   {0.6f, true, false}, {0.5999f, false, false}, {0.3f, false, false},
      {1e-7f, false, false}, {0.0f, false, true}, {-0.1f, false, true},
  };
  TrackingScoreWrapper wrapper(config);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.score);
    ZqTargetCandidate candidate = Candidate(config);
    // Puts the score in directly, without increment or cap, so values such as -0.1 need no run of
    // misses.
    candidate.UpdateTrackEntry({ZqTimestamp(300), Direction(0, 0), c.score});
    EXPECT_EQ(candidate.IsActive(), c.active);
    EXPECT_EQ(candidate.IsGone(), c.gone);
    // The wrapper and the candidate have to draw the bands alike, as they are given the same
    // configuration.
    EXPECT_EQ(wrapper.IsActive(c.score), c.active);
    EXPECT_EQ(wrapper.IsGone(c.score), c.gone);
  }
  EXPECT_FLOAT_EQ(wrapper.IncrementScore(0.9f, 1.0f), 1.0f);
  // 0.2 + 0.5 * 0.3: the factor scales the increment here just as it does in Move.
  EXPECT_FLOAT_EQ(wrapper.IncrementScore(0.2f, 0.5f), 0.35f);
  EXPECT_FLOAT_EQ(wrapper.DecrementScore(-0.2f), -0.5f);
}

TEST(ZqTargetCandidateTest, WasActiveAsksThePreviousEntry) {
  const ScoreConfig config = Config(1.0f, 0.3f, 0.6f, 0.0f);
  ZqTargetCandidate candidate = Candidate(config);
  // Active from the start, but there is no previous entry yet.
  EXPECT_TRUE(candidate.IsActive());
  // A missing previous entry counts as not active, so a new candidate that starts active looks
  // like one that has just become so.
  EXPECT_FALSE(candidate.WasActive());
  // The scores run 1.0, 0.7, 0.4, 0.1 against a limit of 0.6. Each miss shifts the current entry
  // to the previous one, so WasActive lags IsActive by one step; after 0.4 the two differ, which
  // marks the moment activity ends.
  candidate.DecrementScore(ZqTimestamp(200));
  EXPECT_TRUE(candidate.WasActive());
  EXPECT_TRUE(candidate.IsActive());
  candidate.DecrementScore(ZqTimestamp(300));
  EXPECT_TRUE(candidate.WasActive());
  EXPECT_FALSE(candidate.IsActive());
  candidate.DecrementScore(ZqTimestamp(400));
  EXPECT_FALSE(candidate.WasActive());
}

TEST(ZqTargetCandidateTest, SmoothsItsAngularVelocityPerUpdate) {
  ZqTargetCandidate candidate = Candidate(Config(0.2f, 0.1f, 0.5f, 0.0f), Direction(0, 0));
  candidate.Move(Direction(10, -5), ZqTimestamp(200), 1.0f);
  auto [azimuthRate, elevationRate] = candidate.GetAngularVelocity();
  // The new rate is 0.8 of the old one plus 0.2 of the angle moved: from rest, 0.2 * 10 = 2 and
  // 0.2 * -5 = -1.
  EXPECT_NEAR(azimuthRate.Deg(), 2.0f, 1e-4f);
  EXPECT_NEAR(elevationRate.Deg(), -1.0f, 1e-4f);
  // Standing still keeps 0.8 of it; the time between entries does not enter.
  candidate.Move(Direction(10, -5), ZqTimestamp(90000000000), 1.0f);
  std::tie(azimuthRate, elevationRate) = candidate.GetAngularVelocity();
  EXPECT_NEAR(azimuthRate.Deg(), 1.6f, 1e-4f);
  EXPECT_NEAR(elevationRate.Deg(), -0.8f, 1e-4f);
  // A miss and a new entry leave it alone.
  candidate.DecrementScore(ZqTimestamp(90000000001));
  // The entry jumps 30 degrees in azimuth. Counted as a move, it would raise the rate to 0.8 * 1.6
  // + 0.2 * 30 = 7.28.
  candidate.UpdateTrackEntry({ZqTimestamp(90000000002), Direction(40, 40), 0.9f});
  std::tie(azimuthRate, elevationRate) = candidate.GetAngularVelocity();
  EXPECT_NEAR(azimuthRate.Deg(), 1.6f, 1e-4f);
  EXPECT_EQ(candidate.GetPosition(), Direction(40, 40));
  // The previous entry is the one written by the miss, so UpdateTrackEntry appends and does not
  // replace the current entry.
  EXPECT_EQ(candidate.GetPreviousTrackPoint()->timestamp, ZqTimestamp(90000000001));
}

TEST(ZqTargetCandidateTest, StoresWhatItsFilterMakesOfEachPosition) {
  // A velocity filter doubles each position's offset from its reference.
  const ZqPoint3<float> reference(0.0f, 0.0f, 1.0f);
  ZqTargetCandidate candidate("det-2", ZqPoint3<float>(0.5f, 0.0f, 1.0f), ZqTimestamp(1),
                              Config(0.2f, 0.1f, 0.5f, 0.0f),
                              std::make_unique<VelocityTrackingPlacementFilter>(reference));
  // The constructor filters its position as well: 2 * (0.5, 0, 1) - (0, 0, 1) = (1, 0, 1).
  EXPECT_EQ(candidate.GetPosition(), ZqPoint3<float>(1.0f, 0.0f, 1.0f));
  // Move with a position alone returns the filtered point but stores nothing: the candidate stays
  // at (1, 0, 1).
  EXPECT_EQ(candidate.Move(ZqPoint3<float>(0.25f, 0.0f, 1.0f)), ZqPoint3<float>(0.5f, 0.0f, 1.0f));
  EXPECT_EQ(candidate.GetPosition(), ZqPoint3<float>(1.0f, 0.0f, 1.0f));
  candidate.DecrementScore(ZqTimestamp(2));
  // A miss sends the stored, already filtered position through the filter once more, here to (2,
  // 0, 1). With this filter a candidate therefore keeps moving while it is not detected.
  EXPECT_EQ(candidate.GetPosition(), ZqPoint3<float>(1.0f, 0.0f, 1.0f) * 2.0f - reference);
  EXPECT_EQ(candidate.GetIdentifier(), "det-2");

  // The filter is needed from construction on, so a null one is refused there and not at the first
  // move.
  EXPECT_EQ(ZqErrorText<std::invalid_argument>(
                [] { ZqTargetCandidate("det-3", ZqPoint3<float>(), ZqTimestamp(1), ScoreConfig(), nullptr); }),
            "ZqTargetCandidate: a candidate needs a placement filter");
}

TEST(ZqTargetCandidateTest, ARestoredCandidateIsBackInTheSavedState) {
  ZqTargetCandidate candidate("det-4", Direction(10, 0), ZqTimestamp(1), Config(0.2f, 0.1f, 0.5f, 0.0f),
                              std::make_unique<KalmanTrackingPlacementFilter>());
  candidate.Move(Direction(12, 1), ZqTimestamp(2), 1.0f);
  // The twin is built by the same steps and not copied, so it shares no filter state with the
  // candidate.
  ZqTargetCandidate twin("det-4", Direction(10, 0), ZqTimestamp(1), Config(0.2f, 0.1f, 0.5f, 0.0f),
                         std::make_unique<KalmanTrackingPlacementFilter>());
  twin.Move(Direction(12, 1), ZqTimestamp(2), 1.0f);

  ZqTargetCandidate::Snapshot snapshot;
  candidate.Save(snapshot);
  // Changes everything the snapshot has to cover: position, score, velocity, both entries and the
  // track inside the Kalman filter.
  candidate.Move(Direction(30, 5), ZqTimestamp(3), 1.0f);
  candidate.DecrementScore(ZqTimestamp(4));
  candidate.Restore(snapshot);
  // Both go on alike: entries, score, velocity and the filter's track.
  for (ZqTargetCandidate* c : {&candidate, &twin}) c->Move(Direction(14, 2), ZqTimestamp(5), 1.0f);
  // Exact equality is fair, as both run the same arithmetic from the same state. A filter track
  // left out of the snapshot would show here, because the next position is blended from it.
  EXPECT_EQ(candidate.GetPosition(), twin.GetPosition());
  // 0.2 + 0.2 + 0.2 = 0.6 for both; without the restore the candidate would stand at 0.7.
  EXPECT_EQ(candidate.GetScore(), twin.GetScore());
  // The previous entry must be the one from time 2, not a leftover from time 3 or 4.
  EXPECT_EQ(candidate.GetPreviousTrackPoint()->timestamp, twin.GetPreviousTrackPoint()->timestamp);
  EXPECT_EQ(candidate.GetAngularVelocity().first.Deg(), twin.GetAngularVelocity().first.Deg());
  EXPECT_EQ(candidate.GetAngularVelocity().second.Deg(), twin.GetAngularVelocity().second.Deg());
}

}  // namespace candidate_test

}  // namespace zq_target_candidate_test
