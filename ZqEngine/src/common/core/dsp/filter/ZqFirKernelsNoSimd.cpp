// The portable FIR kernel: the plain multiply-add, product and sum each rounded to float.
#include <core/dsp/filter/ZqFirKernels.h>
#include <zqf/debug/ZqThreadSanitizer.h>

#include "ZqFirKernelDriver.h"

// Adds to *output rather than setting it; the driver does not clear the outputs, so they must hold
// their starting values.
template <typename T>
ZQ_NO_THREAD_SANITIZE void ConvolveFirFilterAndDataNoSimd<T>::Operation(T* output, const T* input,
                                                                        const T* coefficient) {
  *output += *coefficient * *input;
}

template <typename T>
ZQ_NO_THREAD_SANITIZE void ConvolveFirFilterAndDataNoSimd<T>::DataBlockOperation(T* output, const T* input,
                                                                                 const T* coefficient) {
  *output += *coefficient * *input;
}

// Covers one output and one tap, so it relies on a BlockSize() of 1, the step by which the driver
// advances.
template <typename T>
ZQ_NO_THREAD_SANITIZE void ConvolveFirFilterAndDataNoSimd<T>::DataFilterBlockOperation(T* output, const T* input,
                                                                                       const T* coefficients) {
  *output += *coefficients * *input;
}

// Has to follow the member definitions, since an explicit instantiation emits those already seen.
ZQ_INSTANTIATE_FIR_KERNEL(ConvolveFirFilterAndDataNoSimd);
