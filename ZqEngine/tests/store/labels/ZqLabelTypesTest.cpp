/*
 * Checks label ranges and track paths as plain values in memory: lookups by time, cutting in two,
 * trimming, inserting rows and comparing. Small helpers turn seconds and degrees into timestamps
 * and angles and back, so expected rows read as ordinary numbers. ThreeRows supplies the track
 * that the trimming, inserting, splitting and equality tests start from. Refusals are compared as
 * text holding the exception type and its message, so rewording a message fails these tests.
 */
#include <core/store/labels/ZqLabelTypes.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zq_label_types_test {

namespace labeltypestest {

using ZqLabelTypes::LabelsIntervals;
using ZqLabelTypes::TrackPath;

constexpr long long kNsPerSecond = 1000000000LL;

ZqTimestamp Ns(long long nanoseconds) { return ZqTimestamp(nanoseconds); }
ZqTimestamp Seconds(double seconds) { return ZqTimestamp(static_cast<long long>(seconds * kNsPerSecond)); }
ZqTimeRange Range(long long start, long long end) { return ZqTimeRange(Ns(start), Ns(end)); }
ZqAngle<double> Deg(double degrees) { return ZqAngle<double>::Deg(degrees); }

std::vector<ZqTimestamp> Times(const std::vector<double>& seconds) {
  std::vector<ZqTimestamp> times;
  for (double s : seconds) times.push_back(Seconds(s));
  return times;
}

std::vector<ZqAngle<double>> Angles(const std::vector<double>& degrees) {
  std::vector<ZqAngle<double>> angles;
  for (double d : degrees) angles.push_back(Deg(d));
  return angles;
}

std::vector<double> Degrees(const std::vector<ZqAngle<double>>& angles) {
  std::vector<double> degrees;
  for (ZqAngle<double> a : angles) degrees.push_back(a.Deg());
  return degrees;
}

std::vector<double> SecondsOf(const std::vector<ZqTimestamp>& times) {
  std::vector<double> seconds;
  for (ZqTimestamp t : times) seconds.push_back(static_cast<double>(t.GetNanoSeconds()) / kNsPerSecond);
  return seconds;
}

// Rows at 0, 10 and 20 s with distances and one additional column.
TrackPath ThreeRows() {
  // The columns are linear in time: at t seconds the azimuth is 2t degrees, the elevation t - 10,
  // the distance 1 + t / 10 and the level 60 + t. An interpolated row can thus be worked out by
  // hand, for instance level 65 at 5 s.
  return TrackPath(Times({0, 10, 20}), Angles({0, 20, 40}), Angles({-10, 0, 10}), {1, 2, 3}, {{"level", {60, 70, 80}}});
}

TEST(ZqLabelTypesTest, LabelsAreActiveWithinTheirRangesBothEndsIncluded) {
  LabelsIntervals labels;
  // Two speech ranges overlap from 35 to 38, so the case at 36 shows that a label is listed once
  // even when several of its ranges hold the instant.
  labels.intervals["speech"] = {Range(10, 20), Range(30, 40), Range(35, 38)};
  labels.intervals["alarm"] = {Range(0, 5)};
  labels.intervals["empty"] = {};
  struct Case {
    long long t;
    std::vector<std::string> active;
  };
  // Starts and ends count as inside, hence the hits at 5, 20 and 40; 6 and 41 lie one nanosecond
  // past an end, and 25 falls into a gap.
  const std::vector<Case> cases = {
      {0, {"alarm"}}, {5, {"alarm"}},   {6, {}},          {10, {"speech"}}, {20, {"speech"}},
      {25, {}},       {30, {"speech"}}, {36, {"speech"}}, {40, {"speech"}}, {41, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(labels.GetActiveLabels(Ns(c.t)), c.active) << "t = " << c.t;
}

TEST(ZqLabelTypesTest, OldestAndNewestTimestampsSpanAllRanges) {
  const LabelsIntervals empty;
  // Without ranges the oldest lies in the far future and the newest in the far past, so an empty
  // set shows itself by an oldest later than its newest.
  EXPECT_EQ(empty.GetOldestTimestamp(), ZqTimestamp::DistantFuture());
  EXPECT_EQ(empty.GetNewestTimestamp(), ZqTimestamp::DistantPast());

  LabelsIntervals labels;
  labels.intervals["b"] = {Range(50, 60), Range(5, 7)};
  labels.intervals["a"] = {Range(20, 90)};
  EXPECT_EQ(labels.GetOldestTimestamp(), Ns(5));
  EXPECT_EQ(labels.GetNewestTimestamp(), Ns(90));
  // Ranges come label by label in key order, a before b, and within a label in the order they were
  // added; they are not sorted by time.
  EXPECT_EQ(labels.GetAllTimeRanges(), (std::vector<ZqTimeRange>{Range(20, 90), Range(50, 60), Range(5, 7)}));

  LabelsIntervals before1970;
  before1970.intervals["old"] = {Range(-30, -20)};
  EXPECT_EQ(before1970.GetOldestTimestamp(), Ns(-30));
  // The range ends at -20, yet the newest timestamp is expected to be 0, so an end below zero does
  // not show here.
  EXPECT_EQ(before1970.GetNewestTimestamp(), Ns(0));
}

TEST(ZqLabelTypesTest, SplittingLabelsCutsTheRangesThatHoldTheInstant) {
  LabelsIntervals labels;
  labels.intervals["a"] = {Range(0, 10), Range(10, 20), Range(20, 30)};
  labels.intervals["early"] = {Range(0, 3)};
  labels.intervals["late"] = {Range(40, 50)};
  const LabelsIntervals later = labels.Split(Ns(10));

  LabelsIntervals kept;
  // Both 0 to 10 and 10 to 20 hold the instant, so each is cut in two. The second leaves the
  // zero-length range 10 to 10 here, the first leaves one in the returned part, and 20 to 30 moves
  // whole.
  kept.intervals["a"] = {Range(0, 10), Range(10, 10)};
  kept.intervals["early"] = {Range(0, 3)};
  kept.intervals["late"] = {};
  LabelsIntervals moved;
  moved.intervals["a"] = {Range(10, 10), Range(10, 20), Range(20, 30)};
  // The two sides treat names differently: late stays behind above with an empty list, while
  // early, which ended at 3, has no entry at all in the returned part.
  moved.intervals["late"] = {Range(40, 50)};
  EXPECT_EQ(labels, kept);
  EXPECT_EQ(later, moved);
}

TEST(ZqLabelTypesTest, ConstructionRefusesColumnsOfOtherLengths) {
  const std::string sizes = "invalid_argument: ZqLabelTypes::Track: Track data sizes are not equal";
  struct Case {
    const char* name;
    std::vector<double> azimuths;
    std::vector<double> elevations;
    std::vector<double> distances;
    std::map<std::string, std::vector<double>> columns;
    std::string thrown;
  };
  // Each case fills a track of two rows. Empty distances mean the track has none and are accepted,
  // but an empty additional column is refused. In the long column case a fits and x does not, so
  // checking one column would not be enough.
  const std::vector<Case> cases = {
      {"all equal", {1, 2}, {3, 4}, {5, 6}, {{"x", {7, 8}}}, kZqNothingThrown},
      {"no distances", {1, 2}, {3, 4}, {}, {}, kZqNothingThrown},
      {"short azimuths", {1}, {3, 4}, {}, {}, sizes},
      {"long elevations", {1, 2}, {3, 4, 5}, {}, {}, sizes},
      {"one distance", {1, 2}, {3, 4}, {5}, {}, sizes},
      {"short column", {1, 2}, {3, 4}, {}, {{"x", {7}}}, sizes},
      {"long column", {1, 2}, {3, 4}, {}, {{"a", {1, 2}}, {"x", {7, 8, 9}}}, sizes},
      {"empty column", {1, 2}, {3, 4}, {}, {{"x", {}}}, sizes},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqThrownText([&, &c = c] {
                TrackPath(Times({0, 1}), Angles(c.azimuths), Angles(c.elevations), c.distances, c.columns);
              }),
              c.thrown)
        << c.name;
  }
}

TEST(ZqLabelTypesTest, PositionsInterpolateBetweenRowsWithinTheTrack) {
  const TrackPath track(Times({0, 10}), Angles({0, 20}), Angles({10, -10}), {2, 4}, {});
  // 5 s lies halfway between the rows, so each value is a mean: 0 and 20 give 10, 10 and -10 give
  // 0, 2 and 4 give 3.
  const TrackPath::Position middle = track.GetPosition(Seconds(5));
  EXPECT_DOUBLE_EQ(middle.azimuth.Deg(), 10);
  EXPECT_DOUBLE_EQ(middle.elevation.Deg(), 0);
  EXPECT_EQ(middle.distance, std::optional<double>(3));
  const TrackPath::Position last = track.GetPosition(Seconds(10));
  EXPECT_EQ(last.azimuth, track.relativeAzimuths[1]);
  EXPECT_EQ(last.distance, std::optional<double>(4));
  const std::string outside = "invalid_argument: Timestamp is outside track boundaries";
  EXPECT_EQ(ZqThrownText([&] { track.GetPosition(Ns(10 * kNsPerSecond + 1)); }), outside);
  EXPECT_EQ(ZqThrownText([&] { track.GetPosition(Ns(-1)); }), outside);
  EXPECT_EQ(ZqThrownText([&] { TrackPath().GetPosition(Ns(0)); }), outside);

  // Azimuths are interpolated as plain numbers and not the short way over 180 degrees: halfway
  // from 170 to -170 is 0.
  const TrackPath across(Times({0, 10}), Angles({170, -170}), Angles({0, 0}), {}, {});
  EXPECT_NEAR(across.GetPosition(Seconds(5)).azimuth.Deg(), 0, 1e-9);
  EXPECT_FALSE(across.GetPosition(Seconds(5)).distance.has_value());

  const TrackPath single(Times({3}), Angles({7}), Angles({8}), {}, {});
  EXPECT_DOUBLE_EQ(single.GetPosition(Seconds(3)).azimuth.Deg(), 7);
  EXPECT_EQ(ZqThrownText([&] { single.GetPosition(Seconds(3.5)); }), outside);
}

TEST(ZqLabelTypesTest, TheSearchHintNeverChangesAPosition) {
  std::vector<double> seconds;
  std::vector<double> degrees;
  for (int i = 0; i < 50; ++i) {
    seconds.push_back(i);
    // Squares give each segment a slope of its own, 40.5 degrees from row 40 to 41 but 41.5 in the
    // next, so interpolating in the wrong segment would show.
    degrees.push_back(i * i * 0.5);
  }
  TrackPath track(Times(seconds), Angles(degrees), Angles(degrees), {}, {});
  const TrackPath fresh = track;
  for (double t : {40.5, 48.25, 3.75, 0.0, 49.0, 20.5, 19.0, 12.125}) {
    fresh.lastSegmentIndex = 0;
    EXPECT_EQ(track.GetPosition(Seconds(t)).azimuth, fresh.GetPosition(Seconds(t)).azimuth) << t;
  }
  // The lookup leaves a hint near row 45, and the cut then keeps just the 11 rows from 0 to 10 s.
  // A hint used unchecked would now point past the end.
  track.GetPosition(Seconds(45.5));
  track.RemoveElementsAfter(Seconds(10));
  const TrackPath shortened = TrackPath(track.timestamps, track.relativeAzimuths, track.relativeElevations, {}, {});
  for (double t : {9.5, 2.25, 10.0}) {
    EXPECT_EQ(track.GetPosition(Seconds(t)).azimuth, shortened.GetPosition(Seconds(t)).azimuth) << t;
  }
  EXPECT_EQ(track, shortened);
}

TEST(ZqLabelTypesTest, RemovingRowsKeepsEveryColumnInStep) {
  TrackPath before = ThreeRows();
  // Rows must be later than the instant to stay, so the row at 0 s goes as well;
  // RemoveElementsAfter below keeps the row at its instant.
  before.RemoveElementsBefore(Seconds(0));
  EXPECT_EQ(SecondsOf(before.timestamps), (std::vector<double>{10, 20}));
  EXPECT_EQ(before.relativeDistances, (std::vector<double>{2, 3}));
  EXPECT_EQ(before.additionalColumns.at("level"), (std::vector<double>{70, 80}));
  before.RemoveElementsBefore(Seconds(-5));
  EXPECT_EQ(before.timestamps.size(), 2u);

  TrackPath after = ThreeRows();
  after.RemoveElementsAfter(Seconds(20));
  EXPECT_EQ(after, ThreeRows());
  after.RemoveElementsAfter(Seconds(15));
  EXPECT_EQ(Degrees(after.relativeAzimuths), (std::vector<double>{0, 20}));
  EXPECT_EQ(after.additionalColumns.at("level"), (std::vector<double>{60, 70}));

  TrackPath emptied = ThreeRows();
  // Beyond the last row nothing is left, but the additional column keeps its name with an empty
  // list, while the emptied distances count as having none.
  emptied.RemoveElementsBefore(Seconds(30));
  EXPECT_TRUE(emptied.timestamps.empty());
  EXPECT_FALSE(emptied.HasDistances());
  EXPECT_TRUE(emptied.additionalColumns.at("level").empty());
}

TEST(ZqLabelTypesTest, InsertionsRefuseRowsThatDoNotFitTheColumns) {
  const TrackPath::Position withDistance{Deg(1), Deg(2), 9.0};
  const TrackPath::Position withoutDistance{Deg(1), Deg(2), std::nullopt};
  const std::string back =
      "invalid_argument: ZqLabelTypes::TrackPath::InsertAtBack: Additional columns do not match the track's "
      "additional columns";
  struct Case {
    const char* name;
    TrackPath::Position position;
    std::map<std::string, double> values;
    std::string thrown;
  };
  // The value names must match the columns exactly. A position without a distance fails too,
  // because ThreeRows has distances and the new row needs one. Each refusal must leave the track
  // as it was, or its columns would differ in length.
  const std::vector<Case> cases = {
      {"fits", withDistance, {{"level", 5}}, kZqNothingThrown},
      {"one value too many", withDistance, {{"level", 5}, {"other", 6}}, back},
      {"unknown column", withDistance, {{"other", 6}}, back},
      {"no values", withDistance, {}, back},
      {"no distance", withoutDistance, {{"level", 5}}, "exception: bad optional access"},
  };
  for (const Case& c : cases) {
    TrackPath track = ThreeRows();
    EXPECT_EQ(ZqThrownText([&, &c = c] { track.InsertAtBack(Seconds(30), c.position, c.values); }), c.thrown) << c.name;
    if (c.thrown != kZqNothingThrown) {
      EXPECT_EQ(track, ThreeRows()) << c.name;
    }
  }
  TrackPath front = ThreeRows();
  EXPECT_EQ(ZqThrownText([&] { front.InsertAtFront(Seconds(-1), withDistance, {}); }),
            "invalid_argument: ZqLabelTypes::TrackPath::InsertAtFront: Additional columns do not match the track's "
            "additional columns");
  front.InsertAtFront(Seconds(-1), withDistance, {{"level", 50}});
  EXPECT_EQ(SecondsOf(front.timestamps), (std::vector<double>{-1, 0, 10, 20}));
  EXPECT_EQ(front.relativeDistances, (std::vector<double>{9, 1, 2, 3}));
  EXPECT_EQ(front.additionalColumns.at("level"), (std::vector<double>{50, 60, 70, 80}));

  // A track without distances takes a position that has one and drops the 9, since a single
  // distance for two rows would break the equal lengths.
  TrackPath plain(Times({0}), Angles({0}), Angles({0}), {}, {});
  plain.InsertAtBack(Seconds(1), withDistance, {});
  EXPECT_FALSE(plain.HasDistances());
  EXPECT_FALSE(plain.GetPosition(Seconds(0.5)).distance.has_value());
}

TEST(ZqLabelTypesTest, SplittingATrackGivesBothPartsARowAtTheInstant) {
  struct Case {
    double at;
    std::vector<double> kept;
    std::vector<double> later;
    std::vector<double> keptLevels;
    std::vector<double> laterLevels;
    bool laterHasDistances;
  };
  // The kept part is the rows up to and including the instant plus a row for the instant itself,
  // so a cut at an existing row repeats it: 10 gives 0, 10, 10. The later part starts with that
  // same row, followed by the rows after it. A cut at 20 leaves one later row, expected without
  // distances.
  const std::vector<Case> cases = {
      {10, {0, 10, 10}, {10, 20}, {60, 70, 70}, {70, 80}, true},
      {5, {0, 5}, {5, 10, 20}, {60, 65}, {65, 70, 80}, true},
      {0, {0, 0}, {0, 10, 20}, {60, 60}, {60, 70, 80}, true},
      {20, {0, 10, 20, 20}, {20}, {60, 70, 80, 80}, {80}, false},
  };
  for (const Case& c : cases) {
    TrackPath track = ThreeRows();
    const TrackPath later = track.Split(Seconds(c.at));
    EXPECT_EQ(SecondsOf(track.timestamps), c.kept) << c.at;
    EXPECT_EQ(SecondsOf(later.timestamps), c.later) << c.at;
    EXPECT_EQ(track.additionalColumns.at("level"), c.keptLevels) << c.at;
    EXPECT_EQ(later.additionalColumns.at("level"), c.laterLevels) << c.at;
    EXPECT_EQ(later.HasDistances(), c.laterHasDistances) << c.at;
    EXPECT_NEAR(track.relativeAzimuths.back().Deg(), 2 * c.at, 1e-9) << c.at;
    EXPECT_NEAR(later.relativeAzimuths.front().Deg(), 2 * c.at, 1e-9) << c.at;
    EXPECT_NEAR(track.relativeDistances.back(), 1 + c.at / 10, 1e-12) << c.at;
    EXPECT_EQ(later.lastSegmentIndex, 0u) << c.at;
  }
  TrackPath track = ThreeRows();
  const std::string outside = "invalid_argument: Timestamp is outside track boundaries";
  EXPECT_EQ(ZqThrownText([&] { track.Split(Seconds(21)); }), outside);
  EXPECT_EQ(ZqThrownText([&] { TrackPath().Split(Seconds(0)); }), outside);
  EXPECT_EQ(track, ThreeRows());
}

TEST(ZqLabelTypesTest, EqualityLeavesOutTheSearchHint) {
  TrackPath a = ThreeRows();
  const TrackPath b = ThreeRows();
  // 15 s lies in the second segment, so this lookup moves the hint; the check that the hints
  // differ keeps the equality test below from passing for nothing.
  a.GetPosition(Seconds(15));
  EXPECT_NE(a.lastSegmentIndex, b.lastSegmentIndex);
  EXPECT_EQ(a, b);
  a.additionalColumns["level"][2] = 81;
  EXPECT_FALSE(a == b);
}

}  // namespace labeltypestest

}  // namespace zq_label_types_test
