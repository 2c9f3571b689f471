#pragma once

// Definitions of the kernel drivers and the scalar steps every variant shares. Included by
// the source file of each instruction set, which instantiates the drivers for its own kernel
// classes, so the kernel members inline into the driver loops. Everything here has internal
// linkage or is a template instantiated per kernel class: no function is shared between
// source files compiled for different instruction sets.

#include <zqf/math/linear/ZqVectorKernelVariants.h>
#include <zqf/math/linear/ZqVectorKernels.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// y <- x * a + y, product and sum each rounded to the element type.
inline void ScaleAndAddOne(float* y, const float* x, const float& a) { *y = *x * a + *y; }
inline void ScaleAndAddOne(double* y, const double* x, const double& a) { *y = *x * a + *y; }

// The complex product expanded by parts, with the destination added at a fixed place, so
// every variant rounds alike: re <- (x.re a.re + y.re) - x.im a.im, im <- (x.re a.im + a.re x.im) + y.im.
template <typename R>
inline void ScaleAndAddOne(std::complex<R>* y, const std::complex<R>* x, const std::complex<R>& a) {
  const R* xp = reinterpret_cast<const R*>(x);
  const R* ap = reinterpret_cast<const R*>(&a);
  R* yp = reinterpret_cast<R*>(y);
  const R re = (xp[0] * ap[0] + yp[0]) - xp[1] * ap[1];
  const R im = (xp[0] * ap[1] + ap[0] * xp[1]) + yp[1];
  yp[0] = re;
  yp[1] = im;
}

template <typename T>
inline void CopyOne(const T* src, T* dst, int row, int column, int srcStride, int dstStride) {
  std::memcpy(dst + static_cast<long>(column) * dstStride + row, src + static_cast<long>(row) * srcStride + column,
              sizeof(T));
}

// Sum of count reals: four running lanes over whole groups of four, combined as
// (l0 + l1) + (l2 + l3), then the rest added one by one. This is the order of the four-lane
// vector sum, so the plain and the vector row sums agree bit for bit.
template <typename R>
inline R FourLaneSum(const R* p, long count, long step) {
  R l0 = 0, l1 = 0, l2 = 0, l3 = 0;
  const long full = (count / 4) * 4;
  long j = 0;
  for (; j < full; j += 4) {
    l0 += p[j * step];
    l1 += p[(j + 1) * step];
    l2 += p[(j + 2) * step];
    l3 += p[(j + 3) * step];
  }
  R sum = (l0 + l1) + (l2 + l3);
  for (; j < count; ++j) {
    sum += p[j * step];
  }
  return sum;
}

inline void PlainRowSum(const float* row, float* dst, int columns) { *dst = FourLaneSum(row, columns, 1); }
inline void PlainRowSum(const double* row, double* dst, int columns) { *dst = FourLaneSum(row, columns, 1); }
template <typename R>
inline void PlainRowSum(const std::complex<R>* row, std::complex<R>* dst, int columns) {
  const R* parts = reinterpret_cast<const R*>(row);
  R* out = reinterpret_cast<R*>(dst);
  const R re = FourLaneSum(parts, columns, 2);
  const R im = FourLaneSum(parts + 1, columns, 2);
  out[0] = re;
  out[1] = im;
}

template <typename T>
inline const T* RowStart(const T* src, int row, int srcStride) {
  return src + static_cast<long>(row) * srcStride;
}

}  // namespace

// The drivers: the loops over blocks, tiles and rows that call the kernel members.
template <typename T, typename Op>
void ApplyBinaryVectorOperation(T* y, const T* x, T a, int n, int increment) {
  const Op op;
  const int block = Op::BlockSize();
  const int full = (n / block) * block;
  int i = 0;
  for (; i < full; i += block) {
    op.BlockOperation(y + i, x + static_cast<long>(i) * increment, a, increment);
  }
  for (; i < n; ++i) {
    op.Operation(y + i, x + static_cast<long>(i) * increment, a);
  }
}

template <typename T, typename Op>
void ApplyUnaryMatrixOperation(const T* src, T* dst, int rows, int columns, int srcStride, int dstStride,
                               int alignment) {
  constexpr int kTasks = 4;
  constexpr long kThreadedMinimumElements = 1L << 16;
  const Op op;
  const int blockRows = Op::BlockRows();
  const int blockColumns = Op::BlockColumns();
  const int fullRows = (rows / blockRows) * blockRows;
  const int fullColumns = (columns / blockColumns) * blockColumns;
  const int blocksPerTask = static_cast<int>(std::ceil(static_cast<double>(rows / blockRows) * 0.25));

  std::exception_ptr failures[kTasks];
  auto task = [&op, &failures, src, dst, rows, columns, srcStride, dstStride, alignment, blockRows, blockColumns,
               fullRows, fullColumns, blocksPerTask](int k) {
    try {
      const int first = blockRows * blocksPerTask * k;
      const int last = std::min(fullRows, blockRows * blocksPerTask * (k + 1));
      for (int r = first; r < last; r += blockRows) {
        int c = 0;
        for (; c < fullColumns; c += blockColumns) {
          op.BlockOperation(src, dst, r, c, srcStride, dstStride, alignment);
        }
        for (int i = 0; i < blockRows; ++i) {
          for (int j = std::max(fullColumns, 0); j < columns; ++j) {
            op.Operation(src, dst, r + i, j, srcStride, dstStride);
          }
        }
      }
      if (k == kTasks - 1) {
        for (int i = fullRows; i < rows; ++i) {
          for (int j = 0; j < columns; ++j) {
            op.Operation(src, dst, i, j, srcStride, dstStride);
          }
        }
      }
    } catch (...) {
      failures[k] = std::current_exception();
    }
  };

  // Starting threads costs more than transposing a small matrix: those run here, task by task.
  if (static_cast<long>(rows) * columns < kThreadedMinimumElements) {
    for (int k = 0; k < kTasks; ++k) {
      task(k);
    }
    for (const std::exception_ptr& failure : failures) {
      if (failure) std::rethrow_exception(failure);
    }
    return;
  }

  std::vector<std::thread> threads;
  threads.reserve(kTasks);
  // Joins whatever was started, also when starting a later task fails.
  struct Joiner {
    std::vector<std::thread>& threads;
    ~Joiner() {
      for (std::thread& t : threads) {
        if (t.joinable()) t.join();
      }
    }
  } joiner{threads};
  for (int k = 0; k < kTasks; ++k) {
    threads.emplace_back(task, k);
  }
  for (std::thread& t : threads) {
    t.join();
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

template <typename T, typename Op>
void ApplyMatrixRowReductionOperation(const T* src, T* dst, int rows, int columns, int srcStride, int dstStride,
                                      int alignment) {
  const Op op;
  for (int r = 0; r < rows; ++r) {
    op.RowOperation(src, dst, r, columns, srcStride, dstStride, alignment);
  }
}

// Explicit instantiation of the kernel classes of one variant with their drivers.
#define ZQ_INSTANTIATE_SCALE_AND_ADD(Kernel, T) \
  template class Kernel<T>;                     \
  template void ApplyBinaryVectorOperation<T, Kernel<T>>(T*, const T*, T, int, int)
#define ZQ_INSTANTIATE_TRANSPOSE(Kernel, T) \
  template class Kernel<T>;                 \
  template void ApplyUnaryMatrixOperation<T, Kernel<T>>(const T*, T*, int, int, int, int, int)
#define ZQ_INSTANTIATE_ROW_SUM(Kernel, T) \
  template class Kernel<T>;               \
  template void ApplyMatrixRowReductionOperation<T, Kernel<T>>(const T*, T*, int, int, int, int, int)
#define ZQ_FOR_EACH_KERNEL_ELEMENT(Macro, Kernel) \
  Macro(Kernel, float);                           \
  Macro(Kernel, double);                          \
  Macro(Kernel, std::complex<float>);             \
  Macro(Kernel, std::complex<double>)
