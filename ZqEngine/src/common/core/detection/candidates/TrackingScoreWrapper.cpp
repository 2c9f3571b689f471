/*
 * Steps a track score up or down and sorts it against two configured limits, with a slack for
 * rounding.
 */
#include <core/detection/candidates/TrackingScoreWrapper.h>

#include <algorithm>

namespace {

constexpr double kSlack = 1e-8;

}  // namespace

float TrackingScoreWrapper::IncrementScore(float score, float factor) const {
  return std::min(score + factor * mConfig.scoreIncrement, 1.0f);
}

float TrackingScoreWrapper::DecrementScore(float score) const { return score - mConfig.scoreDecrement; }

bool TrackingScoreWrapper::IsActive(float score) const {
  const double value = score;
  // The first test is the exact negation of IsGone, so a gone score is never active, whatever the
  // active limit.
  return value >= static_cast<double>(mConfig.scoreIsGoneLimit) + kSlack &&
         value > static_cast<double>(mConfig.scoreIsActiveLimit) - kSlack;
}

bool TrackingScoreWrapper::IsGone(float score) const {
  return static_cast<double>(score) < static_cast<double>(mConfig.scoreIsGoneLimit) + kSlack;
}
