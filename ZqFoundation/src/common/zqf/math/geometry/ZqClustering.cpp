#include <zqf/math/geometry/ZqClustering.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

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
  // Every cluster alive holds a slot: a row and a column of the working matrix with its distances
  // to the others. A merged cluster takes over the slot of the first of its two, so the slots in
  // use stay within the first N rows and columns; only a merge of nothing takes a new one (see
  // below), for which the matrix grows to 2N - 1 rows and columns.
  const auto size = size_t(2 * n - 1);
  size_t stride = size_t(n);
  std::unique_ptr<T[]> w = std::make_unique_for_overwrite<T[]>(stride * stride);
  const auto row = [&w, &stride](int slot) { return &w[size_t(slot) * stride]; };
  const auto makeRoomFor = [&](int slot) {
    if (size_t(slot) < stride) return;
    std::unique_ptr<T[]> grown = std::make_unique_for_overwrite<T[]>(size * size);
    for (size_t r = 0; r < stride; ++r) std::copy(&w[r * stride], &w[r * stride] + stride, &grown[r * size]);
    w = std::move(grown);
    stride = size;
  };
  for (int i = 0; i < n; ++i) {
    const T* input = &distanceMatrix.At(i, 0);
    std::copy(input, input + n, row(i));
  }
  std::vector<LinkageEntry> linkage(size_t(n - 1), LinkageEntry{0, 0, 0, 0});
  const auto clusterSize = [&](int c) { return c < n ? 1 : linkage[size_t(c - n)].count; };

  // The slots alive in ascending cluster number, each slot's cluster, and for each slot the
  // closest slot of a greater cluster number with that distance (-1 and the largest value when
  // none is closer than that). The closest pair of all is then the first row minimum that is
  // strictly smallest: the pair that a search of the whole upper triangle row by row would find,
  // ties and NaN alike.
  std::vector<int> alive(static_cast<size_t>(n));
  std::vector<int> clusterOf(size, -1);
  for (int i = 0; i < n; ++i) {
    alive[size_t(i)] = i;
    clusterOf[size_t(i)] = i;
  }
  int nextSlot = n;
  // Cluster 0's distances to the clusters formed while it was alive (zero for the others), kept
  // for the merge of nothing after it retired.
  bool zeroAlive = true;
  std::vector<T> zeroDistances(size, T(0));
  std::vector<int> nearest(size, -1);
  std::vector<T> nearestDistance(size, std::numeric_limits<T>::max());
  const auto findNearest = [&](size_t position) {
    const int slot = alive[position];
    const T* distances = row(slot);
    T best = std::numeric_limits<T>::max();
    int partner = -1;
    for (size_t q = position + 1; q < alive.size(); ++q) {
      const T value = distances[alive[q]];
      if (value < best) {
        best = value;
        partner = alive[q];
      }
    }
    nearest[size_t(slot)] = partner;
    nearestDistance[size_t(slot)] = best;
  };
  for (size_t p = 0; p < alive.size(); ++p) findNearest(p);

  for (int k = 0; k < n - 1; ++k) {
    const int m = n + k;
    T best = std::numeric_limits<T>::max();
    int slotA = -1;
    for (int slot : alive) {
      if (nearestDistance[size_t(slot)] < best) {
        best = nearestDistance[size_t(slot)];
        slotA = slot;
      }
    }
    int slotB = slotA < 0 ? -1 : nearest[size_t(slotA)];
    const int a = slotA < 0 ? 0 : clusterOf[size_t(slotA)];
    const int b = slotB < 0 ? 0 : clusterOf[size_t(slotB)];
    const int sizeA = clusterSize(a);
    const int sizeB = clusterSize(b);
    linkage[size_t(k)] = {a, b, double(best), sizeA + sizeB};
    const T weightA = T(sizeA);
    const T weightB = T(sizeB);
    const T inverseTotal = T(1) / T(sizeA + sizeB);
    int merged = slotA;
    // The nearest partner of the cluster at position p once the two have merged into one at
    // distance d from it.
    const auto updateNearest = [&](size_t p, T d) {
      const int slot = alive[p];
      const int partner = nearest[size_t(slot)];
      if (partner == slotA || partner == slotB) findNearest(p);
      // The new cluster comes last in every row, so a tie keeps the earlier partner.
      if (d < nearestDistance[size_t(slot)]) {
        nearest[size_t(slot)] = merged;
        nearestDistance[size_t(slot)] = d;
      }
    };
    if (slotA < 0) {
      // Without any pair closer than the largest value the search of the whole triangle takes
      // clusters 0 and 0: cluster 0 retires if it is alive, and the new cluster lies at cluster
      // 0's distances (the input's row, and zero towards clusters formed after it retired).
      const bool wasAlive = zeroAlive;
      merged = wasAlive ? 0 : nextSlot++;
      makeRoomFor(merged);
      if (wasAlive) alive.erase(std::find(alive.begin(), alive.end(), 0));
      zeroAlive = false;
      T* distances = row(merged);
      for (int slot : alive) {
        const int c = clusterOf[size_t(slot)];
        const T toZero = wasAlive ? distances[slot] : (c < n ? distanceMatrix.At(0, c) : zeroDistances[size_t(c)]);
        const T d = (toZero * weightA + toZero * weightB) * inverseTotal;
        distances[slot] = d;
        row(slot)[merged] = d;
      }
      slotA = merged;
      slotB = merged;
    } else {
      alive.erase(std::remove_if(alive.begin(), alive.end(), [&](int slot) { return slot == slotA || slot == slotB; }),
                  alive.end());
      // The new distances, and each cluster's nearest partner with them in the same pass: a new
      // search reads only the clusters after it, none of which is the new one.
      T* distancesA = row(slotA);
      const T* distancesB = row(slotB);
      for (size_t p = 0; p < alive.size(); ++p) {
        const int slot = alive[p];
        const T d = (distancesA[slot] * weightA + distancesB[slot] * weightB) * inverseTotal;
        distancesA[slot] = d;
        row(slot)[slotA] = d;
        updateNearest(p, d);
      }
      // Cluster 0 keeps slot 0 while it is alive.
      if (a == 0) zeroAlive = false;
      if (zeroAlive) zeroDistances[size_t(m)] = row(0)[slotA];
    }
    if (slotA == slotB) {
      for (size_t p = 0; p < alive.size(); ++p) updateNearest(p, row(alive[p])[merged]);
    }
    alive.push_back(merged);
    clusterOf[size_t(merged)] = m;
    nearest[size_t(merged)] = -1;
    nearestDistance[size_t(merged)] = std::numeric_limits<T>::max();
  }
  return linkage;
}

namespace {

// The representative of i's set in the forest of parents, halving the path on the way.
int Root(std::vector<int>& parent, int i) {
  while (parent[size_t(i)] != i) {
    parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
    i = parent[size_t(i)];
  }
  return i;
}

void Join(std::vector<int>& parent, int i, int j) {
  const int ri = Root(parent, i);
  const int rj = Root(parent, j);
  if (ri != rj) parent[size_t(std::max(ri, rj))] = std::min(ri, rj);
}

// The split merges of a square matrix of n >= 2 symmetric, finite distances of moderate size
// whose observations the forest of parents joins into groups, every pair closer than
// localBelow > 0 within one group and at least one group of two or more.
template <typename T>
std::vector<LinkageEntry> SplitUPGMA(ZqMatrix<T>& distanceMatrix, T localBelow, std::vector<int>& parent) {
  const int n = distanceMatrix.GetNumberOfRows();
  T* const first = &distanceMatrix.At(0, 0);
  const auto stride = size_t(distanceMatrix.GetRowStride()) / sizeof(T);
  const auto root = [&parent](int i) { return Root(parent, i); };
  // Two clusters of different components lie apart by an average of distances of localBelow or
  // more, so no merge below `bound` (localBelow less the averages' rounding) joins two of them.
  const T bound = localBelow - localBelow * T(std::numeric_limits<T>::epsilon() * 16 * n);
  // The lists by observation or slot, in one block: each component's clusters alive, in ascending
  // cluster number, in a stretch of `members`; each slot's cluster and nearest partner.
  std::vector<int> lists(6 * size_t(n) + 1);
  int* const componentOf = lists.data();
  int* const start = componentOf + n;
  int* const length = start + n + 1;
  int* const members = length + n;
  int* const clusterOf = members + n;
  int* const nearest = clusterOf + n;
  std::fill(start, start + n + 1, 0);
  std::fill(length, length + n, 0);
  std::fill(nearest, nearest + n, -1);
  for (int i = 0; i < n; ++i) {
    componentOf[size_t(i)] = root(i);
    ++start[size_t(componentOf[size_t(i)]) + 1];
  }
  for (int c = 0; c < n; ++c) start[size_t(c) + 1] += start[size_t(c)];
  for (int i = 0; i < n; ++i) {
    const int c = componentOf[size_t(i)];
    members[size_t(start[size_t(c)] + length[size_t(c)]++)] = i;
  }
  // The working distances by slot in the matrix itself, every pair kept up to date; a merged
  // cluster takes the slot of its first cluster. Only the nearest partners are kept per component.
  const auto row = [first, stride](int slot) { return first + size_t(slot) * stride; };
  std::vector<int> components;
  components.reserve(size_t(n / 2));
  for (int c = 0; c < n; ++c) {
    if (length[size_t(c)] >= 2) components.push_back(c);
  }
  std::vector<LinkageEntry> linkage(size_t(n - 1), LinkageEntry{0, 0, 0, 0});
  const auto clusterSize = [&](int c) { return c < n ? 1 : linkage[size_t(c - n)].count; };
  for (int i = 0; i < n; ++i) clusterOf[size_t(i)] = i;
  std::vector<T> nearestDistance(size_t(n), std::numeric_limits<T>::max());
  // The closest later cluster of the one at position p of a list.
  const auto findNearest = [&](const int* list, int count, int p) {
    const int slot = list[p];
    const T* distances = row(slot);
    T best = std::numeric_limits<T>::max();
    int partner = -1;
    for (int q = p + 1; q < count; ++q) {
      const T value = distances[list[q]];
      if (value < best) {
        best = value;
        partner = list[q];
      }
    }
    nearest[size_t(slot)] = partner;
    nearestDistance[size_t(slot)] = best;
  };
  // The components still holding two clusters or more, each with the first row of its smallest
  // nearest distance and that row's cluster number, in a heap whose top is the closest pair of
  // all: the smallest distance, of equal ones the row of the lowest cluster. Cluster numbers are
  // unique, so the top is the one a search of every component finds; a merge changes only its
  // own component's entry.
  struct Open {
    T distance;
    int number;
    int row;
    int component;
  };
  const auto later = [](const Open& x, const Open& y) {
    return x.distance > y.distance || (x.distance == y.distance && x.number > y.number);
  };
  const auto componentBest = [&](int c) {
    const int* list = &members[size_t(start[size_t(c)])];
    T best = std::numeric_limits<T>::max();
    int slot = -1;
    for (int p = 0; p < length[size_t(c)]; ++p) {
      if (nearestDistance[size_t(list[p])] < best) {
        best = nearestDistance[size_t(list[p])];
        slot = list[p];
      }
    }
    return Open{best, slot < 0 ? 0 : clusterOf[size_t(slot)], slot, c};
  };
  std::vector<Open> open;
  open.reserve(components.size());
  for (int c : components) {
    const int* list = &members[size_t(start[size_t(c)])];
    for (int p = 0; p < length[size_t(c)]; ++p) findNearest(list, length[size_t(c)], p);
    open.push_back(componentBest(c));
  }
  std::make_heap(open.begin(), open.end(), later);
  int k = 0;
  for (; k < n - 1 && !open.empty(); ++k) {
    if (!(open.front().distance < bound)) break;
    std::pop_heap(open.begin(), open.end(), later);
    const int slotA = open.back().row;
    const int component = open.back().component;
    open.pop_back();
    const T best = nearestDistance[size_t(slotA)];
    const int slotB = nearest[size_t(slotA)];
    const int a = clusterOf[size_t(slotA)];
    const int b = clusterOf[size_t(slotB)];
    const int sizeA = clusterSize(a);
    const int sizeB = clusterSize(b);
    linkage[size_t(k)] = {a, b, double(best), sizeA + sizeB};
    const T weightA = T(sizeA);
    const T weightB = T(sizeB);
    const T inverseTotal = T(1) / T(sizeA + sizeB);
    // The new distances to every slot (those of retired clusters are never read again).
    T* distancesA = row(slotA);
    const T* distancesB = row(slotB);
    for (int slot = 0; slot < n; ++slot) {
      distancesA[slot] = (distancesA[slot] * weightA + distancesB[slot] * weightB) * inverseTotal;
    }
    for (int slot = 0; slot < n; ++slot) row(slot)[slotA] = distancesA[slot];
    int* list = &members[size_t(start[size_t(component)])];
    int& count = length[size_t(component)];
    count = int(std::remove_if(list, list + count, [&](int slot) { return slot == slotA || slot == slotB; }) - list);
    for (int p = 0; p < count; ++p) {
      const int slot = list[p];
      const T d = distancesA[slot];
      const int partner = nearest[size_t(slot)];
      if (partner == slotA || partner == slotB) findNearest(list, count, p);
      if (d < nearestDistance[size_t(slot)]) {
        nearest[size_t(slot)] = slotA;
        nearestDistance[size_t(slot)] = d;
      }
    }
    list[count++] = slotA;
    clusterOf[size_t(slotA)] = n + k;
    nearest[size_t(slotA)] = -1;
    nearestDistance[size_t(slotA)] = std::numeric_limits<T>::max();
    if (count >= 2) {
      open.push_back(componentBest(component));
      std::push_heap(open.begin(), open.end(), later);
    }
  }
  // The clusters alive in ascending cluster number.
  std::vector<int> alive;
  alive.reserve(size_t(n - k));
  for (int c = 0; c < n; ++c) {
    for (int p = 0; p < length[size_t(c)]; ++p) alive.push_back(members[size_t(start[size_t(c)] + p)]);
  }
  std::sort(alive.begin(), alive.end(), [&](int s, int t) { return clusterOf[size_t(s)] < clusterOf[size_t(t)]; });
  const auto findNearestAlive = [&](size_t position) { findNearest(alive.data(), int(alive.size()), int(position)); };
  for (size_t p = 0; p < alive.size(); ++p) findNearestAlive(p);
  for (; k < n - 1; ++k) {
    const int m = n + k;
    T best = std::numeric_limits<T>::max();
    int slotA = -1;
    for (int slot : alive) {
      if (nearestDistance[size_t(slot)] < best) {
        best = nearestDistance[size_t(slot)];
        slotA = slot;
      }
    }
    const int slotB = nearest[size_t(slotA)];
    const int a = clusterOf[size_t(slotA)];
    const int b = clusterOf[size_t(slotB)];
    const int sizeA = clusterSize(a);
    const int sizeB = clusterSize(b);
    linkage[size_t(k)] = {a, b, double(best), sizeA + sizeB};
    const T weightA = T(sizeA);
    const T weightB = T(sizeB);
    const T inverseTotal = T(1) / T(sizeA + sizeB);
    alive.erase(std::remove_if(alive.begin(), alive.end(), [&](int slot) { return slot == slotA || slot == slotB; }),
                alive.end());
    T* distancesA = row(slotA);
    const T* distancesB = row(slotB);
    for (size_t p = 0; p < alive.size(); ++p) {
      const int slot = alive[p];
      const T d = (distancesA[slot] * weightA + distancesB[slot] * weightB) * inverseTotal;
      distancesA[slot] = d;
      row(slot)[slotA] = d;
      const int partner = nearest[size_t(slot)];
      if (partner == slotA || partner == slotB) findNearestAlive(p);
      if (d < nearestDistance[size_t(slot)]) {
        nearest[size_t(slot)] = slotA;
        nearestDistance[size_t(slot)] = d;
      }
    }
    alive.push_back(slotA);
    clusterOf[size_t(slotA)] = m;
    nearest[size_t(slotA)] = -1;
    nearestDistance[size_t(slotA)] = std::numeric_limits<T>::max();
  }
  return linkage;
}

}  // namespace

template <typename T>
std::vector<LinkageEntry> UPGMA(ZqMatrix<T>&& distanceMatrix, T localBelow) {
  const int n = distanceMatrix.GetNumberOfRows();
  if (n != distanceMatrix.GetNumberOfColumns()) {
    throw std::invalid_argument(
        "ZqClustering::UPGMA(): the distance matrix must be square (N == distanceMatrix.GetNumberOfColumns())");
  }
  if (n < 2) return {};
  // The split holds for finite distances of moderate size, whose averages never reach the largest
  // value (so that every step has a closest pair); anything else takes the plain search.
  constexpr T kModerate = std::numeric_limits<T>::max() / T(1 << 20);
  if (!(localBelow > T(0))) return UPGMA(std::as_const(distanceMatrix));
  std::vector<int> parent(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) parent[size_t(i)] = i;
  // Components of the observations linked by distances below localBelow. A row is checked whole
  // before its verdict is read, so that the common case runs without branches; a pair joined
  // before a bad value turns up is of no consequence.
  std::vector<const T*> rows(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) rows[size_t(i)] = &std::as_const(distanceMatrix).At(i, 0);
  for (int i = 0; i < n; ++i) {
    const T* values = rows[size_t(i)];
    bool good = values[i] >= -kModerate && values[i] <= kModerate;
    for (int j = i + 1; j < n; ++j) {
      const T v = values[j];
      good &= (v >= -kModerate) & (v <= kModerate) & (rows[size_t(j)][i] == v);
      if (v < localBelow) Join(parent, i, j);
    }
    if (!good) return UPGMA(std::as_const(distanceMatrix));
  }
  bool linked = false;
  for (int i = 0; i < n && !linked; ++i) linked = parent[size_t(i)] != i;
  if (!linked) return UPGMA(std::as_const(distanceMatrix));
  return SplitUPGMA(distanceMatrix, localBelow, parent);
}

template <typename T>
std::vector<LinkageEntry> UPGMA(ZqMatrix<T>&& distanceMatrix, T localBelow,
                                const std::vector<std::pair<int, int>>& linkedPairs) {
  const int n = distanceMatrix.GetNumberOfRows();
  if (n != distanceMatrix.GetNumberOfColumns()) {
    throw std::invalid_argument(
        "ZqClustering::UPGMA(): the distance matrix must be square (N == distanceMatrix.GetNumberOfColumns())");
  }
  std::vector<int> parent(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) parent[size_t(i)] = i;
  for (const auto& [i, j] : linkedPairs) {
    if (i < 0 || i >= n || j < 0 || j >= n) {
      throw std::out_of_range("ZqClustering::UPGMA(): a linked pair names an observation outside the matrix");
    }
    Join(parent, i, j);
  }
  if (n < 2) return {};
  bool linked = false;
  for (int i = 0; i < n && !linked; ++i) linked = parent[size_t(i)] != i;
  if (!(localBelow > T(0)) || !linked) return UPGMA(std::as_const(distanceMatrix));
  return SplitUPGMA(distanceMatrix, localBelow, parent);
}

template <typename T>
std::vector<LinkageEntry> UPGMA(const ZqMatrix<T>& distanceMatrix, T localBelow) {
  ZqMatrix<T> working(distanceMatrix);
  return UPGMA(std::move(working), localBelow);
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
  pending.reserve(size_t(n));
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
template std::vector<LinkageEntry> UPGMA<float>(const ZqMatrix<float>&, float);
template std::vector<LinkageEntry> UPGMA<double>(const ZqMatrix<double>&, double);
template std::vector<LinkageEntry> UPGMA<float>(ZqMatrix<float>&&, float);
template std::vector<LinkageEntry> UPGMA<double>(ZqMatrix<double>&&, double);
template std::vector<LinkageEntry> UPGMA<float>(ZqMatrix<float>&&, float, const std::vector<std::pair<int, int>>&);
template std::vector<LinkageEntry> UPGMA<double>(ZqMatrix<double>&&, double, const std::vector<std::pair<int, int>>&);

}  // namespace ZqClustering
