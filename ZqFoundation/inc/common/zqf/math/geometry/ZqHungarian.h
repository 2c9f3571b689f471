#pragma once

#include <zqf/math/linear/ZqMatrix.h>

#include <cstdint>
#include <utility>
#include <vector>

// Minimum-cost assignment by Munkres' algorithm (starred and primed zeros, row and column
// covers). Pairs rows with columns, one column per row and one row per column, so that the sum
// of the chosen costs is minimal; in a rectangular matrix the smaller dimension is fully
// assigned. A value counts as zero up to the element type's epsilon. Of assignments with the
// same total the scan order decides (equal costs give the diagonal). T: float, double.
template <typename T>
class ZqHungarian {
 public:
  using Assignment = std::vector<std::pair<int32_t, int32_t>>;

  // Prepares the working copy; costs is left unchanged. Costs must be finite (the largest
  // finite value is a valid cost); throws std::invalid_argument otherwise.
  explicit ZqHungarian(ZqMatrix<T>& costs);

  // The min(rows, columns) (row, column) pairs in the input's numbering: in ascending row
  // order, or, for an input with more rows than columns, in ascending column order (rows left
  // without a column are absent). Call once per solver.
  Assignment MinimalCostAssignment();

 private:
  int step_one(int step);
  int step_two(int step);
  int step_three(int step);
  int step_four(int step);
  int step_five(int step);
  int step_six(int step);

  void reset_covers();
  // The first zero with its row and column uncovered (rows from the top, columns from the
  // left); false when there is none.
  bool find_a_zero(int& row, int& column) const;
  // The column of the leftmost star in the row, or -1.
  int find_star_in_row(int row) const;
  // The row of the star in the column, or -1.
  int find_star_in_col(int column) const;
  // The column of the prime in the row, or -1.
  int find_prime_in_row(int row) const;
  // The leftmost column of the row with the mark, or -1.
  int FindMarkInRow(int row, int mark) const;
  void augment_path();
  void erase_primes();
  // The smallest value with its row and column uncovered.
  T find_smallest() const;

  bool IsZero(T value) const;

  ZqMatrix<T> mCosts;
  // 0 plain, 1 starred zero, 2 primed zero.
  ZqMatrix<int> mMask;
  std::vector<std::pair<int32_t, int32_t>> mPath;
  std::vector<char> mRowCovered;
  std::vector<char> mColumnCovered;
  bool mTransposed = false;
  int32_t mRows = 0;
  int32_t mColumns = 0;
  int32_t mPathRow0 = 0;
  int32_t mPathColumn0 = 0;
};

extern template class ZqHungarian<float>;
extern template class ZqHungarian<double>;
