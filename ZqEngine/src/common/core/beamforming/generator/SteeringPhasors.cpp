/*
 * Evaluates phasors one at a time in portable code and picks the kernel for the running processor.
 * The vector kernels hand Portable the steps that contain arguments outside the reduced range, so
 * its order of operations must match theirs.
 */
#include "SteeringPhasors.h"

#include <zqf/numeric/ZqCpuFeatures.h>

#include <cmath>
#include <cstdint>
#include <iterator>

namespace SteeringPhasors {

void Portable(float scale, const float* u, size_t count, std::complex<float>* out) {
  using namespace Evaluation;
  for (size_t p = 0; p < count; ++p) {
    // Rounded to float before widening, as in the vector kernels; a product formed in double would
    // give other bits.
    const float a = scale * u[p];
    const double x = a;
    // Written as a negation so that NaN, which fails both comparisons, also goes to the library.
    if (!(std::fabs(x) > 0.0 && std::fabs(x) < kLimit)) {
      float s;
      float c;
      ::sincosf(a, &s, &c);
      out[p] = std::complex<float>(c, s);
      continue;
    }
    const double n = std::nearbyint(x * kTwoOverPi);
    const double r = std::fma(-n, kHalfPiLow, std::fma(-n, kHalfPiHigh, x));
    const double r2 = r * r;
    double sine = kSine[0];
    for (size_t i = 1; i < std::size(kSine); ++i) {
      sine = std::fma(sine, r2, kSine[i]);
    }
    sine = std::fma(sine * r2, r, r);
    double cosine = kCosine[0];
    for (size_t i = 1; i < std::size(kCosine); ++i) {
      cosine = std::fma(cosine, r2, kCosine[i]);
    }
    cosine = std::fma(cosine, r2, 1.0);
    // x = r + q pi/2: the quadrant q swaps the two and sets their signs.
    const int64_t q = static_cast<int64_t>(n);
    // For x = 2, n = 1 and r is about 0.4292: the sine is cos(r) = 0.909 and the cosine -sin(r) =
    // -0.416. The bit tests also hold for negative q.
    double s = (q & 1) != 0 ? cosine : sine;
    double c = (q & 1) != 0 ? sine : cosine;
    if ((q & 2) != 0) s = -s;
    if (((q + 1) & 2) != 0) c = -c;
    out[p] = std::complex<float>(static_cast<float>(c), static_cast<float>(s));
  }
}

#if !defined(__x86_64__) && !defined(__i386__)
// Never selected here; defined so that callers link on every processor.
void Avx2AndFma3(float scale, const float* u, size_t count, std::complex<float>* out) {
  Portable(scale, u, count, out);
}

void Avx512(float scale, const float* u, size_t count, std::complex<float>* out) { Portable(scale, u, count, out); }
#endif

Kernel Select() {
#if defined(__x86_64__) || defined(__i386__)
  const CpuFeatures cpu = GetCpuFeatures();
  // AVX2 and FMA3 are required too, because Avx512 passes its remainder to Avx2AndFma3.
  if (cpu.avx512f && cpu.avx2 && cpu.fma3) {
    return &Avx512;
  }
  if (cpu.avx2 && cpu.fma3) {
    return &Avx2AndFma3;
  }
#endif
  return &Portable;
}

}  // namespace SteeringPhasors
