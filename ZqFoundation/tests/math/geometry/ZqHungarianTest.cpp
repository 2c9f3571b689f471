/*
 * Checks the assignment solver ZqHungarian on small tables with known answers, on empty and
 * non-finite costs, and against SciPy on random problems. Costs builds a matrix from nested rows,
 * Solve runs the solver on it, and Total adds up the chosen costs. The SciPy test writes its
 * problems into one text, asks for the reference once, and reads the answers back in the same
 * order, so both loops must walk the problems alike.
 */
#include <zqf/math/geometry/ZqHungarian.h>

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "support/ZqReferenceTool.h"

namespace zq_hungarian_test {

namespace {

using Pairs = std::vector<std::pair<int32_t, int32_t>>;
using PairSet = std::set<std::pair<int32_t, int32_t>>;

template <typename T>
ZqMatrix<T> Costs(const std::vector<std::vector<T>>& rows) {
  // The width comes from the first row, so the other rows must have the same length.
  ZqMatrix<T> costs(int(rows.size()), rows.empty() ? 0 : int(rows[0].size()), -1, std::nullopt);
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < rows[r].size(); ++c) costs.At(int(r), int(c)) = rows[r][c];
  }
  return costs;
}

// Takes the matrix by value, so tests can pass a temporary while the solver still gets a named,
// non-const matrix.
template <typename T>
Pairs Solve(ZqMatrix<T> costs) {
  return ZqHungarian<T>(costs).MinimalCostAssignment();
}

template <typename T>
double Total(const ZqMatrix<T>& costs, const Pairs& pairs) {
  double total = 0;
  for (const auto& [r, c] : pairs) total += costs.At(r, c);
  return total;
}

}  // namespace

TEST(ZqHungarianTest, AssignsWithMinimalTotal) {
  struct Case {
    std::vector<std::vector<double>> costs;
    Pairs expected;
  };
  // Two of these add up to infinity, so a pairing that uses both must still lose to one that uses
  // fewer.
  const double big = std::numeric_limits<double>::max();
  // Pairs are compared in order, by ascending row. In the first case the picks cost 1 + 2 + 2 = 5,
  // while the diagonal costs 4 + 0 + 2 = 6. Surplus rows or columns of the longer side stay
  // unassigned.
  const std::vector<Case> cases = {
      {{{4, 1, 3}, {2, 0, 5}, {3, 2, 2}}, {{0, 1}, {1, 0}, {2, 2}}},
      {{{1, 1}, {1, 1}}, {{0, 0}, {1, 1}}},
      {{{7, 7, 7}, {7, 7, 7}, {7, 7, 7}}, {{0, 0}, {1, 1}, {2, 2}}},
      {{{5, 1, 9}, {2, 8, 1}}, {{0, 1}, {1, 2}}},
      {{{5, 2}, {1, 8}, {9, 1}}, {{1, 0}, {2, 1}}},
      {{{3}}, {{0, 0}}},
      {{{-4, -1}, {-2, -9}}, {{0, 0}, {1, 1}}},
      {{{big, 1}, {1, big}}, {{0, 1}, {1, 0}}},
      {{{big, big}, {0.5, big}}, {{0, 1}, {1, 0}}},
      {{{1, 2, 3, 4}}, {{0, 0}}},
      {{{4}, {3}, {1}, {2}}, {{2, 0}}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Built separately from costs, so it can show whether solving changed the caller's matrix.
    const ZqMatrix<double> before = Costs(cases[i].costs);
    ZqMatrix<double> costs = Costs(cases[i].costs);
    EXPECT_EQ(ZqHungarian<double>(costs).MinimalCostAssignment(), cases[i].expected) << "case " << i;
    EXPECT_EQ(costs, before) << "case " << i;
  }
  EXPECT_EQ(Solve(Costs<float>({{4, 1, 3}, {2, 0, 5}, {3, 2, 2}})), (Pairs{{0, 1}, {1, 0}, {2, 2}}));
}

TEST(ZqHungarianTest, EmptyMatricesGiveNoPairs) {
  EXPECT_TRUE(Solve(ZqMatrix<double>()).empty());
  EXPECT_TRUE(Solve(ZqMatrix<double>(0, 3, -1, std::nullopt)).empty());
  EXPECT_TRUE(Solve(ZqMatrix<float>(3, 0, -1, std::nullopt)).empty());
}

TEST(ZqHungarianTest, RefusesCostsThatAreNotFinite) {
  for (const double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    ZqMatrix<double> costs = Costs<double>({{1, bad}, {2, 3}});
    // The braces matter: with parentheses this statement would declare a new variable named costs
    // instead of passing the matrix.
    EXPECT_THROW(ZqHungarian<double>{costs}, std::invalid_argument);
  }
}

TEST(ZqHungarianTest, MatchesScipyLinearSumAssignment) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> continuous(0, 10);
  std::uniform_int_distribution<int> coarse(0, 3);
  std::vector<ZqMatrix<double>> problems;
  for (const auto& [rows, columns] : std::vector<std::pair<int, int>>{
           {1, 1}, {2, 2}, {3, 5}, {5, 3}, {7, 7}, {10, 4}, {4, 10}, {25, 25}, {30, 40}, {40, 30}}) {
    for (const bool ties : {false, true}) {
      ZqMatrix<double> costs(rows, columns, -1, std::nullopt);
      for (double& c : costs) c = ties ? coarse(random) : continuous(random);
      problems.push_back(costs);
    }
  }
  std::ostringstream input;
  // Seventeen significant digits carry a double through text unchanged, so both sides solve the
  // same costs.
  input.precision(17);
  for (const auto& costs : problems) {
    input << costs.GetNumberOfRows() << " " << costs.GetNumberOfColumns() << "\n";
    for (const double c : costs) input << c << " ";
    input << "\n";
  }
  ZQ_REQUIRE_PYTHON_MODULE("scipy");
  const auto output = ZqScipyReference("assign", input.str());
  ASSERT_TRUE(output) << "scipy_reference.py failed";
  const auto words = ZqWords(*output);
  // Index of the next unread word. Each problem's answer is its total, its pair count, then a row
  // and a column per pair.
  size_t w = 0;
  for (auto& costs : problems) {
    ASSERT_LT(w + 1, words.size());
    const double total = std::stod(words[w]);
    const int count = std::stoi(words[w + 1]);
    w += 2;
    PairSet reference;
    for (int k = 0; k < count; ++k, w += 2) reference.emplace(std::stoi(words[w]), std::stoi(words[w + 1]));

    const auto pairs = ZqHungarian<double>(costs).MinimalCostAssignment();
    const int rows = costs.GetNumberOfRows();
    const int columns = costs.GetNumberOfColumns();
    ASSERT_EQ(int(pairs.size()), std::min(rows, columns));
    std::set<int> usedRows, usedColumns;
    for (const auto& [r, c] : pairs) {
      usedRows.insert(r);
      usedColumns.insert(c);
    }
    // The sets drop duplicates, so equal sizes mean that no row or column was used twice.
    EXPECT_EQ(usedRows.size(), pairs.size());
    EXPECT_EQ(usedColumns.size(), pairs.size());
    EXPECT_NEAR(Total(costs, pairs), total, 1e-9) << rows << "x" << columns;
    // A continuous random problem has one optimum: the same pairs.
    if (costs.At(0, 0) != std::floor(costs.At(0, 0))) {
      // With tied costs several assignments can share the minimal total, so there only the totals
      // are compared.
      EXPECT_EQ(PairSet(pairs.begin(), pairs.end()), reference) << rows << "x" << columns;
    }
  }
  EXPECT_EQ(w, words.size());
}

}  // namespace zq_hungarian_test
