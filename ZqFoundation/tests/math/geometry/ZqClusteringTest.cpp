/*
 * Checks UPGMA, which turns a distance matrix into a list of merges, and Cluster, which cuts that
 * list into labels. Small cases have answers written by hand; larger random ones are compared with
 * SciPy or with FullSearchUPGMA, a plain search kept here as the reference. The generators supply
 * scattered points, clumps of points, and tied distances mixed with NaN and the largest value. The
 * UPGMA calls that take a bound or linked pairs must return the same merges as the reference.
 * Seeds are fixed, so a change in the number or order of draws changes the matrices that follow.
 */
#include <zqf/math/geometry/ZqClustering.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ZqReferenceTool.h"

namespace ZqClustering {

// Found by argument lookup, for the expectations below.
bool operator==(const LinkageEntry& a, const LinkageEntry& b) {
  // Distances are compared with ==, so 0 equals -0 and a NaN differs from itself. The memcmp
  // checks further down are stricter.
  return a.first == b.first && a.second == b.second && a.distance == b.distance && a.count == b.count;
}

// GoogleTest calls this to show an entry when an expectation fails; without it the message would
// show raw bytes.
void PrintTo(const LinkageEntry& e, std::ostream* out) {
  *out << "{" << e.first << ", " << e.second << ", " << e.distance << ", " << e.count << "}";
}

}  // namespace ZqClustering

namespace zq_clustering_test {

using namespace ZqClustering;

namespace {

// Two close pairs, 0 with 1 at distance 1 and 2 with 3 at distance 2. Every distance across the
// pairs is 6, so their average is 6 too.
ZqMatrix<double> FourObservations() { return ZqMatrix<double>{{0, 1, 6, 6}, {1, 0, 6, 6}, {6, 6, 0, 2}, {6, 6, 2, 0}}; }

// Euclidean distances of random points in the plane.
ZqMatrix<double> RandomDistances(int n, std::mt19937& random) {
  std::uniform_real_distribution<double> coordinate(0, 100);
  std::vector<std::pair<double, double>> points;
  for (int i = 0; i < n; ++i) points.emplace_back(coordinate(random), coordinate(random));
  ZqMatrix<double> d(n, n, -1, std::nullopt);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      d.At(i, j) = std::hypot(points[i].first - points[j].first, points[i].second - points[j].second);
    }
  }
  return d;
}

// Euclidean distances of clumps of one to five points a few units wide, spread over the plane
// (the points of a clump close to each other, some clumps close to others).
ZqMatrix<double> ClumpedDistances(int n, std::mt19937& random) {
  std::uniform_real_distribution<double> coordinate(0, 100);
  std::uniform_real_distribution<double> jitter(-2, 2);
  std::uniform_int_distribution<int> clump(1, 5);
  std::vector<std::pair<double, double>> points;
  while (static_cast<int>(points.size()) < n) {
    const double x = coordinate(random);
    const double y = coordinate(random);
    // The limit n is tested here as well as in the outer loop, so the last clump is cut short and
    // exactly n points result.
    for (int k = clump(random); k > 0 && static_cast<int>(points.size()) < n; --k) {
      points.emplace_back(x + jitter(random), y + jitter(random));
    }
  }
  ZqMatrix<double> d(n, n, -1, std::nullopt);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      d.At(i, j) = std::hypot(points[i].first - points[j].first, points[i].second - points[j].second);
    }
  }
  return d;
}

// True when both labellings group the observations alike, whatever the numbers.
bool SamePartition(const std::vector<int>& a, const std::vector<int>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    for (size_t j = 0; j < a.size(); ++j) {
      // Compares whether each pair shares a label, not the labels themselves: {1, 1, 2} matches
      // {3, 3, 1}, but {1, 1, 2} and {1, 2, 2} differ at the pair 0, 1.
      if ((a[i] == a[j]) != (b[i] == b[j])) return false;
    }
  }
  return true;
}

// The plain form of average linkage: each step searches the whole upper triangle of the clusters
// alive, row by row, for the first strictly closest pair.
template <typename T>
std::vector<LinkageEntry> FullSearchUPGMA(const ZqMatrix<T>& d) {
  const int n = d.GetNumberOfRows();
  if (n < 2) return {};
  // Joining n observations takes n - 1 merges, and each merge makes a cluster with a new number.
  // For n = 4 the observations are 0 to 3 and the clusters 4 to 6, hence 7 rows.
  const int size = 2 * n - 1;
  ZqMatrix<T> w(size, size, -1, std::nullopt);
  for (int i = 0; i < n; ++i) {
    // Both triangles are copied: the search reads only the upper one, but the averages below read
    // whole rows a and b.
    for (int j = 0; j < n; ++j) w.At(i, j) = d.At(i, j);
  }
  std::vector<LinkageEntry> linkage;
  std::vector<char> retired(size_t(size), 0);
  for (int k = 0; k < n - 1; ++k) {
    // The count of numbers used so far, and also the number of the cluster made in this step.
    const int m = n + k;
    // The strict comparison below keeps the first of equal pairs in row order. It never accepts
    // NaN or the largest value. When no pair qualifies, a and b stay 0 and the step records 0 with
    // 0 at the largest value, so the recorded distance is never NaN.
    T best = std::numeric_limits<T>::max();
    int a = 0;
    int b = 0;
    for (int i = 0; i < m; ++i) {
      for (int j = i + 1; j < m; ++j) {
        if (!retired[size_t(i)] && !retired[size_t(j)] && w.At(i, j) < best) {
          best = w.At(i, j);
          a = i;
          b = j;
        }
      }
    }
    // Numbers below n are single observations. Cluster n + k was made by merge k, so its size is
    // in linkage[k].
    const int sizeA = a < n ? 1 : linkage[size_t(a - n)].count;
    const int sizeB = b < n ? 1 : linkage[size_t(b - n)].count;
    linkage.push_back({a, b, double(best), sizeA + sizeB});
    // Both are retired before the loop below, which then computes distances only to the clusters
    // that remain.
    retired[size_t(a)] = 1;
    retired[size_t(b)] = 1;
    for (int i = 0; i < m; ++i) {
      if (retired[size_t(i)]) continue;
      // The mean weighted by cluster size: sizes 1 and 2 at distances 3 and 6 give (3 + 12) *
      // (1/3) = 5. Tests compare the result bit for bit, so the order of operations and the
      // product with the reciprocal matter; a plain division could round differently.
      const T v = (w.At(a, i) * T(sizeA) + w.At(b, i) * T(sizeB)) * (T(1) / T(sizeA + sizeB));
      w.At(m, i) = v;
      w.At(i, m) = v;
    }
  }
  return linkage;
}

// Symmetric distances with a zero diagonal from a few whole values (many ties), NaN or the
// largest value now and then.
template <typename T>
ZqMatrix<T> TiedDistances(int n, int values, double oddShare, std::mt19937& random) {
  std::uniform_int_distribution<int> value(1, values);
  std::uniform_real_distribution<double> share(0, 1);
  ZqMatrix<T> d(n, n, -1, std::nullopt);
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      T v = T(value(random));
      // Drawn for each pair even when oddShare is 0, so the number of draws does not depend on it.
      // With oddShare 0.2, a draw below 0.1 gives NaN, one from 0.1 up to 0.2 the largest value,
      // and the rest keep their whole number.
      const double odd = share(random);
      if (odd < oddShare / 2) {
        v = std::numeric_limits<T>::quiet_NaN();
      } else if (odd < oddShare) {
        v = std::numeric_limits<T>::max();
      }
      d.At(i, j) = v;
      d.At(j, i) = v;
    }
  }
  return d;
}

}  // namespace

TEST(ZqClusteringTest, AverageLinkageOfFourObservations) {
  const auto linkage = UPGMA(FourObservations());
  // Each entry holds the two clusters joined, their distance and the new size. Clusters 4 and 5 in
  // the last entry are the results of the first two merges.
  EXPECT_EQ(linkage, (std::vector<LinkageEntry>{{0, 1, 1, 2}, {2, 3, 2, 2}, {4, 5, 6, 4}}));
  struct Case {
    double threshold;
    ClusteringCriterion criterion;
    std::vector<int> labels;
  };
  // A distance threshold includes merges exactly at it: 1 joins 0 with 1, and 0.5 joins nothing.
  // For MaxClusters the fraction is dropped, so 2.9 allows two clusters; zero, negative and NaN
  // thresholds give one cluster, and a huge one gives each observation its own. A criterion
  // outside the named ones also gives one cluster. The label numbers themselves are compared here,
  // not just the grouping.
  const std::vector<Case> cases = {
      {3, Distance, {1, 1, 2, 2}},
      {6, Distance, {1, 1, 1, 1}},
      {0.5, Distance, {1, 2, 3, 4}},
      {1, Distance, {3, 3, 1, 2}},
      {3, MaxClusters, {3, 3, 1, 2}},
      {10, MaxClusters, {1, 2, 3, 4}},
      {2.9, MaxClusters, {1, 1, 2, 2}},
      {1, MaxClusters, {1, 1, 1, 1}},
      {0, MaxClusters, {1, 1, 1, 1}},
      {-5, MaxClusters, {1, 1, 1, 1}},
      {std::numeric_limits<double>::quiet_NaN(), MaxClusters, {1, 1, 1, 1}},
      {1e300, MaxClusters, {1, 2, 3, 4}},
      {3, ClusteringCriterion(7), {1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cluster(linkage, c.threshold, c.criterion), c.labels) << c.threshold << " criterion " << c.criterion;
  }
}

TEST(ZqClusteringTest, TiesAndSmallInputs) {
  // All three distances are equal, so the first pair in row order, 0 and 1, merges first.
  // Observation 2 then joins the new cluster 3 at the average distance 1.
  const auto ties = UPGMA(ZqMatrix<float>{{0, 1, 1}, {1, 0, 1}, {1, 1, 0}});
  ASSERT_EQ(ties.size(), 2u);
  EXPECT_EQ(ties[0], (LinkageEntry{0, 1, 1, 2}));
  EXPECT_EQ(ties[1], (LinkageEntry{2, 3, 1, 3}));

  const auto two = UPGMA(ZqMatrix<double>{{0, 4}, {4, 0}});
  EXPECT_EQ(two, (std::vector<LinkageEntry>{{0, 1, 4, 2}}));
  EXPECT_EQ(Cluster(two, 3.9, Distance), (std::vector<int>{1, 2}));
  EXPECT_EQ(Cluster(two, 4, Distance), (std::vector<int>{1, 1}));

  // A single observation or an empty matrix has nothing to merge, and an empty linkage gives no
  // labels. A matrix that is not square is refused.
  EXPECT_TRUE(UPGMA(ZqMatrix<double>(1, 1, -1, std::nullopt)).empty());
  EXPECT_TRUE(UPGMA(ZqMatrix<double>()).empty());
  EXPECT_TRUE(Cluster({}, 1, Distance).empty());
  EXPECT_THROW(UPGMA(ZqMatrix<double>{{0, 1, 2}, {1, 0, 3}}), std::invalid_argument);
}

TEST(ZqClusteringTest, MatchesScipyAverageLinkage) {
  std::mt19937 random(11);
  struct Problem {
    ZqMatrix<double> distances;
    double threshold;
    int clusters;
  };
  std::vector<Problem> problems;
  for (int n : {2, 3, 5, 8, 20, 60}) {
    problems.push_back({RandomDistances(n, random), 30, 3});
  }
  std::ostringstream input;
  // Seventeen significant digits carry a double through text unchanged, so SciPy works on the same
  // distances.
  input.precision(17);
  for (const auto& p : problems) {
    const int n = p.distances.GetNumberOfRows();
    input << n << " " << p.threshold << " " << p.clusters << "\n";
    for (const double d : p.distances) input << d << " ";
    input << "\n";
  }
  ZQ_REQUIRE_PYTHON_MODULE("scipy");
  const auto output = ZqScipyReference("linkage", input.str());
  ASSERT_TRUE(output) << "scipy_reference.py failed";
  const auto words = ZqWords(*output);
  size_t w = 0;
  for (const auto& p : problems) {
    const int n = p.distances.GetNumberOfRows();
    // The reply holds four words per merge, then n labels cut by distance and n cut by count: 16 +
    // 10 = 26 words for n = 5. Checking first ends the test on a short reply instead of reading
    // past its end.
    ASSERT_LE(w + 4 * size_t(n - 1) + 2 * size_t(n), words.size());
    const auto ours = UPGMA(p.distances);
    ASSERT_EQ(ours.size(), size_t(n - 1));
    for (int k = 0; k < n - 1; ++k, w += 4) {
      EXPECT_EQ(ours[k].first, std::stoi(words[w])) << "n " << n << " merge " << k;
      EXPECT_EQ(ours[k].second, std::stoi(words[w + 1])) << "n " << n << " merge " << k;
      // The tolerance leaves room for sums rounded in a different order.
      EXPECT_NEAR(ours[k].distance, std::stod(words[w + 2]), 1e-9) << "n " << n << " merge " << k;
      EXPECT_EQ(ours[k].count, std::stoi(words[w + 3])) << "n " << n << " merge " << k;
    }
    std::vector<int> byDistance, byCount;
    for (int i = 0; i < n; ++i) byDistance.push_back(std::stoi(words[w++]));
    for (int i = 0; i < n; ++i) byCount.push_back(std::stoi(words[w++]));
    // Only the grouping is compared, so the two sides may number their clusters differently.
    EXPECT_TRUE(SamePartition(Cluster(ours, p.threshold, Distance), byDistance)) << "n " << n;
    // SciPy's search for the cut of at most k clusters misses on the smallest trees (with two
    // or three observations it answers 1 2 for k = 1 and 1 1 1 for k = 2).
    if (n > 4) {
      EXPECT_TRUE(SamePartition(Cluster(ours, p.clusters, MaxClusters), byCount)) << "n " << n;
    }
  }
  // Leftover words would mean that the reply and this loop disagree about the layout.
  EXPECT_EQ(w, words.size());
}

}  // namespace zq_clustering_test

namespace zq_clustering_test {

TEST(ZqClusteringTest, MergesAsTheSearchOfTheWholeTriangleDoes) {
  std::mt19937 random(5);
  struct Case {
    const char* name;
    int values;
    double oddShare;
  };
  // Fifty observations have 1225 pairs, so 3 values must repeat often while 1000000 rarely do. In
  // the last case no distance is below the largest value, which exercises the step where the
  // reference finds no pair.
  const Case cases[] = {
      {"many ties", 3, 0.0},
      {"few ties", 1000000, 0.0},
      {"ties with NaN and the largest value", 4, 0.2},
      {"mostly NaN and the largest value", 2, 0.9},
      {"nothing but NaN and the largest value", 1, 1.0},
  };
  for (const Case& c : cases) {
    for (int n : {2, 3, 4, 7, 16, 50}) {
      for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(::testing::Message() << c.name << ", " << n << " observations, round " << round);
        const ZqMatrix<double> d = TiedDistances<double>(n, c.values, c.oddShare, random);
        const auto ours = UPGMA(d);
        const auto reference = FullSearchUPGMA(d);
        ASSERT_EQ(ours.size(), reference.size());
        for (size_t k = 0; k < ours.size(); ++k) {
          EXPECT_EQ(ours[k].first, reference[k].first) << "merge " << k;
          EXPECT_EQ(ours[k].second, reference[k].second) << "merge " << k;
          EXPECT_EQ(ours[k].count, reference[k].count) << "merge " << k;
          // Same bits, NaN included.
          EXPECT_EQ(std::memcmp(&ours[k].distance, &reference[k].distance, sizeof(double)), 0)
              << "merge " << k << ": " << ours[k].distance << " against " << reference[k].distance;
        }
        const ZqMatrix<float> f = TiedDistances<float>(n, c.values, c.oddShare, random);
        // The float run checks that averages are computed in the matrix's own type. Comparing with
        // == is enough because the reference never records NaN.
        EXPECT_EQ(UPGMA(f), FullSearchUPGMA(f));
      }
    }
  }
  // A generator of its own keeps these points independent of how many draws the cases above make.
  std::mt19937 plane(3);
  for (int n : {5, 40, 120}) {
    const ZqMatrix<double> d = RandomDistances(n, plane);
    EXPECT_EQ(UPGMA(d), FullSearchUPGMA(d)) << n << " points in the plane";
  }
}

namespace {

// The same merges, their distances bit for bit.
void ExpectSameMerges(const std::vector<LinkageEntry>& ours, const std::vector<LinkageEntry>& reference) {
  // A failed assertion returns from this helper only; the calling test goes on with its next
  // matrix.
  ASSERT_EQ(ours.size(), reference.size());
  for (size_t k = 0; k < ours.size(); ++k) {
    EXPECT_EQ(ours[k].first, reference[k].first) << "merge " << k;
    EXPECT_EQ(ours[k].second, reference[k].second) << "merge " << k;
    EXPECT_EQ(ours[k].count, reference[k].count) << "merge " << k;
    EXPECT_EQ(std::memcmp(&ours[k].distance, &reference[k].distance, sizeof(double)), 0)
        << "merge " << k << ": " << ours[k].distance << " against " << reference[k].distance;
  }
}

}  // namespace

TEST(ZqClusteringTest, MergesWithinLinkedGroupsAsTheSearchOfTheWholeTriangleDoes) {
  std::mt19937 random(11);
  for (int n : {2, 3, 5, 12, 50, 90}) {
    for (int round = 0; round < 6; ++round) {
      const ZqMatrix<double> clumps = ClumpedDistances(n, random);
      const auto reference = FullSearchUPGMA(clumps);
      // Bounds within the clumps, between them, beyond every distance, and none.
      for (double bound : {0.5, 2.0, 3.0, 4.0, 6.0, 10.0, 30.0, 1e9, 0.0, -1.0}) {
        SCOPED_TRACE(::testing::Message() << n << " points in clumps, round " << round << ", bound " << bound);
        // The bound may change how the merges are found but not which ones come out, so one
        // reference per matrix serves every bound.
        ExpectSameMerges(UPGMA(clumps, bound), reference);
      }
      // Whole values: ties within and between the groups; NaN and the largest value take the plain search.
      for (double oddShare : {0.0, 0.1}) {
        const ZqMatrix<double> tied = TiedDistances<double>(n, 6, oddShare, random);
        for (double bound : {1.0, 1.5, 2.0, 3.5}) {
          SCOPED_TRACE(::testing::Message() << n << " tied observations, round " << round << ", bound " << bound);
          ExpectSameMerges(UPGMA(tied, bound), FullSearchUPGMA(tied));
        }
        const ZqMatrix<float> f = TiedDistances<float>(n, 6, oddShare, random);
        EXPECT_EQ(UPGMA(f, 2.0f), FullSearchUPGMA(f));
      }
    }
  }
  // An asymmetric matrix takes the plain search.
  ZqMatrix<double> asymmetric = FourObservations();
  // Only the element below the diagonal changes; its mirror at (0, 1) stays 1.
  asymmetric.At(1, 0) = 1.5;
  EXPECT_EQ(UPGMA(asymmetric, 3.0), UPGMA(asymmetric));
  EXPECT_THROW(UPGMA(ZqMatrix<double>(2, 3), 1.0), std::invalid_argument);
}

namespace {

// The pairs (i < j) of a square matrix closer than the bound.
std::vector<std::pair<int, int>> PairsBelow(const ZqMatrix<double>& d, double bound) {
  std::vector<std::pair<int, int>> pairs;
  for (int i = 0; i < d.GetNumberOfRows(); ++i) {
    for (int j = i + 1; j < d.GetNumberOfColumns(); ++j) {
      // The comparison is strict, so a pair exactly at the bound is left out, as is a NaN.
      // FourObservations with bound 3 gives (0, 1) and (2, 3).
      if (d.At(i, j) < bound) pairs.emplace_back(i, j);
    }
  }
  return pairs;
}

}  // namespace

TEST(ZqClusteringTest, MergesWithGivenLinkedPairsAsTheSearchOfTheWholeTriangleDoes) {
  std::mt19937 random(5);
  for (int n : {2, 3, 5, 12, 50, 90}) {
    for (int round = 0; round < 6; ++round) {
      const ZqMatrix<double> clumps = ClumpedDistances(n, random);
      const auto reference = FullSearchUPGMA(clumps);
      for (double bound : {0.5, 2.0, 3.0, 4.0, 6.0, 10.0, 30.0, 1e9, 0.0, -1.0}) {
        SCOPED_TRACE(::testing::Message() << n << " points in clumps, round " << round << ", bound " << bound);
        // The pairs below the bound, more pairs (larger groups) and none.
        for (const double linkedBelow : {bound, 2.0 * bound + 1.0, 0.0}) {
          // The call receives its matrix by move, so it gets a copy; clumps is still needed for
          // the pair list and the next bounds.
          ZqMatrix<double> working = clumps;
          ExpectSameMerges(UPGMA(std::move(working), bound, PairsBelow(clumps, linkedBelow)), reference);
        }
      }
    }
  }
  // Whole values: ties within and between the groups.
  for (int n : {12, 50}) {
    const ZqMatrix<double> tied = TiedDistances<double>(n, 6, 0.0, random);
    for (double bound : {1.0, 1.5, 2.0, 3.5}) {
      ZqMatrix<double> working = tied;
      EXPECT_EQ(UPGMA(std::move(working), bound, PairsBelow(tied, bound)), FullSearchUPGMA(tied)) << bound;
    }
  }
  // Four observations allow indices 0 to 3; both 4 and -1 are refused.
  EXPECT_THROW(UPGMA(FourObservations(), 3.0, {{0, 4}}), std::out_of_range);
  EXPECT_THROW(UPGMA(FourObservations(), 3.0, {{-1, 2}}), std::out_of_range);
  EXPECT_THROW(UPGMA(ZqMatrix<double>(2, 3), 1.0, {}), std::invalid_argument);
}

}  // namespace zq_clustering_test
