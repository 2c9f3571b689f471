/*
 * Checks the contour tracer, which reports line pieces of given levels on a grid through a
 * callback. Grid builds matching value and position matrices from a function, Trace collects the
 * pieces in the order of the calls, and InvalidArgument returns the text of a refusal. Many
 * expectations depend on the order and direction of the pieces, so a tracer that draws the same
 * lines in another order would fail them.
 */
#include <zqf/math/geometry/ZqContourCalculator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ZqErrorText.h"

namespace zq_contour_calculator_test {

namespace {

// One call of the callback, with the fields in the order of its arguments; index is the place of
// the level in the list passed in.
template <typename P>
struct Segment {
  double level;
  int index;
  P start;
  P end;
};

// Values from a function of (row, column) at positions (row, column).
template <typename T, typename P, typename F>
std::pair<ZqMatrix<T>, ZqMatrix<P>> Grid(int rows, int columns, F value) {
  ZqMatrix<T> values(rows, columns, -1, std::nullopt);
  ZqMatrix<P> positions(rows, columns, -1, std::nullopt);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < columns; ++j) {
      values.At(i, j) = T(value(i, j));
      // x is the row and y the column: the point (0.5, 1) lies halfway between rows 0 and 1 on
      // column 1.
      positions.At(i, j).x = T(i);
      positions.At(i, j).y = T(j);
    }
  }
  return {std::move(values), std::move(positions)};
}

template <typename T, typename P>
std::vector<Segment<P>> Trace(const ZqMatrix<T>& values, const ZqMatrix<P>& positions, std::vector<T> levels) {
  std::vector<Segment<P>> segments;
  ZqContourCalculator<ZqMatrix<T>, ZqMatrix<P>>::CalculateCountours(
      values, positions,
      [&](T level, int index, P start, P end) {
        segments.push_back({level, index, start, end});
      },
      levels);
  return segments;
}

template <typename T, typename P>
std::string InvalidArgument(const ZqMatrix<T>& values, const ZqMatrix<P>& positions, std::vector<T> levels) {
  // The collected pieces are dropped; only the text of the exception matters.
  return ZqThrownText([&] { Trace(values, positions, levels); });
}

using P2 = ZqPoint2<double>;

}  // namespace

TEST(ZqContourCalculatorTest, LevelThroughTheCentre) {
  // The corners are 0, 0, 1 and 1, so the level 0.5 is their mean and the line passes through the
  // centre of the cell. Each half is a piece that starts there.
  const auto [values, positions] = Grid<double, P2>(2, 2, [](int i, int) { return i; });
  const auto segments = Trace(values, positions, std::vector<double>{0.5});
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].start, P2(0.5, 0.5));
  EXPECT_EQ(segments[0].end, P2(0.5, 0));
  EXPECT_EQ(segments[1].start, P2(0.5, 0.5));
  EXPECT_EQ(segments[1].end, P2(0.5, 1));
  EXPECT_EQ(segments[1].level, 0.5);
  EXPECT_EQ(segments[1].index, 0);
}

TEST(ZqContourCalculatorTest, LevelThroughTwoVertices) {
  // The corners are 0, 1, 1 and 2. The level 1 meets two opposite corners and the centre, and each
  // half of that diagonal is reported twice, once in each direction.
  const auto [values, positions] = Grid<double, P2>(2, 2, [](int i, int j) { return i + j; });
  const auto segments = Trace(values, positions, std::vector<double>{1});
  ASSERT_EQ(segments.size(), 4u);
  const P2 centre(0.5, 0.5);
  const std::vector<std::pair<P2, P2>> expected = {
      {centre, {1, 0}}, {{1, 0}, centre}, {centre, {0, 1}}, {{0, 1}, centre}};
  for (size_t s = 0; s < expected.size(); ++s) {
    EXPECT_EQ(segments[s].start, expected[s].first) << s;
    EXPECT_EQ(segments[s].end, expected[s].second) << s;
  }
}

TEST(ZqContourCalculatorTest, GridLineOnALevelIsReportedByBothCells) {
  const auto [values, positions] = Grid<double, P2>(3, 3, [](int, int j) { return j == 1 ? 1 : 0; });
  const auto segments = Trace(values, positions, std::vector<double>{1});
  // The pieces along column 1 (y = 1), once from each side and in opposite directions.
  std::vector<std::pair<P2, P2>> onLine;
  for (const auto& s : segments) {
    if (s.start.y == 1 && s.end.y == 1) onLine.emplace_back(s.start, s.end);
  }
  // Two stretches of the grid line, each seen from the cells on both sides, make four pieces.
  // Pieces 0 and 2 are the same stretch with its ends swapped.
  ASSERT_EQ(onLine.size(), 4u);
  EXPECT_EQ(onLine[0].first, onLine[2].second);
  EXPECT_EQ(onLine[0].second, onLine[2].first);
}

TEST(ZqContourCalculatorTest, CrossingsInterpolateLinearly) {
  // A plane rising along the rows: the level 0.25 crosses every row-direction side a quarter
  // of the way, one straight line x = 0.25 over the whole grid.
  const auto [values, positions] = Grid<float, ZqPoint3<float>>(3, 4, [](int i, int) { return float(i); });
  ZqMatrix<ZqPoint3<float>> raised = positions;
  // The positions have z = 9 while the pieces must have z = 0, which shows that the height is not
  // taken from the positions.
  for (auto& p : raised) p.z = 9;
  const auto segments = Trace(values, raised, std::vector<float>{0.25f, 1.5f});
  ASSERT_FALSE(segments.empty());
  // Larger than any column of the grid, so the first comparison passes.
  int previousColumnCell = 1000;
  for (const auto& s : segments) {
    // The value equals the row, so each level is also the x of its line: 1.5 lies halfway between
    // rows 1 and 2.
    const float expectedX = s.index == 0 ? 0.25f : 1.5f;
    EXPECT_FLOAT_EQ(s.start.x, expectedX);
    EXPECT_FLOAT_EQ(s.end.x, expectedX);
    EXPECT_EQ(s.start.z, 0);
    EXPECT_EQ(s.end.z, 0);
    // Cells are visited from the last column towards the first.
    const int cell = int(std::floor(std::min(s.start.y, s.end.y)));
    // Equal cells are allowed because one column of cells yields several pieces.
    EXPECT_LE(cell, previousColumnCell);
    previousColumnCell = cell;
  }
}

TEST(ZqContourCalculatorTest, NothingToReport) {
  // The values run from 0 to 4, so the levels tried lie wholly below or wholly above them.
  const auto [values, positions] = Grid<double, P2>(3, 3, [](int i, int j) { return i * j; });
  EXPECT_TRUE(Trace(values, positions, std::vector<double>{}).empty());
  EXPECT_TRUE(Trace(values, positions, std::vector<double>{-1, -0.5}).empty());
  EXPECT_TRUE(Trace(values, positions, std::vector<double>{4.5, 10}).empty());
  // A single row or column encloses no cell, so even a level that occurs among the values gives no
  // piece.
  const auto [row, rowPositions] = Grid<double, P2>(1, 5, [](int, int j) { return j; });
  EXPECT_TRUE(Trace(row, rowPositions, std::vector<double>{1}).empty());
  const auto [column, columnPositions] = Grid<double, P2>(5, 1, [](int i, int) { return i; });
  EXPECT_TRUE(Trace(column, columnPositions, std::vector<double>{1}).empty());
}

TEST(ZqContourCalculatorTest, EqualLevelsReportTwice) {
  const auto [values, positions] = Grid<double, P2>(2, 2, [](int i, int) { return i; });
  // Equal neighbours count as sorted. Each level gives two pieces, and only the index tells them
  // apart: pieces 0 and 1 belong to the first, 2 and 3 to the second.
  const auto segments = Trace(values, positions, std::vector<double>{0.5, 0.5});
  ASSERT_EQ(segments.size(), 4u);
  EXPECT_EQ(segments[0].index, 0);
  EXPECT_EQ(segments[2].index, 1);
}

TEST(ZqContourCalculatorTest, RefusesUnsortedLevelsAndUnequalShapes) {
  const auto [values, positions] = Grid<float, ZqPoint2<float>>(2, 2, [](int i, int) { return i; });
  // The refusal starts with the full signature of the function, so a change to its parameters or
  // template arguments changes this text as well.
  const std::string signature =
      "invalid_argument: static void ZqContourCalculator<ZqMatrix<float>, "
      "ZqMatrix<ZqPoint2<float>>>::CalculateCountours(const "
      "ValueMatrixType &, const PointMatrixType &, std::function<void (typename ValueMatrixType::value_type, int, "
      "typename PointMatrixType::value_type, typename PointMatrixType::value_type)>, const std::vector<typename "
      "ValueMatrixType::value_type>) [ValueMatrixType = ZqMatrix<float>, PointMatrixType = "
      "ZqMatrix<ZqPoint2<float>>]";
  EXPECT_EQ(InvalidArgument(values, positions, std::vector<float>{1, 0}),
            signature + " contour values must be sorted.");
  // NaN is not ordered against 0, so the list is refused as unsorted.
  EXPECT_EQ(InvalidArgument(values, positions, std::vector<float>{0, std::numeric_limits<float>::quiet_NaN()}),
            signature + " contour values must be sorted.");
  const auto [wide, widePositions] = Grid<float, ZqPoint2<float>>(2, 3, [](int i, int) { return i; });
  // With no levels at all, the unequal shapes are still refused: 2 by 3 values against 2 by 2
  // positions.
  EXPECT_EQ(InvalidArgument(wide, positions, std::vector<float>{}),
            signature + " value and position matrices need to be of the same dimensions.");
  const auto [values3, positions3] = Grid<double, ZqPoint3<double>>(2, 2, [](int i, int) { return i; });
  const auto [wide3, widePositions3] = Grid<double, ZqPoint3<double>>(3, 2, [](int i, int) { return i; });
  const std::string text = InvalidArgument(wide3, positions3, std::vector<double>{0.5});
  EXPECT_NE(text.find("[ValueMatrixType = ZqMatrix<double>, PointMatrixType = ZqMatrix<ZqPoint3<double>>]"),
            std::string::npos)
      << text;
}

TEST(ZqContourCalculatorTest, CallbackErrorStopsTheTrace) {
  const auto [values, positions] = Grid<double, P2>(4, 4, [](int i, int j) { return i + j; });
  int calls = 0;
  // Structured bindings cannot be captured by name before C++20, so the lambda makes its own
  // references to them.
  const auto trace = [&, &values = values, &positions = positions] {
    ZqContourCalculator<ZqMatrix<double>, ZqMatrix<P2>>::CalculateCountours(values, positions,
                                                                            [&](double, int, P2, P2) {
                                                                              if (++calls == 3)
                                                                                throw std::runtime_error("stop");
                                                                            },
                                                                            {1.5, 2.5});
  };
  EXPECT_THROW(trace(), std::runtime_error);
  // The exception leaves the tracer at the third piece, and no further piece is reported after it.
  EXPECT_EQ(calls, 3);
}

}  // namespace zq_contour_calculator_test
