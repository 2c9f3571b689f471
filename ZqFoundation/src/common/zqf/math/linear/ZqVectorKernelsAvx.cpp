// The Avx and AvxFma kernel classes. The system carries no AVX code: the classes keep their
// block and tile sizes, report themselves unavailable and throw where the vector code would
// run. Their working members are plain scalar code, so no AVX target is set here and they are
// safe to apply on any x86-64 processor.
#include "ZqVectorKernelDrivers.h"
#include "ZqVectorKernelsUnavailable.h"

// The driver calls this for the elements left after the last whole block, so an update shorter
// than one block ends here. With n = 0 the driver calls neither member and returns normally.
template <typename T>
void UpdateOperationScaleAndAddAvx<T>::Operation(T*, const T*, const T&) const {
  ThrowUnavailable(
      ForElement<T>("void UpdateOperationScaleAndAddAvx<float>::Operation(T *, const T *, const T &) [T = float]",
                    "void UpdateOperationScaleAndAddAvx<double>::Operation(T *, const T *, const T &) [T = double]",
                    "void UpdateOperationScaleAndAddAvx<std::complex<float>>::Operation(T *, const T *, const T &) "
                    "[T = std::complex<float>]",
                    "void UpdateOperationScaleAndAddAvx<std::complex<double>>::Operation(T *, const T *, const T &) "
                    "[T = std::complex<double>]"),
      kScaleAndAddUnavailable);
}

// Only float is refused directly, with a message naming its own signature; the other element types
// hand the block to EachInTurn together with this kernel.
template <typename T>
void UpdateOperationScaleAndAddAvx<T>::BlockOperation(T* y, const T* x, const T& a, int increment) const {
  if constexpr (std::is_same_v<T, float>) {
    ThrowUnavailable(
        "void UpdateOperationScaleAndAddAvx<float>::BlockOperation(float *, const float *, const float &, const int) "
        "[T = float]",
        kScaleAndAddUnavailable);
  } else {
    EachInTurn(*this, y, x, a, increment);
  }
}

template <typename T>
void UpdateOperationScaleAndAddAvxFma<T>::Operation(T*, const T*, const T&) const {
  ThrowUnavailable(
      ForElement<T>("void UpdateOperationScaleAndAddAvxFma<float>::Operation(T *, const T *, const T &) [T = float]",
                    "void UpdateOperationScaleAndAddAvxFma<double>::Operation(T *, const T *, const T &) [T = double]",
                    "void UpdateOperationScaleAndAddAvxFma<std::complex<float>>::Operation(T *, const T *, const T &) "
                    "[T = std::complex<float>]",
                    "void UpdateOperationScaleAndAddAvxFma<std::complex<double>>::Operation(T *, const T *, const T "
                    "&) [T = std::complex<double>]"),
      kScaleAndAddUnavailable);
}

// Refuses for all four element types, so an update of at least one whole block fails on its first
// block, before this kernel has written to y.
template <typename T>
void UpdateOperationScaleAndAddAvxFma<T>::BlockOperation(T*, const T*, const T&, int) const {
  ThrowUnavailable(
      ForElement<T>("void UpdateOperationScaleAndAddAvxFma<float>::BlockOperation(float *, const float *, const float "
                    "&, const int) [T = float]",
                    "void UpdateOperationScaleAndAddAvxFma<double>::BlockOperation(T *, const T *, const T &, const "
                    "int) [T = double]",
                    "void UpdateOperationScaleAndAddAvxFma<std::complex<float>>::BlockOperation(T *, const T *, const "
                    "T &, const int) [T = std::complex<float>]",
                    "void UpdateOperationScaleAndAddAvxFma<std::complex<double>>::BlockOperation(T *, const T *, "
                    "const T &, const int) [T = std::complex<double>]"),
      kScaleAndAddUnavailable);
}

// Used for the elements outside whole tiles. Row 1, column 2 with srcStride 4 and dstStride 3
// copies src[6] to dst[7]. As this works for every element type, a matrix smaller than one tile in
// either direction is transposed completely without reaching BlockOperation.
template <typename T>
void UnaryMatrixOperationTransposeAvx<T>::Operation(const T* src, T* dst, int row, int column, int srcStride,
                                                    int dstStride) const {
  CopyOne(src, dst, row, column, srcStride, dstStride);
}

// An exception thrown here is caught inside the driver's task and rethrown once all tasks are
// done, so it never escapes a worker thread. By then another task may already have copied the
// leftover rows, so dst can be partly written.
template <typename T>
void UnaryMatrixOperationTransposeAvx<T>::BlockOperation(const T* src, T* dst, int row, int column, int srcStride,
                                                         int dstStride, int) const {
  // The driver advances by BlockRows() and BlockColumns(), so copying one element completes a tile
  // only while both are 1 for this type.
  if constexpr (std::is_same_v<T, std::complex<double>>) {
    CopyOne(src, dst, row, column, srcStride, dstStride);
  } else {
    ThrowUnavailable(
        ForElement<T>("void UnaryMatrixOperationTransposeAvx<float>::BlockOperation(const float *, float *, const "
                      "int, const int, const int, const int, const int) [T = float]",
                      "void UnaryMatrixOperationTransposeAvx<double>::BlockOperation(const double *, double *, const "
                      "int, const int, const int, const int, const int) [T = double]",
                      "void UnaryMatrixOperationTransposeAvx<std::complex<float>>::BlockOperation(const "
                      "std::complex<float> *, std::complex<float> *, const int, const int, const int, const int, "
                      "const int) [T = std::complex<float>]",
                      ""),
        kPlatformUnavailable);
  }
}

// The driver calls this once per row, so a float sum fails on its first row, whatever the column
// count, while zero rows return normally. For the other types, row 2 with srcStride 5 and
// dstStride 1 sums from src[10] into dst[2]; no columns give 0.
template <typename T>
void MatrixRowReductionOperationSumAvx<T>::RowOperation(const T* src, T* dst, int row, int columns, int srcStride,
                                                        int dstStride, int) const {
  if constexpr (std::is_same_v<T, float>) {
    ThrowUnavailable(
        "void MatrixRowReductionOperationSumAvx<float>::RowOperation(const float *, float *, const int, const int, "
        "const int, const int, const int) [T = float]",
        kPlatformUnavailable);
  } else {
    PlainRowSum(RowStart(src, row, srcStride), dst + static_cast<long>(row) * dstStride, columns);
  }
}

// Each line instantiates a kernel class and its driver for four element types, which the
// dispatching functions link against. These lines must follow the member definitions, because an
// explicit class instantiation covers only members defined by that point.
ZQ_FOR_EACH_KERNEL_ELEMENT(ZQ_INSTANTIATE_SCALE_AND_ADD, UpdateOperationScaleAndAddAvx);
ZQ_FOR_EACH_KERNEL_ELEMENT(ZQ_INSTANTIATE_SCALE_AND_ADD, UpdateOperationScaleAndAddAvxFma);
ZQ_FOR_EACH_KERNEL_ELEMENT(ZQ_INSTANTIATE_TRANSPOSE, UnaryMatrixOperationTransposeAvx);
ZQ_FOR_EACH_KERNEL_ELEMENT(ZQ_INSTANTIATE_ROW_SUM, MatrixRowReductionOperationSumAvx);
