#include <zqf/math/geometry/ZqClustering.h>

#include <cmath>
#include <limits>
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
  // Row and column n + k hold the distances of the cluster formed at step k.
  const int size = 2 * n - 1;
  ZqMatrix<T> w(size, size, -1, std::nullopt);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) w.At(i, j) = distanceMatrix.At(i, j);
  }
  std::vector<LinkageEntry> linkage(size_t(n - 1), LinkageEntry{0, 0, 0, 0});
  std::vector<char> retired(size_t(size), 0);
  const auto clusterSize = [&](int c) { return c < n ? 1 : linkage[size_t(c - n)].count; };

  for (int k = 0; k < n - 1; ++k) {
    const int m = n + k;
    T best = std::numeric_limits<T>::max();
    int a = 0;
    int b = 0;
    for (int i = 0; i < m; ++i) {
      if (retired[i]) continue;
      for (int j = i + 1; j < m; ++j) {
        if (retired[j]) continue;
        // Strict: the first of equally close pairs wins, and NaN is never chosen.
        if (w.At(i, j) < best) {
          best = w.At(i, j);
          a = i;
          b = j;
        }
      }
    }
    const int sizeA = clusterSize(a);
    const int sizeB = clusterSize(b);
    linkage[size_t(k)] = {a, b, double(best), sizeA + sizeB};
    retired[a] = 1;
    retired[b] = 1;
    const T weightA = T(sizeA);
    const T weightB = T(sizeB);
    const T inverseTotal = T(1) / T(sizeA + sizeB);
    for (int i = 0; i < m; ++i) {
      if (retired[i]) continue;
      const T d = (w.At(a, i) * weightA + w.At(b, i) * weightB) * inverseTotal;
      w.At(m, i) = d;
      w.At(i, m) = d;
    }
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
