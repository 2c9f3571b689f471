#include "ZqBeamSumKernels.h"

#include <zqf/numeric/ZqCpuFeatures.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

namespace ZqBeamSum {

namespace {

// Four rows per pass over the beam: a quarter of the beam traffic of one row at a time, in a
// loop the compiler vectorises.
void AddFourRows(float* __restrict beam, const float* __restrict r0, const float* __restrict r1,
                 const float* __restrict r2, const float* __restrict r3, const float* weights, int count) {
  const float w0 = weights[0], w1 = weights[1], w2 = weights[2], w3 = weights[3];
  for (int t = 0; t < count; ++t) {
    beam[t] += w0 * r0[t] + w1 * r1[t] + w2 * r2[t] + w3 * r3[t];
  }
}

void AddRow(float* __restrict beam, const float* __restrict row, float weight, int count) {
  for (int t = 0; t < count; ++t) {
    beam[t] += weight * row[t];
  }
}

}  // namespace

void AddWeightedRowsPortable(float* beam, const float* data, const int* offsets, const float* weights, int rows,
                             int count) {
  int j = 0;
  for (; j + 4 <= rows; j += 4) {
    AddFourRows(beam, data + offsets[j], data + offsets[j + 1], data + offsets[j + 2], data + offsets[j + 3],
                weights + j, count);
  }
  for (; j < rows; ++j) {
    AddRow(beam, data + offsets[j], weights[j], count);
  }
}

void AddWeightedRowPairsPortable(float* first, float* second, const float* data, const int* offsets,
                                 const float* weights, const PairRows* classes, int classCount, int count) {
  float* __restrict sums = first;
  int j = 0;
  for (int c = 0; c < classCount; ++c) {
    float* __restrict shifted = second - classes[c].shift;
    for (int end = j + classes[c].rows; j < end; ++j) {
      const float* __restrict row = data + offsets[j];
      const float weight = weights[j];
      for (int t = 0; t < count; ++t) {
        sums[t] += weight * row[t];
        shifted[t] += weight * row[t];
      }
    }
  }
}

namespace {

// The kernels by the instruction set alone: the widest the features allow.
Kernels KernelsForFeatures(const CpuFeatures& cpu) {
  Kernels kernels{&AddWeightedRowsPortable, &AddWeightedRowPairsPortable};
#if defined(__x86_64__) || defined(__i386__)
  if (cpu.avx2 && cpu.fma3) {
    kernels = {&AddWeightedRowsAvx2AndFma3, &AddWeightedRowPairsAvx2AndFma3};
    if (cpu.avx512f) {
      kernels.single = &AddWeightedRowsAvx512;
    }
    if (cpu.avx512f && cpu.avx512vl) {
      kernels.pair = &AddWeightedRowPairsAvx512;
    }
  }
#else
  (void)cpu;
#endif
  return kernels;
}

std::atomic<int> gMeasurements{0};

// The plotter's calls in miniature: groups of 64 rows of a 35 ms window at 48 kHz in passes of
// 96 samples, a pair of neighbouring points per call (rows in five classes of shifts), the rows
// at per-point delays. Its data stays near as the plotter's block does.
class Workload {
 public:
  static constexpr int kRows = 64;
  static constexpr int kRowLength = 1680 + 64;
  static constexpr int kSamples = 1680;
  static constexpr int kPass = 96;
  static constexpr int kPairs = 8;
  static constexpr int kMargin = 16;

  Workload()
      : data_(static_cast<size_t>(kRows) * kRowLength, 0.0f),
        offsets_(static_cast<size_t>(kPairs) * kRows),
        weights_(kRows),
        beams_(static_cast<size_t>(2 * kPairs) * kStride, 0.0f) {
    // A fixed pattern: the values do not matter to the speed, only that they are ordinary.
    unsigned state = 12345u;
    const auto next = [&state] {
      state = state * 1664525u + 1013904223u;
      return static_cast<int>(state >> 8);
    };
    for (size_t i = 0; i < data_.size(); ++i) {
      data_[i] = static_cast<float>(next() % 2001 - 1000) * 1e-3f;
    }
    for (int j = 0; j < kRows; ++j) {
      weights_[static_cast<size_t>(j)] = 1.0f / kRows;
    }
    for (int p = 0; p < kPairs; ++p) {
      for (int j = 0; j < kRows; ++j) {
        offsets_[static_cast<size_t>(p * kRows + j)] = j * kRowLength + kMargin + next() % 40;
      }
    }
  }

  void RunPairs(PairKernel kernel) {
    static constexpr PairRows kClasses[] = {{-2, 8}, {-1, 16}, {0, 16}, {1, 16}, {2, 8}};
    for (int start = 0; start < kSamples; start += kPass) {
      const int samples = std::min(kPass, kSamples - start);
      for (int p = 0; p < kPairs; ++p) {
        float* beam = beams_.data() + kMargin + static_cast<size_t>(2 * p) * kStride + start;
        kernel(beam, beam + kStride, data_.data() + start, offsets_.data() + p * kRows, weights_.data(), kClasses, 5,
               samples);
      }
    }
  }

  void RunSingles(Kernel kernel) {
    for (int start = 0; start < kSamples; start += kPass) {
      const int samples = std::min(kPass, kSamples - start);
      for (int p = 0; p < kPairs; ++p) {
        float* beam = beams_.data() + kMargin + static_cast<size_t>(2 * p) * kStride + start;
        kernel(beam, data_.data() + start, offsets_.data() + p * kRows, weights_.data(), kRows, samples);
      }
    }
  }

 private:
  static constexpr size_t kStride = kSamples + 4 * kMargin;
  std::vector<float> data_;
  std::vector<int> offsets_;
  std::vector<float> weights_;
  std::vector<float> beams_;
};

// The shortest of several timed runs of each candidate in turn, so that a moment of a loaded
// machine counts against neither; the first candidate wins ties.
template <typename Candidate, typename Run>
Candidate Fastest(const Candidate (&candidates)[2], Run run) {
  constexpr int kRounds = 7;
  double best[2] = {1e300, 1e300};
  for (int round = 0; round < kRounds + 1; ++round) {
    for (int c = 0; c < 2; ++c) {
      const auto start = std::chrono::steady_clock::now();
      run(candidates[c]);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // The first round warms the caches and the clocks.
      if (round > 0) {
        best[c] = std::min(best[c], seconds);
      }
    }
  }
  return best[1] < best[0] ? candidates[1] : candidates[0];
}

Kernels MeasureKernels(const CpuFeatures& cpu) {
  const Kernels widest = KernelsForFeatures(cpu);
  CpuFeatures narrower = cpu;
  narrower.avx512f = false;
  narrower.avx512vl = false;
  const Kernels avx2 = KernelsForFeatures(narrower);
  if (widest.single == avx2.single && widest.pair == avx2.pair) {
    return widest;
  }
  gMeasurements.fetch_add(1, std::memory_order_relaxed);
  Workload workload;
  Kernels chosen = widest;
  if (widest.pair != avx2.pair) {
    const PairKernel pairs[2] = {widest.pair, avx2.pair};
    chosen.pair = Fastest(pairs, [&](PairKernel kernel) { workload.RunPairs(kernel); });
  }
  if (widest.single != avx2.single) {
    const Kernel singles[2] = {widest.single, avx2.single};
    chosen.single = Fastest(singles, [&](Kernel kernel) { workload.RunSingles(kernel); });
  }
  return chosen;
}

}  // namespace

Kernels MeasuredKernels() {
  static const Kernels measured = MeasureKernels(DetectCpuFeatures());
  return measured;
}

int KernelMeasurements() { return gMeasurements.load(std::memory_order_relaxed); }

Kernels SelectKernels() {
  if (HasCpuFeaturesOverride()) {
    return KernelsForFeatures(GetCpuFeatures());
  }
  return MeasuredKernels();
}

}  // namespace ZqBeamSum
