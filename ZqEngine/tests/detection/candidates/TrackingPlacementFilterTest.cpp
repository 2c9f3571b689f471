// Placement filters and the Kalman filter behind them, the filter checked against the equations
// written out in numpy.

#include <core/detection/candidates/TrackingPlacementFilter.h>
#include <core/detection/candidates/ZqKalmanFilter.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqReferenceTool.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace tracking_placement_filter_test {

namespace filter_test {

bool SameBits(ZqPoint3<float> a, ZqPoint3<float> b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(ZqKalmanFilterTest, StartsWhereTheFirstMeasurementLies) {
  ZqKalmanFilter filter(1e-4f, 4.7656946f);
  const ZqPoint2<float> first = filter.FilterTrackPosition({3.0f, -2.0f});
  EXPECT_FLOAT_EQ(first.x, 3.0f);
  EXPECT_FLOAT_EQ(first.y, -2.0f);
  // Without a change the velocity stays zero.
  const ZqPoint2<float> second = filter.FilterTrackPosition({3.0f, -2.0f});
  EXPECT_FLOAT_EQ(second.x, 3.0f);
  EXPECT_FLOAT_EQ(second.y, -2.0f);
  // A jump is followed only part of the way.
  const ZqPoint2<float> third = filter.FilterTrackPosition({13.0f, -2.0f});
  EXPECT_GT(third.x, 3.0f);
  EXPECT_LT(third.x, 13.0f);
}

TEST(ZqKalmanFilterTest, WritesAndReadsItsSettings) {
  const ZqKalmanFilter filter(0.5f, 2.0f);
  const ZqKeyValueList list = filter.AsList();
  ASSERT_EQ(list.Size(), 2u);
  EXPECT_EQ(list.begin()->Key(), "processNoise");
  EXPECT_EQ(list.Get("processNoise").Get<double>(), 0.5);
  EXPECT_EQ(list.Get("measurementNoise").Get<double>(), 2.0);
  const ZqKalmanFilter back(list);
  EXPECT_EQ(back.GetProcessNoise(), 0.5f);
  EXPECT_EQ(back.GetMeasurementNoise(), 2.0f);
  // Numbers given as text convert.
  const ZqKalmanFilter texts(ZqKeyValueList{{"processNoise", "0.25"}, {"measurementNoise", "3"}});
  EXPECT_EQ(texts.GetProcessNoise(), 0.25f);
  EXPECT_EQ(texts.GetMeasurementNoise(), 3.0f);
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([] {
              ZqKalmanFilter(ZqKeyValueList{{"processNoise", 1.0}});
            }),
            "ZqKeyValueList::Get() Invalid key: measurementNoise");
  EXPECT_NE(ZqErrorText([] {
              ZqKalmanFilter(ZqKeyValueList{{"processNoise", "x"}, {"measurementNoise", 1.0}});
            }),
            kZqNoException);
}

TEST(ZqKalmanFilterTest, CopiesShareTheStateAndARestoredStateGoesOnFromTheSavedOne) {
  ZqKalmanFilter filter(1e-4f, 4.7656946f);
  filter.FilterTrackPosition({0.0f, 0.0f});
  std::vector<float> saved;
  filter.SaveState(saved);
  ZqKalmanFilter copy = filter;
  copy.FilterTrackPosition({10.0f, 0.0f});
  // The copy moved the shared track.
  ZqKalmanFilter reference(1e-4f, 4.7656946f);
  reference.FilterTrackPosition({0.0f, 0.0f});
  std::vector<float> savedReference;
  reference.SaveState(savedReference);
  reference.FilterTrackPosition({10.0f, 0.0f});
  const ZqPoint2<float> expectedShared = reference.FilterTrackPosition({10.0f, 0.0f});
  EXPECT_EQ(filter.FilterTrackPosition({10.0f, 0.0f}).x, expectedShared.x);
  // Back in the saved state, the filter answers as a fresh one with the same first measurement.
  EXPECT_EQ(saved, savedReference);
  filter.RestoreState(saved);
  ZqKalmanFilter fresh(1e-4f, 4.7656946f);
  fresh.FilterTrackPosition({0.0f, 0.0f});
  EXPECT_EQ(filter.FilterTrackPosition({10.0f, 0.0f}).x, fresh.FilterTrackPosition({10.0f, 0.0f}).x);
  // A filter back before its first measurement starts its track there again.
  ZqKalmanFilter unused(1e-4f, 4.7656946f);
  std::vector<float> initial;
  unused.SaveState(initial);
  unused.FilterTrackPosition({3.0f, 4.0f});
  unused.RestoreState(initial);
  const ZqPoint2<float> restarted = unused.FilterTrackPosition({-5.0f, 2.0f});
  EXPECT_NEAR(restarted.x, -5.0f, 1e-5f);
  EXPECT_NEAR(restarted.y, 2.0f, 1e-5f);
}

TEST(ZqKalmanFilterTest, AgreesWithTheEquationsInNumpy) {
  if (!ZqDebianPythonImports("numpy")) {
    GTEST_SKIP() << "python3 with numpy (Debian package python3-numpy) is not installed";
  }
  struct Case {
    const char* name;
    float processNoise;
    float measurementNoise;
    std::vector<ZqPoint2<float>> measurements;
  };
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
    input.precision(9);
    input << c.processNoise << " " << c.measurementNoise << "\n";
    std::vector<ZqPoint2<float>> filtered;
    for (const ZqPoint2<float>& m : c.measurements) {
      input << m.x << " " << m.y << "\n";
      filtered.push_back(filter.FilterTrackPosition(m));
    }
    const auto output = ZqRunReferenceTool(
        std::string("/usr/bin/python3 ") + ZQ_TEST_DATA_DIR + "/detection/kalman_reference.py", input.str());
    ASSERT_TRUE(output.has_value());
    const std::vector<std::string> words = ZqWords(*output);
    ASSERT_EQ(words.size(), 2 * filtered.size());
    for (size_t k = 0; k < filtered.size(); ++k) {
      EXPECT_NEAR(filtered[k].x, std::stod(words[2 * k]), 1e-5) << "step " << k;
      EXPECT_NEAR(filtered[k].y, std::stod(words[2 * k + 1]), 1e-5) << "step " << k;
    }
  }
}

TEST(TrackingPlacementFilterTest, EachKindUpdatesAsItSays) {
  EXPECT_FLOAT_EQ(KalmanTrackingPlacementFilter::kMeasurementNoise, 4.7656946f);
  const ZqPoint3<float> p(0.25f, -0.5f, 0.75f);
  const ZqPoint3<float> odd(std::numeric_limits<float>::denorm_min(), -0.0f, 1e30f);

  NoopTrackingPlacementFilter noop;
  EXPECT_TRUE(SameBits(noop.Update(p), p));
  EXPECT_TRUE(SameBits(noop.Update(odd), odd));
  VelocityTrackingPlacementFilter unreferenced;
  EXPECT_TRUE(SameBits(unreferenced.Update(odd), odd));
  VelocityTrackingPlacementFilter velocity(ZqPoint3<float>(0.25f, -0.25f, 1.0f));
  EXPECT_EQ(velocity.Update(p), ZqPoint3<float>(0.25f, -0.75f, 0.5f));
  // The reference never moves.
  EXPECT_EQ(velocity.Update(p), ZqPoint3<float>(0.25f, -0.75f, 0.5f));

  KalmanTrackingPlacementFilter kalman;
  EXPECT_EQ(kalman.GetKalmanFilter().GetProcessNoise(), 1e-4f);
  EXPECT_EQ(kalman.Update(p), p);
  const ZqPoint3<float> moved = kalman.Update(ZqPoint3<float>(1.0f, 1.0f, 7.0f));
  EXPECT_EQ(moved.z, 7.0f);
  EXPECT_GT(moved.x, 0.25f);
  EXPECT_LT(moved.x, 1.0f);

  // A restored filter goes on from the state it was saved in; stateless filters save nothing.
  std::vector<float> state;
  kalman.SaveState(state);
  const ZqPoint3<float> next = kalman.Update(ZqPoint3<float>(1.0f, 1.0f, 7.0f));
  kalman.Update(ZqPoint3<float>(-3.0f, 2.0f, 7.0f));
  kalman.RestoreState(state);
  EXPECT_EQ(kalman.Update(ZqPoint3<float>(1.0f, 1.0f, 7.0f)), next);
  for (const TrackingPlacementFilter* filter :
       {static_cast<TrackingPlacementFilter*>(&velocity), static_cast<TrackingPlacementFilter*>(&noop)}) {
    state.assign(3, 1.0f);
    filter->SaveState(state);
    EXPECT_TRUE(state.empty());
  }
}

}  // namespace filter_test

}  // namespace tracking_placement_filter_test
