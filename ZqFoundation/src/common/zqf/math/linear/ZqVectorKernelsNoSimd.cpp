// The plain kernels: working code for every element type on every processor.
#include "ZqVectorKernelDrivers.h"

template <typename T>
void UpdateOperationScaleAndAddNoSimd<T>::Operation(T* y, const T* x, const T& a) const {
  ScaleAndAddOne(y, x, a);
}

template <typename T>
void UpdateOperationScaleAndAddNoSimd<T>::BlockOperation(T* y, const T* x, const T& a, int) const {
  // The increment between x elements is ignored because the block is one element: only *y is
  // updated, from *x.
  ScaleAndAddOne(y, x, a);
}

template <typename T>
void UnaryMatrixOperationTransposeNoSimd<T>::Operation(const T* src, T* dst, int row, int column, int srcStride,
                                                       int dstStride) const {
  CopyOne(src, dst, row, column, srcStride, dstStride);
}

template <typename T>
void UnaryMatrixOperationTransposeNoSimd<T>::BlockOperation(const T* src, T* dst, int row, int column, int srcStride,
                                                            int dstStride, int) const {
  // Scalar copying has no aligned and unaligned variants, so the alignment argument is dropped.
  CopyOne(src, dst, row, column, srcStride, dstStride);
}

template <typename T>
void MatrixRowReductionOperationSumNoSimd<T>::RowOperation(const T* src, T* dst, int row, int columns, int srcStride,
                                                           int dstStride, int) const {
  // The sum of a source row lands in the first column of the same destination row. The cast comes
  // before the product: row 70000 with stride 40000 gives 2800000000, too large for a 32-bit int.
  PlainRowSum(RowStart(src, row, srcStride), dst + static_cast<long>(row) * dstStride, columns);
}

// Callers in other source files link against these instantiations, since the definitions above are
// visible only here.
ZQ_FOR_EACH_KERNEL_ELEMENT(ZQ_INSTANTIATE_SCALE_AND_ADD, UpdateOperationScaleAndAddNoSimd);
ZQ_FOR_EACH_KERNEL_ELEMENT(ZQ_INSTANTIATE_TRANSPOSE, UnaryMatrixOperationTransposeNoSimd);
ZQ_FOR_EACH_KERNEL_ELEMENT(ZQ_INSTANTIATE_ROW_SUM, MatrixRowReductionOperationSumNoSimd);
