#include <zqf/math/geometry/ZqClustering.h>

#include <gtest/gtest.h>

#include <cmath>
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
  return a.first == b.first && a.second == b.second && a.distance == b.distance && a.count == b.count;
}

void PrintTo(const LinkageEntry& e, std::ostream* out) {
  *out << "{" << e.first << ", " << e.second << ", " << e.distance << ", " << e.count << "}";
}

}  // namespace ZqClustering

namespace zq_clustering_test {

using namespace ZqClustering;

namespace {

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

// True when both labellings group the observations alike, whatever the numbers.
bool SamePartition(const std::vector<int>& a, const std::vector<int>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    for (size_t j = 0; j < a.size(); ++j) {
      if ((a[i] == a[j]) != (b[i] == b[j])) return false;
    }
  }
  return true;
}

}  // namespace

TEST(ZqClusteringTest, AverageLinkageOfFourObservations) {
  const auto linkage = UPGMA(FourObservations());
  EXPECT_EQ(linkage, (std::vector<LinkageEntry>{{0, 1, 1, 2}, {2, 3, 2, 2}, {4, 5, 6, 4}}));
  struct Case {
    double threshold;
    ClusteringCriterion criterion;
    std::vector<int> labels;
  };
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
  const auto ties = UPGMA(ZqMatrix<float>{{0, 1, 1}, {1, 0, 1}, {1, 1, 0}});
  ASSERT_EQ(ties.size(), 2u);
  EXPECT_EQ(ties[0], (LinkageEntry{0, 1, 1, 2}));
  EXPECT_EQ(ties[1], (LinkageEntry{2, 3, 1, 3}));

  const auto two = UPGMA(ZqMatrix<double>{{0, 4}, {4, 0}});
  EXPECT_EQ(two, (std::vector<LinkageEntry>{{0, 1, 4, 2}}));
  EXPECT_EQ(Cluster(two, 3.9, Distance), (std::vector<int>{1, 2}));
  EXPECT_EQ(Cluster(two, 4, Distance), (std::vector<int>{1, 1}));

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
  input.precision(17);
  for (const auto& p : problems) {
    const int n = p.distances.GetNumberOfRows();
    input << n << " " << p.threshold << " " << p.clusters << "\n";
    for (const double d : p.distances) input << d << " ";
    input << "\n";
  }
  bool scipyMissing = false;
  const auto output = ZqScipyReference("linkage", input.str(), scipyMissing);
  if (scipyMissing) GTEST_SKIP() << kZqScipyMissing;
  ASSERT_TRUE(output) << "scipy_reference.py failed";
  const auto words = ZqWords(*output);
  size_t w = 0;
  for (const auto& p : problems) {
    const int n = p.distances.GetNumberOfRows();
    ASSERT_LE(w + 4 * size_t(n - 1) + 2 * size_t(n), words.size());
    const auto ours = UPGMA(p.distances);
    ASSERT_EQ(ours.size(), size_t(n - 1));
    for (int k = 0; k < n - 1; ++k, w += 4) {
      EXPECT_EQ(ours[k].first, std::stoi(words[w])) << "n " << n << " merge " << k;
      EXPECT_EQ(ours[k].second, std::stoi(words[w + 1])) << "n " << n << " merge " << k;
      EXPECT_NEAR(ours[k].distance, std::stod(words[w + 2]), 1e-9) << "n " << n << " merge " << k;
      EXPECT_EQ(ours[k].count, std::stoi(words[w + 3])) << "n " << n << " merge " << k;
    }
    std::vector<int> byDistance, byCount;
    for (int i = 0; i < n; ++i) byDistance.push_back(std::stoi(words[w++]));
    for (int i = 0; i < n; ++i) byCount.push_back(std::stoi(words[w++]));
    EXPECT_TRUE(SamePartition(Cluster(ours, p.threshold, Distance), byDistance)) << "n " << n;
    // SciPy's search for the cut of at most k clusters misses on the smallest trees (with two
    // or three observations it answers 1 2 for k = 1 and 1 1 1 for k = 2).
    if (n > 4) {
      EXPECT_TRUE(SamePartition(Cluster(ours, p.clusters, MaxClusters), byCount)) << "n " << n;
    }
  }
  EXPECT_EQ(w, words.size());
}

}  // namespace zq_clustering_test
