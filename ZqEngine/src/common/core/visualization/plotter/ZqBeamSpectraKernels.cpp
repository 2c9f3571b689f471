#include "ZqBeamSpectraKernels.h"

#include <zqf/numeric/ZqCpuFeatures.h>

#include <cstring>

namespace ZqBeamSpectra {

namespace {

// Four points in one vector of the compiler's (SSE on x86-64, NEON on ARM), element by element
// the same multiplications and additions as the scalar formula.
typedef float Vector __attribute__((vector_size(16)));
constexpr size_t kLanesPerPass = 4;
// Four blocks per pass: their sums, the steering entries and the broadcasts fit sixteen
// registers while every microphone is added.
constexpr size_t kBlocksPerPass = 4;

Vector Load(const float* at) {
  Vector v;
  std::memcpy(&v, at, sizeof(v));
  return v;
}

void Store(float* at, Vector v) { std::memcpy(at, &v, sizeof(v)); }

template <size_t Blocks>
void Pass(const Product& p, const float* steering, size_t first, size_t v0, Vector& power) {
  Vector re[Blocks], im[Blocks];
  for (size_t v = 0; v < Blocks; ++v) {
    re[v] = Vector{};
    im[v] = Vector{};
  }
  for (size_t m = 0; m < p.microphones; ++m) {
    const Vector gr = Load(steering + m * 2 * kGroupPoints);
    const Vector gi = Load(steering + m * 2 * kGroupPoints + kGroupPoints);
    for (size_t v = 0; v < Blocks; ++v) {
      // conj(g) x = (a - ib)(c + id) = (ac + bd) + i(ad - bc).
      const float c = p.blockReal[m * p.blocks + v0 + v];
      const float d = p.blockImaginary[m * p.blocks + v0 + v];
      re[v] += gr * c + gi * d;
      im[v] += gr * d - gi * c;
    }
  }
  for (size_t v = 0; v < Blocks; ++v) {
    Store(p.spectraReal + (v0 + v) * p.stride + first, re[v]);
    Store(p.spectraImaginary + (v0 + v) * p.stride + first, im[v]);
    power += re[v] * re[v] + im[v] * im[v];
  }
}

using PassFunction = void (*)(const Product&, const float*, size_t, size_t, Vector&);
constexpr PassFunction kPasses[kBlocksPerPass + 1] = {nullptr, &Pass<1>, &Pass<2>, &Pass<3>, &Pass<4>};

}  // namespace

void ProductPortable(const Product& p, size_t firstGroup, size_t lastGroup) {
  // The blocks in passes of nearly equal size.
  const size_t passes = (p.blocks + kBlocksPerPass - 1) / kBlocksPerPass;
  for (size_t group = firstGroup; group < lastGroup; ++group) {
    for (size_t lane = 0; lane < kGroupPoints; lane += kLanesPerPass) {
      const float* steering = p.steering + group * p.microphones * 2 * kGroupPoints + lane;
      const size_t first = group * kGroupPoints + lane;
      Vector power{};
      size_t v0 = 0;
      for (size_t pass = 0; pass < passes; ++pass) {
        const size_t count = (p.blocks - v0) / (passes - pass);
        kPasses[count](p, steering, first, v0, power);
        v0 += count;
      }
      power = p.factor * power;
      for (size_t i = 0; i < kLanesPerPass && first + i < p.points; ++i) {
        p.power[first + i] = power[i];
      }
    }
  }
}

Kernel SelectKernel() {
#if defined(__x86_64__) || defined(__i386__)
  const CpuFeatures cpu = GetCpuFeatures();
  if (cpu.avx512f) {
    return &ProductAvx512;
  }
  if (cpu.avx2) {
    return &ProductAvx2;
  }
#endif
  return &ProductPortable;
}

}  // namespace ZqBeamSpectra
