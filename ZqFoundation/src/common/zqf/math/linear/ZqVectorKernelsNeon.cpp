// The Neon kernel classes. The system is built for x86-64 and carries no Neon code: the
// classes keep their block and tile sizes, report themselves unavailable and throw where the
// vector code would run; their other members are plain scalar code.
#include "ZqVectorKernelDrivers.h"
#include "ZqVectorKernelsUnavailable.h"

template <typename T>
void UpdateOperationScaleAndAddNeon<T>::Operation(T*, const T*, const T&) const {
  // ForElement picks the literal at compile time and ThrowUnavailable appends the sentence, so the
  // call ends in a std::runtime_error before y, x or a is touched.
  ThrowUnavailable(
      ForElement<T>("void UpdateOperationScaleAndAddNeon<float>::Operation(T *, const T *, const T &) [T = float]",
                    "void UpdateOperationScaleAndAddNeon<double>::Operation(T *, const T *, const T &) [T = double]",
                    "void UpdateOperationScaleAndAddNeon<std::complex<float>>::Operation(T *, const T *, const T &) "
                    "[T = std::complex<float>]",
                    "void UpdateOperationScaleAndAddNeon<std::complex<double>>::Operation(T *, const T *, const T &) "
                    "[T = std::complex<double>]"),
      kScaleAndAddUnavailable);
}

template <typename T>
void UpdateOperationScaleAndAddNeon<T>::BlockOperation(T* y, const T* x, const T& a, int increment) const {
  // Float reports its own signature. The other types go through EachInTurn, whose first call to
  // Operation throws, so their message names Operation and not BlockOperation.
  if constexpr (std::is_same_v<T, float>) {
    ThrowUnavailable(
        "void UpdateOperationScaleAndAddNeon<float>::BlockOperation(float *, const float *, const float &, const int) "
        "[T = float]",
        kScaleAndAddUnavailable);
  } else {
    EachInTurn(*this, y, x, a, increment);
  }
}

template <typename T>
void UnaryMatrixOperationTransposeNeon<T>::Operation(const T* src, T* dst, int row, int column, int srcStride,
                                                     int dstStride) const {
  // Scalar code, so this member does not throw the way the float BlockOperation below does.
  CopyOne(src, dst, row, column, srcStride, dstStride);
}

template <typename T>
void UnaryMatrixOperationTransposeNeon<T>::BlockOperation(const T* src, T* dst, int row, int column, int srcStride,
                                                          int dstStride, int) const {
  if constexpr (std::is_same_v<T, float>) {
    ThrowUnavailable(
        "void UnaryMatrixOperationTransposeNeon<float>::BlockOperation(const float *__restrict, float *__restrict, "
        "const int, const int, const int, const int, const int) [T = float]",
        kPlatformUnavailable);
  } else {
    // The same call as in Operation. The last parameter stays unnamed because this copy makes no
    // use of alignment.
    CopyOne(src, dst, row, column, srcStride, dstStride);
  }
}

// The templates are defined in this source file, so other files can link only against what is
// instantiated here. A new kernel class needs its own line.
ZQ_FOR_EACH_KERNEL_ELEMENT(ZQ_INSTANTIATE_SCALE_AND_ADD, UpdateOperationScaleAndAddNeon);
ZQ_FOR_EACH_KERNEL_ELEMENT(ZQ_INSTANTIATE_TRANSPOSE, UnaryMatrixOperationTransposeNeon);
