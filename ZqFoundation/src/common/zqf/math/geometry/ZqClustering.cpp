#include <zqf/math/geometry/ZqClustering.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

namespace ZqClustering {

template <typename T>
std::vector<LinkageEntry> UPGMA(const ZqMatrix<T>& distanceMatrix) {
  const int n = distanceMatrix.GetNumberOfRows();
  if (n != distanceMatrix.GetNumberOfColumns()) {
    throw std::invalid_argument(
        "ZqClustering::UPGMA(): the distance matrix must be square (N == distanceMatrix.GetNumberOfColumns())");
  }
  if (n < 2) {
    return {};
  }
  // Row and column n + k hold the distances of the cluster formed at step k. Only the entries
  // between clusters that are alive together are written, and only those are read.
  const auto size = size_t(2 * n - 1);
  const std::unique_ptr<T[]> w = std::make_unique_for_overwrite<T[]>(size * size);
  const auto at = [&w, size](int row, int column) -> T& { return w[size_t(row) * size + size_t(column)]; };
  for (int i = 0; i < n; ++i) {
    const T* row = &distanceMatrix.At(i, 0);
    std::copy(row, row + n, &at(i, 0));
  }
  // Read only when no pair is closer than the largest value and cluster 0 has retired (the
  // search then picks 0 and 0, see below); the entries of a zero-filled matrix.
  std::fill(&at(0, n), &at(0, 0) + size, T(0));
  std::vector<LinkageEntry> linkage(size_t(n - 1), LinkageEntry{0, 0, 0, 0});
  const auto clusterSize = [&](int c) { return c < n ? 1 : linkage[size_t(c - n)].count; };

  // The clusters alive, in ascending number, and for each cluster the closest one of greater
  // number with that distance (-1 and the largest value when none is closer than that). The
  // closest pair of all is then the first row minimum that is strictly smallest: the pair that
  // a search of the whole upper triangle row by row would find, ties and NaN alike.
  std::vector<int> alive(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) alive[size_t(i)] = i;
  std::vector<int> nearest(size, -1);
  std::vector<T> nearestDistance(size, std::numeric_limits<T>::max());
  const auto findNearest = [&](int i) {
    T best = std::numeric_limits<T>::max();
    int partner = -1;
    const T* row = &at(i, 0);
    for (auto j = std::upper_bound(alive.begin(), alive.end(), i); j != alive.end(); ++j) {
      if (row[*j] < best) {
        best = row[*j];
        partner = *j;
      }
    }
    nearest[size_t(i)] = partner;
    nearestDistance[size_t(i)] = best;
  };
  for (int i = 0; i < n; ++i) findNearest(i);

  for (int k = 0; k < n - 1; ++k) {
    const int m = n + k;
    T best = std::numeric_limits<T>::max();
    int a = 0;
    int b = 0;
    for (int i : alive) {
      if (nearestDistance[size_t(i)] < best) {
        best = nearestDistance[size_t(i)];
        a = i;
        b = nearest[size_t(i)];
      }
    }
    const int sizeA = clusterSize(a);
    const int sizeB = clusterSize(b);
    linkage[size_t(k)] = {a, b, double(best), sizeA + sizeB};
    // Without any pair closer than the largest value, clusters 0 and 0 "merge" as the search of the
    // whole triangle has it; whatever of them is alive retires.
    alive.erase(std::remove_if(alive.begin(), alive.end(), [a, b](int c) { return c == a || c == b; }), alive.end());
    const T weightA = T(sizeA);
    const T weightB = T(sizeB);
    const T inverseTotal = T(1) / T(sizeA + sizeB);
    for (int i : alive) {
      const T d = (at(a, i) * weightA + at(b, i) * weightB) * inverseTotal;
      at(m, i) = d;
      at(i, m) = d;
    }
    for (int i : alive) {
      const int partner = nearest[size_t(i)];
      if (partner == a || partner == b) findNearest(i);
      // The new cluster comes last in every row, so a tie keeps the earlier partner.
      if (at(i, m) < nearestDistance[size_t(i)]) {
        nearest[size_t(i)] = m;
        nearestDistance[size_t(i)] = at(i, m);
      }
    }
    alive.push_back(m);
    nearest[size_t(m)] = -1;
    nearestDistance[size_t(m)] = std::numeric_limits<T>::max();
  }
  return linkage;
}

std::vector<int> Cluster(const std::vector<LinkageEntry>& linkage, double threshold, ClusteringCriterion criterion) {
  if (linkage.empty()) {
    return {};
  }
  const int n = linkage.back().count;
  int wanted = 1;
  if (criterion == MaxClusters) {
    // The threshold as a whole number, limited to the observations (and safe to convert).
    if (threshold >= n) {
      wanted = n;
    } else if (threshold >= 2) {
      wanted = int(threshold);
    }
  } else if (criterion == Distance) {
    for (auto entry = linkage.rbegin(); entry != linkage.rend() && entry->distance > threshold; ++entry) {
      ++wanted;
    }
  }

  std::vector<int> labels(size_t(n), 1);
  if (wanted < 2) {
    return labels;
  }
  std::vector<char> visited(size_t(2 * n - 1), 0);
  std::vector<int> pending;
  // Gives every observation under cluster c that is not yet labelled the label.
  const auto assign = [&](int c, int label) {
    pending.assign(1, c);
    while (!pending.empty()) {
      const int cluster = pending.back();
      pending.pop_back();
      if (visited[size_t(cluster)]) continue;
      visited[size_t(cluster)] = 1;
      if (cluster < n) {
        labels[size_t(cluster)] = label;
      } else {
        const auto& merge = linkage[size_t(cluster - n)];
        // Second pushed first, so that the first child is labelled first.
        pending.push_back(merge.second);
        pending.push_back(merge.first);
      }
    }
  };
  int label = 1;
  for (int x = n - wanted; x <= n - 2; ++x) {
    const auto& merge = linkage[size_t(x)];
    if (!visited[size_t(merge.first)]) assign(merge.first, label++);
    if (!visited[size_t(merge.second)]) assign(merge.second, label++);
    visited[size_t(n + x)] = 1;
  }
  return labels;
}

template std::vector<LinkageEntry> UPGMA<float>(const ZqMatrix<float>&);
template std::vector<LinkageEntry> UPGMA<double>(const ZqMatrix<double>&);

}  // namespace ZqClustering
