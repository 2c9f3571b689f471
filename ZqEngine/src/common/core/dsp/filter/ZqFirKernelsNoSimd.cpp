// The portable FIR kernel: the plain multiply-add, product and sum each rounded to float.
#include <core/dsp/filter/ZqFirKernels.h>

#include "ZqFirKernelDriver.h"

template <typename T>
void ConvolveFirFilterAndDataNoSimd<T>::Operation(T* output, const T* input, const T* coefficient) {
  *output += *coefficient * *input;
}

template <typename T>
void ConvolveFirFilterAndDataNoSimd<T>::DataBlockOperation(T* output, const T* input, const T* coefficient) {
  *output += *coefficient * *input;
}

template <typename T>
void ConvolveFirFilterAndDataNoSimd<T>::DataFilterBlockOperation(T* output, const T* input, const T* coefficients) {
  *output += *coefficients * *input;
}

ZQ_INSTANTIATE_FIR_KERNEL(ConvolveFirFilterAndDataNoSimd);
