#include <zqf/math/geometry/ZqContourCalculator.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "zqf/geometry/internal/ZqGeometryTypeName.h"

namespace {

template <typename P>
struct PointTraits;
template <typename T>
struct PointTraits<ZqPoint2<T>> {
  static std::string Name() { return "ZqPoint2<" + ZqGeometryTypeName<T>() + ">"; }
  static ZqPoint2<T> Make(T x, T y) { return {x, y}; }
};
template <typename T>
struct PointTraits<ZqPoint3<T>> {
  static std::string Name() { return "ZqPoint3<" + ZqGeometryTypeName<T>() + ">"; }
  static ZqPoint3<T> Make(T x, T y) { return {x, y, T(0)}; }
};

// The case of a triangle by the signs (+1 for -1, 0, +1) of its vertices m1, centre, m3.
constexpr int kCases[3][3][3] = {
    {{0, 0, 8}, {0, 2, 5}, {7, 6, 9}},
    {{0, 3, 4}, {1, 3, 1}, {4, 3, 0}},
    {{9, 6, 7}, {5, 2, 0}, {8, 0, 0}},
};

// Corner offsets of vertices 1 to 4 (index 0 is the centre).
constexpr int kRowOffset[5] = {0, 0, 1, 1, 0};
constexpr int kColumnOffset[5] = {0, 0, 0, 1, 1};

}  // namespace

template <typename ValueMatrixType, typename PointMatrixType>
void ZqContourCalculator<ValueMatrixType, PointMatrixType>::CalculateCountours(const ValueMatrixType& values,
                                                                               const PointMatrixType& positions,
                                                                               Callback callback,
                                                                               const std::vector<Value> levels) {
  using Traits = PointTraits<Point>;
  const auto signature = [] {
    const std::string valueMatrix = "ZqMatrix<" + ZqGeometryTypeName<Value>() + ">";
    const std::string pointMatrix = "ZqMatrix<" + Traits::Name() + ">";
    return "static void ZqContourCalculator<" + valueMatrix + ", " + pointMatrix +
           ">::CalculateCountours(const ValueMatrixType &, const PointMatrixType &, std::function<void (typename "
           "ValueMatrixType::value_type, int, typename PointMatrixType::value_type, typename "
           "PointMatrixType::value_type)>, const std::vector<typename ValueMatrixType::value_type>) [ValueMatrixType "
           "= " +
           valueMatrix + ", PointMatrixType = " + pointMatrix + "]";
  };
  const int rows = values.GetNumberOfRows();
  const int columns = values.GetNumberOfColumns();
  if (rows != positions.GetNumberOfRows() || columns != positions.GetNumberOfColumns()) {
    throw std::invalid_argument(signature() + " value and position matrices need to be of the same dimensions.");
  }
  for (size_t k = 1; k < levels.size(); ++k) {
    // Written so that a level that is not a number fails too.
    if (!(levels[k] >= levels[k - 1])) {
      throw std::invalid_argument(signature() + " contour values must be sorted.");
    }
  }
  if (levels.empty() || rows < 2 || columns < 2) {
    return;
  }
  const Value lowest = levels.front();
  const Value highest = levels.back();

  Value h[5] = {};
  Value x[5] = {};
  Value y[5] = {};
  int sign[5] = {};
  const auto crossing = [&](int p, int q) {
    const Value divisor = h[q] - h[p];
    return Traits::Make((h[q] * x[p] - h[p] * x[q]) / divisor, (h[q] * y[p] - h[p] * y[q]) / divisor);
  };
  const auto vertex = [&](int m) { return Traits::Make(x[m], y[m]); };

  // Rows are read through their first elements, once per call; a cell's levels are found by
  // bisection, as the levels are sorted.
  const auto valueRowStride = values.GetRowStride();
  const auto positionRowStride = positions.GetRowStride();
  const Value* const valueData = values.Data();
  const Point* const positionData = positions.Data();
  const auto valueAt = [&](int row, int column) {
    return reinterpret_cast<const Value*>(reinterpret_cast<const char*>(valueData) + row * valueRowStride)[column];
  };
  const auto positionAt = [&](int row, int column) -> const Point& {
    return reinterpret_cast<const Point*>(reinterpret_cast<const char*>(positionData) +
                                          row * positionRowStride)[column];
  };
  const Value* const levelBegin = levels.data();
  const Value* const levelEnd = levelBegin + levels.size();

  for (int j = columns - 2; j >= 0; --j) {
    for (int i = 0; i <= rows - 2; ++i) {
      const Value v1 = valueAt(i, j);
      const Value v2 = valueAt(i + 1, j);
      const Value v3 = valueAt(i + 1, j + 1);
      const Value v4 = valueAt(i, j + 1);
      const Value dmin = std::min(std::min(v1, v2), std::min(v3, v4));
      const Value dmax = std::max(std::max(v1, v2), std::max(v3, v4));
      if (dmax < lowest || dmin > highest) {
        continue;
      }
      const Value corner[5] = {0, v1, v2, v3, v4};
      bool positionsLoaded = false;
      // The levels below dmin come first and those above dmax last (none of either when the
      // bound is not a number, as the comparisons say).
      for (const Value* level = std::lower_bound(levelBegin, levelEnd, dmin); level != levelEnd; ++level) {
        const Value z = *level;
        if (z > dmax) {
          break;
        }
        const int k = int(level - levelBegin);
        if (!positionsLoaded) {
          for (int m = 1; m <= 4; ++m) {
            const Point& p = positionAt(i + kRowOffset[m], j + kColumnOffset[m]);
            x[m] = p.x;
            y[m] = p.y;
          }
          x[0] = (x[1] + x[3]) * Value(0.5);
          y[0] = (y[1] + y[3]) * Value(0.5);
          positionsLoaded = true;
        }
        for (int m = 1; m <= 4; ++m) {
          h[m] = corner[m] - z;
        }
        h[0] = (h[1] + h[2] + h[3] + h[4]) * Value(0.25);
        for (int m = 0; m <= 4; ++m) {
          sign[m] = h[m] > 0 ? 1 : (h[m] == 0 ? 0 : -1);
        }
        for (int m = 1; m <= 4; ++m) {
          const int m1 = m;
          const int m3 = m == 4 ? 1 : m + 1;
          switch (kCases[sign[m1] + 1][sign[0] + 1][sign[m3] + 1]) {
            case 1:
              callback(z, k, vertex(m1), vertex(0));
              break;
            case 2:
              callback(z, k, vertex(0), vertex(m3));
              break;
            case 3:
              callback(z, k, vertex(m3), vertex(m1));
              break;
            case 4:
              callback(z, k, vertex(m1), crossing(0, m3));
              break;
            case 5:
              callback(z, k, vertex(0), crossing(m3, m1));
              break;
            case 6:
              callback(z, k, vertex(m3), crossing(m1, 0));
              break;
            case 7:
              callback(z, k, crossing(m1, 0), crossing(0, m3));
              break;
            case 8:
              callback(z, k, crossing(0, m3), crossing(m3, m1));
              break;
            case 9:
              callback(z, k, crossing(m3, m1), crossing(m1, 0));
              break;
            default:
              break;
          }
        }
      }
    }
  }
}

template class ZqContourCalculator<ZqMatrix<float>, ZqMatrix<ZqPoint2<float>>>;
template class ZqContourCalculator<ZqMatrix<double>, ZqMatrix<ZqPoint2<double>>>;
template class ZqContourCalculator<ZqMatrix<float>, ZqMatrix<ZqPoint3<float>>>;
template class ZqContourCalculator<ZqMatrix<double>, ZqMatrix<ZqPoint3<double>>>;
