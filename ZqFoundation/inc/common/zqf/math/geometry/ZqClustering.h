#pragma once

#include <zqf/math/linear/ZqMatrix.h>

#include <cstdint>
#include <utility>
#include <vector>

// Agglomerative clustering of observations whose pairwise distances are known.
namespace ZqClustering {

// One merge step: the clusters first < second joined at distance into a cluster of count
// observations. Observations are clusters 0 ... N - 1; merge k forms cluster N + k.
struct LinkageEntry {
  int32_t first;
  int32_t second;
  double distance;
  int32_t count;
};

enum ClusteringCriterion : int32_t {
  // Cut every merge farther than the threshold.
  Distance = 0,
  // Keep at most the threshold (as a whole number) of clusters.
  MaxClusters = 1,
};

// The N - 1 merges of average-linkage agglomeration (UPGMA) of the N x N distance matrix, in
// merge order; of equally close pairs the first in row-by-row order merges first. The matrix
// is expected symmetric with a zero diagonal; the closest pair is searched above the diagonal.
// Fewer than two observations give no merges. Throws std::invalid_argument for a matrix that
// is not square. T: float, double. Keeps each cluster's nearest partner, so a step costs the
// rows whose partner merged rather than the whole triangle; a working matrix of (2N - 1)^2.
template <typename T>
std::vector<LinkageEntry> UPGMA(const ZqMatrix<T>& distanceMatrix);
// The same merges, bit for bit, found faster where the observations fall into groups that lie
// apart from each other by localBelow or more: while the closest pair lies clearly below
// localBelow it lies within a group, so only the groups' own nearest partners are kept, and the
// search of all clusters starts once the merges leave the groups. Takes UPGMA(distanceMatrix)
// for localBelow not above zero, an unlinked, asymmetric or non-finite matrix, or one with
// values near the largest.
template <typename T>
std::vector<LinkageEntry> UPGMA(const ZqMatrix<T>& distanceMatrix, T localBelow);
// The same, working in the matrix's own elements (their values are left undefined).
template <typename T>
std::vector<LinkageEntry> UPGMA(ZqMatrix<T>&& distanceMatrix, T localBelow);
// The same, for a caller that knows its matrix: symmetric, every value finite and within
// +-(largest / 2^20), neither of which is checked, and linkedPairs (i, j) holding at least every
// pair closer than localBelow (more pairs give fewer, larger groups and the same merges). Takes
// the plain search when no pair is given or localBelow is not above zero. Throws
// std::out_of_range for a pair naming an observation outside the matrix.
template <typename T>
std::vector<LinkageEntry> UPGMA(ZqMatrix<T>&& distanceMatrix, T localBelow,
                                const std::vector<std::pair<int, int>>& linkedPairs);

// One label per observation, clusters numbered from 1 in the order of the cut merges. An
// unknown criterion puts every observation into cluster 1; an empty linkage gives no labels.
std::vector<int> Cluster(const std::vector<LinkageEntry>& linkage, double threshold, ClusteringCriterion criterion);

extern template std::vector<LinkageEntry> UPGMA<float>(const ZqMatrix<float>&);
extern template std::vector<LinkageEntry> UPGMA<double>(const ZqMatrix<double>&);
extern template std::vector<LinkageEntry> UPGMA<float>(const ZqMatrix<float>&, float);
extern template std::vector<LinkageEntry> UPGMA<double>(const ZqMatrix<double>&, double);
extern template std::vector<LinkageEntry> UPGMA<float>(ZqMatrix<float>&&, float);
extern template std::vector<LinkageEntry> UPGMA<double>(ZqMatrix<double>&&, double);
extern template std::vector<LinkageEntry> UPGMA<float>(ZqMatrix<float>&&, float,
                                                       const std::vector<std::pair<int, int>>&);
extern template std::vector<LinkageEntry> UPGMA<double>(ZqMatrix<double>&&, double,
                                                        const std::vector<std::pair<int, int>>&);

}  // namespace ZqClustering
