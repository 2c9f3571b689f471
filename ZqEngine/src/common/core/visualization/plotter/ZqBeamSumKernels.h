#pragma once

// Kernels of the broadband map's delay-and-sum: beam[t] += sum over rows j of weights[j] x
// data[offsets[j] + t], for t below count. No bounds checks, no allocation.

namespace ZqBeamSum {

using Kernel = void (*)(float* beam, const float* data, const int* offsets, const float* weights, int rows, int count);

void AddWeightedRowsPortable(float* beam, const float* data, const int* offsets, const float* weights, int rows,
                             int count);
// With AVX2 and FMA3: every row summed into a stretch of the beam held in registers (the beam is
// read and written once), with fused multiply-adds, so sums differ from the portable kernel's
// within float rounding. Only where the processor has both.
void AddWeightedRowsAvx2AndFma3(float* beam, const float* data, const int* offsets, const float* weights, int rows,
                                int count);

// With AVX-512F (and AVX2 and FMA3): the AVX2 kernel's fused multiply-adds in the same order on
// sixteen samples at a time, so the beams equal that kernel's bit for bit.
void AddWeightedRowsAvx512(float* beam, const float* data, const int* offsets, const float* weights, int rows,
                           int count);

// Rows of a pair of beams whose second beam's offsets are shift samples past the first's.
struct PairRows {
  int shift;
  int rows;
};

// Two beams from one load of each row stretch: for the rows of every class c in turn (rows
// listed one class after the other) and t below count,
//   first[t] += weights[j] x data[offsets[j] + t] and second[t - shift_c] += the same product,
// so second gets its rows' samples at offsets[j] + shift_c + t for t in -shift_c..count - shift_c
// (the caller keeps that memory and completes the edges). Each beam's sums run in row order.
using PairKernel = void (*)(float* first, float* second, const float* data, const int* offsets, const float* weights,
                            const PairRows* classes, int classCount, int count);

void AddWeightedRowPairsPortable(float* first, float* second, const float* data, const int* offsets,
                                 const float* weights, const PairRows* classes, int classCount, int count);
// With AVX2 and FMA3: 32 samples of each beam in registers, one load of a row stretch for both.
// Only where the processor has both.
void AddWeightedRowPairsAvx2AndFma3(float* first, float* second, const float* data, const int* offsets,
                                    const float* weights, const PairRows* classes, int classCount, int count);

// With AVX-512F and AVX-512VL (and AVX2 and FMA3): the AVX2 kernel's fused multiply-adds in the
// same order on 96 samples of each beam in 24 of the 32 vector registers, so the beams equal that
// kernel's bit for bit.
void AddWeightedRowPairsAvx512(float* first, float* second, const float* data, const int* offsets, const float* weights,
                               const PairRows* classes, int classCount, int count);

struct Kernels {
  Kernel single;
  PairKernel pair;
};

// The single and pair kernels for the maps. Where the processor runs both the AVX-512 and the
// AVX2 kernels (which give equal beams bit for bit) the faster on this processor, as
// MeasuredKernels found; under a ZqScopedCpuFeaturesOverride the widest kernels its features
// allow, so that tests and benchmarks can force each path.
Kernels SelectKernels();

// The faster of the AVX-512 and AVX2 kernels by a short run of each on a workload shaped like
// the map's (a few milliseconds), measured at the first call and kept for the process; the
// widest kernels the processor runs where there is no choice. Thread-safe.
Kernels MeasuredKernels();

// How many times this process has measured the kernels: at most once.
int KernelMeasurements();

}  // namespace ZqBeamSum
