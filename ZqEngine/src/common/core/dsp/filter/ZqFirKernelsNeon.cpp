// The Arm kernel in an x86-64 build: no vector code. Single outputs are computed as by the
// portable kernel; the block operations report that the variant cannot be used.
#include <core/dsp/filter/ZqFirKernels.h>
#include <zqf/debug/ZqThreadSanitizer.h>

#include <stdexcept>
#include <string>

#include "ZqFirKernelDriver.h"

namespace {

constexpr const char kUnavailable[] =
    " implementation not available. You have to call functorObj->Available() before you can safely use it with "
    "ApplyOperation().";

}  // namespace

template <typename T>
ZQ_NO_THREAD_SANITIZE void ConvolveFirFilterAndDataNeon<T>::Operation(T* output, const T* input, const T* coefficient) {
  *output += *coefficient * *input;
}

template <typename T>
ZQ_NO_THREAD_SANITIZE void ConvolveFirFilterAndDataNeon<T>::DataBlockOperation(T*, const T*, const T*) {
  throw std::runtime_error(
      std::string("void ConvolveFirFilterAndDataNeon<float>::DataBlockOperation(float *, const float *, const float *) "
                  "[T = float]") +
      kUnavailable);
}

template <typename T>
ZQ_NO_THREAD_SANITIZE void ConvolveFirFilterAndDataNeon<T>::DataFilterBlockOperation(T*, const T*, const T*) {
  throw std::runtime_error(std::string("void ConvolveFirFilterAndDataNeon<float>::DataFilterBlockOperation(float *, "
                                       "const float *, const float *) [T = float]") +
                           kUnavailable);
}

ZQ_INSTANTIATE_FIR_KERNEL(ConvolveFirFilterAndDataNeon);
