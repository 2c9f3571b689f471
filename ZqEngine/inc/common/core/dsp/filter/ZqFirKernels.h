#pragma once

// The inner loop of FIR filtering as interchangeable kernels, one per instruction set, and the
// driver ApplyOperation that walks a block of outputs with one of them. Every kernel computes
//   output[i] += sum over j = 0 ... order of coefficients[order - j] * input[i + j],  i < n,
// where input holds the order samples before the block (oldest first) followed by the n
// samples of the block, and coefficient k weighs the sample k steps in the past. The kernels
// add into output; callers clear it first. They keep no state, allocate nothing and write only
// output, so calls on disjoint outputs may run on any threads at once. The thread sanitizer does
// not check the kernels' accesses (zqf/debug/ZqThreadSanitizer.h): the driver reports the three
// buffers once per call.
//
// Members of every kernel class (all static):
//   BlockSize()   outputs per block operation and coefficients per filter-block operation
//   Available()   whether the variant has working code in this build; whether the processor
//                 runs it is a separate question (GetCpuFeatures), which ZqDsp::ApplyFIR asks
//   Operation(out, in, c)                  out[0] += c[0] * in[0]
//   DataBlockOperation(out, in, c)         out[r] += c[0] * in[r],  r < BlockSize()
//   DataFilterBlockOperation(out, in, c)   out[r] += sum over s < BlockSize() of c[-s] * in[r + s]
//                                          (c points at the coefficient of in[0]; the block
//                                          consumes it and the BlockSize() - 1 below it)
// Variants that are not available keep their block size; their block operations throw
// std::runtime_error, so their driver fails as soon as it reaches a whole block of outputs.

#include <type_traits>

#define ZQ_FIR_KERNEL(Name, available, blockSize)                                           \
  template <typename T>                                                                     \
  class Name {                                                                              \
    static_assert(std::is_same_v<T, float>, "FIR kernels are instantiated for float");      \
                                                                                            \
   public:                                                                                  \
    static constexpr int BlockSize() { return blockSize; }                                  \
    static constexpr bool Available() { return available; }                                 \
    static void Operation(T* output, const T* input, const T* coefficient);                 \
    static void DataBlockOperation(T* output, const T* input, const T* coefficient);        \
    static void DataFilterBlockOperation(T* output, const T* input, const T* coefficients); \
  }

// Plain multiply-add; runs everywhere.
ZQ_FIR_KERNEL(ConvolveFirFilterAndDataNoSimd, true, 1);
// 128-bit vectors, SSE4.2.
ZQ_FIR_KERNEL(ConvolveFirFilterAndDataSse, true, 4);
// 256-bit vectors, AVX; multiply and add rounded separately as in the portable kernel.
ZQ_FIR_KERNEL(ConvolveFirFilterAndDataAvx, true, 8);
// 256-bit vectors with fused multiply-add (AVX2 and FMA3): one rounding per step.
ZQ_FIR_KERNEL(ConvolveFirFilterAndDataAvx2AndFma3, true, 8);
// Arm only: not available in an x86-64 build.
ZQ_FIR_KERNEL(ConvolveFirFilterAndDataNeon, false, 4);
#undef ZQ_FIR_KERNEL

// Adds the FIR sums of n outputs into output with the given kernel (see above): whole blocks of
// Kernel::BlockSize() outputs through the block operations, the remaining outputs one by one
// through Operation. Does nothing when n <= 0 or order < 0. Instantiated for float and each
// kernel above; the driver of an unavailable kernel throws std::runtime_error once n reaches
// its block size.
template <typename T, typename Kernel>
void ApplyOperation(T* output, int n, const T* input, int order, const T* coefficients);

extern template void ApplyOperation<float, ConvolveFirFilterAndDataNoSimd<float>>(float*, int, const float*, int,
                                                                                  const float*);
extern template void ApplyOperation<float, ConvolveFirFilterAndDataSse<float>>(float*, int, const float*, int,
                                                                               const float*);
extern template void ApplyOperation<float, ConvolveFirFilterAndDataAvx<float>>(float*, int, const float*, int,
                                                                               const float*);
extern template void ApplyOperation<float, ConvolveFirFilterAndDataAvx2AndFma3<float>>(float*, int, const float*, int,
                                                                                       const float*);
extern template void ApplyOperation<float, ConvolveFirFilterAndDataNeon<float>>(float*, int, const float*, int,
                                                                                const float*);
