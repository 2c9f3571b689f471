// The candidate manager's update cycle on hand-made position maps: creation and numbering,
// moving, losing and removing candidates, and an update that fails half way.

#include <core/detection/candidates/TargetCandidateManager.h>

#include <core/detection/candidates/TrackingPlacementFilter.h>
#include <core/detection/targets/TargetPositionsMap.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"

#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace target_candidate_manager_test {

namespace manager_test {

// Drives TargetCandidateManager directly, without scanner or clock: small helpers turn angles and
// nanosecond counts into position maps, and the tests read back identifiers, scores, positions and
// the last update time. Most updates go through HungarianUpdateTargetCandidates; the removal test
// also calls the single steps with index lists of its own. Candidates carry state from one update
// to the next, so the expected scores depend on the order of calls within a test. The last test
// runs two managers side by side, one with a filter that throws on demand, and compares snapshots
// of them.
constexpr long long kSecond = 1000000000LL;

// All points lie 50 from the origin, so two of them differ in angle only, which is what decides
// here whether a position matches a candidate.
ZqPoint3<float> Direction(float azimuthDegrees, float elevationDegrees = 0.0f) {
  return ZqPoint3<float>::FromAzimuthElevationAndDistance(ZqAngle<float>::Deg(azimuthDegrees),
                                                          ZqAngle<float>::Deg(elevationDegrees), 50.0f);
}

// One scan every 0.1 s: +1/3 per detection, -1/3 per miss, active from 1/3, gone from -1/3.
ScoreConfig Scores() {
  const ZqTimeInterval t = ZqTimeInterval::Seconds(0.1);
  // Each step is a ratio to the 0.3 s reference: 0.1 / 0.3 = 1/3. A new candidate at 1/3 therefore
  // falls to 0 on its first miss and reaches -1/3 on its second, so it outlives exactly one miss.
  // The tests step their timestamps by whole seconds, yet the score still moves by one step per
  // update.
  return ScoreConfig(t, ZqTimeInterval::Seconds(0.3), ZqTimeInterval::Seconds(0.1), t, 1.0f, 1.0f);
}

TargetPositionsMap MapAt(long long timeNs, const std::vector<ZqPoint3<float>>& positions) {
  TargetPositionsMap map{ZqTimestamp(timeNs), {}};
  // Every position gets the same weight, so none pulls harder than another; the test of nearby
  // positions builds its map by hand to get unequal weights.
  for (const ZqPoint3<float>& p : positions) map.positions.push_back({p, 2.0f});
  return map;
}

std::vector<std::string> Identifiers(const TargetCandidateManager& manager) {
  std::vector<std::string> identifiers;
  for (const ZqTargetCandidate& candidate : manager.GetCandidates()) identifiers.push_back(candidate.GetIdentifier());
  return identifiers;
}

TEST(TargetCandidateManagerTest, NumbersNewCandidatesFromOneWithTheScanTime) {
  TargetCandidateManager manager("array-7", Scores());
  EXPECT_EQ(manager.GetLastUpdate(), ZqTimestamp::DistantPast());
  EXPECT_EQ(manager.GetNextCandidateNumber(), 1);
  // All nine fractional digits are set, so a stamp cut to micro- or milliseconds would show up in
  // the identifiers.
  const long long time = 1700000000 * kSecond + 123456789;
  manager.HungarianUpdateTargetCandidates(MapAt(time, {Direction(-30), Direction(0), Direction(30)}));
  const std::string stamp = ZqTimestamp(time).ToIso8601(9);
  EXPECT_EQ(stamp, "2023-11-14T22:13:20.123456789Z");
  EXPECT_EQ(Identifiers(manager), (std::vector<std::string>{"array-7-" + stamp + "-1", "array-7-" + stamp + "-2",
                                                            "array-7-" + stamp + "-3"}));
  EXPECT_EQ(manager.GetLastUpdate(), ZqTimestamp(time));
  // A new candidate starts exactly on its position; the filter does not shift the first one.
  EXPECT_EQ(manager.GetCandidates()[0].GetPosition(), Direction(-30));
  EXPECT_EQ(TargetCandidateManager::CreateCandidateId(12, ZqTimestamp(0)), "1970-01-01T00:00:00.000000000Z-12");
  EXPECT_EQ(TargetCandidateManager::CalculateIdentifier("d", "x"), "d-x");

  // The numbering survives a reset.
  manager.ResetCandidateMap();
  EXPECT_TRUE(manager.GetCandidates().empty());
  EXPECT_EQ(manager.GetLastUpdate(), ZqTimestamp::DistantPast());
  manager.HungarianUpdateTargetCandidates(MapAt(time + kSecond, {Direction(10)}));
  ASSERT_EQ(manager.GetCandidates().size(), 1u);
  // Three numbers were used before the reset, so this candidate is number 4. The pattern leaves
  // the date open but insists on nine fractional digits.
  EXPECT_TRUE(std::regex_match(manager.GetCandidates()[0].GetIdentifier(),
                               std::regex(R"(array-7-\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z-4)")));
}

TEST(TargetCandidateManagerTest, MakesOneCandidateOfNearbyPositions) {
  TargetCandidateManager manager("d", Scores());
  TargetPositionsMap map{ZqTimestamp(kSecond), {{Direction(0), 1.0f}, {Direction(5), 3.0f}}};
  manager.HungarianUpdateTargetCandidates(map);
  ASSERT_EQ(manager.GetCandidates().size(), 1u);
  // The centroid is weighted: with weights 1 and 3 it lies three quarters of the way towards 5
  // degrees, where a plain mean would lie halfway.
  const ZqPoint3<float> centroid = (Direction(0) + Direction(5) * 3.0f) / 4.0f;
  const ZqPoint3<float> position = manager.GetCandidates()[0].GetPosition();
  EXPECT_NEAR(position.x, centroid.x, 1e-4f);
  EXPECT_NEAR(position.y, centroid.y, 1e-4f);
  EXPECT_EQ(position.z, centroid.z);
}

TEST(TargetCandidateManagerTest, MovesMatchedCandidatesAndLowersTheOthers) {
  TargetCandidateManager manager("d", Scores());
  manager.HungarianUpdateTargetCandidates(MapAt(kSecond, {Direction(0), Direction(40)}));
  const float first = manager.GetCandidates()[0].GetScore();
  // The first candidate is found again 2 degrees on; the second is missed; a position far from
  // both (beyond the 5 degree gate of a still candidate) becomes a third.
  manager.HungarianUpdateTargetCandidates(MapAt(2 * kSecond, {Direction(2), Direction(-20)}));
  ASSERT_EQ(manager.GetCandidates().size(), 3u);
  // Two detections give 2/3, twice the 1/3 noted after the first update.
  EXPECT_FLOAT_EQ(manager.GetCandidates()[0].GetScore(), 2.0f * first);
  // Only the sense of the move is checked, since the filter need not go all the way to the
  // measured 2 degrees.
  EXPECT_GT(manager.GetCandidates()[0].GetPosition().x, Direction(0).x);
  EXPECT_FLOAT_EQ(manager.GetCandidates()[1].GetScore(), 0.0f);
  // A missed candidate still takes the time of the scan that missed it.
  EXPECT_EQ(manager.GetCandidates()[1].GetTrackPoint().timestamp, ZqTimestamp(2 * kSecond));
  EXPECT_EQ(manager.GetCandidates()[2].GetPosition(), Direction(-20));

  // An empty map lowers every candidate once; the second goes.
  manager.HungarianUpdateTargetCandidates(MapAt(3 * kSecond, {}));
  EXPECT_EQ(manager.GetLastUpdate(), ZqTimestamp(3 * kSecond));
  ASSERT_EQ(manager.GetCandidates().size(), 2u);
  EXPECT_EQ(manager.GetCandidates()[0].GetIdentifier().back(), '1');
  EXPECT_EQ(manager.GetCandidates()[1].GetIdentifier().back(), '3');
  // 2/3 less one miss is 1/3 again; the third candidate drops from 1/3 to 0 and stays.
  EXPECT_FLOAT_EQ(manager.GetCandidates()[0].GetScore(), first);
}

TEST(TargetCandidateManagerTest, RemovesExactlyTheListedCandidatesThatAreGone) {
  TargetCandidateManager manager("d", Scores());
  manager.HungarianUpdateTargetCandidates(
      MapAt(kSecond, {Direction(-45), Direction(-15), Direction(15), Direction(45), Direction(75)}));
  // Candidates 2 and 4 (indices 1 and 3) lose twice and go in the second call, which finds the
  // second of them at index 2 after the first removal.
  manager.RemoveUnassignedCandidates({1, 3}, ZqTimestamp(2 * kSecond));
  // One miss brings both to 0, which is still above the removal limit.
  EXPECT_EQ(manager.GetCandidates().size(), 5u);
  manager.RemoveUnassignedCandidates({1, 3}, ZqTimestamp(3 * kSecond));
  std::vector<char> numbers;
  for (const std::string& identifier : Identifiers(manager)) numbers.push_back(identifier.back());
  // Indices refer to the list as it was before the call. Taking index 3 literally after the first
  // removal would hit candidate 5 and leave 1, 3 and 4.
  EXPECT_EQ(numbers, (std::vector<char>{'1', '3', '5'}));

  TargetCandidateManager fresh("d", Scores());
  fresh.HungarianUpdateTargetCandidates(
      MapAt(kSecond, {Direction(-45), Direction(-15), Direction(15), Direction(45), Direction(75)}));
  fresh.RemoveUnassignedCandidates({1, 3}, ZqTimestamp(2 * kSecond));
  // Only candidates 2 and 4 already stand at 0, so the same miss that removes them takes the other
  // three from 1/3 to 0.
  fresh.RemoveUnassignedCandidates({0, 1, 2, 3, 4}, ZqTimestamp(3 * kSecond));
  // The candidates that are not gone stay where they are, one miss lower.
  numbers.clear();
  for (const std::string& identifier : Identifiers(fresh)) numbers.push_back(identifier.back());
  EXPECT_EQ(numbers, (std::vector<char>{'1', '3', '5'}));
  for (const ZqTargetCandidate& candidate : fresh.GetCandidates()) EXPECT_NEAR(candidate.GetScore(), 0.0f, 1e-6f);

  EXPECT_EQ(ZqErrorText<std::out_of_range>([&] { fresh.RemoveUnassignedCandidates({7}, ZqTimestamp(4)); }), "vector");
  TargetCandidateManagerClustering::DetectionGroups groups{ZqTimestamp(5), {Direction(0)}, {1.0}};
  EXPECT_EQ(ZqErrorText<std::out_of_range>([&] { fresh.UpdateExistingCandidates({{0, 9}}, groups); }), "vector");
  // Three candidates remain and there is one group, so {2, 0} can only fail if the first number of
  // a pair is the group and the second the candidate.
  EXPECT_EQ(ZqErrorText<std::out_of_range>([&] { fresh.UpdateExistingCandidates({{2, 0}}, groups); }), "vector");
  EXPECT_EQ(ZqErrorText<std::out_of_range>([&] { fresh.AddNewCandidates({1}, groups); }), "vector");
}

// A filter that passes positions through until a shared budget of updates runs out.
class FailingFilter : public TrackingPlacementFilter {
 public:
  explicit FailingFilter(std::shared_ptr<int> budget) : mBudget(std::move(budget)) {}
  ZqPoint3<float> Update(ZqPoint3<float> position) override {
    // The budget is lowered before the test, so a budget of 0 fails on the very next call and 1
    // lets one call through.
    if (--*mBudget < 0) throw std::runtime_error("the filter failed");
    return position;
  }

 private:
  // Shared by the filters of all candidates and by the test, so refilling it also reaches filters
  // that already exist.
  std::shared_ptr<int> mBudget;
};

struct Snapshot {
  std::vector<std::string> identifiers;
  std::vector<float> scores;
  std::vector<ZqPoint3<float>> positions;
  // Catches a failed update that used up a number without leaving a candidate behind.
  int32_t next;
  ZqTimestamp lastUpdate;

  explicit Snapshot(const TargetCandidateManager& manager)
      : identifiers(Identifiers(manager)), next(manager.GetNextCandidateNumber()), lastUpdate(manager.GetLastUpdate()) {
    for (const ZqTargetCandidate& candidate : manager.GetCandidates()) {
      scores.push_back(candidate.GetScore());
      positions.push_back(candidate.GetPosition());
    }
  }
  // Compares floats exactly, which works because the managers compared go through the same
  // arithmetic.
  bool operator==(const Snapshot&) const = default;
};

TEST(TargetCandidateManagerTest, AFailedUpdateLeavesTheCandidatesAsTheyWere) {
  struct Case {
    const char* name;
    // With 2, both moves pass and the third filter call, made for the missed candidate, throws.
    // Misses and new candidates thus cost one filter call each, just as moves do.
    int updatesBeforeFailure;  // of the failing update
  };
  // The failing update moves two candidates, lowers a third and adds one: it fails at the first
  // move, the second move, the decrement and the new candidate.
  const Case cases[] = {{"at the first move", 0}, {"at the second move", 1}, {"at the miss", 2}, {"at the new one", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto budget = std::make_shared<int>(1000);
    TargetCandidateManager manager("d", Scores(), [budget] { return std::make_unique<FailingFilter>(budget); });
    // The twin never fails, so it shows the state that the other manager must reach once its
    // update is repeated.
    TargetCandidateManager twin("d", Scores(), [] { return std::make_unique<NoopTrackingPlacementFilter>(); });
    const auto both = [&](const TargetPositionsMap& map) {
      manager.HungarianUpdateTargetCandidates(map);
      twin.HungarianUpdateTargetCandidates(map);
    };
    both(MapAt(kSecond, {Direction(-40), Direction(0), Direction(40)}));
    const Snapshot before(manager);

    *budget = c.updatesBeforeFailure;
    // -39 and 1 match the candidates at -40 and 0, the one at 40 is missed, and 80 is new.
    const TargetPositionsMap failing = MapAt(2 * kSecond, {Direction(-39), Direction(1), Direction(80)});
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { manager.HungarianUpdateTargetCandidates(failing); }),
              "the filter failed");
    EXPECT_TRUE(Snapshot(manager) == before);

    *budget = 1000;
    // The same map with the same timestamp must be accepted again after the failure.
    both(failing);
    // The candidate near 40 now has its second miss and goes, so removal after a recovered failure
    // is compared too.
    both(MapAt(3 * kSecond, {Direction(-38), Direction(80)}));
    EXPECT_TRUE(Snapshot(manager) == Snapshot(twin));
  }
}

}  // namespace manager_test

}  // namespace target_candidate_manager_test
