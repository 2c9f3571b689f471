/*
 * Creates vectors and matrices from parameters: evenly spaced values, constant and identity
 * matrices, tiled or joined copies, and pseudo-random fill. The functions allocate a result and
 * then write it, either through its packed element pointer or through ForEachRun, which passes
 * stretches of elements to a callback. Zeros and Identity depend on the matrix constructor
 * delivering zeroed elements, as they write no zeros themselves. Nothing is kept between calls, so
 * equal arguments give equal results, also for Rand.
 */
#include <zqf/math/linear/ZqMatrixGenerators.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include "ZqMatrixRows.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

constexpr const char* kFile = "ZqMatrixOperations";

// Leads the message of the exception in Range. The two specializations match the types Range is
// instantiated for; another type needs its own text, because the null default cannot be turned
// into a string.
template <typename T>
constexpr const char* kRangeSignature = nullptr;
template <>
constexpr const char* kRangeSignature<float> = "ZqVector<T> Range(T, T, T) [T = float]";
template <>
constexpr const char* kRangeSignature<double> = "ZqVector<T> Range(T, T, T) [T = double]";

// The truncated quotient as a 32-bit count; anything not representable gives the most negative.
template <typename T>
int32_t TruncateToCount(T quotient) {
  // The test is phrased as a negated "in range" so that NaN, which fails both comparisons, also
  // lands here. Converting a value outside the range of int32_t would be undefined behaviour.
  if (!(quotient > static_cast<T>(std::numeric_limits<int32_t>::min()) - 1 &&
        quotient < static_cast<T>(std::numeric_limits<int32_t>::max()) + 1)) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(quotient);
}

// The minimal-standard linear congruential generator: x <- 48271 x mod (2^31 - 1).
class MinimalStandardGenerator {
 public:
  uint32_t Next() {
    // The product needs 64 bits, as a state near 2^31 times 48271 does not fit in 32. From the
    // initial state 1 the values run 48271, 182605794 and so on; a state of 0 would repeat
    // forever, but a nonzero state never leads to it.
    mState = static_cast<uint32_t>((uint64_t{48271} * mState) % uint64_t{2147483647});
    return mState;
  }

 private:
  uint32_t mState = 1;
};

}  // namespace

template <typename T>
ZqVector<T> Linspace(T start, T end, int count) {
  ZqVector<T> result(count);
  // Handled apart because count - 1 would be zero in the reciprocal below; end is then ignored.
  if (count == 1) {
    result[0] = start;
  } else if (count >= 2) {
    const T difference = end - start;
    const T reciprocal = T(1) / static_cast<T>(count - 1);
    T* element = result.Data();
    for (int i = 0; i < count; ++i) {
      // Computing from i instead of adding a step repeatedly keeps rounding errors from piling up.
      // Linspace(0, 1, 5) gives 0, 0.25, 0.5, 0.75, 1; in general the last element may differ from
      // end by rounding.
      element[i] = (static_cast<T>(i) * difference) * reciprocal + start;
    }
  }
  return result;
}

template <typename T>
ZqVector<T> Range(T start, T end, T step) {
  // Truncation leaves end out: Range(0, 1, 0.25) has 4 elements, 0 to 0.75. A step of zero gives
  // an infinite or NaN quotient, which becomes the most negative count and throws below.
  int32_t count = TruncateToCount((end - start) / step);
  if (count < 0) {
    throw std::invalid_argument(std::string(kRangeSignature<T>) + ": (step) and (end - start) didn't have equal sign.");
  }
  // A span shorter than one step still yields one element, start itself; so does start == end.
  if (count == 0) {
    count = 1;
  }
  ZqVector<T> result(count);
  T* element = result.Data();
  for (int i = 0; i < count; ++i) {
    element[i] = static_cast<T>(i) * step + start;
  }
  return result;
}

template <typename T>
ZqVector<T> Concatenate(std::vector<ZqVector<T>> parts) {
  int total = 0;
  for (const ZqVector<T>& part : parts) {
    total += part.Size();
  }
  auto block = ZqHeapDataBlock::Create(static_cast<unsigned long>(total) * sizeof(T), std::nullopt);
  T* next = static_cast<T*>(block->Data());
  for (const ZqVector<T>& part : parts) {
    // Empty parts are skipped, so memcpy is never handed their data pointer.
    if (part.Size() > 0) {
      std::memcpy(next, part.Data(), static_cast<size_t>(part.Size()) * sizeof(T));
      next += part.Size();
    }
  }
  return ZqVector<T>(total, std::move(block));
}

template <typename T>
ZqMatrix<T> Zeros(int rows, int columns) {
  return ZqMatrix<T>(rows, columns, -1, std::nullopt);
}

template <typename T>
ZqMatrix<T> Ones(int rows, int columns) {
  ZqMatrix<T> result(rows, columns, -1, std::nullopt);
  ForEachRun([](std::span<T> run) { std::fill(run.begin(), run.end(), T(1)); }, result);
  return result;
}

template <typename T>
ZqMatrix<T> Identity(int n) {
  ZqMatrix<T> result(n, n, -1, std::nullopt);
  // Packed: consecutive diagonal elements lie n + 1 elements apart.
  T* element = result.Data();
  // For n = 3 the ones land at elements 0, 4 and 8.
  for (int i = 0; i < result.GetNumberOfRows(); ++i) {
    element[static_cast<std::size_t>(i) * static_cast<std::size_t>(n + 1)] = T(1);
  }
  return result;
}

template <typename T>
ZqMatrix<T> Repeat(const ZqMatrix<T>& m, int factorRows, int factorColumns) {
  ZQ_PRECONDITION("Repeat", kFile, factorRows >= 0);
  ZQ_PRECONDITION("Repeat", kFile, factorColumns >= 0);
  const int rows = m.GetNumberOfRows();
  const int columns = m.GetNumberOfColumns();
  ZqMatrix<T> result(rows * factorRows, columns * factorColumns, -1, std::nullopt);
  // With an empty source or a zero factor there is nothing to copy, and the result stays empty.
  if (factorRows > 0 && factorColumns > 0 && rows > 0 && columns > 0) {
    // Each row of m is copied factorColumns times across; the rows of the first band of
    // tiles are then copied whole into the bands below.
    const std::size_t resultColumns = static_cast<std::size_t>(columns) * static_cast<std::size_t>(factorColumns);
    T* const first = result.Data();
    T* resultRow = first;
    auto source = RowsOf(m);
    for (int i = 0; i < rows; ++i, resultRow += resultColumns) {
      const std::span<const T> row = source.Next();
      for (int tileColumn = 0; tileColumn < factorColumns; ++tileColumn) {
        std::copy(row.begin(), row.end(), resultRow + static_cast<std::size_t>(tileColumn) * row.size());
      }
    }
    // For a 2 x 3 matrix repeated 2 by 2, a result row has 6 elements and a band 12, so the second
    // band starts at element 12.
    const std::size_t bandSize = resultColumns * static_cast<std::size_t>(rows);
    for (int tileRow = 1; tileRow < factorRows; ++tileRow) {
      std::copy(first, first + bandSize, first + static_cast<std::size_t>(tileRow) * bandSize);
    }
  }
  return result;
}

template <typename T>
ZqMatrix<T> Repeat(const ZqMatrix<T>& m, ZqSize2<int> factors) {
  return Repeat(m, factors.height, factors.width);
}

template <typename T>
ZqMatrix<T> Rand(int rows, int columns) {
  ZqMatrix<T> result(rows, columns, -1, std::nullopt);
  // A new generator for each call starts from the same state, so the sequence repeats from call to
  // call.
  MinimalStandardGenerator generator;
  constexpr double kRange = 2147483646.0;  // the generator's values are 1 ... 2^31 - 2
  ForEachRun(
      [&generator](std::span<T> run) {
        for (T& element : run) {
          if constexpr (std::is_same_v<T, float>) {
            constexpr float kScale = static_cast<float>(1.0 / kRange);
            // One draw per float. Subtracting 1 makes the smallest draw map to 0; the first
            // element is 48270 / 2147483646, about 0.0000225.
            element = static_cast<float>(generator.Next() - 1) * kScale;
          } else {
            constexpr double kScale = 1.0 / (kRange * kRange);
            // Two draws act as the low and high digits of a number in base kRange, giving a finer
            // spacing than one draw could. They are separate statements because their order fixes
            // the sequence.
            const double low = static_cast<double>(generator.Next() - 1);
            const double high = static_cast<double>(generator.Next() - 1);
            element = (low + high * kRange) * kScale;
          }
        }
      },
      result);
  return result;
}

#define ZQ_INSTANTIATE_REAL(T)                                \
  template ZqVector<T> Linspace(T, T, int);                   \
  template ZqVector<T> Range(T, T, T);                        \
  template ZqVector<T> Concatenate(std::vector<ZqVector<T>>); \
  template ZqMatrix<T> Rand(int, int);

#define ZQ_INSTANTIATE_ALL(T)                                \
  template ZqMatrix<T> Zeros(int, int);                      \
  template ZqMatrix<T> Ones(int, int);                       \
  template ZqMatrix<T> Identity(int);                        \
  template ZqMatrix<T> Repeat(const ZqMatrix<T>&, int, int); \
  template ZqMatrix<T> Repeat(const ZqMatrix<T>&, ZqSize2<int>);

ZQ_INSTANTIATE_REAL(float)
ZQ_INSTANTIATE_REAL(double)
ZQ_INSTANTIATE_ALL(float)
ZQ_INSTANTIATE_ALL(double)
ZQ_INSTANTIATE_ALL(std::complex<float>)
ZQ_INSTANTIATE_ALL(std::complex<double>)
