#pragma once

// The definition of the FIR kernel driver. Included by the source file of each instruction set
// after it has turned its target on, which then instantiates the driver for its own kernel
// only, so the kernel's members inline into the driver loops and nothing compiled for one
// instruction set is shared with another file.

#include <core/dsp/filter/ZqFirKernels.h>
#include <zqf/debug/ZqThreadSanitizer.h>

// A kernel's wider step, where its file has one: Apply adds the FIR sums of kOutputs
// consecutive outputs (output[r] += sum over j of coefficients[order - j] * input[r + j]), each
// output adding its products in the order of the block operations, so that the results are
// those of the blocks. The primary template has none.
template <typename Kernel>
struct ZqFirOutputTile {
  static constexpr int kOutputs = 0;
};

// Walks the output blocks of [first, last) (whole blocks, `Blocks` of them side by side): for
// each coefficient block, every output block in turn. The blocks are independent sums, so
// interleaving them lets the processor overlap their additions; each output still adds its
// products in the order of the coefficients.
template <typename T, typename Kernel, int Blocks>
ZQ_NO_THREAD_SANITIZE inline void ApplyOutputBlocks(T* output, int i, const T* input, int order, int wholeTaps,
                                                    const T* coefficients) {
  constexpr int B = Kernel::BlockSize();
  int j = 0;
  for (; j < wholeTaps; j += B) {
#pragma GCC unroll 4
    for (int b = 0; b < Blocks; ++b) {
      Kernel::DataFilterBlockOperation(output + i + b * B, input + i + b * B + j, coefficients + order - j);
    }
  }
  for (; j <= order; ++j) {
#pragma GCC unroll 4
    for (int b = 0; b < Blocks; ++b) {
      Kernel::DataBlockOperation(output + i + b * B, input + i + b * B + j, coefficients + order - j);
    }
  }
}

// Each input sample is read once per tap: the thread sanitizer is told of the three buffers once.
template <typename T, typename Kernel>
ZQ_NO_THREAD_SANITIZE void ApplyOperation(T* output, int n, const T* input, int order, const T* coefficients) {
  if (n <= 0 || order < 0) {
    return;
  }
  ZqThreadSanitizer::Read(input, static_cast<size_t>(n + order) * sizeof(T));
  ZqThreadSanitizer::Read(coefficients, static_cast<size_t>(order + 1) * sizeof(T));
  ZqThreadSanitizer::Write(output, static_cast<size_t>(n) * sizeof(T));
  constexpr int B = Kernel::BlockSize();
  constexpr int kSideBySide = B > 1 ? 4 : 1;
  const int wholeOutputs = n - (n % B);
  const int taps = order + 1;
  const int wholeTaps = taps - (taps % B);
  int i = 0;
  if constexpr (ZqFirOutputTile<Kernel>::kOutputs > 0) {
    constexpr int kTile = ZqFirOutputTile<Kernel>::kOutputs;
    for (; i + kTile <= wholeOutputs; i += kTile) {
      ZqFirOutputTile<Kernel>::Apply(output + i, input + i, order, coefficients);
    }
  }
  for (; i + kSideBySide * B <= wholeOutputs; i += kSideBySide * B) {
    ApplyOutputBlocks<T, Kernel, kSideBySide>(output, i, input, order, wholeTaps, coefficients);
  }
  for (; i < wholeOutputs; i += B) {
    ApplyOutputBlocks<T, Kernel, 1>(output, i, input, order, wholeTaps, coefficients);
  }
  for (i = wholeOutputs; i < n; ++i) {
    for (int j = 0; j <= order; ++j) {
      Kernel::Operation(output + i, input + i + j, coefficients + order - j);
    }
  }
}

#define ZQ_INSTANTIATE_FIR_KERNEL(Kernel) \
  template class Kernel<float>;           \
  template void ApplyOperation<float, Kernel<float>>(float*, int, const float*, int, const float*)
