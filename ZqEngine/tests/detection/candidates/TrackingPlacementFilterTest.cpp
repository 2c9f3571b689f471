// Placement filters and the Kalman filter behind them, the filter checked against the equations
// written out in numpy and against OpenCV's cv::KalmanFilter set up as the same model.

#include <core/detection/candidates/TrackingPlacementFilter.h>
#include <core/detection/candidates/ZqKalmanFilter.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>

#include "support/ZqErrorText.h"
#include "support/ZqReferenceTool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace tracking_placement_filter_test {

namespace filter_test {

// Runs positions through the Kalman filter on its own and through the placement filters, and
// compares the answers with hand-worked values, a Python script and an OpenCV filter. The Kalman
// filter carries state, so the order of the measurements is part of a case: the first sets the
// track, and later ones are blended with a prediction from position and velocity. A reference must
// therefore be fed the same measurements from the first one on. Saved state travels as a plain
// vector of floats, which lets a test wind a filter back and repeat a step. Bitwise comparison
// serves where a point must come through untouched, tolerances where two computations round
// differently.
bool SameBits(ZqPoint3<float> a, ZqPoint3<float> b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(ZqKalmanFilterTest, StartsWhereTheFirstMeasurementLies) {
  ZqKalmanFilter filter(1e-4f, 4.7656946f);
  // The first measurement is answered with itself, because the track starts there and nothing is
  // left to correct.
  const ZqPoint2<float> first = filter.FilterTrackPosition({3.0f, -2.0f});
  EXPECT_FLOAT_EQ(first.x, 3.0f);
  EXPECT_FLOAT_EQ(first.y, -2.0f);
  // Without a change the velocity stays zero.
  const ZqPoint2<float> second = filter.FilterTrackPosition({3.0f, -2.0f});
  EXPECT_FLOAT_EQ(second.x, 3.0f);
  EXPECT_FLOAT_EQ(second.y, -2.0f);
  // A jump is followed only part of the way.
  const ZqPoint2<float> third = filter.FilterTrackPosition({13.0f, -2.0f});
  // With these noises the gain at the third step is about 0.48, so the answer lies near 3 + 0.48 *
  // 10 = 7.8. The bounds leave the exact share open; the comparisons with numpy and OpenCV below
  // pin it.
  EXPECT_GT(third.x, 3.0f);
  EXPECT_LT(third.x, 13.0f);
}

TEST(ZqKalmanFilterTest, WritesAndReadsItsSettings) {
  // Both noises are exact in binary, so they survive the way from float to double and back and can
  // be compared for equality.
  const ZqKalmanFilter filter(0.5f, 2.0f);
  const ZqKeyValueList list = filter.AsList();
  ASSERT_EQ(list.Size(), 2u);
  // The order of the entries is checked too, not only their presence: processNoise comes first.
  EXPECT_EQ(list.begin()->Key(), "processNoise");
  EXPECT_EQ(list.Get("processNoise").Get<double>(), 0.5);
  EXPECT_EQ(list.Get("measurementNoise").Get<double>(), 2.0);
  // Building a filter from the list closes the round trip, so writer and reader must agree on the
  // key names.
  const ZqKalmanFilter back(list);
  EXPECT_EQ(back.GetProcessNoise(), 0.5f);
  EXPECT_EQ(back.GetMeasurementNoise(), 2.0f);
  // Numbers given as text convert.
  const ZqKalmanFilter texts(ZqKeyValueList{{"processNoise", "0.25"}, {"measurementNoise", "3"}});
  EXPECT_EQ(texts.GetProcessNoise(), 0.25f);
  EXPECT_EQ(texts.GetMeasurementNoise(), 3.0f);
  // Both settings are required: a list without measurementNoise is refused with the list's own
  // message, and no default steps in.
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([] {
              ZqKalmanFilter(ZqKeyValueList{{"processNoise", 1.0}});
            }),
            "ZqKeyValueList::Get() Invalid key: measurementNoise");
  // The other setting is valid, so only the text that is no number can cause the exception. Its
  // wording is left open; the test asks only that there is one.
  EXPECT_NE(ZqErrorText([] {
              ZqKalmanFilter(ZqKeyValueList{{"processNoise", "x"}, {"measurementNoise", 1.0}});
            }),
            kZqNoException);
}

TEST(ZqKalmanFilterTest, CopiesShareTheStateAndARestoredStateGoesOnFromTheSavedOne) {
  ZqKalmanFilter filter(1e-4f, 4.7656946f);
  filter.FilterTrackPosition({0.0f, 0.0f});
  std::vector<float> saved;
  // Saved after a single measurement, before the copy exists, so this vector describes a track
  // resting at the origin.
  filter.SaveState(saved);
  // Copying duplicates the handle and not the track: whatever is measured through either object
  // moves both.
  ZqKalmanFilter copy = filter;
  copy.FilterTrackPosition({10.0f, 0.0f});
  // The copy moved the shared track.
  ZqKalmanFilter reference(1e-4f, 4.7656946f);
  reference.FilterTrackPosition({0.0f, 0.0f});
  std::vector<float> savedReference;
  reference.SaveState(savedReference);
  reference.FilterTrackPosition({10.0f, 0.0f});
  // The reference takes in one object the steps that filter and copy took between them: 0, 10, 10.
  // The third answer is about 8.02, while a filter with a track of its own would be at its second
  // step and answer about 4.35.
  const ZqPoint2<float> expectedShared = reference.FilterTrackPosition({10.0f, 0.0f});
  EXPECT_EQ(filter.FilterTrackPosition({10.0f, 0.0f}).x, expectedShared.x);
  // Back in the saved state, the filter answers as a fresh one with the same first measurement.
  EXPECT_EQ(saved, savedReference);
  // Restoring has to bring back the covariance as well as the position, since the gain depends on
  // how many measurements have gone in. The second measurement then has a gain of about 0.435
  // again, and both filters answer about 4.35.
  filter.RestoreState(saved);
  ZqKalmanFilter fresh(1e-4f, 4.7656946f);
  fresh.FilterTrackPosition({0.0f, 0.0f});
  EXPECT_EQ(filter.FilterTrackPosition({10.0f, 0.0f}).x, fresh.FilterTrackPosition({10.0f, 0.0f}).x);
  // A filter back before its first measurement starts its track there again.
  ZqKalmanFilter unused(1e-4f, 4.7656946f);
  std::vector<float> initial;
  // Taken before any measurement, so the saved vector must also express that the track has not
  // started yet.
  unused.SaveState(initial);
  unused.FilterTrackPosition({3.0f, 4.0f});
  unused.RestoreState(initial);
  const ZqPoint2<float> restarted = unused.FilterTrackPosition({-5.0f, 2.0f});
  // Had the restore kept the track at (3, 4), the answer for x would be about 3 - 0.435 * 8 = -0.5
  // and not -5.
  EXPECT_NEAR(restarted.x, -5.0f, 1e-5f);
  EXPECT_NEAR(restarted.y, 2.0f, 1e-5f);
}

TEST(ZqKalmanFilterTest, AgreesWithTheEquationsInNumpy) {
  ZQ_REQUIRE_PYTHON_MODULE("numpy");
  struct Case {
    const char* name;
    float processNoise;
    float measurementNoise;
    std::vector<ZqPoint2<float>> measurements;
  };
  // The measurements are short decimal or whole numbers, and the two cases differ strongly in the
  // ratio of the noises, which is what decides the gain.
  const Case cases[] = {
      {"the placement filter's noises, a steady drift",
       1e-4f,
       KalmanTrackingPlacementFilter::kMeasurementNoise,
       {{10.0f, 5.0f}, {11.0f, 5.5f}, {12.0f, 6.0f}}},
      {"large process noise, a zig-zag", 0.5f, 2.0f, {{-3.0f, 1.0f}, {2.0f, -1.0f}, {-1.0f, 4.0f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZqKalmanFilter filter(c.processNoise, c.measurementNoise);
    std::ostringstream input;
    // Nine significant digits are enough to give back any float exactly, so the script starts from
    // the same noises and measurements as the filter. The stream's default of six would round
    // 4.7656946 to 4.76569.
    input.precision(9);
    // The input is one line with the two noises, then one line per measurement in the order the
    // filter sees them.
    input << c.processNoise << " " << c.measurementNoise << "\n";
    std::vector<ZqPoint2<float>> filtered;
    for (const ZqPoint2<float>& m : c.measurements) {
      input << m.x << " " << m.y << "\n";
      filtered.push_back(filter.FilterTrackPosition(m));
    }
    const auto output = ZqRunReferenceTool(
        std::string("/usr/bin/python3 ") + ZQ_TEST_DATA_DIR + "/detection/kalman_reference.py", input.str());
    // Fatal on purpose, since the next line dereferences the output.
    ASSERT_TRUE(output.has_value());
    const std::vector<std::string> words = ZqWords(*output);
    // Each step yields two words, x and y. The count is checked before the loop indexes them: step
    // 2 reads words 4 and 5.
    ASSERT_EQ(words.size(), 2 * filtered.size());
    for (size_t k = 0; k < filtered.size(); ++k) {
      // The tolerance is absolute. Near 12, the largest coordinate here, neighbouring floats are
      // about 1e-6 apart, so 1e-5 allows around ten of them.
      EXPECT_NEAR(filtered[k].x, std::stod(words[2 * k]), 1e-5) << "step " << k;
      EXPECT_NEAR(filtered[k].y, std::stod(words[2 * k + 1]), 1e-5) << "step " << k;
    }
  }
}

// The general matrix form: OpenCV's filter with the transition, measurement and covariances of
// the placement filters' model, started at the first measurement.
class OpenCvKalman {
 public:
  OpenCvKalman(float processNoise, float measurementNoise) {
    // Four state values (position x and y, velocity x and y), two measured ones and no control
    // input, all in float.
    mFilter.init(4, 2, 0, CV_32F);
    // The first two rows add the velocity to the position and the last two keep the velocity. The
    // unit of time is one call, so the spacing of the measurements does not enter.
    mFilter.transitionMatrix = (cv::Mat_<float>(4, 4) << 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1);
    // The matrix is 2 x 4, and the ones on its diagonal pick x and y out of the state, so the
    // velocity is never measured directly.
    cv::setIdentity(mFilter.measurementMatrix);
    cv::setIdentity(mFilter.processNoiseCov, cv::Scalar::all(processNoise));
    cv::setIdentity(mFilter.measurementNoiseCov, cv::Scalar::all(measurementNoise));
    // The starting covariance is part of the model: position and velocity both begin with variance
    // 1, so the first prediction has a position variance of 2 plus the process noise. Another
    // start would change the early gains.
    cv::setIdentity(mFilter.errorCovPost, cv::Scalar::all(1));
  }
  ZqPoint2<float> Filter(ZqPoint2<float> measured) {
    if (mFirst) {
      // Starts at the measurement with zero velocity, so the first prediction equals the
      // measurement and the correction leaves it there.
      mFilter.statePost = (cv::Mat_<float>(4, 1) << measured.x, measured.y, 0, 0);
      mFirst = false;
    }
    // Predicting and correcting run for the first measurement as well. They do not move the
    // position then, but they update the covariance. Skipping them would leave the gains one step
    // behind: about 0.296 at the second measurement where 0.435 is expected.
    mFilter.predict();
    // The returned matrix belongs to the OpenCV filter and changes with the next call, so the two
    // floats are copied out at once.
    const cv::Mat& corrected = mFilter.correct((cv::Mat_<float>(2, 1) << measured.x, measured.y));
    return {corrected.at<float>(0), corrected.at<float>(1)};
  }

 private:
  cv::KalmanFilter mFilter;
  bool mFirst = true;
};

// A repeatable walk: positions of a source at 50 m that drifts, turns and jumps, with measurement
// noise of about the placement filters' measurement deviation (a small linear congruential
// generator, so that the sequence is the same everywhere).
std::vector<ZqPoint2<float>> RecordedWalk(size_t count, float jumpEvery) {
  std::vector<ZqPoint2<float>> walk;
  uint32_t seed = 12345u;
  const auto noise = [&seed] {
    // Unsigned arithmetic wraps modulo 2^32 by definition, which keeps the sequence the same on
    // every platform.
    seed = seed * 1664525u + 1013904223u;
    // The upper 24 bits fit a float exactly. Divided by 2^24 they lie in [0, 1), and after scaling
    // in [-2, 2). The first draw is 342300 / 16777216 = 0.0204, which becomes about -1.918.
    return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) * 4.0f - 2.0f;
  };
  float x = -20.0f;
  float y = 8.0f;
  for (size_t k = 0; k < count; ++k) {
    x += 0.3f * std::cos(0.02f * static_cast<float>(k));
    y += 0.2f * std::sin(0.05f * static_cast<float>(k));
    // Jumping mirrors x. Step 0 counts as a multiple, so a walk with jumps flips at once from
    // -19.7 to 19.7; with 250 and 2000 steps there are eight flips. Zero turns jumps off and is
    // tested first, which keeps fmod from a zero divisor.
    if (jumpEvery > 0.0f && std::fmod(static_cast<float>(k), jumpEvery) == 0.0f) x = -x;
    // Braces evaluate from left to right, so x takes the earlier draw and y the later. In the
    // arguments of an ordinary call that order would be open, and the walk with it.
    walk.push_back({x + noise(), y + noise()});
  }
  return walk;
}

TEST(ZqKalmanFilterTest, AnswersAsOpenCvsFilterOfTheSameModel) {
  struct Case {
    const char* name;
    float processNoise;
    float measurementNoise;
    std::vector<ZqPoint2<float>> measurements;
  };
  // The extreme noise ratios bring the first gain close to 1 (measurement noise 1e-6) or down to
  // about 0.0002 (1e4). The long walk shows whether rounding errors build up.
  const Case cases[] = {
      {"the placement filter's noises, a steady drift",
       KalmanTrackingPlacementFilter::kProcessNoise,
       KalmanTrackingPlacementFilter::kMeasurementNoise,
       {{10.0f, 5.0f}, {11.0f, 5.5f}, {12.0f, 6.0f}, {13.0f, 6.5f}, {14.0f, 7.0f}}},
      {"large process noise, a zig-zag", 0.5f, 2.0f, {{-3.0f, 1.0f}, {2.0f, -1.0f}, {-1.0f, 4.0f}, {5.0f, -6.0f}}},
      {"the placement filter's noises, a recorded walk of 2000 steps with jumps",
       KalmanTrackingPlacementFilter::kProcessNoise, KalmanTrackingPlacementFilter::kMeasurementNoise,
       RecordedWalk(2000, 250.0f)},
      {"tiny measurement noise, a recorded walk", 1e-3f, 1e-6f, RecordedWalk(300, 0.0f)},
      {"measurement noise far above the process noise, a recorded walk", 1e-8f, 1e4f, RecordedWalk(300, 100.0f)},
      {"a still source at the origin", 1e-4f, 4.0f, std::vector<ZqPoint2<float>>(50, ZqPoint2<float>{0.0f, 0.0f})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZqKalmanFilter filter(c.processNoise, c.measurementNoise);
    OpenCvKalman reference(c.processNoise, c.measurementNoise);
    for (size_t k = 0; k < c.measurements.size(); ++k) {
      const ZqPoint2<float> ours = filter.FilterTrackPosition(c.measurements[k]);
      const ZqPoint2<float> theirs = reference.Filter(c.measurements[k]);
      // Within a few float steps of the position's size: the general form's 2 x 2 solve (a
      // singular value decomposition in float) rounds its gains a step apart now and then.
      const float scale = std::max({1.0f, std::abs(theirs.x), std::abs(theirs.y)});
      // About 1.9e-6 times the scale, so near 4e-5 for a coordinate of 20. The scale's floor of 1
      // keeps the tolerance above zero for the source at the origin.
      const float tolerance = 16.0f * std::numeric_limits<float>::epsilon() * scale;
      // An assertion that ends the test: both filters feed on their own earlier state, so steps
      // after the first disagreement would only repeat it.
      ASSERT_NEAR(ours.x, theirs.x, tolerance) << "step " << k;
      ASSERT_NEAR(ours.y, theirs.y, tolerance) << "step " << k;
    }
  }
}

TEST(TrackingPlacementFilterTest, EachKindUpdatesAsItSays) {
  // Ties the constant to the literal that the filter tests above use for the same noise.
  EXPECT_FLOAT_EQ(KalmanTrackingPlacementFilter::kMeasurementNoise, 4.7656946f);
  const ZqPoint3<float> p(0.25f, -0.5f, 0.75f);
  // Values that careless arithmetic would alter: doubling changes the smallest denormal, and
  // adding +0 loses the sign of -0. Ordinary equality would miss the latter, hence the comparison
  // of bits.
  const ZqPoint3<float> odd(std::numeric_limits<float>::denorm_min(), -0.0f, 1e30f);

  NoopTrackingPlacementFilter noop;
  EXPECT_TRUE(SameBits(noop.Update(p), p));
  EXPECT_TRUE(SameBits(noop.Update(odd), odd));
  // Without a reference this filter hands the point through and does not treat the origin as its
  // reference, which would double it.
  VelocityTrackingPlacementFilter unreferenced;
  EXPECT_TRUE(SameBits(unreferenced.Update(odd), odd));
  VelocityTrackingPlacementFilter velocity(ZqPoint3<float>(0.25f, -0.25f, 1.0f));
  // Twice the position minus the reference: (0.5, -1.0, 1.5) - (0.25, -0.25, 1.0). All these
  // numbers are exact in float, so equality holds.
  EXPECT_EQ(velocity.Update(p), ZqPoint3<float>(0.25f, -0.75f, 0.5f));
  // The reference never moves.
  EXPECT_EQ(velocity.Update(p), ZqPoint3<float>(0.25f, -0.75f, 0.5f));

  KalmanTrackingPlacementFilter kalman;
  EXPECT_EQ(kalman.GetKalmanFilter().GetProcessNoise(), 1e-4f);
  EXPECT_EQ(kalman.Update(p), p);
  const ZqPoint3<float> moved = kalman.Update(ZqPoint3<float>(1.0f, 1.0f, 7.0f));
  // Only x and y are filtered; z is taken from the current measurement. For x the second step
  // gives about 0.25 + 0.435 * 0.75 = 0.58.
  EXPECT_EQ(moved.z, 7.0f);
  EXPECT_GT(moved.x, 0.25f);
  EXPECT_LT(moved.x, 1.0f);

  // A restored filter goes on from the state it was saved in; stateless filters save nothing.
  std::vector<float> state;
  kalman.SaveState(state);
  const ZqPoint3<float> next = kalman.Update(ZqPoint3<float>(1.0f, 1.0f, 7.0f));
  // Together with the update before it, this moves the track away from the saved state, so the
  // equality below cannot hold unless the restore works.
  kalman.Update(ZqPoint3<float>(-3.0f, 2.0f, 7.0f));
  kalman.RestoreState(state);
  EXPECT_EQ(kalman.Update(ZqPoint3<float>(1.0f, 1.0f, 7.0f)), next);
  for (const TrackingPlacementFilter* filter :
       {static_cast<TrackingPlacementFilter*>(&velocity), static_cast<TrackingPlacementFilter*>(&noop)}) {
    // Filled with leftovers first: a SaveState that merely did nothing would leave three values
    // and fail the check.
    state.assign(3, 1.0f);
    filter->SaveState(state);
    EXPECT_TRUE(state.empty());
  }
}

}  // namespace filter_test

}  // namespace tracking_placement_filter_test
