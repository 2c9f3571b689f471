// Grouping of detections by angle and their gated assignment to candidates; the assignments are
// checked against SciPy's linear_sum_assignment.

#include <core/detection/candidates/TargetCandidateManagerClustering.h>

#include <zqf/math/geometry/ZqClustering.h>
#include <zqf/math/geometry/ZqHungarian.h>
#include <zqf/math/linear/ZqMatrix.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqReferenceTool.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace target_candidate_manager_clustering_test {

namespace clustering_test {

using Clustering = TargetCandidateManagerClustering;
using Pairs = std::vector<std::pair<size_t, size_t>>;

// The distance is fixed at 1, so the result is a unit vector, and a single argument puts it on the
// horizontal plane. The angle between two such directions is then just the difference of their
// azimuths, which lets the cases below be checked by hand.
ZqPoint3<float> Direction(float azimuthDegrees, float elevationDegrees = 0.0f) {
  return ZqPoint3<float>::FromAzimuthElevationAndDistance(ZqAngle<float>::Deg(azimuthDegrees),
                                                          ZqAngle<float>::Deg(elevationDegrees), 1.0f);
}

// Time and strength have defaults so that a case names only what it tests. Equal default strengths
// make a group's weighted centroid the same as its plain mean.
TargetCandidateManagerDetection Detection(float azimuthDegrees, double strength = 1.0, long long timeNs = 10) {
  return {Direction(azimuthDegrees), ZqTimestamp(timeNs), strength};
}

// The tolerance is absolute and per coordinate, sized for vectors of about unit length. Positions
// at 50 m have float steps larger than this, so the random scans below are compared exactly
// instead.
void ExpectNear(ZqPoint3<float> actual, ZqPoint3<float> expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-6f);
  EXPECT_NEAR(actual.y, expected.y, 1e-6f);
  EXPECT_NEAR(actual.z, expected.z, 1e-6f);
}

// Each case lists the expected members of every group, and the expected centroid and strength are
// worked out from those members. A wrong grouping therefore shows up as a wrong position even when
// the number of groups is right.
TEST(TargetCandidateManagerClusteringTest, GroupsDetectionsByTheCutAngle) {
  struct Case {
    const char* name;
    std::vector<TargetCandidateManagerDetection> detections;
    float cutDegrees;
    std::vector<std::vector<size_t>> groups;  // members of each group, in order
  };
  // The linkage is the average one. For 0, 6 and 12 degrees the first merge joins two neighbours
  // at 6, and the third detection is then (6 + 12) / 2 = 9 away from that pair. A cut at 10 takes
  // it in and a cut at 8 leaves it alone, although its nearest neighbour is only 6 away.
  const Case cases[] = {
      {"two detections 9.9 degrees apart", {Detection(0, 1), Detection(9.9f, 3)}, 10, {{0, 1}}},
      {"three in a row, 6 degrees apart, cut at 10", {Detection(0), Detection(6), Detection(12)}, 10, {{0, 1, 2}}},
      // The labels of the cut tree order the groups: here the lone detection comes first.
      {"three in a row, 6 degrees apart, cut at 8", {Detection(0), Detection(6), Detection(12)}, 8, {{2}, {0, 1}}},
      {"three detections 30 degrees apart", {Detection(-30), Detection(0), Detection(30)}, 10, {{0}, {1}, {2}}},
      {"members keep their input order, the first merge labels first",
       {Detection(40), Detection(0), Detection(42), Detection(1)},
       10,
       {{1, 3}, {0, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Clustering::DetectionGroups groups =
        Clustering::GroupDetections(ZqTimestamp(1), c.detections, ZqAngle<float>::Deg(c.cutDegrees));
    // These sizes are asserted, not merely expected, because the loop below indexes both vectors
    // by the expected group number and would read past the end of a shorter result.
    ASSERT_EQ(groups.positions.size(), c.groups.size());
    ASSERT_EQ(groups.strengths.size(), c.groups.size());
    std::set<size_t> seen;
    for (size_t g = 0; g < c.groups.size(); ++g) {
      ZqPoint3<float> weighted;
      double weight = 0.0;
      double strengths = 0.0;
      for (size_t member : c.groups[g]) {
        // The strength is narrowed to float before the product, so the sum is formed in the
        // precision of the positions.
        weighted += c.detections[member].position * static_cast<float>(c.detections[member].strength);
        weight += c.detections[member].strength;
        strengths += c.detections[member].strength;
      }
      ExpectNear(groups.positions[g], weighted / static_cast<float>(weight));
      // The group's strength is the plain mean over its members, unlike the position, which is
      // weighted. Strengths 1 and 3 give 4 / 2 = 2.
      EXPECT_DOUBLE_EQ(groups.strengths[g], strengths / static_cast<double>(c.groups[g].size()));
    }
  }
  // The worked example: (p1 + 3 p2) / 4 with strength 2, not scaled back to unit length.
  const Clustering::DetectionGroups pair =
      Clustering::GroupDetections(ZqTimestamp(1), {Detection(0, 1), Detection(9.9f, 3)}, ZqAngle<float>::Deg(10));
  ExpectNear(pair.positions[0], (Direction(0) + Direction(9.9f) * 3.0f) / 4.0f);
  // A mean of different unit vectors lies inside the sphere. Here the length is sqrt(1 + 9 + 6 cos
  // 9.9°) / 4, about 0.997, so a step that normalized the centroid would fail this check.
  EXPECT_LT(pair.positions[0].Abs(), 1.0f);
  EXPECT_DOUBLE_EQ(pair.strengths[0], 2.0);
}

// Covers the small inputs, which follow their own rules, and then the two helpers that give a
// group its position and strength.
TEST(TargetCandidateManagerClusteringTest, TimesAndWeighsGroupsAsDefined) {
  // No detection: the given time and no group.
  const auto none = Clustering::GroupDetections(ZqTimestamp(77), {}, ZqAngle<float>::Deg(10));
  // With nothing to take a time from, the caller's 77 is handed back. In the next two checks the
  // same 77 must give way to the detections' own times.
  EXPECT_EQ(none.timestamp, ZqTimestamp(77));
  EXPECT_TRUE(none.positions.empty());
  // One detection is never clustered.
  const auto one = Clustering::GroupDetections(ZqTimestamp(77), {Detection(3, 0.25, 55)}, ZqAngle<float>::Deg(10));
  EXPECT_EQ(one.timestamp, ZqTimestamp(55));
  // Position and strength are compared exactly: a lone detection has to come back with the values
  // it went in with.
  EXPECT_EQ(one.positions, std::vector<ZqPoint3<float>>{Direction(3)});
  EXPECT_EQ(one.strengths, std::vector<double>{0.25});
  // More: the latest time, the first of equal ones.
  const auto several = Clustering::GroupDetections(
      ZqTimestamp(77), {Detection(0, 1, 30), Detection(40, 1, 90), Detection(80, 1, 20)}, ZqAngle<float>::Deg(10));
  // The latest time sits in the middle of the input, so taking the first or the last detection's
  // time would fail. The detections are 40 degrees apart and form separate groups, yet there is
  // one time for the whole result.
  EXPECT_EQ(several.timestamp, ZqTimestamp(90));
  EXPECT_EQ(Clustering::GetLatestStamp({Detection(0, 1, 5), Detection(1, 2, 5)}), ZqTimestamp(5));
  // Strengths of at most 1e-6 in all give the plain mean.
  ExpectNear(Clustering::ComputeCentroid({Direction(0), Direction(8)}, {4e-7, 5e-7}),
             (Direction(0) + Direction(8)) / 2.0f);
  // The sum 2e-6 is above the limit, so the weights count again and the zero weight removes the
  // first direction entirely. The pair before it sums to 9e-7 and falls back to the unweighted
  // mean.
  ExpectNear(Clustering::ComputeCentroid({Direction(0), Direction(8)}, {0.0, 2e-6}), Direction(8));
  EXPECT_DOUBLE_EQ(Clustering::ComputeAverage({1.0, 2.0, 6.0}), 3.0);
  // A position without a matching strength must raise std::out_of_range instead of reading past
  // the weights. The expected text is the one libc++ gives for a checked vector access.
  EXPECT_EQ(ZqErrorText<std::out_of_range>([] { Clustering::ComputeCentroid({Direction(0)}, {}); }), "vector");
}

// Checks the whole assignment over both passes, active candidates first. The expected pairs are a
// vector and are compared in order, so the pairs of the active pass have to precede those of the
// inactive one.
TEST(TargetCandidateManagerClusteringTest, AssignsGroupsWithinTheGatesActiveCandidatesFirst) {
  const ZqAngle<float> wide = ZqAngle<float>::Deg(20);
  struct Case {
    const char* name;
    std::vector<Clustering::AssignmentCandidate> candidates;
    std::vector<ZqPoint3<float>> detections;
    // Each pair is the detection's index followed by the candidate's index, both counted in the
    // full input lists.
    Pairs assignments;
    std::set<size_t> unassignedDetections;
    std::set<size_t> unassignedCandidates;
  };
  // In the first case the group at 8 is 2 degrees from the inactive candidate and 13 from the
  // active one, and still goes to the active one. In the second, pairing in order costs 6 + 6 =
  // 12. Starting with the nearest pair, 6 with 10, costs only 4 but forces 16 onto 0, for a sum of
  // 20.
  const Case cases[] = {
      {"an active candidate takes a group before a closer inactive one",
       {{Direction(10), false, wide}, {Direction(-5), true, wide}},
       {Direction(8)},
       {{0, 1}},
       {},
       {0}},
      {"the sum of both angles is minimal, not the nearest first",
       {{Direction(0), true, wide}, {Direction(10), true, wide}},
       {Direction(6), Direction(16)},
       {{0, 0}, {1, 1}},
       {},
       {}},
      {"a group outside every gate stays unassigned",
       {{Direction(0), true, ZqAngle<float>::Deg(5)}},
       {Direction(5.5f)},
       {},
       {0},
       {0}},
      {"the inactive candidates share what the active left",
       {{Direction(0), true, wide}, {Direction(30), false, wide}, {Direction(60), false, wide}},
       {Direction(61), Direction(1), Direction(29)},
       {{1, 0}, {0, 2}, {2, 1}},
       {},
       {}},
      {"no candidates", {}, {Direction(0), Direction(30)}, {}, {0, 1}, {}},
      {"no detections", {{Direction(0), true, wide}, {Direction(30), false, wide}}, {}, {}, {}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Clustering::DetectionToCandidateAssignment result = Clustering::ComputeAssignment(c.candidates, c.detections);
    EXPECT_EQ(result.assignments, c.assignments);
    EXPECT_EQ(result.unassignedDetections, c.unassignedDetections);
    EXPECT_EQ(result.unassignedCandidates, c.unassignedCandidates);
  }
  // Without the one-to-one rule a group within two gates pairs with both.
  EXPECT_EQ(Clustering::ThresholdAssignment2({{Direction(0), wide}, {Direction(4), wide}}, {Direction(2)}),
            (Pairs{{0, 0}, {0, 1}}));
}

// An assignment computed on sublists uses positions within them. The lists passed here map those
// back to the full input, candidates first and detections second, while the pairs hold the
// detection first.
TEST(TargetCandidateManagerClusteringTest, TranslatesIndicesAndRefusesUnknownOnes) {
  Clustering::DetectionToCandidateAssignment local;
  local.assignments = {{0, 1}};
  local.unassignedDetections = {1};
  local.unassignedCandidates = {0};
  // The pair (0, 1) becomes detection {4, 6}[0] = 4 and candidate {7, 9}[1] = 9. The leftover
  // indices go through the same lists: detection 1 becomes 6 and candidate 0 becomes 7.
  const auto translated = Clustering::TranslateAssignmentIndices(local, {7, 9}, {4, 6});
  EXPECT_EQ(translated.assignments, (Pairs{{4, 9}}));
  EXPECT_EQ(translated.unassignedDetections, std::set<size_t>{6});
  EXPECT_EQ(translated.unassignedCandidates, std::set<size_t>{7});
  // Candidate index 1 has no entry in a list of one, and the translation must throw rather than
  // return a made-up index.
  EXPECT_EQ(ZqErrorText<std::out_of_range>([&] {
              Clustering::TranslateAssignmentIndices(local, {7}, {4, 6});
            }),
            "vector");
}

// Feeds the same gated costs to an independent solver and compares the total cost and, where the
// optimum is unique, the pairs themselves. Rows are detections and columns are candidates, as in
// the pairs.
TEST(TargetCandidateManagerClusteringTest, AgreesWithScipyOnGatedCostMatrices) {
  struct Case {
    const char* name;
    Clustering::GatedCandidates candidates;
    std::vector<ZqPoint3<float>> detections;
  };
  const auto gate = [](float degrees) { return ZqAngle<float>::Deg(degrees); };
  // In the case with forbidden pairs only the detection at 41 lies within a gate, that of the
  // candidate at 40. A full matching of both candidates has to include a forbidden pair, which
  // must not appear in the result.
  const Case cases[] = {
      {"square, all allowed",
       {{Direction(0), gate(40)}, {Direction(10), gate(40)}, {Direction(25), gate(40)}},
       {Direction(24), Direction(2), Direction(12)}},
      {"more detections than candidates",
       {{Direction(0, 5), gate(12)}, {Direction(30), gate(12)}},
       {Direction(31), Direction(50), Direction(1, 4), Direction(-8)}},
      {"more candidates than detections, one gate too narrow",
       {{Direction(0), gate(1)}, {Direction(3), gate(10)}, {Direction(-20), gate(10)}, {Direction(20), gate(30)}},
       {Direction(1), Direction(18)}},
      {"forbidden pairs that the solver must use",
       {{Direction(0), gate(2)}, {Direction(40), gate(2)}},
       {Direction(20), Direction(41), Direction(-30)}},
      {"ties: two candidates at the same angle",
       {{Direction(-5), gate(20)}, {Direction(5), gate(20)}},
       {Direction(0), Direction(0, 10)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ZqMatrix<double> costs = Clustering::GatedCosts(c.candidates, c.detections);
    const Pairs pairs = Clustering::ThresholdAssignment(c.candidates, c.detections);
    std::ostringstream input;
    // Seventeen significant digits bring a double back unchanged when it is read as text, so both
    // solvers work on identical costs.
    input.precision(17);
    input << costs.GetNumberOfRows() << " " << costs.GetNumberOfColumns() << "\n";
    for (int r = 0; r < costs.GetNumberOfRows(); ++r) {
      for (int col = 0; col < costs.GetNumberOfColumns(); ++col) {
        const double value = costs.At(r, col);
        // The largest double marks a pair outside the gate. It is sent as a mark and not as a
        // number, since sums with it would swamp the real angles.
        if (value == std::numeric_limits<double>::max()) {
          input << "x ";
        } else {
          input << value << " ";
        }
      }
      input << "\n";
    }
    ZQ_REQUIRE_PYTHON_MODULE("scipy");
    const auto output = ZqRunReferenceTool(
        std::string("/usr/bin/python3 ") + ZQ_TEST_DATA_DIR + "/detection/assignment_reference.py", input.str());
    // FAIL leaves the test at once, so the output is not dereferenced when the tool gave none.
    if (!output) FAIL() << "the reference failed on\n" << input.str();
    // The reply is a flat list of words: the total cost first, then a row and a column for each
    // pair.
    const std::vector<std::string> words = ZqWords(*output);
    double total = 0.0;
    for (const auto& [row, column] : pairs) total += costs.At(static_cast<int>(row), static_cast<int>(column));
    // The totals have to agree in every case, including the tied one, where the pairs themselves
    // may differ.
    EXPECT_NEAR(total, std::stod(words.at(0)), 1e-12);
    Pairs expected;
    for (size_t k = 1; k + 1 < words.size(); k += 2)
      expected.emplace_back(std::stoul(words[k]), std::stoul(words[k + 1]));
    // Both lists are sorted because the two solvers may report the same pairs in a different
    // order.
    std::sort(expected.begin(), expected.end());
    Pairs sorted = pairs;
    std::sort(sorted.begin(), sorted.end());
    // With candidates at -5 and 5 and both detections at azimuth 0, either matching has the same
    // cost, so only the number of pairs is compared. The choice hangs on the case's name beginning
    // with "ties"; renaming it changes the check.
    if (std::string(c.name).rfind("ties", 0) != 0) {
      EXPECT_EQ(sorted, expected);
    } else {
      EXPECT_EQ(sorted.size(), expected.size());
    }
  }
}

// Scans of directions at 50 m: clumps of one to four positions a degree or two apart (some of them
// near the cut angle from each other), spread over +-60 degrees, with strengths; a few exactly
// repeated positions and a zero vector now and then.
std::vector<TargetCandidateManagerDetection> RandomScan(std::mt19937& random, int count) {
  std::uniform_real_distribution<float> spread(-60.0f, 60.0f);
  // Two members of a clump can differ by up to 12 degrees in azimuth and in elevation, which puts
  // pairs on both sides of the 10 degree cut.
  std::uniform_real_distribution<float> jitter(-6.0f, 6.0f);
  std::uniform_real_distribution<double> strength(0.0, 2.0);
  std::uniform_int_distribution<int> clump(1, 4);
  std::uniform_int_distribution<int> odd(0, 40);
  std::vector<TargetCandidateManagerDetection> scan;
  while (static_cast<int>(scan.size()) < count) {
    const float az = spread(random);
    const float el = spread(random) / 2.0f;
    // The size is checked here as well as in the outer loop, so that a clump is cut short once the
    // scan holds exactly the requested number.
    for (int k = clump(random); k > 0 && static_cast<int>(scan.size()) < count; --k) {
      ZqPoint3<float> p = ZqPoint3<float>::FromAzimuthElevationAndDistance(
          ZqAngle<float>::Deg(az + jitter(random)), ZqAngle<float>::Deg(el + jitter(random)), 50.0f);
      const int kind = odd(random);
      if (kind == 0 && !scan.empty()) p = scan.back().position;
      if (kind == 1) p = ZqPoint3<float>();
      // The time is the position's index in the scan, so the times are distinct and the last
      // detection has the latest.
      scan.push_back({p, ZqTimestamp(static_cast<long long>(scan.size())), strength(random)});
    }
  }
  return scan;
}

// The grouping as defined: every pair's ZqPoint3::Angle, average linkage, the cut, and each
// cluster's ComputeCentroid and ComputeAverage.
Clustering::DetectionGroups GroupsAsDefined(const std::vector<TargetCandidateManagerDetection>& detections,
                                            ZqAngle<float> angle) {
  const auto n = static_cast<int>(detections.size());
  ZqMatrix<double> d(n, n, -1, std::nullopt);
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      // The angle is computed in float and only then widened. Computing it in double would change
      // the low bits, and with them possibly which of two nearly equal distances merges first.
      const double between = static_cast<double>(
          detections[static_cast<size_t>(i)].position.Angle(detections[static_cast<size_t>(j)].position).Rad());
      d.At(i, j) = between;
      d.At(j, i) = between;
    }
  }
  // The tree is cut by distance in radians, the unit of the matrix, and the labels that come back
  // are counted from 1.
  const std::vector<int> labels =
      ZqClustering::Cluster(ZqClustering::UPGMA(d), static_cast<double>(angle.Rad()), ZqClustering::Distance);
  Clustering::DetectionGroups groups;
  groups.timestamp = Clustering::GetLatestStamp(detections);
  // Needs at least one detection, since the largest label of an empty list does not exist. The
  // test below passes two or more.
  const int highest = *std::max_element(labels.begin(), labels.end());
  for (int label = 1; label <= highest; ++label) {
    std::vector<ZqPoint3<float>> positions;
    std::vector<double> strengths;
    // Members are collected in input order. Float sums depend on their order, so the exact
    // comparison with the grouping under test relies on this.
    for (size_t k = 0; k < labels.size(); ++k) {
      if (labels[k] != label) continue;
      positions.push_back(detections[k].position);
      strengths.push_back(detections[k].strength);
    }
    if (positions.empty()) continue;
    groups.positions.push_back(Clustering::ComputeCentroid(positions, strengths));
    groups.strengths.push_back(Clustering::ComputeAverage(strengths));
  }
  return groups;
}

// Compares the grouping with the direct definition above, bit for bit, over many scans and two cut
// angles.
TEST(TargetCandidateManagerClusteringTest, GroupsRandomScansAsTheDefinitionDoes) {
  std::mt19937 random(21);
  for (int round = 0; round < 300; ++round) {
    // The sizes run from 2 to 61, each met in five rounds with different random positions.
    const int count = 2 + round % 60;
    const std::vector<TargetCandidateManagerDetection> scan = RandomScan(random, count);
    for (const ZqAngle<float> angle : {ZqAngle<float>::Deg(10.0f), ZqAngle<float>::Deg(3.0f)}) {
      SCOPED_TRACE(::testing::Message() << "round " << round << ", " << count << " positions, cut at " << angle.Deg());
      const Clustering::DetectionGroups ours = Clustering::GroupDetections(ZqTimestamp(0LL), scan, angle);
      const Clustering::DetectionGroups defined = GroupsAsDefined(scan, angle);
      EXPECT_EQ(ours.timestamp, defined.timestamp);
      ASSERT_EQ(ours.positions.size(), defined.positions.size());
      for (size_t k = 0; k < ours.positions.size(); ++k) {
        // Same members summed in the same order: the same bits.
        EXPECT_EQ(ours.positions[k], defined.positions[k]) << "group " << k;
        EXPECT_EQ(ours.strengths[k], defined.strengths[k]) << "group " << k;
      }
    }
  }
}

// Rebuilds the assignment from its parts, two separate passes with index translation between them,
// and requires the combined function to give the same pairs in the same order and the same
// leftovers.
TEST(TargetCandidateManagerClusteringTest, AssignsRandomScansAsTheTwoTranslatedPassesDo) {
  std::mt19937 random(4);
  std::uniform_real_distribution<float> gate(1.0f, 25.0f);
  std::bernoulli_distribution active(0.6);
  for (int round = 0; round < 300; ++round) {
    std::vector<ZqPoint3<float>> detections;
    // Sizes start at 0, so empty detection lists, empty candidate lists and both at once occur
    // among the rounds.
    for (const TargetCandidateManagerDetection& d : RandomScan(random, round % 30)) detections.push_back(d.position);
    std::vector<Clustering::AssignmentCandidate> candidates;
    for (const TargetCandidateManagerDetection& d : RandomScan(random, (round / 3) % 25)) {
      candidates.push_back({d.position, active(random), ZqAngle<float>::Deg(gate(random))});
    }
    SCOPED_TRACE(::testing::Message() << "round " << round << ", " << detections.size() << " detections, "
                                      << candidates.size() << " candidates");
    // As defined: active candidates first over all detections, then the inactive over those left.
    Clustering::GatedCandidates activeList;
    Clustering::GatedCandidates inactiveList;
    std::vector<size_t> activeIndices;
    std::vector<size_t> inactiveIndices;
    for (size_t k = 0; k < candidates.size(); ++k) {
      (candidates[k].isActive ? activeList : inactiveList).emplace_back(candidates[k].position, candidates[k].maxAngle);
      (candidates[k].isActive ? activeIndices : inactiveIndices).push_back(k);
    }
    // The active pass sees every detection, so its detection indices are already the final ones
    // and this map leaves them as they are.
    std::vector<size_t> all(detections.size());
    for (size_t k = 0; k < all.size(); ++k) all[k] = k;
    const auto first = Clustering::TranslateAssignmentIndices(
        Clustering::ComputeAssignmentInternal(activeList, detections), activeIndices, all);
    // The set yields its indices in ascending order, and entry k names the detection that the
    // second pass knows as k. If 1 and 4 are left over, local index 1 stands for detection 4.
    const std::vector<size_t> remaining(first.unassignedDetections.begin(), first.unassignedDetections.end());
    std::vector<ZqPoint3<float>> remainingPositions;
    for (size_t k : remaining) remainingPositions.push_back(detections[k]);
    const auto second = Clustering::TranslateAssignmentIndices(
        Clustering::ComputeAssignmentInternal(inactiveList, remainingPositions), inactiveIndices, remaining);
    Pairs pairs = first.assignments;
    pairs.insert(pairs.end(), second.assignments.begin(), second.assignments.end());
    std::set<size_t> unassignedCandidates = first.unassignedCandidates;
    unassignedCandidates.insert(second.unassignedCandidates.begin(), second.unassignedCandidates.end());

    const auto ours = Clustering::ComputeAssignment(candidates, detections);
    EXPECT_EQ(ours.assignments, pairs);
    // The second pass starts from what the first left, so its unassigned detections are the final
    // ones. Candidates are split between the passes, and their leftovers have to be joined.
    EXPECT_EQ(ours.unassignedDetections, second.unassignedDetections);
    EXPECT_EQ(ours.unassignedCandidates, unassignedCandidates);

    // The gated costs as defined: the angle where it is below the gate, else the largest double.
    const ZqMatrix<double> costs = Clustering::GatedCosts(activeList, detections);
    for (size_t i = 0; i < detections.size(); ++i) {
      for (size_t j = 0; j < activeList.size(); ++j) {
        // The comparison with the gate is strict and made in float, before the widening. An angle
        // that is not a number compares false and so becomes a forbidden cost.
        const ZqAngle<float> a = detections[i].Angle(activeList[j].first);
        EXPECT_EQ(costs.At(static_cast<int>(i), static_cast<int>(j)),
                  a < activeList[j].second ? static_cast<double>(a.Rad()) : std::numeric_limits<double>::max())
            << "detection " << i << ", candidate " << j;
      }
    }
  }
}

// Detections at the edges of the candidates' gates (a little inside and outside, at lengths from
// the small to the large, some whose angles are not numbers): the threshold assignment gives the
// single choices of the gated costs where there are some, else the pairs that ZqHungarian and the
// filter give on them (or the solver's error).
TEST(TargetCandidateManagerClusteringTest, AssignsAtTheGatesEdgesAsTheSolverDoesOnTheGatedCosts) {
  std::mt19937 random(31);
  std::uniform_real_distribution<float> azimuth(-80.0f, 80.0f);
  std::uniform_real_distribution<float> elevation(-60.0f, 60.0f);
  std::uniform_real_distribution<float> gate(0.001f, 30.0f);
  std::uniform_int_distribution<int> offset(0, 9);
  std::uniform_int_distribution<int> scale(0, 5);
  // The offsets are fractions of the gate, not degrees. For a gate of 10 degrees, -1e-3 gives
  // 9.99, just inside, 1e-3 gives 10.01, just outside, and 0.5 gives 15.
  constexpr float kOffsets[] = {-1e-2f, -1e-3f, -1e-4f, -1e-5f, 0.0f, 1e-5f, 1e-4f, 1e-3f, 1e-2f, 0.5f};
  // The order matters, because the draws below limit themselves to the first two or four entries.
  // The last two are the extreme ones: 1e20 squared overflows a float, and infinity has no finite
  // direction to compare.
  constexpr float kLengths[] = {1.0f, 50.0f, 1e-4f, 1e7f, 1e20f, std::numeric_limits<float>::infinity()};
  int paired = 0;
  int single = 0;
  int solved = 0;
  int failed = 0;
  for (int round = 0; round < 400; ++round) {
    Clustering::GatedCandidates candidates;
    std::vector<ZqPoint3<float>> detections;
    const int count = 1 + round % 12;
    for (int k = 0; k < count; ++k) {
      const float az = azimuth(random);
      const float el = elevation(random);
      const ZqAngle<float> g = ZqAngle<float>::Deg(round % 5 == 0 ? gate(random) * 0.01f : gate(random));
      candidates.emplace_back(Direction(az, el) * kLengths[scale(random) % 2], g);
      // Along the azimuth and along the elevation, the gate and an offset away.
      const float apart = g.Deg() * (1.0f + kOffsets[offset(random)]);
      // Lengths whose angles are not numbers in one round of eight.
      detections.push_back(Direction(az + apart, el) * kLengths[scale(random) % (round % 8 == 0 ? 6 : 4)]);
      // A step in elevation turns the direction by that same angle, so this detection lands at the
      // gate's edge. The azimuth step above shrinks with elevation: at 60 degrees, a step of 10
      // turns the direction by only about 5.
      detections.push_back(Direction(az, el - apart) * kLengths[scale(random) % 4]);
    }
    // These rounds have 2, 6 or 10 candidates and keep 1, 4 or 6 detections, so candidates
    // outnumber detections. The next line halves the candidates in other rounds, which makes the
    // matrix tall instead.
    if (round % 4 == 1) detections.resize(detections.size() / 3);
    if (round % 4 == 2) candidates.resize((candidates.size() + 1) / 2);
    SCOPED_TRACE(::testing::Message() << "round " << round << ", " << detections.size() << " detections, "
                                      << candidates.size() << " candidates");
    if (candidates.empty() || detections.empty()) continue;
    const ZqMatrix<double> costs = Clustering::GatedCosts(candidates, detections);
    Pairs expected;
    if (Clustering::SingleChoices(costs, expected)) {
      ++single;
    } else {
      // The solver works on its own copy, and the filter afterwards reads the untouched gated
      // costs.
      ZqMatrix<double> input = costs;
      ZqHungarian<double>::Assignment assignment;
      const std::string error = ZqErrorText([&] {
        ZqHungarian<double> solver(input);
        assignment = solver.MinimalCostAssignment();
      });
      if (error != kZqNoException) {
        // Where the solver refuses the costs, the assignment has to fail with the same text and
        // not return some partial result.
        EXPECT_EQ(ZqErrorText([&] { Clustering::ThresholdAssignment(candidates, detections); }), error);
        ++failed;
        continue;
      }
      std::vector<std::pair<int, int>> solution(assignment.begin(), assignment.end());
      expected = Clustering::FilterMinimalCostAssignment(costs, solution);
      ++solved;
    }
    EXPECT_EQ(Clustering::ThresholdAssignment(candidates, detections), expected);
    paired += static_cast<int>(expected.size());
  }
  // These floors keep the test meaningful: if the random input stopped reaching one of the
  // branches, the comparisons above would pass without having tested it.
  EXPECT_GT(paired, 1200);
  EXPECT_GT(single, 20);
  EXPECT_GT(solved, 200);
  EXPECT_GT(failed, 10);
}

// Gated cost matrices of every shape up to 7 x 7 with few allowed costs (some lines with one, some
// with none or several; some of them 0, tied or large): where a single choice is found, it is
// what ZqHungarian and the filter give.
TEST(TargetCandidateManagerClusteringTest, TakesSingleChoicesAsTheSolverDoes) {
  constexpr double kForbidden = std::numeric_limits<double>::max();
  std::mt19937 random(9);
  std::uniform_int_distribution<int> size(0, 7);
  std::uniform_real_distribution<double> angle(0.0, 0.2);
  std::uniform_int_distribution<int> kind(0, 9);
  int single = 0;
  int solved = 0;
  int byCandidate = 0;
  for (int round = 0; round < 4000; ++round) {
    const int rows = size(random);
    const int columns = size(random);
    ZqMatrix<double> costs(rows, columns);
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        const int k = kind(random);
        // Of ten draws, one gives an angle, one a zero cost and one, in odd rounds only, 1e300;
        // the others are forbidden. The value 1e300 is huge but still allowed, as only the largest
        // double itself means forbidden.
        costs.At(r, c) = k == 0 ? angle(random) : k == 1 ? 0.0 : (k == 2 && round % 2 != 0) ? 1e300 : kForbidden;
      }
    }
    // Diagonal-like gates now and then, so that single choices are common.
    if (round % 3 == 0) {
      for (int r = 0; r < rows; ++r) {
        // As 5 and 7 share no factor, the rows 0 to 6 get different columns, so no row or column
        // has more than one allowed cost. In round 3, rows 0, 1 and 2 get columns 3, 1 and 6; a
        // row whose column lies outside the matrix has none.
        for (int c = 0; c < columns; ++c) costs.At(r, c) = (r * 5 + round) % 7 == c ? angle(random) : kForbidden;
      }
    }
    SCOPED_TRACE(::testing::Message() << "round " << round << ", " << rows << " x " << columns);
    ZqMatrix<double> input = costs;
    ZqHungarian<double> solver(input);
    std::vector<std::pair<int, int>> solution;
    for (const auto& [row, column] : solver.MinimalCostAssignment()) solution.emplace_back(row, column);
    const Pairs expected = Clustering::FilterMinimalCostAssignment(costs, solution);
    Pairs pairs;
    // The shortcut may decline, and then there is nothing to compare. When it accepts, its pairs
    // must equal the solver's, order included.
    if (Clustering::SingleChoices(costs, pairs)) {
      EXPECT_EQ(pairs, expected);
      ++single;
      // Counts the accepted matrices with more detections than candidates, where the candidates
      // are the shorter side, so that this shape is known to have been tested too.
      if (rows > columns && columns > 0) ++byCandidate;
    } else {
      ++solved;
    }
  }
  EXPECT_GT(single, 400);
  EXPECT_GT(byCandidate, 100);
  EXPECT_GT(solved, 400);
}

}  // namespace clustering_test

}  // namespace target_candidate_manager_clustering_test
