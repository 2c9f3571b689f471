#include <zqf/math/geometry/ZqHungarian.h>
#include <zqf/math/linear/ZqMatrixReductions.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

constexpr int kPlain = 0;
constexpr int kStar = 1;
constexpr int kPrime = 2;
constexpr int kDone = 7;

}  // namespace

template <typename T>
ZqHungarian<T>::ZqHungarian(ZqMatrix<T>& costs) {
  for (const T& cost : std::as_const(costs)) {
    if (!std::isfinite(cost)) {
      throw std::invalid_argument("ZqHungarian: costs must be finite numbers");
    }
  }
  // The working matrix never has more rows than columns.
  mTransposed = costs.GetNumberOfRows() > costs.GetNumberOfColumns();
  mCosts = mTransposed ? Transpose(costs, AccelerationType::Auto) : costs.Copy();
  mRows = mCosts.GetNumberOfRows();
  mColumns = mCosts.GetNumberOfColumns();
  mMask = ZqMatrix<int>(mRows, mColumns, -1, std::nullopt);
  mRowCovered.assign(size_t(mRows), 0);
  mColumnCovered.assign(size_t(mColumns), 0);
}

template <typename T>
bool ZqHungarian<T>::IsZero(T value) const {
  return value <= std::numeric_limits<T>::epsilon();
}

template <typename T>
typename ZqHungarian<T>::Assignment ZqHungarian<T>::MinimalCostAssignment() {
  Assignment result;
  if (mRows == 0 || mColumns == 0) {
    return result;
  }
  int step = 1;
  while (step != kDone) {
    switch (step) {
      case 1:
        step = step_one(step);
        break;
      case 2:
        step = step_two(step);
        break;
      case 3:
        step = step_three(step);
        break;
      case 4:
        step = step_four(step);
        break;
      case 5:
        step = step_five(step);
        break;
      case 6:
        step = step_six(step);
        break;
      default:
        step = kDone;
        break;
    }
  }
  for (int r = 0; r < mRows; ++r) {
    for (int c = 0; c < mColumns; ++c) {
      if (mMask.At(r, c) == kStar) {
        result.emplace_back(mTransposed ? c : r, mTransposed ? r : c);
      }
    }
  }
  return result;
}

template <typename T>
int ZqHungarian<T>::step_one(int) {
  for (int r = 0; r < mRows; ++r) {
    T smallest = mCosts.At(r, 0);
    for (int c = 1; c < mColumns; ++c) smallest = std::min(smallest, mCosts.At(r, c));
    for (int c = 0; c < mColumns; ++c) mCosts.At(r, c) -= smallest;
  }
  return 2;
}

template <typename T>
int ZqHungarian<T>::step_two(int) {
  for (int r = 0; r < mRows; ++r) {
    for (int c = 0; c < mColumns; ++c) {
      if (IsZero(mCosts.At(r, c)) && !mRowCovered[size_t(r)] && !mColumnCovered[size_t(c)]) {
        mMask.At(r, c) = kStar;
        mRowCovered[size_t(r)] = 1;
        mColumnCovered[size_t(c)] = 1;
      }
    }
  }
  reset_covers();
  return 3;
}

template <typename T>
int ZqHungarian<T>::step_three(int) {
  int covered = 0;
  for (int r = 0; r < mRows; ++r) {
    for (int c = 0; c < mColumns; ++c) {
      if (mMask.At(r, c) == kStar && !mColumnCovered[size_t(c)]) {
        mColumnCovered[size_t(c)] = 1;
        ++covered;
      }
    }
  }
  return covered < mRows && covered < mColumns ? 4 : kDone;
}

template <typename T>
int ZqHungarian<T>::step_four(int) {
  for (;;) {
    int row = -1;
    int column = -1;
    if (!find_a_zero(row, column)) {
      return 6;
    }
    mMask.At(row, column) = kPrime;
    const int star = find_star_in_row(row);
    if (star < 0) {
      mPathRow0 = row;
      mPathColumn0 = column;
      return 5;
    }
    mRowCovered[size_t(row)] = 1;
    mColumnCovered[size_t(star)] = 0;
  }
}

template <typename T>
int ZqHungarian<T>::step_five(int) {
  mPath.assign(1, {mPathRow0, mPathColumn0});
  for (;;) {
    const int row = find_star_in_col(mPath.back().second);
    if (row < 0) {
      break;
    }
    mPath.emplace_back(row, mPath.back().second);
    mPath.emplace_back(row, find_prime_in_row(row));
  }
  augment_path();
  reset_covers();
  erase_primes();
  return 3;
}

template <typename T>
int ZqHungarian<T>::step_six(int) {
  const T smallest = find_smallest();
  for (int r = 0; r < mRows; ++r) {
    const auto row = mCosts.Row(size_t(r));
    const bool rowCovered = mRowCovered[size_t(r)];
    for (int c = 0; c < mColumns; ++c) {
      if (rowCovered) row[size_t(c)] += smallest;
      if (!mColumnCovered[size_t(c)]) row[size_t(c)] -= smallest;
    }
  }
  return 4;
}

template <typename T>
void ZqHungarian<T>::reset_covers() {
  mRowCovered.assign(size_t(mRows), 0);
  mColumnCovered.assign(size_t(mColumns), 0);
}

template <typename T>
bool ZqHungarian<T>::find_a_zero(int& row, int& column) const {
  for (int r = 0; r < mRows; ++r) {
    if (mRowCovered[size_t(r)]) continue;
    const auto costs = std::as_const(mCosts).Row(size_t(r));
    for (int c = 0; c < mColumns; ++c) {
      if (!mColumnCovered[size_t(c)] && IsZero(costs[size_t(c)])) {
        row = r;
        column = c;
        return true;
      }
    }
  }
  return false;
}

template <typename T>
int ZqHungarian<T>::find_star_in_row(int row) const {
  return FindMarkInRow(row, kStar);
}

template <typename T>
int ZqHungarian<T>::find_star_in_col(int column) const {
  for (int r = 0; r < mRows; ++r) {
    if (mMask.At(r, column) == kStar) return r;
  }
  return -1;
}

template <typename T>
int ZqHungarian<T>::find_prime_in_row(int row) const {
  return FindMarkInRow(row, kPrime);
}

template <typename T>
int ZqHungarian<T>::FindMarkInRow(int row, int mark) const {
  for (int c = 0; c < mColumns; ++c) {
    if (mMask.At(row, c) == mark) return c;
  }
  return -1;
}

template <typename T>
void ZqHungarian<T>::augment_path() {
  for (const auto& [r, c] : mPath) {
    int& mark = mMask.At(r, c);
    mark = mark == kStar ? kPlain : kStar;
  }
}

template <typename T>
void ZqHungarian<T>::erase_primes() {
  for (int& mark : mMask) {
    if (mark == kPrime) mark = kPlain;
  }
}

template <typename T>
T ZqHungarian<T>::find_smallest() const {
  T smallest = std::numeric_limits<T>::max();
  for (int r = 0; r < mRows; ++r) {
    if (mRowCovered[size_t(r)]) continue;
    const auto costs = mCosts.Row(size_t(r));
    for (int c = 0; c < mColumns; ++c) {
      if (!mColumnCovered[size_t(c)] && costs[size_t(c)] < smallest) smallest = costs[size_t(c)];
    }
  }
  return smallest;
}

template class ZqHungarian<float>;
template class ZqHungarian<double>;
