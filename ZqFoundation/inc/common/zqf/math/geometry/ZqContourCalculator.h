#pragma once

#include <zqf/geometry/ZqPoint2.h>
#include <zqf/geometry/ZqPoint3.h>
#include <zqf/math/linear/ZqMatrix.h>

#include <functional>
#include <vector>

template <typename Matrix>
struct ZqMatrixElement;
template <typename T>
struct ZqMatrixElement<ZqMatrix<T>> {
  using type = T;
};

// Contour lines (iso-lines) through a grid of values with a position per value, by CONREC:
// each cell is split into four triangles around its centre. Every straight piece of a line is
// reported to the callback (level, level index, start, end), one cell and level at a time:
// columns from the right, rows from the top, levels ascending, triangles 1 to 4. A side lying
// on a level between two cells is reported by both. With 3-D positions only x and y count and
// every reported point has z = 0.
//
// Instantiated for ZqMatrix<float> or ZqMatrix<double> values with ZqMatrix<ZqPoint2<...>> or
// ZqMatrix<ZqPoint3<...>> positions of the same precision.
template <typename ValueMatrixType, typename PointMatrixType>
class ZqContourCalculator {
 public:
  using Value = typename ZqMatrixElement<ValueMatrixType>::type;
  using Point = typename ZqMatrixElement<PointMatrixType>::type;
  using Callback = std::function<void(Value level, int levelIndex, Point start, Point end)>;

  // Throws std::invalid_argument, before reporting anything, when the two matrices differ in
  // shape or the levels are not sorted ascending. No levels, or fewer than two rows or columns,
  // report nothing. An exception from the callback ends the call. Allocates nothing.
  static void CalculateCountours(const ValueMatrixType& values, const PointMatrixType& positions, Callback callback,
                                 const std::vector<Value> levels);
};

extern template class ZqContourCalculator<ZqMatrix<float>, ZqMatrix<ZqPoint2<float>>>;
extern template class ZqContourCalculator<ZqMatrix<double>, ZqMatrix<ZqPoint2<double>>>;
extern template class ZqContourCalculator<ZqMatrix<float>, ZqMatrix<ZqPoint3<float>>>;
extern template class ZqContourCalculator<ZqMatrix<double>, ZqMatrix<ZqPoint3<double>>>;
